// The R side of zelvan: registration of the ten entry points for .C() and
// the .Call() routines that run the host library.
//
// No R error may unwind through C++ frames, and no C++ exception may reach
// R. Each routine copies its arguments into C++ objects and runs the
// library inside one try block (failure_of); a failure comes back as
// list(error = message) and an interrupt as list(interrupted = TRUE), which
// the R code raises. The result is allocated through build(): an R error
// there (out of memory) is caught by R_UnwindProtect and carried out of the
// C++ frames as an exception, and entry() continues R's unwind once every
// C++ object is gone. Ctrl-C is polled through the library's stop callback,
// with R_CheckUserInterrupt run inside R_ToplevelExec so that its jump ends
// there.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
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

// Made once when the package loads, so that no routine allocates them.
SEXP g_unwind_token = nullptr;
SEXP g_response_symbol = nullptr;

// ---- R's errors and C++'s exceptions kept apart ----

// An R jump caught while a result was being allocated.
struct RJump {
  SEXP token;
};

template <class F>
SEXP call_builder(void *f) {
  return (*static_cast<F *>(f))();
}

void jump_out(void *buffer, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf *>(buffer), 1);
}

// Runs f, which allocates with R's API only (no C++ object of its own that
// needs destroying), and returns its SEXP; an R error inside becomes RJump.
template <class F>
SEXP build(F &&f) {
  std::jmp_buf buffer;
  if (setjmp(buffer)) throw RJump{g_unwind_token};
  return R_UnwindProtect(&call_builder<std::remove_reference_t<F>>, &f,
                         &jump_out, &buffer, g_unwind_token);
}

// The body of every .Call routine: work() runs the C++ and returns the
// result; an R jump caught in it continues here, past every C++ frame.
template <class W>
SEXP entry(W &&work) {
  SEXP out = R_NilValue;
  SEXP token = nullptr;
  try {
    out = work();
  } catch (const RJump &j) {
    token = j.token;
  }
  if (token) R_ContinueUnwind(token);
  return out;
}

// ---- Ctrl-C ----

void check_interrupt(void *) { R_CheckUserInterrupt(); }

// Settings::stop: true from the moment R has an interrupt pending. The
// check jumps when there is one, and R_ToplevelExec ends that jump; it runs
// on R's own thread only, at most every 20 ms (the library polls before
// every pass of a search). The Monte Carlo test's replicates poll from
// their worker threads: they read the flag alone, while the pass over them
// polls R on this thread.
struct Stop {
  std::atomic<bool> stopped{false};
  const std::thread::id r_thread = std::this_thread::get_id();
  std::chrono::steady_clock::time_point next{};

  bool operator()() {
    if (stopped.load()) return true;
    if (std::this_thread::get_id() != r_thread) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return false;
    next = now + std::chrono::milliseconds(20);
    if (R_ToplevelExec(check_interrupt, nullptr) == FALSE) stopped = true;
    return stopped.load();
  }
};

gwr::Settings settings_of(SEXP threads, Stop &stop) {
  gwr::Settings s;
  s.threads = Rf_asInteger(threads);
  s.stop = [&stop] { return stop(); };
  return s;
}

// How the library's run ended: "" or why it failed, or interrupted.
struct Outcome {
  std::string failure;
  bool interrupted = false;
  bool ok() const { return failure.empty() && !interrupted; }
};

// Runs f and catches every C++ exception: a C++ exception must not cross
// into R, so the R side raises the error (or the interrupt).
template <class F>
Outcome failure_of(const char *task, const Stop &stop, F &&f) {
  Outcome o;
  try {
    f();
  } catch (const gwr::Interrupted &) {
    o.interrupted = true;
  } catch (const std::bad_alloc &) {
    o.failure = std::string("not enough memory for ") + task +
                "; pass fewer threads or allow more memory";
  } catch (const std::exception &e) {
    o.failure = e.what();
  }
  // The library may have seen the interrupt between its own checks.
  if (stop.stopped.load()) o = Outcome{"", true};
  return o;
}

// ---- Arguments ----

std::vector<double> doubles(SEXP x) {
  const double *p = REAL(x);
  return std::vector<double>(p, p + XLENGTH(x));
}

