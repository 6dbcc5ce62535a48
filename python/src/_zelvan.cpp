// The Python binding of zelvan_gwr: a model holds the observations in the
// library's own column-major store; calibrations, scores and searches run
// with the interpreter lock released; every result array is the library's
// own vector, handed to numpy without a copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/checks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/mixed.h"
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
  // The move takes over the vector's buffer without copying its elements, and the heap object
  // gives that buffer an owner that outlives this call. The pointer handed to numpy below stays
  // valid only because nothing resizes the vector afterwards.
  auto *held = new std::vector<double>(std::move(v));
  // The capsule becomes the array's base object, so the vector is deleted when the last array or
  // view that refers to it goes. Without a base, pybind11 would copy the data instead of pointing
  // at it.
  py::capsule owner(
      held, [](void *p) { delete static_cast<std::vector<double> *>(p); });
  // Strides are in bytes: one row down is one double, one column across is a whole column of them.
  // With 8-byte doubles, a 625 by 3 matrix gets strides of 8 and 5000. The vector must hold rows *
  // cols values, since nothing here compares its size with the shape.
  const py::ssize_t s = sizeof(double);
  // Column-major, as the library stores matrices; an n-vector is n by 1.
  return py::array_t<double>(
      {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)},
      {s, s * static_cast<py::ssize_t>(rows)}, held->data(), owner);
}

// The local figures of a calibration, moved into the arrays of a result.
void put_local(py::dict &out, gwr::Local &r, std::ptrdiff_t n,
               std::ptrdiff_t m) {
  // Each move empties the vector in r, so whatever a caller still needs from these vectors has to
  // be read or rescaled before this call. The scalars at the end are copied and stay readable.
  // r.seb is left alone here; calibrate() hands it over itself.
  out["params"] = own(std::move(r.b), n, m);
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
}

// Copies a 1- or 2-dimensional float64 array of any strides into a vector,
// column by column.
void copy_columns(const Array &a, std::ptrdiff_t first, std::ptrdiff_t cols,
                  double *out) {
  // The array's own row count decides how many values are written per column, so out must have
  // room for cols times that many. The unchecked accessors below test no bounds: first + cols must
  // not exceed the columns present.
  const std::ptrdiff_t n = a.shape(0);
  // A 1-dimensional array is one column whatever first and cols say. This is how a single
  // covariate passed as a plain vector gets through.
  if (a.ndim() == 1) {
    auto r = a.unchecked<1>();
    for (std::ptrdiff_t i = 0; i < n; ++i) out[i] = r(i);
    return;
  }
  auto r = a.unchecked<2>();
  // Only the row stride matters for the block copy: if the next row is one double further on, each
  // column is contiguous, even when the columns themselves lie apart, as in a slice that skips
  // some. r.data() applies the column stride, so each column's start is still found correctly.
  if (a.strides(0) == static_cast<py::ssize_t>(sizeof(double))) {
    // Fortran-ordered columns are contiguous.
    for (std::ptrdiff_t k = 0; k < cols; ++k)
      std::memcpy(out + k * n, r.data(0, first + k), sizeof(double) * n);
    return;
  }
  // Any other stride is read element by element. A C-ordered array of two columns, for instance,
  // has a row stride of 16 bytes, so neighbouring values in memory belong to different columns.
  // The output is column-major all the same.
  for (std::ptrdiff_t k = 0; k < cols; ++k)
    for (std::ptrdiff_t i = 0; i < n; ++i) out[k * n + i] = r(i, first + k);
}

// One Python number serves both kinds of kernel, and fixed says how to read it. For an adaptive
// kernel the conversion drops the fraction, so 38.9 becomes 38 neighbours. NaN has no defined
// conversion to an integer, which is why callers with optional bounds test for it first.
gwr::Bandwidth bandwidth(bool fixed, double value) {
  if (fixed) return gwr::Bandwidth::fixed(value);
  return gwr::Bandwidth::adaptive(static_cast<std::ptrdiff_t>(value));
}

// The inverse of bandwidth(): a neighbour count comes back as a Python int and a distance as a
// float, so the type alone tells the two kinds apart in a result.
py::object bandwidth_value(const gwr::Bandwidth &bw) {
  if (bw.kind == gwr::Kind::adaptive) return py::int_(bw.neighbours);
  return py::float_(bw.distance);
}

// The comparison is exact, so a name has to arrive in lowercase. Methods of Model call this before
// they release the interpreter lock, so that an unknown name is reported before any fitting
// starts.
gwr::Criterion criterion(const std::string &name) {
  if (name == "aicc") return gwr::Criterion::aicc;
  if (name == "aic") return gwr::Criterion::aic;
  if (name == "bic") return gwr::Criterion::bic;
  if (name == "cv") return gwr::Criterion::cv;
  throw py::value_error(
      "criterion must be 'AICc', 'AIC', 'BIC' or 'CV', not '" + name + "'");
}

