// The R side of zelvan: registration of the ten entry points for .C() and
// the .Call() routines that run the host library's calibration.
//
// No R error may unwind through C++ frames, and no C++ exception may reach
// R: each routine copies its arguments into C++ objects, runs the library
// inside one try block, and hands a failure back as a one-element list
// list(error = message), which the R code raises as a condition.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "zelvan.h"
#include "zelvan_gwr/checks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/mixed.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace gwr = zelvan::gwr;

namespace {

std::vector<double> doubles(SEXP x) {
  const double *p = REAL(x);
  return std::vector<double>(p, p + XLENGTH(x));
}

// The model as the R code passes it: x an n by m double matrix, y, u, v
// and the prior weights n doubles each, names m strings.
gwr::Data data_of(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names) {
  gwr::Data d;
  d.n = XLENGTH(y);
  d.m = XLENGTH(names);
  d.x = doubles(x);
  d.y = doubles(y);
  d.u = doubles(u);
  d.v = doubles(v);
  d.wt2 = doubles(wt2);
  for (R_xlen_t k = 0; k < XLENGTH(names); ++k)
    d.names.emplace_back(CHAR(STRING_ELT(names, k)));
  return d;
}

// The response's name for the messages: the attribute "response" of
// names, as the R code sets it from the formula.
std::string response_of(SEXP names) {
  SEXP r = Rf_getAttrib(names, Rf_install("response"));
  if (TYPEOF(r) == STRSXP && XLENGTH(r) == 1) return CHAR(STRING_ELT(r, 0));
  return "y";
}

// The warnings of check_outputs, for the R code to raise.
SEXP string_vector(const std::vector<std::string> &v) {
  SEXP r = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    SET_STRING_ELT(r, static_cast<R_xlen_t>(i), Rf_mkChar(v[i].c_str()));
  UNPROTECT(1);
  return r;
}

gwr::Bandwidth bandwidth_of(SEXP kind, SEXP value) {
  const double b = Rf_asReal(value);
  if (std::string(CHAR(STRING_ELT(kind, 0))) == "adaptive")
    return gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(b));
  return gwr::Bandwidth::fixed(b);
}

gwr::Settings settings_of(SEXP threads) {
  gwr::Settings s;
  s.threads = Rf_asInteger(threads);
  return s;
}

SEXP real_vector(const std::vector<double> &v) {
  SEXP r = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i) REAL(r)[i] = v[i];
  UNPROTECT(1);
  return r;
}

SEXP real_scalar(double v) { return Rf_ScalarReal(v); }

SEXP named_list(const std::vector<std::pair<const char *, SEXP>> &items) {
  const R_xlen_t n = static_cast<R_xlen_t>(items.size());
  SEXP r = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_VECTOR_ELT(r, i, items[i].second);
    SET_STRING_ELT(nm, i, Rf_mkChar(items[i].first));
  }
  Rf_setAttrib(r, R_NamesSymbol, nm);
  UNPROTECT(2);
  return r;
}