bool is(SEXP s, const char *value) {
  return std::string(CHAR(STRING_ELT(s, 0))) == value;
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
  SEXP r = Rf_getAttrib(names, g_response_symbol);
  if (TYPEOF(r) == STRSXP && XLENGTH(r) == 1) return CHAR(STRING_ELT(r, 0));
  return "y";
}

gwr::Kind kind_of(SEXP kind) {
  return is(kind, "adaptive") ? gwr::Kind::adaptive : gwr::Kind::fixed;
}

gwr::Bandwidth bandwidth_of(SEXP kind, SEXP value) {
  const double b = Rf_asReal(value);
  if (is(kind, "adaptive"))
    return gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(b));
  return gwr::Bandwidth::fixed(b);
}

gwr::Criterion criterion_of(SEXP criterion) {
  if (is(criterion, "CV")) return gwr::Criterion::cv;
  if (is(criterion, "AIC")) return gwr::Criterion::aic;
  if (is(criterion, "BIC")) return gwr::Criterion::bic;
  return gwr::Criterion::aicc;
}

// family: "poisson" or "binomial"; offset: the expected counts, or empty.
gwr::GlmOptions glm_options_of(SEXP family, SEXP offset) {
  gwr::GlmOptions o;
  o.family =
      is(family, "binomial") ? gwr::Family::binomial : gwr::Family::poisson;
  o.offset = doubles(offset);
  return o;
}

// ---- Results (called inside build() only) ----

SEXP string_vector(const std::vector<std::string> &v) {
  SEXP r = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    SET_STRING_ELT(r, static_cast<R_xlen_t>(i), Rf_mkChar(v[i].c_str()));
  UNPROTECT(1);
  return r;
}

template <class T>
SEXP real_vector(const std::vector<T> &v) {
  SEXP r = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    REAL(r)[i] = static_cast<double>(v[i]);
  UNPROTECT(1);
  return r;
}

SEXP real_scalar(double v) { return Rf_ScalarReal(v); }
SEXP text(const std::string &s) { return Rf_mkString(s.c_str()); }