// Ctrl-C during a pass: the library polls stop on the calling thread
// (about every 0.1 s), which takes the interpreter lock for a moment to let
// Python run its signal handlers; once one raises, the pass stops and the
// exception stays pending for rethrow(). Other threads that poll (the
// Monte Carlo test's replicates) only read the flag.
gwr::Settings settings(int threads) {
  gwr::Settings s;
  s.threads = threads;
  // The flag and the time of the last check are held through shared pointers because the callback
  // is copied along with the Settings; every copy then sees the same stop and the same timer.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Taken when settings() is called, so it must be called on the thread that entered from Python
  // and not inside a worker. Calling it with the lock released is fine, since nothing here touches
  // Python until the callback is polled.
  const std::thread::id caller = std::this_thread::get_id();
  // At most every 50 ms, the first after 50 ms: a short call never waits
  // for the lock.
  auto last = std::make_shared<std::chrono::steady_clock::time_point>(
      std::chrono::steady_clock::now());
  s.stop = [stopped, caller, last] {
    // Tested first, so that once a signal has raised, each later poll on any thread returns true
    // at once without taking the lock or running handlers a second time.
    if (stopped->load()) return true;
    // This return also keeps the other threads away from last, which is a plain time point and not
    // atomic: only the calling thread reads or writes it.
    if (std::this_thread::get_id() != caller) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - *last < std::chrono::milliseconds(50)) return false;
    *last = now;
    // The lock is free to take because the passes run under a gil_scoped_release. It is held only
    // until this callback returns, so the computation goes on without it.
    py::gil_scoped_acquire hold;
    // Python runs signal handlers only on its main thread. In a call made from another Python
    // thread this check therefore finds nothing to run, and the pass goes on to its end.
    if (PyErr_CheckSignals() != 0) stopped->store(true);
    return stopped->load();
  };
  return s;
}

// Runs f with the interpreter lock released; a pass stopped by a signal
// raises what the signal's handler raised (KeyboardInterrupt for Ctrl-C).
template <class F>
auto unlocked(F &&f) -> decltype(f()) {
  // The release object lives inside the try block, so unwinding takes the lock back before a
  // handler runs; the handler may then ask Python for its pending error. While f runs it must not
  // create, read or destroy Python objects, which is why the methods below fill plain C++
  // variables first and build their dicts afterwards.
  try {
    py::gil_scoped_release free;
    return f();
  } catch (const gwr::Interrupted &) {
    // error_already_set picks up the pending exception, and pybind11 restores it on the way out.
    // With nothing pending, the stop did not come from a Python handler and the library's own
    // exception goes on unchanged.
    if (PyErr_Occurred()) throw py::error_already_set();
    throw;
  }
}