// Runs f and returns its failure's message, or "" when it succeeds: a C++
// exception must not cross into R, so the R side raises the error.
template <class F>
std::string failure_of(const char *task, F &&f) {
  try {
    f();
  } catch (const std::bad_alloc &) {
    return std::string("not enough memory for ") + task +
           "; pass fewer threads or allow more memory";
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

// PROTECTs what it is given and counts it, for one UNPROTECT at the end.
struct Keep {
  int count = 0;
  SEXP operator()(SEXP s) {
    PROTECT(s);
    ++count;
    return s;
  }
};

// A bandwidth as R sees it: a neighbour count or a distance.
double size_of(bool adaptive, const gwr::Bandwidth &b) {
  return adaptive ? static_cast<double>(b.neighbours) : b.distance;
}

// The search's result: the best bandwidth, its score, the bracket, every
// trial in the order evaluated and the lines the command line prints
// after them.
SEXP selection_list(const gwr::Selection &s, bool adaptive) {
  std::vector<double> tb, ts;
  for (const gwr::Trial &t : s.trials) {
    tb.push_back(size_of(adaptive, t.bandwidth));
    ts.push_back(t.score);
  }
  Keep keep;
  SEXP out = named_list({
      {"best", keep(real_scalar(size_of(adaptive, s.best)))},
      {"score", keep(real_scalar(s.score))},
      {"lower", keep(real_scalar(size_of(adaptive, s.lower)))},
      {"upper", keep(real_scalar(size_of(adaptive, s.upper)))},
      {"trial_bandwidth", keep(real_vector(tb))},
      {"trial_score", keep(real_vector(ts))},
      {"searched", keep(Rf_mkString(gwr::search_summary(s).c_str()))},
  });
  UNPROTECT(keep.count);
  return out;
}

// family: "poisson" or "binomial"; offset: the expected counts, or empty.
gwr::GlmOptions glm_options_of(SEXP family, SEXP offset) {
  gwr::GlmOptions o;
  o.family = std::string(CHAR(STRING_ELT(family, 0))) == "binomial"
                 ? gwr::Family::binomial
                 : gwr::Family::poisson;
  o.offset = doubles(offset);
  return o;
}

SEXP error_list(const std::string &message) {
  SEXP msg = PROTECT(Rf_mkString(message.c_str()));
  SEXP r = named_list({{"error", msg}});
  UNPROTECT(1);
  return r;
}

}  // namespace

extern "C" {

// The global model, the local model at one bandwidth and the report the
// command line prints for them.
SEXP zelvan_calibrate(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                      SEXP kind, SEXP value, SEXP threads) {
  std::string failure;
  gwr::Global g;
  gwr::Local r;
  std::string text;
  std::vector<std::string> warnings;
  failure = failure_of("the calibration", [&] {
    const gwr::Data d = data_of(x, y, u, v, wt2, names);
    gwr::check_model_data(d, response_of(names));
    g = gwr::fit_global(d);
    gwr::check_outputs(d, g);
    r = gwr::calibrate(d, bandwidth_of(kind, value), settings_of(threads));
    warnings = gwr::check_outputs(d, r);
    text = gwr::report(d, g, r);
  });
  if (!failure.empty()) return error_list(failure);

  Keep keep;
  SEXP global = keep(named_list({
      {"b", keep(real_vector(g.b))},
      {"se", keep(real_vector(g.se))},
      {"t", keep(real_vector(g.t))},
      {"rss", keep(real_scalar(g.rss))},
      {"sigma", keep(real_scalar(g.sigma))},
      {"r2", keep(real_scalar(g.r2))},
      {"adj_r2", keep(real_scalar(g.adj_r2))},
      {"aicc", keep(real_scalar(g.aicc))},
  }));
  SEXP out = named_list({
      {"bw", keep(real_vector(r.bw))},
      {"b", keep(real_vector(r.b))},
      {"seb", keep(real_vector(r.seb))},
      {"se", keep(real_vector(r.se))},
      {"t", keep(real_vector(r.t))},
      {"yhat", keep(real_vector(r.yhat))},
      {"residual", keep(real_vector(r.residual))},
      {"std_residual", keep(real_vector(r.std_residual))},
      {"influence", keep(real_vector(r.influence))},
      {"cooks_d", keep(real_vector(r.cooks))},
      {"local_r2", keep(real_vector(r.local_r2))},
      {"RSS", keep(real_scalar(r.rss))},
      {"ENP", keep(real_scalar(r.tr_s))},
      {"trSTS", keep(real_scalar(r.tr_sts))},
      {"df", keep(real_scalar(r.df))},
      {"sigma", keep(real_scalar(r.sigma))},
      {"neg2_loglik", keep(real_scalar(r.neg2_loglik))},
      {"AIC", keep(real_scalar(r.aic))},
      {"AICc", keep(real_scalar(r.aicc))},
      {"BIC", keep(real_scalar(r.bic))},
      {"R2", keep(real_scalar(r.r2))},
      {"adjR2", keep(real_scalar(r.adj_r2))},
      {"CV", keep(real_scalar(r.cv))},
      {"report", keep(Rf_mkString(text.c_str()))},
      {"warnings", keep(string_vector(warnings))},
      {"global", global},
  });
  UNPROTECT(keep.count);
  return out;
}

// The golden-section search: the best bandwidth, its score, the bracket
// and every trial in the order evaluated.
SEXP zelvan_select(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                   SEXP kind, SEXP criterion, SEXP threads) {
  std::string failure;
  gwr::Selection s;
  const bool adaptive = std::string(CHAR(STRING_ELT(kind, 0))) == "adaptive";
  failure = failure_of("the bandwidth search", [&] {
    const gwr::Data d = data_of(x, y, u, v, wt2, names);
    gwr::check_model_data(d, response_of(names));
    const gwr::Criterion c =
        std::string(CHAR(STRING_ELT(criterion, 0))) == "CV"
            ? gwr::Criterion::cv
            : gwr::Criterion::aicc;
    s = gwr::select(d, adaptive ? gwr::Kind::adaptive : gwr::Kind::fixed, c,
                    settings_of(threads));
  });
  if (!failure.empty()) return error_list(failure);

  return selection_list(s, adaptive);
}

// The GLM's AICc search over the library's own bracket.
SEXP zelvan_select_glm(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                       SEXP family, SEXP offset, SEXP kind, SEXP threads) {
  gwr::Selection s;
  const bool adaptive = std::string(CHAR(STRING_ELT(kind, 0))) == "adaptive";
  const std::string failure = failure_of("the bandwidth search", [&] {
    const gwr::Data d = data_of(x, y, u, v, wt2, names);
    const gwr::GlmOptions o = glm_options_of(family, offset);
    gwr::check_model_data(d, response_of(names), o.family, !o.offset.empty());
    gwr::validate_glm(d, o);
    const gwr::GlmGlobal g = gwr::fit_global_glm(d, o);
    s = gwr::select_glm(d, adaptive ? gwr::Kind::adaptive : gwr::Kind::fixed,
                        o, g, settings_of(threads));
  });
  if (!failure.empty()) return error_list(failure);
  return selection_list(s, adaptive);
}

// Poisson or binomial GWR at one bandwidth, the global model it starts
// from and the command line's report of both.
SEXP zelvan_calibrate_glm(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2,
                          SEXP names, SEXP family, SEXP offset, SEXP kind,
                          SEXP value, SEXP threads) {
  gwr::GlmGlobal g;
  gwr::GlmLocal r;
  std::string text;
  std::vector<std::string> warnings;
  const std::string failure = failure_of("the calibration", [&] {
    const gwr::Data d = data_of(x, y, u, v, wt2, names);
    const gwr::GlmOptions o = glm_options_of(family, offset);
    gwr::check_model_data(d, response_of(names), o.family, !o.offset.empty());
    gwr::validate_glm(d, o);
    g = gwr::fit_global_glm(d, o);
    r = gwr::calibrate_glm(d, bandwidth_of(kind, value), o, g,
                           settings_of(threads));
    warnings = gwr::check_outputs(d, g, r);
    text = gwr::report_glm(d, o, g, r);
  });
  if (!failure.empty()) return error_list(failure);
  Keep keep;
  SEXP global = keep(named_list({
      {"b", keep(real_vector(g.b))},
      {"se", keep(real_vector(g.se))},
      {"t", keep(real_vector(g.t))},
      {"deviance", keep(real_scalar(g.deviance))},
      {"null_deviance", keep(real_scalar(g.null_deviance))},
      {"deviance_explained", keep(real_scalar(g.pct_deviance))},
      {"AIC", keep(real_scalar(g.aic))},
      {"AICc", keep(real_scalar(g.aicc))},
  }));
  const std::vector<double> iterations(r.iterations.begin(),
                                       r.iterations.end());
  SEXP out = named_list({
      {"bw", keep(real_vector(r.bw))},
      {"b", keep(real_vector(r.b))},
      {"se", keep(real_vector(r.se))},
      {"t", keep(real_vector(r.t))},
      {"mu", keep(real_vector(r.mu))},
      {"deviance_residual", keep(real_vector(r.deviance_residual))},
      {"influence", keep(real_vector(r.influence))},
      {"local_deviance_explained", keep(real_vector(r.local_pct_deviance))},
      {"iterations", keep(real_vector(iterations))},
      {"deviance", keep(real_scalar(r.deviance))},
      {"null_deviance", keep(real_scalar(r.null_deviance))},
      {"deviance_explained", keep(real_scalar(r.pct_deviance))},
      {"ENP", keep(real_scalar(r.tr_s))},
      {"AIC", keep(real_scalar(r.aic))},
      {"AICc", keep(real_scalar(r.aicc))},
      {"warnings", keep(string_vector(warnings))},
      {"report", keep(Rf_mkString(text.c_str()))},
      {"global", global},
  });
  UNPROTECT(keep.count);
  return out;
}

// Multiscale GWR: bws one per column (length 0: searched), range two
// bounds (length 0: the library's own), inference NA (up to the library's
// limit), FALSE or TRUE.
SEXP zelvan_multiscale(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                       SEXP kind, SEXP bws, SEXP range, SEXP standardise,
                       SEXP inference, SEXP tolerance, SEXP max_iterations,
                       SEXP threads) {
  std::string failure;
  gwr::Multiscale r;
  std::string text;
  const bool adaptive = std::string(CHAR(STRING_ELT(kind, 0))) == "adaptive";
  auto bw = [adaptive](double b) {
    return adaptive ? gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(b))
                    : gwr::Bandwidth::fixed(b);
  };
  failure = failure_of("the multiscale fit", [&] {
    const gwr::Data d = data_of(x, y, u, v, wt2, names);
    gwr::check_model_data(d, response_of(names));
    gwr::MultiscaleOptions o;
    o.kind = adaptive ? gwr::Kind::adaptive : gwr::Kind::fixed;
    for (double b : doubles(bws)) o.bandwidths.push_back(bw(b));
    const std::vector<double> rg = doubles(range);
    if (rg.size() == 2) {
      o.lower = bw(rg[0]);
      o.upper = bw(rg[1]);
    }
    o.standardise = Rf_asLogical(standardise) == TRUE;
    const int inf = Rf_asLogical(inference);
    o.inference = inf == NA_LOGICAL ? -1 : inf;
    o.tolerance = Rf_asReal(tolerance);
    o.max_iterations = Rf_asInteger(max_iterations);
    r = gwr::multiscale(d, o, settings_of(threads));
    gwr::check_outputs(d, r);
    text = gwr::multiscale_report(d, r);
  });
  if (!failure.empty()) return error_list(failure);

  const auto value = [adaptive](const gwr::Bandwidth &b) {
    return size_of(adaptive, b);
  };
  const std::ptrdiff_t n = r.n, m = r.m;
  std::vector<double> t(n * m), bandwidth, lower, upper;
  for (std::ptrdiff_t e = 0; e < n * m; ++e)
    t[e] = r.b_original[e] / r.se_original[e];
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    bandwidth.push_back(value(r.bandwidth[k]));
    const gwr::MultiscaleInterval &ci = r.interval[k];
    lower.push_back(ci.computed ? value(ci.lower) : NA_REAL);
    upper.push_back(ci.computed ? value(ci.upper) : NA_REAL);
  }
  Keep keep;
  SEXP out = named_list({
      {"b", keep(real_vector(r.b_original))},
      {"se", keep(real_vector(r.se_original))},
      {"t", keep(real_vector(t))},
      {"std_b", keep(real_vector(r.b))},
      {"std_se", keep(real_vector(r.se))},
      {"yhat", keep(real_vector(r.yhat))},
      {"residual", keep(real_vector(r.residual))},
      {"bandwidth", keep(real_vector(bandwidth))},
      {"lower", keep(real_vector(lower))},
      {"upper", keep(real_vector(upper))},
      {"start", keep(real_scalar(value(r.start)))},
      {"ENP", keep(real_vector(r.enp))},
      {"alpha", keep(real_vector(r.alpha_adjusted))},
      {"critical_t", keep(real_vector(r.critical_t))},
      {"iterations", keep(Rf_ScalarInteger(r.iterations))},
      {"converged", keep(Rf_ScalarLogical(r.converged))},
      {"soc", keep(real_scalar(r.soc))},
      {"standardised", keep(Rf_ScalarLogical(r.standardised))},
      {"inference", keep(Rf_ScalarLogical(r.inference))},
      {"no_inference", keep(Rf_mkString(r.no_inference.c_str()))},
      {"RSS", keep(real_scalar(r.rss))},
      {"trS", keep(real_scalar(r.tr_s))},
      {"sigma", keep(real_scalar(r.sigma))},
      {"AIC", keep(real_scalar(r.aic))},
      {"AICc", keep(real_scalar(r.aicc))},
      {"BIC", keep(real_scalar(r.bic))},
      {"R2", keep(real_scalar(r.r2))},
      {"adjR2", keep(real_scalar(r.adj_r2))},
      {"report", keep(Rf_mkString(text.c_str()))},
  });
  UNPROTECT(keep.count);
  return out;
}