// The items are PROTECTed by the caller (Keep); an initializer list holds
// nothing that an R jump would leave undestroyed.
SEXP named_list(std::initializer_list<std::pair<const char *, SEXP>> items) {
  const R_xlen_t n = static_cast<R_xlen_t>(items.size());
  SEXP r = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  R_xlen_t i = 0;
  for (const auto &item : items) {
    SET_VECTOR_ELT(r, i, item.second);
    SET_STRING_ELT(nm, i, Rf_mkChar(item.first));
    ++i;
  }
  Rf_setAttrib(r, R_NamesSymbol, nm);
  UNPROTECT(2);
  return r;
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

// The failure or the interrupt, for the R code to raise.
SEXP outcome_list(const Outcome &o) {
  return build([&] {
    Keep keep;
    SEXP r = o.interrupted
                 ? named_list({{"interrupted", keep(Rf_ScalarLogical(TRUE))}})
                 : named_list({{"error", keep(text(o.failure))}});
    UNPROTECT(keep.count);
    return r;
  });
}

// A bandwidth as R sees it: a neighbour count or a distance.
double size_of(bool adaptive, const gwr::Bandwidth &b) {
  return adaptive ? static_cast<double>(b.neighbours) : b.distance;
}

// The search's result, ready for R: the best bandwidth, its score, the
// bracket, every trial in the order evaluated and the lines the command
// line prints after them.
struct SelectionFigures {
  double best = 0, score = 0, lower = 0, upper = 0;
  std::vector<double> bandwidth, trial_score;
  std::vector<std::string> why;  // per trial: why its score is +inf, or ""
  std::string searched;
};

SelectionFigures selection_figures(const gwr::Selection &s, bool adaptive,
                                   std::string searched,
                                   std::vector<std::string> why = {}) {
  SelectionFigures f;
  f.best = size_of(adaptive, s.best);
  f.score = s.score;
  f.lower = size_of(adaptive, s.lower);
  f.upper = size_of(adaptive, s.upper);
  for (const gwr::Trial &t : s.trials) {
    f.bandwidth.push_back(size_of(adaptive, t.bandwidth));
    f.trial_score.push_back(t.score);
  }
  why.resize(s.trials.size());
  f.why = std::move(why);
  f.searched = std::move(searched);
  return f;
}

// The caller's bracket: two bounds, or none (length 0) for the library's.
const gwr::Bracket *bracket_of(SEXP range, gwr::Bracket &b) {
  if (XLENGTH(range) != 2) return nullptr;
  b.lo = REAL(range)[0];
  b.hi = REAL(range)[1];
  return &b;
}

// The reasons the search gives for its trials of +inf score, in the order
// of the trials.
struct Reasons {
  std::vector<std::string> why;
  std::string pending;
  gwr::SearchHooks hooks() {
    gwr::SearchHooks h;
    h.undefined = [this](const gwr::Trial &, const std::string &r) {
      pending = r;
    };
    h.trial = [this](const gwr::Trial &) {
      why.push_back(std::move(pending));
      pending.clear();
    };
    return h;
  }
};

SEXP selection_list(const SelectionFigures &f) {
  return build([&] {
    Keep keep;
    SEXP out = named_list({
        {"best", keep(real_scalar(f.best))},
        {"score", keep(real_scalar(f.score))},
        {"lower", keep(real_scalar(f.lower))},
        {"upper", keep(real_scalar(f.upper))},
        {"trial_bandwidth", keep(real_vector(f.bandwidth))},
        {"trial_score", keep(real_vector(f.trial_score))},
        {"trial_why", keep(string_vector(f.why))},
        {"searched", keep(text(f.searched))},
    });
    UNPROTECT(keep.count);
    return out;
  });
}

// No trial with a finite score: the command line's refusal.
void check_searched(const gwr::Data &d, const gwr::Selection &s,
                    const char *criterion, const std::string &undefined) {
  if (std::isfinite(s.score)) return;
  std::string why = gwr::scale_problem(d);
  if (why.empty()) why = undefined;
  throw gwr::Error("no bandwidth tried gives a finite " +
                   std::string(criterion) + " (" +
                   std::to_string(s.trials.size()) + " trials); " + why);
}

const char *criterion_name(gwr::Criterion c) {
  return c == gwr::Criterion::aicc  ? "AICc"
         : c == gwr::Criterion::aic ? "AIC"
         : c == gwr::Criterion::bic ? "BIC"
                                    : "CV";
}

// The Gaussian model at one bandwidth, refused as the command line refuses
// it; searched_by: the criterion of the search that chose the bandwidth,
// or null.
struct GaussianFit {
  gwr::Data data;
  gwr::Global global;
  gwr::Local local;
  std::vector<std::string> warnings;
};

void gaussian_fit(GaussianFit &f, const gwr::Bandwidth &bw,
                  const gwr::Settings &settings, const char *searched_by,
                  SEXP names) {
  gwr::check_model_data(f.data, response_of(names));
  f.global = gwr::fit_global(f.data);
  gwr::check_outputs(f.data, f.global);
  f.local = gwr::calibrate(f.data, bw, settings);
  if (std::string why = gwr::undefined_figures(f.data, f.local);
      !why.empty()) {
    if (const std::string hint = gwr::scale_problem(f.data); !hint.empty())
      why += "; " + hint;
    else if (searched_by)
      why += " (the search by " + std::string(searched_by) +
             " chose it; AICc and CV charge such fits more)";
    throw gwr::Error(why);
  }
  f.warnings = gwr::check_outputs(f.data, f.local);
}

}  // namespace

