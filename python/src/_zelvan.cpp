// The Python binding of zelvan_gwr: a model holds the observations in the
// library's own column-major store; calibrations, scores and searches run
// with the interpreter lock released; every result array is the library's
// own vector, handed to numpy without a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zelvan_gwr/checks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace py = pybind11;
namespace gwr = zelvan::gwr;

namespace {

using Array = py::array_t<double, py::array::forcecast>;

// A numpy array over a vector the array then owns: no copy.
py::array own(std::vector<double> &&v, std::ptrdiff_t rows,
              std::ptrdiff_t cols) {
  auto *held = new std::vector<double>(std::move(v));
  py::capsule owner(
      held, [](void *p) { delete static_cast<std::vector<double> *>(p); });
  const py::ssize_t s = sizeof(double);
  // Column-major, as the library stores matrices; an n-vector is n by 1.
  return py::array_t<double>(
      {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)},
      {s, s * static_cast<py::ssize_t>(rows)}, held->data(), owner);
}

// Copies a 1- or 2-dimensional float64 array of any strides into a vector,
// column by column.
void copy_columns(const Array &a, std::ptrdiff_t first, std::ptrdiff_t cols,
                  double *out) {
  const std::ptrdiff_t n = a.shape(0);
  if (a.ndim() == 1) {
    auto r = a.unchecked<1>();
    for (std::ptrdiff_t i = 0; i < n; ++i) out[i] = r(i);
    return;
  }
  auto r = a.unchecked<2>();
  if (a.strides(0) == static_cast<py::ssize_t>(sizeof(double))) {
    // Fortran-ordered columns are contiguous.
    for (std::ptrdiff_t k = 0; k < cols; ++k)
      std::memcpy(out + k * n, r.data(0, first + k), sizeof(double) * n);
    return;
  }
  for (std::ptrdiff_t k = 0; k < cols; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i) out[k * n + i] = r(i, first + k);
}

gwr::Bandwidth bandwidth(bool fixed, double value) {
  if (fixed) return gwr::Bandwidth::fixed(value);
  return gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(value));
}

py::object bandwidth_value(const gwr::Bandwidth &bw) {
  if (bw.kind == gwr::Kind::adaptive) return py::int_(bw.neighbours);
  return py::float_(bw.distance);
}

gwr::Criterion criterion(const std::string &name) {
  if (name == "aicc") return gwr::Criterion::aicc;
  if (name == "aic") return gwr::Criterion::aic;
  if (name == "bic") return gwr::Criterion::bic;
  if (name == "cv") return gwr::Criterion::cv;
  throw py::value_error(
      "criterion must be 'AICc', 'AIC', 'BIC' or 'CV', not '" + name + "'");
}

gwr::Settings settings(int threads) {
  gwr::Settings s;
  s.threads = threads;
  return s;
}

gwr::GlmOptions glm_options(const std::string &family,
                            const std::vector<double> &offset) {
  gwr::GlmOptions o;
  if (family == "poisson")
    o.family = gwr::Family::poisson;
  else if (family == "binomial")
    o.family = gwr::Family::binomial;
  else
    throw py::value_error("family must be Poisson or Binomial here, not '" +
                          family + "'");
  o.offset = offset;
  return o;
}

py::dict selection(const gwr::Selection &sel) {
  py::list trials;
  for (const gwr::Trial &t : sel.trials)
    trials.append(py::make_tuple(bandwidth_value(t.bandwidth), t.score));
  py::dict out;
  out["bw"] = bandwidth_value(sel.best);
  out["score"] = sel.score;
  out["lower"] = bandwidth_value(sel.lower);
  out["upper"] = bandwidth_value(sel.upper);
  out["trials"] = trials;
  return out;
}

// The response's name in the library's messages: the argument's.
constexpr const char *kResponse = "y";

// The warnings of check_outputs, for the Python layer to pass on.
py::list warning_list(const std::vector<std::string> &warnings) {
  py::list out;
  for (const std::string &w : warnings) out.append(w);
  return out;
}