// The demonstration data set of the command line's --demo.
SEXP zelvan_simulate(SEXP seed) {
  std::string failure;
  gwr::Simulation s;
  failure = failure_of("the demonstration data", [&] {
    s = gwr::simulate(static_cast<std::uint64_t>(Rf_asReal(seed)));
  });
  if (!failure.empty()) return error_list(failure);
  const std::ptrdiff_t n = s.data.n;
  const gwr::Data &d = s.data;
  auto column = [n](const std::vector<double> &a, std::ptrdiff_t k) {
    return std::vector<double>(a.begin() + k * n, a.begin() + (k + 1) * n);
  };
  Keep keep;
  SEXP out = named_list({
      {"u", keep(real_vector(d.u))},
      {"v", keep(real_vector(d.v))},
      {"y", keep(real_vector(d.y))},
      {"x1", keep(real_vector(column(d.x, 1)))},
      {"x2", keep(real_vector(column(d.x, 2)))},
      {"beta0", keep(real_vector(column(s.beta, 0)))},
      {"beta1", keep(real_vector(column(s.beta, 1)))},
      {"beta2", keep(real_vector(column(s.beta, 2)))},
  });
  UNPROTECT(keep.count);
  return out;
}

// Decimal text to doubles, correctly rounded (std::from_chars); NA where a
// string is NA or not entirely a number.
SEXP zelvan_parse_doubles(SEXP text) {
  const R_xlen_t n = XLENGTH(text);
  SEXP r = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP s = STRING_ELT(text, i);
    double value = NA_REAL;
    if (s != NA_STRING) {
      const char *b = CHAR(s);
      const char *e = b + LENGTH(s);
      double parsed = 0;
      const auto res = std::from_chars(b, e, parsed);
      if (res.ec == std::errc() && res.ptr == e) value = parsed;
    }
    REAL(r)[i] = value;
  }
  UNPROTECT(1);
  return r;
}