extern "C" {

// The global model, the local model at one bandwidth and the report the
// command line prints for them. searched_by: the criterion of the search
// that chose the bandwidth, or "".
SEXP zelvan_calibrate(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                      SEXP kind, SEXP value, SEXP threads, SEXP searched_by) {
  return entry([&] {
    Stop stop;
    GaussianFit f;
    std::string report;
    const std::string by = CHAR(STRING_ELT(searched_by, 0));
    const Outcome o = failure_of("the calibration", stop, [&] {
      f.data = data_of(x, y, u, v, wt2, names);
      gaussian_fit(f, bandwidth_of(kind, value), settings_of(threads, stop),
                   by.empty() ? nullptr : by.c_str(), names);
      report = gwr::report(f.data, f.global, f.local);
    });
    if (!o.ok()) return outcome_list(o);
    const gwr::Global &g = f.global;
    const gwr::Local &r = f.local;
    return build([&] {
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
          {"report", keep(text(report))},
          {"warnings", keep(string_vector(f.warnings))},
          {"global", global},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// The golden-section search: the best bandwidth, its score, the bracket
// and every trial in the order evaluated.
SEXP zelvan_select(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                   SEXP kind, SEXP criterion, SEXP threads, SEXP range) {
  return entry([&] {
    Stop stop;
    SelectionFigures figures;
    const bool adaptive = is(kind, "adaptive");
    const Outcome o = failure_of("the bandwidth search", stop, [&] {
      const gwr::Data d = data_of(x, y, u, v, wt2, names);
      gwr::check_model_data(d, response_of(names));
      const gwr::Criterion c = criterion_of(criterion);
      gwr::Bracket b;
      const gwr::Selection s =
          gwr::select(d, kind_of(kind), c, settings_of(threads, stop), {},
                      1e-4, bracket_of(range, b));
      check_searched(d, s, criterion_name(c),
                     "the criterion is undefined at every bandwidth tried (a "
                     "residual df or n - 2 - tr(S) at or below 0, or an "
                     "overflow); check the data or give a bandwidth");
      figures = selection_figures(s, adaptive, gwr::search_summary(s));
    });
    if (!o.ok()) return outcome_list(o);
    return selection_list(figures);
  });
}

// The GLM's AICc search over the library's own bracket, described as the
// command line describes it: golden section.
SEXP zelvan_select_glm(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                       SEXP family, SEXP offset, SEXP kind, SEXP threads,
                       SEXP range) {
  return entry([&] {
    Stop stop;
    SelectionFigures figures;
    const bool adaptive = is(kind, "adaptive");
    const Outcome o = failure_of("the bandwidth search", stop, [&] {
      const gwr::Data d = data_of(x, y, u, v, wt2, names);
      const gwr::GlmOptions opt = glm_options_of(family, offset);
      gwr::check_model_data(d, response_of(names), opt.family,
                            !opt.offset.empty());
      gwr::validate_glm(d, opt);
      const gwr::GlmGlobal g = gwr::fit_global_glm(d, opt);
      gwr::Bracket b;
      Reasons reasons;
      const gwr::Selection s = gwr::select_glm(
          d, kind_of(kind), opt, g, settings_of(threads, stop),
          reasons.hooks(), 1e-4, bracket_of(range, b));
      check_searched(d, s, "AICc",
                     "a local fit is singular or does not converge at "
                     "each; give a larger bandwidth");
      figures = selection_figures(s, adaptive,
                                  "Searched: golden section, " +
                                      std::to_string(s.trials.size()) +
                                      " trials" + gwr::cap_note(s) + "\n",
                                  std::move(reasons.why));
    });
    if (!o.ok()) return outcome_list(o);
    return selection_list(figures);
  });
}

// Poisson or binomial GWR at one bandwidth, the global model it starts
// from and the command line's report of both.
SEXP zelvan_calibrate_glm(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2,
                          SEXP names, SEXP family, SEXP offset, SEXP kind,
                          SEXP value, SEXP threads) {
  return entry([&] {
    Stop stop;
    gwr::GlmGlobal g;
    gwr::GlmLocal r;
    std::string report;
    std::vector<std::string> warnings;
    const Outcome o = failure_of("the calibration", stop, [&] {
      const gwr::Data d = data_of(x, y, u, v, wt2, names);
      const gwr::GlmOptions opt = glm_options_of(family, offset);
      gwr::check_model_data(d, response_of(names), opt.family,
                            !opt.offset.empty());
      gwr::validate_glm(d, opt);
      g = gwr::fit_global_glm(d, opt);
      r = gwr::calibrate_glm(d, bandwidth_of(kind, value), opt, g,
                             settings_of(threads, stop));
      warnings = gwr::check_outputs(d, g, r);
      report = gwr::report_glm(d, opt, g, r);
    });
    if (!o.ok()) return outcome_list(o);
    return build([&] {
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
      SEXP out = named_list({
          {"bw", keep(real_vector(r.bw))},
          {"b", keep(real_vector(r.b))},
          {"se", keep(real_vector(r.se))},
          {"t", keep(real_vector(r.t))},
          {"mu", keep(real_vector(r.mu))},
          {"deviance_residual", keep(real_vector(r.deviance_residual))},
          {"influence", keep(real_vector(r.influence))},
          {"local_deviance_explained",
           keep(real_vector(r.local_pct_deviance))},
          {"iterations", keep(real_vector(r.iterations))},
          {"deviance", keep(real_scalar(r.deviance))},
          {"null_deviance", keep(real_scalar(r.null_deviance))},
          {"deviance_explained", keep(real_scalar(r.pct_deviance))},
          {"ENP", keep(real_scalar(r.tr_s))},
          {"AIC", keep(real_scalar(r.aic))},
          {"AICc", keep(real_scalar(r.aicc))},
          {"warnings", keep(string_vector(warnings))},
          {"report", keep(text(report))},
          {"global", global},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// Poisson or binomial GWR at new points (u0, v0, x0 points by m, off0
// their expected counts or empty), from the calibration at one bandwidth.
SEXP zelvan_predict_glm(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                        SEXP family, SEXP offset, SEXP kind, SEXP value,
                        SEXP threads, SEXP u0, SEXP v0, SEXP x0, SEXP off0) {
  return entry([&] {
    Stop stop;
    gwr::GlmPrediction p;
    const Outcome o = failure_of("the prediction", stop, [&] {
      const gwr::Data d = data_of(x, y, u, v, wt2, names);
      const gwr::GlmOptions opt = glm_options_of(family, offset);
      const gwr::Settings s = settings_of(threads, stop);
      gwr::check_model_data(d, response_of(names), opt.family,
                            !opt.offset.empty());
      gwr::validate_glm(d, opt);
      const gwr::GlmGlobal g = gwr::fit_global_glm(d, opt);
      const gwr::GlmLocal local =
          gwr::calibrate_glm(d, bandwidth_of(kind, value), opt, g, s);
      gwr::Points at;
      at.n = XLENGTH(u0);
      at.u = doubles(u0);
      at.v = doubles(v0);
      at.x = doubles(x0);
      p = gwr::predict_glm(d, opt, g, local, at, doubles(off0), s);
    });
    if (!o.ok()) return outcome_list(o);
    return build([&] {
      Keep keep;
      SEXP out = named_list({
          {"bw", keep(real_vector(p.bw))},
          {"b", keep(real_vector(p.b))},
          {"se", keep(real_vector(p.se))},
          {"eta", keep(real_vector(p.eta))},
          {"mu", keep(real_vector(p.mu))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// Multiscale GWR: bws one per column (length 0: searched), range two
// bounds (length 0: the library's own), inference NA (up to the library's
// limit), FALSE or TRUE.
SEXP zelvan_multiscale(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                       SEXP kind, SEXP bws, SEXP range, SEXP standardise,
                       SEXP inference, SEXP tolerance, SEXP max_iterations,
                       SEXP threads) {
  return entry([&] {
    Stop stop;
    gwr::Multiscale r;
    std::string report;
    const bool adaptive = is(kind, "adaptive");
    auto bw = [adaptive](double b) {
      return adaptive
                 ? gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(b))
                 : gwr::Bandwidth::fixed(b);
    };
    const Outcome o = failure_of("the multiscale fit", stop, [&] {
      const gwr::Data d = data_of(x, y, u, v, wt2, names);
      gwr::check_model_data(d, response_of(names));
      gwr::MultiscaleOptions opt;
      opt.kind = kind_of(kind);
      for (double b : doubles(bws)) opt.bandwidths.push_back(bw(b));
      const std::vector<double> rg = doubles(range);
      if (rg.size() == 2) {
        opt.lower = bw(rg[0]);
        opt.upper = bw(rg[1]);
      }
      opt.standardise = Rf_asLogical(standardise) == TRUE;
      const int inf = Rf_asLogical(inference);
      opt.inference = inf == NA_LOGICAL ? -1 : inf;
      opt.tolerance = Rf_asReal(tolerance);
      opt.max_iterations = Rf_asInteger(max_iterations);
      r = gwr::multiscale(d, opt, settings_of(threads, stop));
      gwr::check_outputs(d, r);
      report = gwr::multiscale_report(d, r);
    });
    if (!o.ok()) return outcome_list(o);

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
    return build([&] {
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
          {"no_inference", keep(text(r.no_inference))},
          {"RSS", keep(real_scalar(r.rss))},
          {"trS", keep(real_scalar(r.tr_s))},
          {"sigma", keep(real_scalar(r.sigma))},
          {"AIC", keep(real_scalar(r.aic))},
          {"AICc", keep(real_scalar(r.aicc))},
          {"BIC", keep(real_scalar(r.bic))},
          {"R2", keep(real_scalar(r.r2))},
          {"adjR2", keep(real_scalar(r.adj_r2))},
          {"report", keep(text(report))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// Mixed GWR: global holds 0-based column numbers; a NA value searches the
// bandwidth by criterion first. With research >= 0 the variability test
// follows (research 1: each variant's bandwidth searched again).
SEXP zelvan_mixed(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                  SEXP global, SEXP kind, SEXP value, SEXP criterion,
                  SEXP research, SEXP threads) {
  return entry([&] {
    Stop stop;
    gwr::Mixed fit;
    gwr::Local r;
    gwr::VariabilityTest test;
    std::string report, test_report;
    std::vector<std::string> warnings;
    gwr::Bandwidth bw;
    const int re = Rf_asInteger(research);
    const Outcome o = failure_of("the mixed model", stop, [&] {
      const gwr::Data d = data_of(x, y, u, v, wt2, names);
      gwr::check_model_data(d, response_of(names));
      std::vector<std::ptrdiff_t> g;
      for (R_xlen_t k = 0; k < XLENGTH(global); ++k)
        g.push_back(INTEGER(global)[k]);
      const gwr::Criterion crit = criterion_of(criterion);
      const gwr::Settings s = settings_of(threads, stop);
      if (ISNAN(Rf_asReal(value)))
        bw = gwr::select_mixed(d, g, kind_of(kind), crit, s).best;
      else
        bw = bandwidth_of(kind, value);
      fit = gwr::calibrate_mixed(d, g, bw, s);
      if (const std::string why = gwr::undefined_figures(d, fit.fit);
          !why.empty())
        throw gwr::Error(why);
      r = gwr::as_local(d, fit);
      warnings = gwr::check_outputs(d, r);
      report = gwr::report_mixed(d, gwr::fit_global(d), fit);
      if (re >= 0) {
        test = gwr::variability_test(d, g, bw, crit, re > 0, s);
        test_report = gwr::report_variability(d, test);
      }
    });
    if (!o.ok()) return outcome_list(o);
    const bool adaptive = bw.kind == gwr::Kind::adaptive;
    std::vector<double> gcol, tcol, tb, ts, td;
    for (std::ptrdiff_t k : fit.global)
      gcol.push_back(static_cast<double>(k));
    for (const gwr::VariabilityRow &row : test.rows) {
      tcol.push_back(static_cast<double>(row.column));
      tb.push_back(size_of(adaptive, row.bandwidth));
      ts.push_back(row.score);
      td.push_back(row.difference);
    }
    return build([&] {
      Keep keep;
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
          {"report", keep(text(report))},
          {"test_report", keep(text(test_report))},
          {"warnings", keep(string_vector(warnings))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// The GWR ANOVA table of the Gaussian model at one bandwidth.
SEXP zelvan_anova(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                  SEXP kind, SEXP value, SEXP threads) {
  return entry([&] {
    Stop stop;
    gwr::Anova a;
    std::string report;
    const Outcome o = failure_of("the ANOVA", stop, [&] {
      GaussianFit f;
      f.data = data_of(x, y, u, v, wt2, names);
      gaussian_fit(f, bandwidth_of(kind, value), settings_of(threads, stop),
                   nullptr, names);
      a = gwr::anova(f.data, f.global, f.local);
      report = gwr::report_anova(a);
    });
    if (!o.ok()) return outcome_list(o);
    const std::vector<double> ss{a.global_ss, a.improvement_ss, a.gwr_ss},
        df{a.global_df, a.improvement_df, a.gwr_df},
        ms{NA_REAL, a.improvement_ms, a.gwr_ms};
    return build([&] {
      Keep keep;
      SEXP out = named_list({
          {"ss", keep(real_vector(ss))},
          {"df", keep(real_vector(df))},
          {"ms", keep(real_vector(ms))},
          {"f", keep(real_scalar(a.f))},
          {"p", keep(real_scalar(a.p))},
          {"report", keep(text(report))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// The F tests of Leung, Mei and Zhang (2000) at one bandwidth.
SEXP zelvan_ftests(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                   SEXP kind, SEXP value, SEXP threads) {
  return entry([&] {
    Stop stop;
    gwr::StationarityTests t;
    std::string report;
    const Outcome o = failure_of("the F tests", stop, [&] {
      GaussianFit f;
      f.data = data_of(x, y, u, v, wt2, names);
      const gwr::Settings s = settings_of(threads, stop);
      gaussian_fit(f, bandwidth_of(kind, value), s, nullptr, names);
      t = gwr::stationarity_tests(f.data, f.global, f.local, s);
      report = gwr::report_stationarity(f.data, t);
    });
    if (!o.ok()) return outcome_list(o);
    // Rows F1, F2 and one F3 per column: F, df1, df2, p.
    std::vector<double> table[4];
    const auto add = [&](const gwr::FTest &ft) {
      table[0].push_back(ft.f);
      table[1].push_back(ft.df1);
      table[2].push_back(ft.df2);
      table[3].push_back(ft.p);
    };
    if (t.computed) {
      add(t.f1);
      add(t.f2);
      for (const gwr::FTest &ft : t.f3) add(ft);
    }
    return build([&] {
      Keep keep;
      SEXP out = named_list({
          {"computed", keep(Rf_ScalarLogical(t.computed))},
          {"reason", keep(text(t.reason))},
          {"F", keep(real_vector(table[0]))},
          {"df1", keep(real_vector(table[1]))},
          {"df2", keep(real_vector(table[2]))},
          {"p", keep(real_vector(table[3]))},
          {"delta1", keep(real_scalar(t.delta1))},
          {"delta2", keep(real_scalar(t.delta2))},
          {"nu1", keep(real_scalar(t.nu1))},
          {"nu2", keep(real_scalar(t.nu2))},
          {"tr_r0", keep(real_scalar(t.tr_r0))},
          {"gamma1", keep(real_vector(t.gamma1))},
          {"gamma2", keep(real_vector(t.gamma2))},
          {"v2", keep(real_vector(t.v2))},
          {"report", keep(text(report))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// The Monte Carlo test at the fit's bandwidth: replicates, seed, reselect
// (by criterion, over each replicate's own bracket) or the bandwidth kept.
SEXP zelvan_montecarlo(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                       SEXP kind, SEXP value, SEXP threads, SEXP replicates,
                       SEXP seed, SEXP reselect, SEXP criterion, SEXP range) {
  return entry([&] {
    Stop stop;
    gwr::MonteCarlo mc;
    std::string report;
    const Outcome o = failure_of("the Monte Carlo test", stop, [&] {
      GaussianFit f;
      f.data = data_of(x, y, u, v, wt2, names);
      const gwr::Settings s = settings_of(threads, stop);
      gaussian_fit(f, bandwidth_of(kind, value), s, nullptr, names);
      gwr::MonteCarloOptions opt;
      opt.replicates = static_cast<std::ptrdiff_t>(Rf_asReal(replicates));
      opt.seed = static_cast<std::uint64_t>(Rf_asReal(seed));
      opt.reselect = Rf_asLogical(reselect) == TRUE;
      opt.kind = kind_of(kind);
      opt.criterion = criterion_of(criterion);
      gwr::Bracket b;
      if (bracket_of(range, b)) {
        opt.have_bracket = true;
        opt.bracket = b;
      }
      mc = gwr::monte_carlo(f.data, f.local, opt, s);
      report = gwr::report_montecarlo(f.data, mc);
    });
    if (!o.ok()) return outcome_list(o);
    const bool adaptive = is(kind, "adaptive");
    return build([&] {
      Keep keep;
      SEXP out = named_list({
          {"observed", keep(real_vector(mc.observed))},
          {"exceed", keep(real_vector(mc.exceed))},
          {"p", keep(real_vector(mc.p))},
          {"replicate", keep(real_vector(mc.replicate))},
          {"observed_bandwidth",
           keep(real_scalar(size_of(adaptive, mc.observed_bandwidth)))},
          {"report", keep(text(report))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// Local collinearity (Wheeler 2007) at one bandwidth per observation.
SEXP zelvan_collinearity(SEXP x, SEXP y, SEXP u, SEXP v, SEXP wt2, SEXP names,
                         SEXP bw, SEXP threads) {
  return entry([&] {
    Stop stop;
    gwr::Collinearity c;
    std::string report;
    const Outcome o = failure_of("the collinearity diagnostics", stop, [&] {
      const gwr::Data d = data_of(x, y, u, v, wt2, names);
      gwr::validate(d);
      c = gwr::collinearity(d, doubles(bw), settings_of(threads, stop));
      report = gwr::collinearity_report(d, c);
    });
    if (!o.ok()) return outcome_list(o);
    std::vector<double> covariates;
    for (std::ptrdiff_t k : c.covariates)
      covariates.push_back(static_cast<double>(k + 1));
    return build([&] {
      Keep keep;
      SEXP out = named_list({
          {"covariates", keep(real_vector(covariates))},
          {"condition", keep(real_vector(c.condition))},
          {"vdp", keep(real_vector(c.vdp))},
          {"vif", keep(real_vector(c.vif))},
          {"corr", keep(real_vector(c.corr))},
          {"share_above_30", keep(real_scalar(c.share_above_30))},
          {"report", keep(text(report))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// The demonstration data set of the command line's --demo.
SEXP zelvan_simulate(SEXP seed) {
  return entry([&] {
    Stop stop;
    gwr::Simulation s;
    const Outcome o = failure_of("the demonstration data", stop, [&] {
      s = gwr::simulate(static_cast<std::uint64_t>(Rf_asReal(seed)));
    });
    if (!o.ok()) return outcome_list(o);
    const std::ptrdiff_t n = s.data.n;
    const gwr::Data &d = s.data;
    auto column = [n](const std::vector<double> &a, std::ptrdiff_t k) {
      return std::vector<double>(a.begin() + k * n, a.begin() + (k + 1) * n);
    };
    const std::vector<double> x1 = column(d.x, 1), x2 = column(d.x, 2),
                              b0 = column(s.beta, 0), b1 = column(s.beta, 1),
                              b2 = column(s.beta, 2);
    return build([&] {
      Keep keep;
      SEXP out = named_list({
          {"u", keep(real_vector(d.u))},
          {"v", keep(real_vector(d.v))},
          {"y", keep(real_vector(d.y))},
          {"x1", keep(real_vector(x1))},
          {"x2", keep(real_vector(x2))},
          {"beta0", keep(real_vector(b0))},
          {"beta1", keep(real_vector(b1))},
          {"beta2", keep(real_vector(b2))},
      });
      UNPROTECT(keep.count);
      return out;
    });
  });
}

// Decimal text to doubles, correctly rounded (std::from_chars); NA where a
// string is NA or not entirely a number. Allocates before any C++ work.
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
  return entry([&] {
    const R_xlen_t n = XLENGTH(x);
    std::vector<std::string> s;
    for (R_xlen_t i = 0; i < n; ++i) s.push_back(gwr::number(REAL(x)[i]));
    return build([&] { return string_vector(s); });
  });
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

static const R_CallMethodDef call_methods[] = {
    {"zelvan_calibrate", ZELVAN_FN(zelvan_calibrate), 10},
    {"zelvan_select", ZELVAN_FN(zelvan_select), 10},
    {"zelvan_calibrate_glm", ZELVAN_FN(zelvan_calibrate_glm), 11},
    {"zelvan_select_glm", ZELVAN_FN(zelvan_select_glm), 11},
    {"zelvan_predict_glm", ZELVAN_FN(zelvan_predict_glm), 15},
    {"zelvan_multiscale", ZELVAN_FN(zelvan_multiscale), 14},
    {"zelvan_mixed", ZELVAN_FN(zelvan_mixed), 12},
    {"zelvan_anova", ZELVAN_FN(zelvan_anova), 9},
    {"zelvan_ftests", ZELVAN_FN(zelvan_ftests), 9},
    {"zelvan_montecarlo", ZELVAN_FN(zelvan_montecarlo), 14},
    {"zelvan_collinearity", ZELVAN_FN(zelvan_collinearity), 8},
    {"zelvan_simulate", ZELVAN_FN(zelvan_simulate), 1},
    {"zelvan_parse_doubles", ZELVAN_FN(zelvan_parse_doubles), 1},
    {"zelvan_number", ZELVAN_FN(zelvan_number), 1},
    {nullptr, nullptr, 0}};

attribute_visible void R_init_zelvan(DllInfo *dll) {
  g_unwind_token = R_MakeUnwindCont();
  R_PreserveObject(g_unwind_token);
  g_response_symbol = Rf_install("response");
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