class Model {
 public:
  // coords: n by 2; y: n; x: n by k (or n); names: the m column names,
  // the intercept first when there is one. Checked by the Python layer;
  // the library validates again.
  Model(const Array &coords, const Array &y, const Array &x, bool intercept,
        std::vector<std::string> names) {
    const std::ptrdiff_t n = y.shape(0);
    const std::ptrdiff_t k = x.ndim() == 1 ? 1 : x.shape(1);
    d_.n = n;
    d_.m = k + (intercept ? 1 : 0);
    d_.names = std::move(names);
    d_.x.resize(n * d_.m);
    d_.y.resize(n);
    d_.u.resize(n);
    d_.v.resize(n);
    d_.wt2.assign(n, 1.0);
    if (intercept)
      for (std::ptrdiff_t i = 0; i < n; ++i) d_.x[i] = 1.0;
    copy_columns(x, 0, k, d_.x.data() + (intercept ? n : 0));
    copy_columns(y, 0, 1, d_.y.data());
    copy_columns(coords, 0, 1, d_.u.data());
    copy_columns(coords, 1, 1, d_.v.data());
    gwr::validate(d_);
  }

  std::ptrdiff_t n() const { return d_.n; }
  std::ptrdiff_t m() const { return d_.m; }

  py::dict calibrate(bool fixed, double value, bool sigma2_v1, int threads) {
    gwr::Local r;
    std::vector<std::string> warnings;
    {
      py::gil_scoped_release free;
      gwr::check_model_data(d_, kResponse);
      r = gwr::calibrate(d_, bandwidth(fixed, value), settings(threads));
      warnings = gwr::check_outputs(d_, r);
    }
    const std::ptrdiff_t n = d_.n, m = d_.m;
    const double nn = static_cast<double>(n);
    // The library's sigma^2 divides by n - 2 tr(S) + tr(S'S); the other
    // convention divides by n - tr(S) and rescales what depends on it, with
    // the library's own operations.
    double sigma2 = r.rss / r.df;
    if (sigma2_v1) {
      sigma2 = r.rss / (nn - r.tr_s);
      const double sigma = std::sqrt(sigma2);
      for (std::ptrdiff_t e = 0; e < n * m; ++e) {
        r.se[e] = std::sqrt(sigma2 * r.seb[e]);
        r.t[e] = r.b[e] / r.se[e];
      }
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double h = r.influence[i];
        const double z = r.residual[i] / (sigma * std::sqrt(1.0 - h));
        r.std_residual[i] = z;
        r.cooks[i] = (z * z) * h / (r.tr_s * (1.0 - h));
      }
    }
    py::dict out;
    out["params"] = own(std::move(r.b), n, m);
    out["CCT"] = own(std::move(r.seb), n, m);
    out["bse"] = own(std::move(r.se), n, m);
    out["tvalues"] = own(std::move(r.t), n, m);
    out["predy"] = own(std::move(r.yhat), n, 1);
    out["resid_response"] = own(std::move(r.residual), n, 1);
    out["std_res"] = own(std::move(r.std_residual), n, 1);
    out["influ"] = own(std::move(r.influence), n, 1);
    out["cooksD"] = own(std::move(r.cooks), n, 1);
    out["localR2"] = own(std::move(r.local_r2), n, 1);
    out["bandwidths"] = own(std::move(r.bw), n, 1);
    out["resid_ss"] = r.rss;
    out["tr_S"] = r.tr_s;
    out["tr_STS"] = r.tr_sts;
    out["df_resid"] = r.df;
    out["sigma2"] = sigma2;
    out["neg2_loglik"] = r.neg2_loglik;
    out["aic"] = r.aic;
    out["aicc"] = r.aicc;
    out["bic"] = r.bic;
    out["R2"] = r.r2;
    out["cv"] = r.cv;
    out["warnings"] = warning_list(warnings);
    return out;
  }

  py::dict fit_global() const {
    gwr::check_model_data(d_, kResponse);
    const gwr::Global g = gwr::fit_global(d_);
    gwr::check_outputs(d_, g);
    py::dict out;
    out["params"] = g.b;
    out["bse"] = g.se;
    out["tvalues"] = g.t;
    out["resid_ss"] = g.rss;
    out["sigma"] = g.sigma;
    out["R2"] = g.r2;
    out["adj_R2"] = g.adj_r2;
    out["aicc"] = g.aicc;
    return out;
  }

  // Poisson or binomial GWR at one bandwidth, with the global model it
  // starts from and the command line's report; offset: the expected
  // counts, or empty.
  py::dict calibrate_glm(const std::string &family,
                         const std::vector<double> &offset, bool fixed,
                         double value, int threads) {
    const gwr::GlmOptions o = glm_options(family, offset);
    gwr::GlmGlobal g;
    gwr::GlmLocal r;
    std::vector<std::string> warnings;
    {
      py::gil_scoped_release free;
      gwr::check_model_data(d_, kResponse, o.family, !o.offset.empty());
      gwr::validate_glm(d_, o);
      g = gwr::fit_global_glm(d_, o);
      r = gwr::calibrate_glm(d_, bandwidth(fixed, value), o, g,
                             settings(threads));
      warnings = gwr::check_outputs(d_, g, r);
    }
    const std::string report = gwr::report_glm(d_, o, g, r);
    const std::ptrdiff_t n = d_.n, m = d_.m;
    std::vector<double> resid(n),
        iterations(r.iterations.begin(), r.iterations.end());
    for (std::ptrdiff_t i = 0; i < n; ++i) resid[i] = d_.y[i] - r.mu[i];
    py::dict out;
    out["params"] = own(std::move(r.b), n, m);
    out["bse"] = own(std::move(r.se), n, m);
    out["tvalues"] = own(std::move(r.t), n, m);
    out["mu"] = own(std::move(r.mu), n, 1);
    out["resid_response"] = own(std::move(resid), n, 1);
    out["resid_deviance"] = own(std::move(r.deviance_residual), n, 1);
    out["influ"] = own(std::move(r.influence), n, 1);
    out["pDev"] = own(std::move(r.local_pct_deviance), n, 1);
    out["bandwidths"] = own(std::move(r.bw), n, 1);
    out["iterations"] = own(std::move(iterations), n, 1);
    out["deviance"] = r.deviance;
    out["null_deviance"] = r.null_deviance;
    out["D2"] = r.pct_deviance;
    out["tr_S"] = r.tr_s;
    out["aic"] = r.aic;
    out["aicc"] = r.aicc;
    out["global_params"] = g.b;
    out["global_bse"] = g.se;
    out["global_deviance"] = g.deviance;
    out["global_aicc"] = g.aicc;
    out["report"] = report;
    out["warnings"] = warning_list(warnings);
    return out;
  }

  // The GLM's AICc search over the library's bracket.
  py::dict select_glm(const std::string &family,
                      const std::vector<double> &offset, bool fixed,
                      int threads) {
    const gwr::GlmOptions o = glm_options(family, offset);
    gwr::Selection sel;
    {
      py::gil_scoped_release free;
      gwr::check_model_data(d_, kResponse, o.family, !o.offset.empty());
      gwr::validate_glm(d_, o);
      const gwr::GlmGlobal g = gwr::fit_global_glm(d_, o);
      sel =
          gwr::select_glm(d_, fixed ? gwr::Kind::fixed : gwr::Kind::adaptive,
                          o, g, settings(threads));
    }
    return selection(sel);
  }

  // The library's search over its own bracket, or golden sections between
  // the given bounds (NaN: the library's end of the bracket).
  py::dict select(bool fixed, const std::string &name, int threads,
                  double lower, double upper) {
    const gwr::Criterion c = criterion(name);
    const gwr::Settings s = settings(threads);
    const gwr::Kind kind = fixed ? gwr::Kind::fixed : gwr::Kind::adaptive;
    gwr::Selection sel;
    {
      py::gil_scoped_release free;
      gwr::check_model_data(d_, kResponse);
      if (std::isnan(lower) && std::isnan(upper)) {
        sel = gwr::select(d_, kind, c, s);
      } else {
        auto trial = [&](const gwr::Bandwidth &bw) {
          const double v = gwr::score(d_, bw, c, s);
          sel.trials.push_back({bw, v});
          return v;
        };
        if (!fixed) {
          const std::ptrdiff_t lo = std::isnan(lower)
                                        ? gwr::lowest_neighbours(d_, s)
                                        : static_cast<std::ptrdiff_t>(lower);
          const std::ptrdiff_t hi =
              std::isnan(upper) ? d_.n : static_cast<std::ptrdiff_t>(upper);
          sel.lower = gwr::Bandwidth::adaptive(lo);
          sel.upper = gwr::Bandwidth::adaptive(hi);
          sel.best = gwr::Bandwidth::adaptive(
              gwr::golden_integer(lo, hi, [&](std::ptrdiff_t k) {
                return trial(gwr::Bandwidth::adaptive(k));
              }));
        } else {
          const double lo =
              std::isnan(lower) ? gwr::lowest_distance(d_, s) : lower;
          const double hi = std::isnan(upper) ? gwr::diameter(d_, s) : upper;
          sel.lower = gwr::Bandwidth::fixed(lo);
          sel.upper = gwr::Bandwidth::fixed(hi);
          // The library's default tolerance: 1e-4 of the bracket.
          sel.best = gwr::Bandwidth::fixed(gwr::golden_real(
              lo, hi, 1e-4 * (hi - lo),
              [&](double d) { return trial(gwr::Bandwidth::fixed(d)); }));
        }
        sel.score = std::numeric_limits<double>::infinity();
        for (const gwr::Trial &t : sel.trials)
          if (t.bandwidth.neighbours == sel.best.neighbours &&
              t.bandwidth.distance == sel.best.distance) {
            sel.score = t.score;
            break;
          }
      }
    }
    return selection(sel);
  }

  // Multiscale GWR. bws: one per column (empty: searched); lower, upper:
  // the bracket of every search (NaN: the library's own); start: the
  // common bandwidth to start from (NaN: searched); inference -1 (up to
  // the library's limit), 0 or 1.
  py::dict multiscale(bool fixed, const std::vector<double> &bws,
                      double lower, double upper, double start,
                      bool standardise, int inference, double tolerance,
                      int max_iterations, bool rss_score, double level,
                      int threads) {
    gwr::MultiscaleOptions o;
    o.kind = fixed ? gwr::Kind::fixed : gwr::Kind::adaptive;
    o.standardise = standardise;
    for (double b : bws) o.bandwidths.push_back(bandwidth(fixed, b));
    if (!std::isnan(lower)) o.lower = bandwidth(fixed, lower);
    if (!std::isnan(upper)) o.upper = bandwidth(fixed, upper);
    if (!std::isnan(start)) o.start = bandwidth(fixed, start);
    o.inference = inference;
    o.tolerance = tolerance;
    o.max_iterations = max_iterations;
    o.soc = rss_score ? gwr::ScoreOfChange::rss : gwr::ScoreOfChange::terms;
    o.level = level;
    gwr::Multiscale r;
    {
      py::gil_scoped_release free;
      gwr::check_model_data(d_, kResponse);
      r = gwr::multiscale(d_, o, settings(threads));
      gwr::check_outputs(d_, r);
    }
    const std::ptrdiff_t n = d_.n, m = d_.m;
    std::vector<double> t(n * m);
    for (std::ptrdiff_t e = 0; e < n * m; ++e)
      t[e] = r.b_original[e] / r.se_original[e];
    py::list bw, lo, hi, trials;
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      bw.append(bandwidth_value(r.bandwidth[k]));
      const gwr::MultiscaleInterval &ci = r.interval[k];
      lo.append(ci.computed ? bandwidth_value(ci.lower) : py::none());
      hi.append(ci.computed ? bandwidth_value(ci.upper) : py::none());
      py::list tk;
      for (const gwr::Trial &tr : r.selection[k].trials)
        tk.append(py::make_tuple(bandwidth_value(tr.bandwidth), tr.score));
      trials.append(tk);
    }
    py::dict out;
    out["params"] = own(std::move(r.b_original), n, m);
    out["bse"] = own(std::move(r.se_original), n, m);
    out["tvalues"] = own(std::move(t), n, m);
    out["std_params"] = own(std::move(r.b), n, m);
    out["std_bse"] = own(std::move(r.se), n, m);
    out["std_tvalues"] = own(std::move(r.t), n, m);
    out["predy"] = own(std::move(r.yhat), n, 1);
    out["resid_response"] = own(std::move(r.residual), n, 1);
    out["bws"] = bw;
    out["bws_lower"] = lo;
    out["bws_upper"] = hi;
    out["trials"] = trials;
    out["start"] = bandwidth_value(r.start);
    out["standardised"] = r.standardised;
    out["iterations"] = r.iterations;
    out["converged"] = r.converged;
    out["soc"] = r.soc;
    out["resid_ss"] = r.rss;
    out["R2"] = r.r2;
    out["inference"] = r.inference;
    out["no_inference"] = r.no_inference;
    out["ENP_j"] = r.enp;
    out["adj_alpha_j"] = r.alpha_adjusted;
    out["critical_t_j"] = r.critical_t;
    out["tr_S"] = r.tr_s;
    out["sigma"] = r.sigma;
    out["aicc"] = r.aicc;
    out["aic"] = r.aic;
    out["bic"] = r.bic;
    out["adj_R2"] = r.adj_r2;
    out["mean"] = r.mean;
    out["sd"] = r.sd;
    out["y_mean"] = r.y_mean;
    out["y_sd"] = r.y_sd;
    return out;
  }

 private:
  gwr::Data d_;
};