// The shortest decimal that reads back as the same double.
SEXP zelvan_number(SEXP x) {
  const R_xlen_t n = XLENGTH(x);
  SEXP r = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i)
    SET_STRING_ELT(r, i, Rf_mkChar(gwr::number(REAL(x)[i]).c_str()));
  UNPROTECT(1);
  return r;
}

static R_NativePrimitiveArgType minv_t[] = {REALSXP, INTSXP, SINGLESXP,
                                            INTSXP, INTSXP};
static R_NativePrimitiveArgType fitreg_t[] = {
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP};
static R_NativePrimitiveArgType fitse_t[] = {
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP};
static R_NativePrimitiveArgType gwreg_t[] = {
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP};
static R_NativePrimitiveArgType gwregse_t[] = {
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP};
static R_NativePrimitiveArgType trhat_t[] = {
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, INTSXP,  INTSXP,  INTSXP,  INTSXP,  INTSXP};
static R_NativePrimitiveArgType psort_t[] = {REALSXP, INTSXP, INTSXP, INTSXP};
static R_NativePrimitiveArgType adapt_t[] = {REALSXP, REALSXP, REALSXP,
                                             REALSXP, REALSXP, REALSXP,
                                             REALSXP, INTSXP,  INTSXP};
static R_NativePrimitiveArgType mpip_t[] = {REALSXP, REALSXP, INTSXP, REALSXP,
                                            REALSXP, INTSXP,  INTSXP};