gwr::GlmOptions glm_options(const std::string &family,
                            const std::vector<double> &offset) {
  // Gaussian models do not come through here: any name other than the two lowercase ones below is
  // refused. An empty offset is kept as empty, which the GLM methods read as no offset given.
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

// Builds Python objects, so it must be called with the interpreter lock held; the searches call it
// after their unlocked part has ended. The trials keep the order in which the library or the
// search recorded them.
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

// A calibration as the library formed it, before any change of sigma^2:
// what its tests and predictions start from.
struct Fit {
  gwr::Local local;
};

// What the command line checks before a Gaussian fit: the data, then the
// global fit, whose failure (a constant or collinear column) says why the
// local fits would be singular too.
void check_gaussian(const gwr::Data &d) {
  gwr::check_model_data(d, kResponse);
  // The result is dropped: the call is made only for the failure it may raise. The methods that
  // need the global model itself fit it again.
  gwr::fit_global(d);
}

// Holds one data set, filled by the constructor; no method assigns to it afterwards, so one model
// can serve many calibrations and searches. The longer methods share one pattern: options are
// translated with the lock held, the library works inside unlocked(), and the results are moved
// into numpy arrays once the lock is back.
class Model {
 public:
  // coords: n by 2; y: n; x: n by k (or n); names: the m column names,
  // the intercept first when there is one. Checked by the Python layer;
  // the library validates again.
  Model(const Array &coords, const Array &y, const Array &x, bool intercept,
        std::vector<std::string> names) {
    // The response sets the number of rows. copy_columns() writes as many rows as each array has,
    // into buffers sized for this n, so coords and x must have the same row count as y before they
    // get here.
    const std::ptrdiff_t n = y.shape(0);
    const std::ptrdiff_t k = x.ndim() == 1 ? 1 : x.shape(1);
    d_.n = n;
    // m counts the intercept, as do the column numbers and the names used everywhere else. Two
    // covariates with an intercept give m = 3.
    d_.m = k + (intercept ? 1 : 0);
    d_.names = std::move(names);
    d_.x.resize(n * d_.m);
    d_.y.resize(n);
    d_.u.resize(n);
    d_.v.resize(n);
    // Every observation gets a prior weight of 1, so the kernel weights alone decide the local
    // fits; the constructor has no argument for other weights.
    d_.wt2.assign(n, 1.0);
    if (intercept)
      for (std::ptrdiff_t i = 0; i < n; ++i) d_.x[i] = 1.0;
    // Covariates start after the intercept's column when there is one. With n = 625, entries 0 to
    // 624 of the store are the ones and the first covariate begins at 625; without an intercept it
    // begins at 0.
    copy_columns(x, 0, k, d_.x.data() + (intercept ? n : 0));
    copy_columns(y, 0, 1, d_.y.data());
    copy_columns(coords, 0, 1, d_.u.data());
    copy_columns(coords, 1, 1, d_.v.data());
    // Runs last because it judges the finished store. If it throws, the constructor fails and
    // Python gets no Model.
    gwr::validate(d_);
  }

  // Copies of the response and the coordinates (n by 1, n by 2).
  py::array y() const { return own(std::vector<double>(d_.y), d_.n, 1); }
  // Appending v to u already gives the column-major layout of an n by 2 matrix, so own() can wrap
  // it as it stands. The arrays are copies: writing to them from Python does not change the model.
  py::array coords() const {
    std::vector<double> c(d_.u);
    c.insert(c.end(), d_.v.begin(), d_.v.end());
    return own(std::move(c), d_.n, 2);
  }

  std::ptrdiff_t n() const { return d_.n; }
  std::ptrdiff_t m() const { return d_.m; }
  // Lends the data to the free functions below without a copy; the reference is valid only as long
  // as the model lives.
  const gwr::Data &data() const { return d_; }

  py::dict calibrate(bool fixed, double value, bool sigma2_v1, int threads) {
    gwr::Local r;
    std::vector<std::string> warnings;
    unlocked([&] {
      check_gaussian(d_);
      r = gwr::calibrate(d_, bandwidth(fixed, value), settings(threads));
      warnings = gwr::check_outputs(d_, r);
    });
    // The library's own figures, for the tests and predictions of this fit.
    auto kept = std::make_shared<Fit>();
    // This copy has to come before the rescaling and the moves below. It keeps the library's rss
    // and df for predict(), whichever convention for sigma^2 the caller asked for.
    kept->local = r;
    const std::ptrdiff_t n = d_.n, m = d_.m;
    const double nn = static_cast<double>(n);
    // The library's sigma^2 divides by n - 2 tr(S) + tr(S'S); the other
    // convention divides by n - tr(S) and rescales what depends on it, with
    // the library's own operations.
    double sigma2 = r.rss / r.df;
    if (sigma2_v1) {
      // With n = 625, tr(S) = 25 and tr(S'S) = 20, the library divides by 625 - 50 + 20 = 595 and
      // this convention by 625 - 25 = 600, so sigma^2 comes out slightly smaller.
      sigma2 = r.rss / (nn - r.tr_s);
      const double sigma = std::sqrt(sigma2);
      // seb holds variance factors free of sigma^2, so the standard errors can be formed anew from
      // them instead of being scaled from the old ones. The t-values must follow in the same step,
      // because they divide by the new standard error.
      for (std::ptrdiff_t e = 0; e < n * m; ++e) {
        r.se[e] = std::sqrt(sigma2 * r.seb[e]);
        r.t[e] = r.b[e] / r.se[e];
      }
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        const double h = r.influence[i];
        // Dividing by sqrt(1 - h) allows for the pull an observation has on its own fit. Cook's
        // distance is built on this z: with z = 2, h = 0.2 and tr(S) = 25 it is 4 * 0.2 / (25 *
        // 0.8) = 0.04.
        const double z = r.residual[i] / (sigma * std::sqrt(1.0 - h));
        r.std_residual[i] = z;
        r.cooks[i] = (z * z) * h / (r.tr_s * (1.0 - h));
      }
    }
    py::dict out;
    // seb can be given away only now, after the rescaling above has read it; put_local() then
    // takes the other vectors.
    out["CCT"] = own(std::move(r.seb), n, m);
    put_local(out, r, n, m);
    // The choice of convention does not reach this figure or the ones below it: the residual df,
    // the log-likelihood, the criteria, R^2 and cv are the library's own in both cases.
    out["df_resid"] = r.df;
    out["sigma2"] = sigma2;
    out["neg2_loglik"] = r.neg2_loglik;
    out["aic"] = r.aic;
    out["aicc"] = r.aicc;
    out["bic"] = r.bic;
    out["R2"] = r.r2;
    out["cv"] = r.cv;
    out["warnings"] = warning_list(warnings);
    // Shares ownership with Python, so the kept figures live as long as the dict entry or any
    // other reference to it. The later tests take this object back as their fit argument.
    out["fit"] = kept;
    return out;
  }

  // The estimates, fitted values and residuals alone: the calibration's
  // passes without the local R^2 and the figures summed from the terms.
  py::dict calibrate_lite(bool fixed, double value, int threads) {
    const gwr::Bandwidth bw = bandwidth(fixed, value);
    gwr::Terms t;
    std::vector<double> resid;
    unlocked([&] {
      check_gaussian(d_);
      const gwr::Settings s = settings(threads);
      // One index serves both the bandwidths and the fits, so the spatial structure is built once
      // per call.
      const gwr::Index index(d_);
      const std::vector<double> radii =
          gwr::block_bandwidths(d_, index, bw, 0, d_.n, s);
      t = gwr::fit_block(d_, index, radii, 0, d_.n, true, s);
      // assemble() throws the calibration's message for a singular fit.
      if (t.failed >= 0) gwr::assemble(d_, bw, t, {});
      resid.resize(d_.n);
      for (std::ptrdiff_t i = 0; i < d_.n; ++i)
        resid[i] = d_.y[i] - t.yhat[i];
    });
    const std::ptrdiff_t n = d_.n, m = d_.m;
    // No fit entry is returned, so the tests that take a Fit cannot follow from this result.
    // predict() still can, when it is given a bandwidth and a scale instead.
    py::dict out;
    out["params"] = own(std::move(t.b), n, m);
    out["predy"] = own(std::move(t.yhat), n, 1);
    out["resid_response"] = own(std::move(resid), n, 1);
    out["influ"] = own(std::move(t.sii), n, 1);
    out["bandwidths"] = own(std::move(t.bw), n, 1);
    return out;
  }

  // The local models at new points: x is points by m, the model's columns.
  // With scale NaN the calibration's sigma^2 (fit), else the given one.
  py::dict predict(std::shared_ptr<Fit> fit, bool fixed, double value,
                   double scale, const Array &coords, const Array &x,
                   int threads) {
    // The rows of coords set the number of points, and x must have as many. Unlike the
    // constructor, this method adds no intercept: x has to bring all m columns, the column of ones
    // included.
    gwr::Points at;
    at.n = coords.shape(0);
    const std::ptrdiff_t m = d_.m;
    at.u.resize(at.n);
    at.v.resize(at.n);
    at.x.resize(at.n * m);
    copy_columns(coords, 0, 1, at.u.data());
    copy_columns(coords, 1, 1, at.v.data());
    copy_columns(x, 0, m, at.x.data());
    gwr::Local local;
    // The branch looks at fit alone. When one is given, its bandwidth, rss and df are used, and
    // fixed, value and scale are not read; None arrives here as a null pointer and selects the
    // other branch.
    if (fit) {
      local = fit->local;
    } else {
      // predict() takes sigma^2 as rss / df.
      local.bandwidth = bandwidth(fixed, value);
      // A df of 1 makes the quotient equal to the scale itself: a scale of 2.5 is passed on as 2.5
      // / 1.
      local.rss = scale;
      local.df = 1.0;
    }
    gwr::Prediction r;
    unlocked([&] {
      check_gaussian(d_);
      r = gwr::predict(d_, local, at, settings(threads));
      gwr::check_outputs(d_, r);
    });
    const std::ptrdiff_t np = at.n;
    py::dict out;
    out["predictions"] = own(std::move(r.yhat), np, 1);
    out["params"] = own(std::move(r.b), np, m);
    out["bse"] = own(std::move(r.se), np, m);
    out["se_mean"] = own(std::move(r.se_mean), np, 1);
    out["se_prediction"] = own(std::move(r.se_prediction), np, 1);
    out["bandwidths"] = own(std::move(r.bw), np, 1);
    return out;
  }

  // Local collinearity at the fit's bandwidths.
  py::dict collinearity(std::shared_ptr<Fit> fit, int threads) {
    // Needs a fit made from this same model: the array shapes come from the model's n and m, while
    // the bandwidths come from the fit. The same holds for the other methods that take a fit.
    gwr::Collinearity c;
    unlocked(
        [&] { c = gwr::collinearity(d_, fit->local.bw, settings(threads)); });
    const std::ptrdiff_t n = d_.n, m = d_.m;
    // The correlations have one column per pair of covariates, q * (q - 1) / 2: three covariates
    // give 3 columns, and a single one gives an array with no columns. The variance-decomposition
    // proportions have one column per design column, hence m and not q.
    const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(c.covariates.size());
    py::dict out;
    out["corr"] = own(std::move(c.corr), n, q * (q - 1) / 2);
    out["vif"] = own(std::move(c.vif), n, q);
    out["cn"] = own(std::move(c.condition), n, 1);
    out["vdp"] = own(std::move(c.vdp), n, m);
    out["covariates"] = c.covariates;
    out["share_above_30"] = c.share_above_30;
    return out;
  }

  // Two-sided p-values of the local t-values, on the residual df.
  py::array p_values(std::shared_ptr<Fit> fit) const {
    return own(gwr::local_p_values(fit->local), d_.n, d_.m);
  }

  // The local tests at a nominal level and the significance of each
  // estimate (-1, 0, +1).
  py::dict local_tests(std::shared_ptr<Fit> fit, double alpha) const {
    const gwr::LocalTests t = gwr::local_tests(d_, fit->local, alpha);
    // The integer codes depend on the critical value found in t, so the tests come first. They are
    // widened to doubles below because own() wraps only vectors of doubles.
    const std::vector<int> sig = gwr::significance(fit->local, t);
    py::dict out;
    out["alpha"] = t.alpha;
    out["adjusted"] = t.adjusted;
    out["critical"] = t.critical;
    out["df"] = t.df;
    out["share"] = t.share;
    out["significance"] =
        own(std::vector<double>(sig.begin(), sig.end()), d_.n, d_.m);
    return out;
  }

  py::dict anova(std::shared_ptr<Fit> fit) const {
    const gwr::Global g = gwr::fit_global(d_);
    const gwr::Anova a = gwr::anova(d_, g, fit->local);
    py::dict out;
    out["global_ss"] = a.global_ss;
    out["global_df"] = a.global_df;
    out["improvement_ss"] = a.improvement_ss;
    out["improvement_df"] = a.improvement_df;
    out["improvement_ms"] = a.improvement_ms;
    out["gwr_ss"] = a.gwr_ss;
    out["gwr_df"] = a.gwr_df;
    out["gwr_ms"] = a.gwr_ms;
    out["F"] = a.f;
    out["p"] = a.p;
    out["report"] = gwr::report_anova(a);
    return out;
  }

  py::dict f_tests(std::shared_ptr<Fit> fit, int threads) {
    gwr::StationarityTests t;
    unlocked([&] {
      const gwr::Global g = gwr::fit_global(d_);
      t = gwr::stationarity_tests(d_, g, fit->local, settings(threads));
    });
    // Each test becomes a tuple in the order F, numerator df, denominator df, p.
    const auto test = [](const gwr::FTest &f) {
      return py::make_tuple(f.f, f.df1, f.df2, f.p);
    };
    py::dict out;
    out["computed"] = t.computed;
    out["reason"] = t.reason;
    out["report"] = gwr::report_stationarity(d_, t);
    // When the tests could not be computed, the dict holds only the flag, the reason and the
    // report. Callers must look at computed before reading any other key.
    if (!t.computed) return out;
    out["delta1"] = t.delta1;
    out["delta2"] = t.delta2;
    out["nu1"] = t.nu1;
    out["nu2"] = t.nu2;
    out["tr_R0"] = t.tr_r0;
    out["F1"] = test(t.f1);
    out["F2"] = test(t.f2);
    py::list f3;
    for (const gwr::FTest &f : t.f3) f3.append(test(f));
    out["F3"] = f3;
    out["gamma1"] = t.gamma1;
    out["gamma2"] = t.gamma2;
    out["V2"] = t.v2;
    return out;
  }

  // The Monte Carlo test; lower, upper: the bracket of the replicates'
  // searches (NaN: each replicate's own).
  py::dict monte_carlo(std::shared_ptr<Fit> fit, std::ptrdiff_t replicates,
                       std::uint64_t seed, bool reselect,
                       const std::string &name, double lower, double upper,
                       int threads) {
    gwr::MonteCarloOptions o;
    o.replicates = replicates;
    o.seed = seed;
    o.reselect = reselect;
    // The kind of kernel is taken from the fit and is not an argument, so the bracket given by the
    // caller must be in that kind's unit: neighbours or distance.
    o.kind = fit->local.bandwidth.kind;
    o.criterion = criterion(name);
    // Only lower is tested, so the two bounds go together: pass both or neither. With lower NaN,
    // upper is not read.
    if (!std::isnan(lower)) {
      o.have_bracket = true;
      o.bracket = {lower, upper};
    }
    gwr::MonteCarlo r;
    unlocked(
        [&] { r = gwr::monte_carlo(d_, fit->local, o, settings(threads)); });
    std::vector<double> exceed(r.exceed.begin(), r.exceed.end());
    py::dict out;
    out["observed"] = r.observed;
    out["exceed"] = exceed;
    out["p"] = r.p;
    out["replicates"] = own(std::move(r.replicate), replicates, d_.m);
    out["report"] = gwr::report_montecarlo(d_, r);
    return out;
  }

  // The criterion at one bandwidth, as the search scores it.
  double score(bool fixed, double value, const std::string &name,
               int threads) {
    const gwr::Criterion c = criterion(name);
    return unlocked([&] {
      check_gaussian(d_);
      return gwr::score(d_, bandwidth(fixed, value), c, settings(threads));
    });
  }

  // The library's bracket: the lowest non-singular bandwidth and the whole
  // data.
  py::tuple default_bracket(bool fixed, int threads) {
    // Both branches return a pair of doubles because a lambda can have only one return type.
    // Neighbour counts pass through double exactly, as whole numbers up to 2^53 do, and are turned
    // back into integers below.
    const auto r = unlocked([&] {
      const gwr::Settings s = settings(threads);
      if (fixed)
        return std::make_pair(gwr::lowest_distance(d_, s),
                              gwr::diameter(d_, s));
      return std::make_pair(
          static_cast<double>(gwr::lowest_neighbours(d_, s)),
          static_cast<double>(d_.n));
    });
    if (fixed) return py::make_tuple(r.first, r.second);
    return py::make_tuple(static_cast<std::ptrdiff_t>(r.first),
                          static_cast<std::ptrdiff_t>(r.second));
  }

  py::dict fit_global() const {
    gwr::check_model_data(d_, kResponse);
    const gwr::Global g = gwr::fit_global(d_);
    gwr::check_outputs(d_, g);
    py::dict out;
    // These vectors become Python lists through pybind11's container conversion, not numpy arrays
    // as in the local results.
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
    unlocked([&] {
      // The order matters: the data and the options are checked before the global model is fitted,
      // and the local fits need that model as an argument.
      gwr::check_model_data(d_, kResponse, o.family, !o.offset.empty());
      gwr::validate_glm(d_, o);
      g = gwr::fit_global_glm(d_, o);
      r = gwr::calibrate_glm(d_, bandwidth(fixed, value), o, g,
                             settings(threads));
      warnings = gwr::check_outputs(d_, g, r);
    });
    // Formed before the moves below, while g and r are still whole.
    const std::string report = gwr::report_glm(d_, o, g, r);
    const std::ptrdiff_t n = d_.n, m = d_.m;
    std::vector<double> resid(n),
        iterations(r.iterations.begin(), r.iterations.end());
    // Has to precede the move of r.mu into the result, which leaves that vector empty.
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
    unlocked([&] {
      gwr::check_model_data(d_, kResponse, o.family, !o.offset.empty());
      gwr::validate_glm(d_, o);
      const gwr::GlmGlobal g = gwr::fit_global_glm(d_, o);
      sel =
          gwr::select_glm(d_, fixed ? gwr::Kind::fixed : gwr::Kind::adaptive,
                          o, g, settings(threads));
    });
    return selection(sel);
  }

  // The library's search over its own bracket, or golden sections between
  // the given bounds (NaN: the library's end of the bracket).
  py::dict select(bool fixed, const std::string &name, int threads,
                  double lower, double upper) {
    const gwr::Criterion c = criterion(name);
    // One Settings object serves the whole search, so a single stop flag and timer cover all of
    // its trials and Ctrl-C ends the search, not just the trial in progress.
    const gwr::Settings s = settings(threads);
    const gwr::Kind kind = fixed ? gwr::Kind::fixed : gwr::Kind::adaptive;
    gwr::Selection sel;
    unlocked([&] {
      check_gaussian(d_);
      // Only when both ends are open does the library run its own search. A single given bound
      // leads to the golden sections below, with the other end filled in from the library.
      if (std::isnan(lower) && std::isnan(upper)) {
        sel = gwr::select(d_, kind, c, s);
      } else {
        // Every bandwidth the golden sections try is scored here and recorded in passing, so the
        // trials list shows the path of the search in order.
        auto trial = [&](const gwr::Bandwidth &bw) {
          const double v = gwr::score(d_, bw, c, s);
          sel.trials.push_back({bw, v});
          return v;
        };
        if (!fixed) {
          // The library's lower end is worked out only if the caller gave none. A given bound
          // loses its fraction, so 20.7 starts the search at 20 neighbours.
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
          // The ends resolved here also set the tolerance below: a bracket from 2 to 12 stops at
          // 1e-4 * 10 = 0.001.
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
        // The golden sections return a bandwidth and not its score, so the score is looked up
        // among the recorded trials. The match is exact on both fields and the first one wins;
        // infinity stays if the returned bandwidth is not among the trials.
        sel.score = std::numeric_limits<double>::infinity();
        for (const gwr::Trial &t : sel.trials)
          if (t.bandwidth.neighbours == sel.best.neighbours &&
              t.bandwidth.distance == sel.best.distance) {
            sel.score = t.score;
            break;
          }
      }
    });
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
    // An empty bws leaves the option empty, which asks the library to search each column's
    // bandwidth.
    for (double b : bws) o.bandwidths.push_back(bandwidth(fixed, b));
    // The optional bandwidths are set only for real numbers and otherwise keep the option's
    // default. The test also keeps NaN away from the integer conversion in bandwidth().
    if (!std::isnan(lower)) o.lower = bandwidth(fixed, lower);
    if (!std::isnan(upper)) o.upper = bandwidth(fixed, upper);
    if (!std::isnan(start)) o.start = bandwidth(fixed, start);
    o.inference = inference;
    o.tolerance = tolerance;
    o.max_iterations = max_iterations;
    o.one_sided = true;
    o.soc = rss_score ? gwr::ScoreOfChange::rss : gwr::ScoreOfChange::terms;
    o.level = level;
    gwr::Multiscale r;
    unlocked([&] {
      check_gaussian(d_);
      r = gwr::multiscale(d_, o, settings(threads));
      gwr::check_outputs(d_, r);
    });
    const std::ptrdiff_t n = d_.n, m = d_.m;
    // The t-values on the original scale are formed here, before the two vectors they divide are
    // moved into the result. The ones for the standardised scale come ready from the library.
    std::vector<double> t(n * m);
    for (std::ptrdiff_t e = 0; e < n * m; ++e)
      t[e] = r.b_original[e] / r.se_original[e];
    py::list bw, lo, hi, trials;
    // Collects one entry per design column, so position k in bws, in both bounds and in trials
    // refers to the same column. A column whose interval was not computed gets None for both
    // bounds.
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
  // Matrices are column-major with n rows: the value of column k for observation i is x[k * n +
  // i].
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
  // Skips the first n entries, which are the first column of the design, and copies the other two.
  // With n = 625 that is entries 625 to 1874, just filling the 1250 places of x. beta keeps all
  // three columns.
  std::copy(s.data.x.begin() + n, s.data.x.end(), x.begin());
  py::dict out;
  out["coords"] = own(std::move(coords), n, 2);
  out["y"] = own(std::move(s.data.y), n, 1);
  out["X"] = own(std::move(x), n, 2);
  out["beta"] = own(std::move(s.beta), n, 3);
  return out;
}

// Mixed GWR over a model's data: global holds column numbers (the
// intercept 0 when there is one).
using Columns = std::vector<std::ptrdiff_t>;

py::dict mixed(const Model &model, const Columns &global, bool fixed,
               double value, int threads) {
  const gwr::Data &d = model.data();
  gwr::Mixed fit;
  gwr::Local r;
  std::vector<std::string> warnings;
  {
    // The braces end the release before the dict is built: everything that touches Python has to
    // stay outside this block.
    py::gil_scoped_release free;
    gwr::check_model_data(d, kResponse);
    fit = gwr::calibrate_mixed(d, global, bandwidth(fixed, value),
                               settings(threads));
    // A non-empty string is the reason why some figures have no value. It is raised as the
    // library's Error before the fit is turned into a result.
    if (const std::string why = gwr::undefined_figures(d, fit.fit);
        !why.empty())
      throw gwr::Error(why);
    // Puts the mixed fit into the form of an ordinary calibration, so that the same output checks
    // and put_local() serve both. put_local() empties r only; fit stays whole for the report at
    // the end.
    r = gwr::as_local(d, fit);
    warnings = gwr::check_outputs(d, r);
  }
  const std::ptrdiff_t n = d.n, m = d.m;
  py::dict out;
  out["global"] = fit.global;
  out["local"] = fit.local;
  out["global_params"] = fit.a;
  out["global_bse"] = fit.a_se;
  out["global_tvalues"] = fit.a_t;
  out["global_pvalues"] = fit.a_p;
  put_local(out, r, n, m);
  out["df_model"] = r.df;
  out["sigma"] = r.sigma;
  out["aicc"] = r.aicc;
  out["aic"] = r.aic;
  out["bic"] = r.bic;
  out["CV"] = r.cv;
  out["R2"] = r.r2;
  out["adj_R2"] = r.adj_r2;
  // The log-likelihood itself: a -2 log-likelihood of 500 gives -250.
  out["llf"] = -0.5 * r.neg2_loglik;
  out["warnings"] = warning_list(warnings);
  {
    // The report's text, as the command line prints it.
    const gwr::Global g = gwr::fit_global(d);
    out["report"] = gwr::report_mixed(d, g, fit);
  }
  return out;
}

py::dict mixed_select(const Model &model, const Columns &global, bool fixed,
                      const std::string &crit, int threads) {
  const gwr::Data &d = model.data();
  gwr::Selection sel;
  {
    py::gil_scoped_release free;
    gwr::check_model_data(d, kResponse);
    // criterion() may throw with the lock released. Its exception is a plain C++ object until
    // pybind11 translates it, and by then unwinding has taken the lock back.
    sel = gwr::select_mixed(d, global,
                            fixed ? gwr::Kind::fixed : gwr::Kind::adaptive,
                            criterion(crit), settings(threads));
  }
  return selection(sel);
}

py::dict variability(const Model &model, const Columns &global, bool fixed,
                     double value, const std::string &crit, bool research,
                     int threads) {
  const gwr::Data &d = model.data();
  gwr::VariabilityTest t;
  {
    py::gil_scoped_release free;
    gwr::check_model_data(d, kResponse);
    t = gwr::variability_test(d, global, bandwidth(fixed, value),
                              criterion(crit), research, settings(threads));
  }
  py::list rows;
  // Each row is a tuple in the order column, bandwidth, score, difference, the column counted from
  // 0 with the intercept first when there is one.
  for (const gwr::VariabilityRow &r : t.rows)
    rows.append(py::make_tuple(r.column, bandwidth_value(r.bandwidth),
                               r.score, r.difference));
  py::dict out;
  out["score"] = t.score;
  out["rows"] = rows;
  out["report"] = gwr::report_variability(d, t);
  return out;
}

}  // namespace

PYBIND11_MODULE(_zelvan, mod) {
  mod.doc() = "The compiled layer of zelvan: the host library zelvan_gwr.";
  // Deriving from ValueError lets Python code catch the library's failures either by this class or
  // together with ordinary argument errors.
  py::register_exception<gwr::Error>(mod, "Error", PyExc_ValueError);
  // Memory the calling thread could not have says what to do, as the
  // library's own message does for its threads.
  py::register_exception_translator([](std::exception_ptr p) {
    // Only bad_alloc is handled. Anything else leaves this translator by the rethrow, and pybind11
    // offers it to the translators registered earlier, the one for Error among them.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::bad_alloc &) {
      PyErr_SetString(PyExc_MemoryError,
                      "not enough memory; pass fewer threads or allow more "
                      "memory");
    }
  });

  // Registered with no constructor and no attributes: Python can only receive one from calibrate()
  // and pass it back. The shared_ptr holder matches the methods' parameters, so both sides share
  // one object.
  py::class_<Fit, std::shared_ptr<Fit>>(mod, "Fit");
  // No argument of these methods has a default, so the Python layer must pass every one of them,
  // with NaN or an empty list where a value is to be left to the library.
  py::class_<Model>(mod, "Model")
      .def(py::init<const Array &, const Array &, const Array &, bool,
                    std::vector<std::string>>(),
           py::arg("coords"), py::arg("y"), py::arg("X"),
           py::arg("intercept"), py::arg("names"))
      .def_property_readonly("n", &Model::n)
      .def_property_readonly("m", &Model::m)
      .def("y", &Model::y)
      .def("coords", &Model::coords)
      .def("calibrate", &Model::calibrate, py::arg("fixed"), py::arg("value"),
           py::arg("sigma2_v1"), py::arg("threads"))
      .def("fit_global", &Model::fit_global)
      .def("calibrate_lite", &Model::calibrate_lite, py::arg("fixed"),
           py::arg("value"), py::arg("threads"))
      .def("predict", &Model::predict, py::arg("fit"), py::arg("fixed"),
           py::arg("value"), py::arg("scale"), py::arg("coords"),
           py::arg("X"), py::arg("threads"))
      .def("collinearity", &Model::collinearity, py::arg("fit"),
           py::arg("threads"))
      .def("p_values", &Model::p_values, py::arg("fit"))
      .def("local_tests", &Model::local_tests, py::arg("fit"),
           py::arg("alpha"))
      .def("anova", &Model::anova, py::arg("fit"))
      .def("f_tests", &Model::f_tests, py::arg("fit"), py::arg("threads"))
      .def("monte_carlo", &Model::monte_carlo, py::arg("fit"),
           py::arg("replicates"), py::arg("seed"), py::arg("reselect"),
           py::arg("criterion"), py::arg("lower"), py::arg("upper"),
           py::arg("threads"))
      .def("score", &Model::score, py::arg("fixed"), py::arg("value"),
           py::arg("criterion"), py::arg("threads"))
      .def("default_bracket", &Model::default_bracket, py::arg("fixed"),
           py::arg("threads"))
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
  mod.def("mixed", &mixed, py::arg("model"), py::arg("global_columns"),
          py::arg("fixed"), py::arg("value"), py::arg("threads"));
  mod.def("mixed_select", &mixed_select, py::arg("model"),
          py::arg("global_columns"), py::arg("fixed"), py::arg("criterion"),
          py::arg("threads"));
  mod.def("mixed_variability", &variability, py::arg("model"),
          py::arg("global_columns"), py::arg("fixed"), py::arg("value"),
          py::arg("criterion"), py::arg("research"), py::arg("threads"));

  mod.def(
      "akaike_interval",
      [](const std::vector<std::pair<double, double>> &trials, bool fixed,
         double level) -> py::object {
        std::vector<gwr::Trial> t;
        // The first number of each pair is read according to fixed, so trials returned by a search
        // can be passed back in as they are.
        for (const auto &[b, score] : trials)
          t.push_back({bandwidth(fixed, b), score});
        const gwr::MultiscaleInterval r = gwr::akaike_interval(t, level);
        // An interval that could not be computed is reported as None here, whereas
        // bandwidth_interval below raises ValueError with the library's reason.
        if (!r.computed) return py::none();
        return py::make_tuple(bandwidth_value(r.lower),
                              bandwidth_value(r.upper));
      },
      py::arg("trials"), py::arg("fixed"), py::arg("level"));
  mod.def(
      "bandwidth_interval",
      [](const std::vector<std::pair<double, double>> &trials, bool fixed,
         const std::string &name, double level) -> py::object {
        // Only the trials are filled in; the selection's best bandwidth, score and bracket keep
        // their defaults, so the interval has to come from the trials alone.
        gwr::Selection sel;
        for (const auto &[b, score] : trials)
          sel.trials.push_back({bandwidth(fixed, b), score});
        const gwr::BandwidthInterval r =
            gwr::bandwidth_interval(sel, criterion(name), level);
        if (!r.computed) throw py::value_error(r.reason);
        return py::make_tuple(bandwidth_value(r.lower),
                              bandwidth_value(r.upper));
      },
      py::arg("trials"), py::arg("fixed"), py::arg("criterion"),
      py::arg("level"));
  mod.def("simulate", &simulate, py::arg("seed") = 20020101);
  mod.def("adjusted_alpha", &gwr::adjusted_alpha, py::arg("alpha"),
          py::arg("m"), py::arg("tr_s"));
  mod.def("critical_t", &gwr::critical_t, py::arg("alpha"), py::arg("df"));
  mod.def("t_p_value", &gwr::t_p_value, py::arg("t"), py::arg("df"));
}