py::dict simulate(std::uint64_t seed) {
  gwr::Simulation s = gwr::simulate(seed);
  const std::ptrdiff_t n = s.data.n;
  std::vector<double> coords(2 * n), x(2 * n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    coords[i] = s.data.u[i];
    coords[n + i] = s.data.v[i];
  }
  std::copy(s.data.x.begin() + n, s.data.x.end(), x.begin());
  py::dict out;
  out["coords"] = own(std::move(coords), n, 2);
  out["y"] = own(std::move(s.data.y), n, 1);
  out["X"] = own(std::move(x), n, 2);
  out["beta"] = own(std::move(s.beta), n, 3);
  return out;
}

}  // namespace

PYBIND11_MODULE(_zelvan, mod) {
  mod.doc() = "The compiled layer of zelvan: the host library zelvan_gwr.";
  py::register_exception<gwr::Error>(mod, "Error", PyExc_ValueError);
  // Memory the calling thread could not have says what to do, as the
  // library's own message does for its threads.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::bad_alloc &) {
      PyErr_SetString(PyExc_MemoryError,
                      "not enough memory; pass fewer threads or allow more "
                      "memory");
    }
  });

  py::class_<Model>(mod, "Model")
      .def(py::init<const Array &, const Array &, const Array &, bool,
                    std::vector<std::string>>(),
           py::arg("coords"), py::arg("y"), py::arg("X"),
           py::arg("intercept"), py::arg("names"))
      .def_property_readonly("n", &Model::n)
      .def_property_readonly("m", &Model::m)
      .def("calibrate", &Model::calibrate, py::arg("fixed"), py::arg("value"),
           py::arg("sigma2_v1"), py::arg("threads"))
      .def("fit_global", &Model::fit_global)
      .def("calibrate_glm", &Model::calibrate_glm, py::arg("family"),
           py::arg("offset"), py::arg("fixed"), py::arg("value"),
           py::arg("threads"))
      .def("select_glm", &Model::select_glm, py::arg("family"),
           py::arg("offset"), py::arg("fixed"), py::arg("threads"))
      .def("select", &Model::select, py::arg("fixed"), py::arg("criterion"),
           py::arg("threads"), py::arg("lower"), py::arg("upper"))
      .def("multiscale", &Model::multiscale, py::arg("fixed"), py::arg("bws"),
           py::arg("lower"), py::arg("upper"), py::arg("start"),
           py::arg("standardise"), py::arg("inference"), py::arg("tolerance"),
           py::arg("max_iterations"), py::arg("rss_score"), py::arg("level"),
           py::arg("threads"));
  mod.attr("MULTISCALE_INFERENCE_LIMIT") = gwr::kMultiscaleInferenceLimit;

  mod.def(
      "akaike_interval",
      [](const std::vector<std::pair<double, double>> &trials, bool fixed,
         double level) -> py::object {
        std::vector<gwr::Trial> t;
        for (const auto &[b, score] : trials)
          t.push_back({bandwidth(fixed, b), score});
        const gwr::MultiscaleInterval r = gwr::akaike_interval(t, level);
        if (!r.computed) return py::none();
        return py::make_tuple(bandwidth_value(r.lower),
                              bandwidth_value(r.upper));
      },
      py::arg("trials"), py::arg("fixed"), py::arg("level"));
  mod.def("simulate", &simulate, py::arg("seed") = 20020101);
  mod.def("adjusted_alpha", &gwr::adjusted_alpha, py::arg("alpha"),
          py::arg("m"), py::arg("tr_s"));
  mod.def("critical_t", &gwr::critical_t, py::arg("alpha"), py::arg("df"));
  mod.def("t_p_value", &gwr::t_p_value, py::arg("t"), py::arg("df"));
}