// Through void (*)(), the generic function pointer type.
#define ZELVAN_FN(f) \
  reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&f))
#define ZELVAN_C(name, types)                                     \
  {                                                               \
#name, ZELVAN_FN(name),                                       \
        static_cast < int>(sizeof types / sizeof types[0]), types \
  }

static const R_CMethodDef c_methods[] = {
    ZELVAN_C(minv_, minv_t),       ZELVAN_C(fitreg_, fitreg_t),
    ZELVAN_C(fitse_, fitse_t),     ZELVAN_C(gwreg_, gwreg_t),
    ZELVAN_C(gwregse_, gwregse_t), ZELVAN_C(trhat_, trhat_t),
    ZELVAN_C(hatmat_, trhat_t),    ZELVAN_C(psort_, psort_t),
    ZELVAN_C(adapt_, adapt_t),     ZELVAN_C(mpip_, mpip_t),
    {nullptr, nullptr, 0, nullptr}};

// Mixed GWR: global holds 0-based column numbers; a NA value searches the
// bandwidth by criterion first. With research >= 0 the variability test
// follows (research 1: each variant's bandwidth searched again).
SEXP zelvan_mixed(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                  SEXP global, SEXP kind, SEXP value, SEXP criterion,
                  SEXP research, SEXP threads) {
  gwr::Mixed fit;
  gwr::Local r;
  gwr::VariabilityTest test;
  std::string text, test_text;
  std::vector<std::string> warnings;
  gwr::Bandwidth bw;
  const int re = Rf_asInteger(research);
  const std::string failure = failure_of("the mixed model", [&] {
    const gwr::Data d = data_of(x, y, u, v, wt2, names);
    gwr::check_model_data(d, response_of(names));
    std::vector<std::ptrdiff_t> g;
    for (R_xlen_t k = 0; k < XLENGTH(global); ++k)
      g.push_back(INTEGER(global)[k]);
    const std::string c = CHAR(STRING_ELT(criterion, 0));
    const gwr::Criterion crit = c == "CV"    ? gwr::Criterion::cv
                                : c == "AIC" ? gwr::Criterion::aic
                                : c == "BIC" ? gwr::Criterion::bic
                                             : gwr::Criterion::aicc;
    const gwr::Settings s = settings_of(threads);
    if (ISNAN(Rf_asReal(value))) {
      const bool adaptive =
          std::string(CHAR(STRING_ELT(kind, 0))) == "adaptive";
      bw = gwr::select_mixed(
               d, g, adaptive ? gwr::Kind::adaptive : gwr::Kind::fixed, crit,
               s)
               .best;
    } else {
      bw = bandwidth_of(kind, value);
    }
    fit = gwr::calibrate_mixed(d, g, bw, s);
    if (const std::string why = gwr::undefined_figures(d, fit.fit);
        !why.empty())
      throw gwr::Error(why);
    r = gwr::as_local(d, fit);
    warnings = gwr::check_outputs(d, r);
    text = gwr::report_mixed(d, gwr::fit_global(d), fit);
    if (re >= 0) {
      test = gwr::variability_test(d, g, bw, crit, re > 0, s);
      test_text = gwr::report_variability(d, test);
    }
  });
  if (!failure.empty()) return error_list(failure);
  Keep keep;
  std::vector<double> gcol, tb, ts, td;
  for (std::ptrdiff_t k : fit.global) gcol.push_back(static_cast<double>(k));
  const bool adaptive = bw.kind == gwr::Kind::adaptive;
  for (const gwr::VariabilityRow &row : test.rows) {
    tb.push_back(size_of(adaptive, row.bandwidth));
    ts.push_back(row.score);
    td.push_back(row.difference);
  }
  std::vector<double> tcol;
  for (const gwr::VariabilityRow &row : test.rows)
    tcol.push_back(static_cast<double>(row.column));
  SEXP out = named_list({
      {"bandwidth", keep(real_scalar(size_of(adaptive, bw)))},
      {"global", keep(real_vector(gcol))},
      {"a", keep(real_vector(fit.a))},
      {"a_se", keep(real_vector(fit.a_se))},
      {"a_t", keep(real_vector(fit.a_t))},
      {"a_p", keep(real_vector(fit.a_p))},
      {"b", keep(real_vector(r.b))},
      {"se", keep(real_vector(r.se))},
      {"t", keep(real_vector(r.t))},
      {"yhat", keep(real_vector(r.yhat))},
      {"residual", keep(real_vector(r.residual))},
      {"influence", keep(real_vector(r.influence))},
      {"local_r2", keep(real_vector(r.local_r2))},
      {"RSS", keep(real_scalar(r.rss))},
      {"ENP", keep(real_scalar(r.tr_s))},
      {"trSTS", keep(real_scalar(r.tr_sts))},
      {"sigma", keep(real_scalar(r.sigma))},
      {"AICc", keep(real_scalar(r.aicc))},
      {"AIC", keep(real_scalar(r.aic))},
      {"BIC", keep(real_scalar(r.bic))},
      {"CV", keep(real_scalar(r.cv))},
      {"R2", keep(real_scalar(r.r2))},
      {"adjR2", keep(real_scalar(r.adj_r2))},
      {"test_score", keep(real_scalar(test.score))},
      {"test_column", keep(real_vector(tcol))},
      {"test_bandwidth", keep(real_vector(tb))},
      {"test_criterion", keep(real_vector(ts))},
      {"test_difference", keep(real_vector(td))},
      {"report", keep(Rf_mkString(text.c_str()))},
      {"test_report", keep(Rf_mkString(test_text.c_str()))},
      {"warnings", keep(string_vector(warnings))},
  });
  UNPROTECT(keep.count);
  return out;
}

static const R_CallMethodDef call_methods[] = {
    {"zelvan_mixed", ZELVAN_FN(zelvan_mixed), 12},
    {"zelvan_calibrate", ZELVAN_FN(zelvan_calibrate), 9},
    {"zelvan_select", ZELVAN_FN(zelvan_select), 9},
    {"zelvan_calibrate_glm", ZELVAN_FN(zelvan_calibrate_glm), 11},
    {"zelvan_select_glm", ZELVAN_FN(zelvan_select_glm), 10},
    {"zelvan_multiscale", ZELVAN_FN(zelvan_multiscale), 14},
    {"zelvan_simulate", ZELVAN_FN(zelvan_simulate), 1},
    {"zelvan_parse_doubles", ZELVAN_FN(zelvan_parse_doubles), 1},
    {"zelvan_number", ZELVAN_FN(zelvan_number), 1},
    {nullptr, nullptr, 0}};

attribute_visible void R_init_zelvan(DllInfo *dll) {
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
