// Geographically weighted generalised linear models (Nakaya, Fotheringham,
// Brunsdon and Charlton 2005): Poisson with a log link and an offset of
// expected counts, binomial (0/1) with a logit link.
//
// Each location runs its own iteratively reweighted least squares. Every
// iteration is one gwreg_ call at that location, with the working
// response as y and the working weights times the prior weights as the
// prior weights; the module's kernel weights multiply them as in any fit.
// Observations outside the kernel get working response and weight 0, so the
// local linear predictor never has to be evaluated far from the location.
// The local deviance explained needs every observation's own model first,
// so it is a pass of its own after the fits. The local tests refer t to the
// standard normal, the dispersion being known.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include "fit/gather.h"
#include "fit/hat.h"
#include "fit/index.h"
#include "fit/kernel.h"
#include "fit/singular.h"
#include "fit/workspace.h"
#include "models/family.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

using detail::count32;
using detail::mean_weight;
using detail::run_blocks;
using detail::thread_count;
using detail::unit_deviance;
using detail::Workspace;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double log_offset(const GlmOptions &o, std::ptrdiff_t j) {
  return o.offset.empty() ? 0.0 : std::log(o.offset[j]);
}

// Observation j's IRLS working response z and weight pw (with its prior
// weight) at the coefficients beta; false when either is not finite.
bool working(Family f, const Data &data, const double *beta, double off,
             std::ptrdiff_t j, double &z, double &pw) {
  double lin = 0;
  for (std::ptrdiff_t c = 0; c < data.m; ++c)
    lin = data.at(j, c) * beta[c] + lin;
  double mu, a;
  mean_weight(f, off + lin, mu, a);
  z = lin + (data.y[j] - mu) / a;
  pw = data.wt2[j] * a;
  return std::isfinite(z) && std::isfinite(pw);
}

// The null model's mean at observation j: the weighted mean rate times E_j
// (Poisson), or the weighted mean (binomial).
double null_mean(Family f, const GlmOptions &o, std::ptrdiff_t j,
                 double rate) {
  if (f == Family::poisson && !o.offset.empty()) return rate * o.offset[j];
  return rate;
}

// sum w y / sum w E (Poisson) or sum w y / sum w (binomial).
double null_rate(Family f, const Data &d, const GlmOptions &o,
                 const double *w) {
  double sy = 0, se = 0;
  for (std::ptrdiff_t j = 0; j < d.n; ++j) {
    sy = w[j] * d.y[j] + sy;
    const double e =
        f == Family::poisson && !o.offset.empty() ? o.offset[j] : 1.0;
    se = w[j] * e + se;
  }
  return sy / se;
}

double null_deviance_over(Family f, const Data &d, const GlmOptions &o,
                          const double *w) {
  const double rate = null_rate(f, d, o, w);
  double dev = 0;
  for (std::ptrdiff_t j = 0; j < d.n; ++j) {
    if (!(w[j] > 0)) continue;
    const double mu = null_mean(f, o, j, rate);
    const double eta =
        f == Family::poisson ? std::log(mu) : std::log(mu / (1.0 - mu));
    dev = w[j] * unit_deviance(f, d.y[j], mu, eta) + dev;
  }
  return dev;
}

bool converged(const std::vector<double> &old, const double *b,
               std::ptrdiff_t m, double tol) {
  for (std::ptrdiff_t k = 0; k < m; ++k)
    if (!(std::fabs(b[k] - old[k]) <= tol * (1.0 + std::fabs(b[k]))))
      return false;
  return true;
}

double glm_aicc(std::ptrdiff_t n, double dev, double k) {
  const double nn = static_cast<double>(n);
  if (!(nn - k - 1.0 > 0)) return kInf;
  return dev + 2.0 * k + 2.0 * k * (k + 1.0) / (nn - k - 1.0);
}

enum Status { kOk = 0, kSingular, kDiverged, kNonFinite };

struct GlmPass {
  std::vector<double> b, var, eta, sii;  // b, var: n by m
  std::vector<int> iterations, status;
  std::ptrdiff_t failed = -1;
};

GlmPass empty_pass(std::ptrdiff_t n, std::ptrdiff_t m) {
  GlmPass p;
  p.b.assign(n * m, 0);
  p.var.assign(n * m, 0);
  p.eta.assign(n, 0);
  p.sii.assign(n, 0);
  p.iterations.assign(n, 0);
  p.status.assign(n, kOk);
  return p;
}

std::vector<double> log_offsets(const GlmOptions &o, std::ptrdiff_t n) {
  std::vector<double> off(n);
  for (std::ptrdiff_t j = 0; j < n; ++j) off[j] = log_offset(o, j);
  return off;
}

// A local fit's gathered observations with their own expected counts (for
// the local null model) and log offsets.
struct GlmGather {
  detail::Gather obs;
  GlmOptions o;
  std::vector<double> off;

  explicit GlmGather(std::ptrdiff_t m) : obs(m) {}

  // Gathers the observations within bw of observation i; returns i's
  // position among them.
  std::ptrdiff_t take(const Data &data, const GlmOptions &options,
                      const std::vector<double> &all_off,
                      const Index::Impl &g, std::ptrdiff_t i, double bw) {
    obs.take(g, data.u[i], data.v[i], bw);
    const std::ptrdiff_t c = obs.d.n;
    off.resize(c);
    o.offset.resize(options.offset.empty() ? 0 : c);
    std::ptrdiff_t self = -1;
    for (std::ptrdiff_t t = 0; t < c; ++t) {
      const std::ptrdiff_t j = obs.id(g, t);
      off[t] = all_off[j];
      if (!options.offset.empty()) o.offset[t] = options.offset[j];
      if (j == i) self = t;
    }
    return self;
  }
};

// The observations a local fit sees: gathered, or all of them, with the fit
// point at position self.
struct FitView {
  const Data *d;
  const GlmOptions *o;
  const double *off;
  std::ptrdiff_t self;
};

FitView view_at(GlmGather &gathered, bool gather, const Data &data,
                const GlmOptions &o, const std::vector<double> &all_off,
                const Index::Impl &g, std::ptrdiff_t i, double bw) {
  if (!gather) return {&data, &o, all_off.data(), i};
  const std::ptrdiff_t self = gathered.take(data, o, all_off, g, i, bw);
  return {&gathered.obs.d, &gathered.o, gathered.off.data(), self};
}

// Grows v to hold at least c values; what it held is overwritten before
// it is read again.
void hold(std::vector<double> &v, std::ptrdiff_t c) {
  if (static_cast<std::ptrdiff_t>(v.size()) < c) v.resize(c);
}

// One thread's buffers for the local fits: the kernel weights k, the
// working responses z and weights pw, the estimate and the one before it.
// Gathered fits size them, and the module's workspace, by the largest
// neighbourhood seen so far; only the fits over all n hold n of each.
struct GlmThread {
  Workspace full;          // the module's workspace of the fits over all n
  Workspace *w = nullptr;  // that of the fit under way
  std::vector<double> k, z, pw, beta, old;
  GlmGather gathered;

  GlmThread(std::ptrdiff_t n, std::ptrdiff_t m, bool gather)
      : full(gather ? 0 : n, m),
        k(gather ? 0 : n),
        z(gather ? 0 : n),
        pw(gather ? 0 : n),
        beta(m),
        old(m),
        gathered(m) {}

  // Readies the buffers for a fit over the view's observations.
  void fit_over(const FitView &v, bool gather) {
    const std::ptrdiff_t c = v.d->n;
    w = gather ? &gathered.obs.workspace() : &full;
    hold(k, c);
    hold(z, c);
    hold(pw, c);
  }
};

// The working responses and weights at t.beta of the observations the
// kernel reaches (0 elsewhere); false when one is not finite.
bool working_set(Family f, const FitView &v, GlmThread &t) {
  const Data &d = *v.d;
  bool finite = true;
  for (std::ptrdiff_t j = 0; j < d.n; ++j) {
    if (!(t.k[j] > 0) || !(d.wt2[j] > 0)) {
      t.z[j] = 0;
      t.pw[j] = 0;
      continue;
    }
    finite =
        working(f, d, t.beta.data(), v.off[j], j, t.z[j], t.pw[j]) && finite;
  }
  return finite;
}

// The IRLS at the fit point (u0, v0) (an observation's location, or a
// prediction point) from start, with t.k its kernel weights; the final
// iteration's call stays in t.w, its weights in t.pw. Returns the status;
// iterations: how many ran.
int irls_at(const Data &data, const GlmOptions &o, const FitView &v,
            const double &u0, const double &v0, const double &bw,
            const std::vector<double> &start, GlmThread &t, int &iterations) {
  const Data &d = *v.d;
  const std::ptrdiff_t c = d.n, m = data.m;
  const int n1 = count32(c), m32 = count32(m), one = 1;
  Workspace &w = *t.w;
  t.beta = start;
  int why = kDiverged;
  int it = 0;
  bool polish = false;
  while (it < o.max_iterations) {
    ++it;
    if (!working_set(o.family, v, t)) {
      why = kNonFinite;
      break;
    }
    gwreg_(d.x.data(), t.z.data(), d.u.data(), d.v.data(), &u0, &v0, &bw,
           w.wt.data(), t.pw.data(), w.xtx.data(), w.xty.data(), w.rx.data(),
           w.xtxinv.data(), w.b.data(), w.btmp.data(), &n1, &one, &m32,
           w.lw.data(), w.mw.data(), &w.ok);
    if (!detail::fit_holds(w.ok, w, c, m)) {
      why = kSingular;
      break;
    }
    t.old = t.beta;
    for (std::ptrdiff_t q = 0; q < m; ++q) t.beta[q] = w.b[q];
    if (polish) {
      why = kOk;
      break;
    }
    // Once the change is within the tolerance, one more iteration puts the
    // working weights, and so the hat row and the variance, at the
    // converged estimate rather than one step before it.
    polish = converged(t.old, t.beta.data(), m, o.tolerance);
  }
  // Only the final iteration's response-to-coefficient matrix is read.
  if (why == kOk)
    detail::response_matrix(w.xtxinv.data(), d.x.data(), w.wt.data(), c, m,
                            w.xtxinvx.data());
  iterations = it;
  return why;
}

// Observation i's figures from the final iteration's hat row: S_ii, eta_i,
// and the coefficient variance C X'W A^-1 W X C with the weights of that
// iteration, so each term of the response-to-coefficient matrix is divided
// by its working times prior weight.
void keep_fit(const Data &data, const std::vector<double> &all_off,
              const FitView &v, std::ptrdiff_t i, const GlmThread &t,
              GlmPass &p) {
  const std::ptrdiff_t n = data.n, m = data.m, c = v.d->n;
  const Workspace &w = *t.w;
  double sii = 0, eta = all_off[i];
  for (std::ptrdiff_t q = 0; q < m; ++q) {
    sii = data.at(i, q) * w.xtxinvx[v.self * m + q] + sii;
    eta = data.at(i, q) * t.beta[q] + eta;
  }
  p.sii[i] = sii;
  p.eta[i] = eta;
  for (std::ptrdiff_t q = 0; q < m; ++q) {
    double var = 0;
    for (std::ptrdiff_t j = 0; j < c; ++j) {
      if (!(t.pw[j] > 0)) continue;
      const double r = w.xtxinvx[j * m + q];
      var = r * r / t.pw[j] + var;
    }
    p.b[q * n + i] = t.beta[q];
    p.var[q * n + i] = var;
  }
}

// Every location's IRLS on threads; the first failing location stops the
// pass.
GlmPass run_glm(const Data &data, const Index &index,
                const std::vector<double> &bw, const GlmOptions &o,
                const std::vector<double> &start, const Settings &settings) {
  const std::ptrdiff_t n = data.n, m = data.m;
  GlmPass p = empty_pass(n, m);
  const std::vector<double> all_off = log_offsets(o, n);
  const bool gather = gathering(index, settings);
  const Index::Impl &g = impl_of(index);
  std::atomic<std::ptrdiff_t> failed{n};
  run_blocks(
      n, thread_count(settings, n), settings,
      [&](int, std::ptrdiff_t begin, std::ptrdiff_t end,
          std::atomic<std::ptrdiff_t> &done) {
        GlmThread t(n, m, gather);
        detail::Tally tally(done);
        for (std::ptrdiff_t i = begin; i < end; ++i, ++tally) {
          if (i > failed.load(std::memory_order_relaxed)) return;
          int why = kSingular;
          if (bw[i] > 0) {
            const FitView v =
                view_at(t.gathered, gather, data, o, all_off, g, i, bw[i]);
            t.fit_over(v, gather);
            detail::kernel(*v.d, data.u[i], data.v[i], bw[i], t.k.data());
            why = irls_at(data, o, v, data.u[i], data.v[i], bw[i], start, t,
                          p.iterations[i]);
            if (why == kOk) keep_fit(data, all_off, v, i, t, p);
          }
          if (why != kOk) {
            p.status[i] = why;
            detail::first_failure(failed, i);
            return;
          }
        }
      });
  if (failed < n) p.failed = failed;
  return p;
}

// Each observation's unit deviance under its own local model.
std::vector<double> own_deviances(const Data &data, const GlmOptions &o,
                                  const std::vector<double> &eta) {
  std::vector<double> d(data.n);
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    double mu, a;
    mean_weight(o.family, eta[i], mu, a);
    d[i] = unit_deviance(o.family, data.y[i], mu, eta[i]);
  }
  return d;
}

// At each observation i, 1 - sum_j w_ij d_j / sum_j w_ij d0_ij with the
// kernel times prior weights w_ij of the fit at i, d_j each observation's
// own unit deviance and d0_ij that under the local null model at i.
std::vector<double> local_deviance_explained(const Data &data,
                                             const Index &index,
                                             const GlmOptions &o,
                                             const std::vector<double> &bw,
                                             const std::vector<double> &dev,
                                             const Settings &settings) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const std::vector<double> all_off = log_offsets(o, n);
  const bool gather = gathering(index, settings);
  const Index::Impl &g = impl_of(index);
  std::vector<double> out(n);
  run_blocks(n, thread_count(settings, n), settings,
             [&](int, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               GlmGather gathered(m);
               std::vector<double> k, kw, own;
               detail::Tally tally(done);
               for (std::ptrdiff_t i = begin; i < end; ++i, ++tally) {
                 const FitView v =
                     view_at(gathered, gather, data, o, all_off, g, i, bw[i]);
                 const Data &d = *v.d;
                 const std::ptrdiff_t c = d.n;
                 hold(k, c);
                 hold(kw, c);
                 hold(own, c);
                 for (std::ptrdiff_t t = 0; t < c; ++t)
                   own[t] = dev[gather ? gathered.obs.id(g, t) : t];
                 detail::kernel(d, data.u[i], data.v[i], bw[i], k.data());
                 for (std::ptrdiff_t j = 0; j < c; ++j)
                   kw[j] = k[j] * d.wt2[j];
                 double sum = 0;
                 for (std::ptrdiff_t j = 0; j < c; ++j) {
                   if (!(kw[j] > 0)) continue;
                   sum = kw[j] * own[j] + sum;
                 }
                 out[i] = 1.0 - sum / null_deviance_over(o.family, d, *v.o,
                                                         kw.data());
               }
             });
  return out;
}

std::string family_name(Family f) {
  return f == Family::poisson ? "Poisson" : "binomial";
}

}  // namespace

void validate_glm(const Data &data, const GlmOptions &o) {
  validate(data);
  if (o.family == Family::gaussian)
    throw Error("the Gaussian family is the ordinary calibration");
  if (!o.offset.empty() && o.family != Family::poisson)
    throw Error("an offset goes with the Poisson family only");
  if (!o.offset.empty() &&
      o.offset.size() != static_cast<std::size_t>(data.n))
    throw Error("the offset needs one value per observation");
  if (!(o.tolerance > 0) || o.max_iterations < 1)
    throw Error("the iteration needs a positive tolerance and cap");
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const double y = data.y[i];
    const std::string at = "observation " + std::to_string(i + 1);
    if (o.family == Family::poisson) {
      if (!(y >= 0))
        throw Error(at + " has the negative count " + number(y) +
                    "; a Poisson response must be a count, 0 or more");
      if (y != std::floor(y))
        throw Error(
            at + " has the count " + number(y) +
            ", not a whole number; a Poisson response must be a count");
      if (!o.offset.empty() &&
          !(o.offset[i] > 0 && std::isfinite(o.offset[i])))
        throw Error(at + " has the expected count " + number(o.offset[i]) +
                    " as offset; expected counts must be positive");
    } else if (y != 0 && y != 1) {
      throw Error(at + " has the response " + number(y) +
                  "; a binomial response must be 0 or 1");
    }
  }
}

namespace {

// The usual start of the global IRLS: the response nudged off the boundary
// as the mean.
void global_start(Family f, const Data &data, const std::vector<double> &off,
                  std::vector<double> &z, std::vector<double> &pw) {
  for (std::ptrdiff_t j = 0; j < data.n; ++j) {
    const double mu =
        f == Family::poisson ? data.y[j] + 0.1 : (data.y[j] + 0.5) / 2.0;
    const double a = f == Family::poisson ? mu : mu * (1.0 - mu);
    const double e =
        f == Family::poisson ? std::log(mu) : std::log(mu / (1.0 - mu));
    z[j] = (e - off[j]) + (data.y[j] - mu) / a;
    pw[j] = data.wt2[j] * a;
  }
}

// The global IRLS, one fitse_ call an iteration, until the change of the
// second iteration or a later one is within the tolerance. Leaves the
// estimate in beta and the final call in w; returns the iterations.
int global_irls(const Data &data, const GlmOptions &o,
                const std::vector<double> &off, Workspace &w,
                std::vector<double> &beta) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int n1 = count32(n), m32 = count32(m);
  const Family f = o.family;
  std::vector<double> z(n), pw(n), old(m);
  global_start(f, data, off, z, pw);
  beta.assign(m, 0);
  for (int it = 1; it <= o.max_iterations; ++it) {
    int ifail = 0;
    fitse_(data.x.data(), z.data(), pw.data(), w.xtx.data(), w.xty.data(),
           w.rx.data(), w.xtxinv.data(), w.xtxinvx.data(), w.b.data(),
           w.seb.data(), &n1, &m32, w.lw.data(), w.mw.data(), &ifail);
    if (ifail ||
        !detail::design_holds(w.xtx.data(), w.xtxinv.data(), pw.data(), n, m))
      throw Error("the global " + family_name(f) +
                  " fit is singular: the columns are collinear or the "
                  "prior weights leave too few observations");
    old = beta;
    beta = w.b;
    if (it > 1 && converged(old, beta.data(), m, o.tolerance)) return it;
    bool finite = true;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      finite =
          working(f, data, beta.data(), off[j], j, z[j], pw[j]) && finite;
    }
    if (!finite) break;
  }
  throw Error("the global " + family_name(f) + " fit did not converge in " +
              std::to_string(o.max_iterations) +
              " iterations (a response separated by the covariates?)");
}

// The deviance sum p_j d_j of the global model with coefficients beta.
double global_deviance(Family f, const Data &data,
                       const std::vector<double> &off,
                       const std::vector<double> &beta) {
  const std::ptrdiff_t n = data.n, m = data.m;
  std::vector<double> eta(n);
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double lin = off[j];
    for (std::ptrdiff_t c = 0; c < m; ++c)
      lin = data.at(j, c) * beta[c] + lin;
    eta[j] = lin;
  }
  double dev = 0;
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double mu, a;
    mean_weight(f, eta[j], mu, a);
    dev = data.wt2[j] * unit_deviance(f, data.y[j], mu, eta[j]) + dev;
  }
  return dev;
}

}  // namespace

GlmGlobal fit_global_glm(const Data &data, const GlmOptions &o) {
  validate_glm(data, o);
  const std::ptrdiff_t n = data.n, m = data.m;
  Workspace w(n, m);
  const std::vector<double> off = log_offsets(o, n);
  GlmGlobal g;
  g.iterations = global_irls(data, o, off, w, g.b);
  for (std::ptrdiff_t c = 0; c < m; ++c) {
    g.se.push_back(std::sqrt(w.xtxinv[c * m + c]));
    g.t.push_back(g.b[c] / g.se[c]);
  }
  g.deviance = global_deviance(o.family, data, off, g.b);
  g.null_deviance = null_deviance_over(o.family, data, o, data.wt2.data());
  g.pct_deviance = 1.0 - g.deviance / g.null_deviance;
  const double mm = static_cast<double>(m);
  g.aic = g.deviance + 2.0 * mm;
  g.aicc = glm_aicc(n, g.deviance, mm);
  return g;
}

namespace {

struct Summed {
  double deviance = 0, tr_s = 0;
};

Summed sum_pass(const Data &data, const GlmOptions &o, const GlmPass &p) {
  Summed s;
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    double mu, a;
    mean_weight(o.family, p.eta[i], mu, a);
    s.deviance =
        data.wt2[i] * unit_deviance(o.family, data.y[i], mu, p.eta[i]) +
        s.deviance;
    s.tr_s = p.sii[i] + s.tr_s;
  }
  return s;
}

// The first failing location of a pass and what failed there.
std::string failure_at(Family f, const GlmPass &p) {
  return "the local " + family_name(f) + " fit at observation " +
         std::to_string(p.failed + 1);
}

// Why a search trial has no finite AICc: the first location whose fit
// failed and how, or the AICc's own term.
std::string why_undefined(const Data &data, const GlmOptions &o,
                          const GlmPass &p, const Summed &s) {
  if (p.failed < 0) {
    if (!std::isfinite(s.deviance) || !std::isfinite(s.tr_s))
      return "the deviance or tr(S) is not finite";
    return "n - tr(S) - 1 = " +
           number(static_cast<double>(data.n) - s.tr_s - 1.0) +
           " is not positive";
  }
  const std::string at = failure_at(o.family, p);
  const std::string hint =
      o.family == Family::binomial
          ? "; possible separation of the 0s and 1s there"
          : "; possibly counts all 0 there";
  switch (p.status[p.failed]) {
    case kSingular: return at + " is singular";
    case kNonFinite:
      return at + " diverged: its working response overflowed" + hint;
    default:
      return at + " did not converge in " + std::to_string(o.max_iterations) +
             " iterations" + hint;
  }
}

void throw_failure(const GlmOptions &o, const Bandwidth &bandwidth,
                   const GlmPass &p) {
  const std::string at = failure_at(o.family, p);
  if (p.status[p.failed] == kSingular)
    throw Error(at + " is singular with " + describe(bandwidth) +
                "; a larger bandwidth is needed");
  throw Error(at + " did not converge in " +
              std::to_string(o.max_iterations) + " iterations with " +
              describe(bandwidth) +
              " (the response may be separated there); a larger "
              "bandwidth may help");
}

// The model's totals: deviance, tr(S), the null deviance and the
// criteria.
void set_totals(GlmLocal &r, const Data &data, const GlmOptions &o,
                const GlmPass &p) {
  const Summed s = sum_pass(data, o, p);
  r.deviance = s.deviance;
  r.tr_s = s.tr_s;
  r.null_deviance = null_deviance_over(o.family, data, o, data.wt2.data());
  r.pct_deviance = 1.0 - r.deviance / r.null_deviance;
  r.aic = r.deviance + 2.0 * r.tr_s;
  r.aicc = glm_aicc(data.n, r.deviance, r.tr_s);
}

// The local estimates, standard errors and t-values, the hat values and
// the iteration counts.
void set_estimates(GlmLocal &r, std::ptrdiff_t n, std::ptrdiff_t m,
                   GlmPass &p) {
  r.b = std::move(p.b);
  r.se.resize(n * m);
  r.t.resize(n * m);
  for (std::ptrdiff_t e = 0; e < n * m; ++e) {
    r.se[e] = std::sqrt(p.var[e]);
    r.t[e] = r.b[e] / r.se[e];
  }
  r.influence = std::move(p.sii);
  r.iterations = p.iterations;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    r.max_iterations = std::max(r.max_iterations, p.iterations[i]);
}

// Each observation's mean and deviance residual under its own model.
void set_residuals(GlmLocal &r, const Data &data, const GlmOptions &o,
                   const std::vector<double> &eta,
                   const std::vector<double> &dev) {
  const std::ptrdiff_t n = data.n;
  r.mu.resize(n);
  r.deviance_residual.resize(n);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    double mu, a;
    mean_weight(o.family, eta[i], mu, a);
    r.mu[i] = mu;
    r.deviance_residual[i] =
        (data.y[i] >= mu ? 1.0 : -1.0) * std::sqrt(std::max(dev[i], 0.0));
  }
}

}  // namespace

double glm_score(const Data &data, const Bandwidth &bandwidth,
                 const GlmOptions &o, const Settings &settings) {
  const GlmGlobal g = fit_global_glm(data, o);
  return glm_score(data, bandwidth, o, g, settings);
}

double glm_score(const Data &data, const Bandwidth &bandwidth,
                 const GlmOptions &o, const GlmGlobal &start,
                 const Settings &settings) {
  return glm_trial(data, bandwidth, o, start, settings).aicc;
}

GlmScore glm_trial(const Data &data, const Bandwidth &bandwidth,
                   const GlmOptions &o, const GlmGlobal &start,
                   const Settings &settings) {
  const std::vector<double> bw = bandwidths(data, bandwidth, settings);
  const GlmPass p = run_glm(data, Index(data), bw, o, start.b, settings);
  GlmScore r;
  r.aicc = kInf;
  if (p.failed < 0) {
    const Summed s = sum_pass(data, o, p);
    const double v = glm_aicc(data.n, s.deviance, s.tr_s);
    r.aicc = std::isnan(v) ? kInf : v;
    if (r.aicc == kInf) r.why = why_undefined(data, o, p, s);
  } else {
    r.why = why_undefined(data, o, p, Summed{});
  }
  return r;
}

GlmLocal calibrate_glm(const Data &data, const Bandwidth &bandwidth,
                       const GlmOptions &o, const GlmGlobal &start,
                       const Settings &settings) {
  validate_glm(data, o);
  GlmLocal r;
  r.family = o.family;
  r.bandwidth = bandwidth;
  r.bw = bandwidths(data, bandwidth, settings);
  const Index index(data);
  GlmPass p = run_glm(data, index, r.bw, o, start.b, settings);
  if (p.failed >= 0) throw_failure(o, bandwidth, p);
  set_totals(r, data, o, p);
  const std::vector<double> dev = own_deviances(data, o, p.eta);
  set_residuals(r, data, o, p.eta, dev);
  set_estimates(r, data.n, data.m, p);
  r.local_pct_deviance =
      local_deviance_explained(data, index, o, r.bw, dev, settings);
  return r;
}

GlmPrediction predict_glm(const Data &data, const GlmOptions &o,
                          const GlmGlobal &start, const GlmLocal &local,
                          const Points &at, const std::vector<double> &offset,
                          const Settings &settings) {
  validate_glm(data, o);
  const std::ptrdiff_t n = data.n, m = data.m, np = at.n;
  const auto unp = static_cast<std::size_t>(np);
  if (np < 0 || at.u.size() != unp || at.v.size() != unp ||
      at.x.size() != unp * static_cast<std::size_t>(m))
    throw Error(
        "the arrays of the prediction points do not match their count and "
        "the model's " +
        std::to_string(m) + " columns");
  if (!offset.empty() && o.family != Family::poisson)
    throw Error("an offset goes with the Poisson family only");
  if (!offset.empty() && offset.size() != unp)
    throw Error("the offset of the prediction points needs one value each");
  for (std::ptrdiff_t q = 0; q < np; ++q) {
    const std::string point = "prediction point " + std::to_string(q + 1);
    if (!std::isfinite(at.u[q]) || !std::isfinite(at.v[q]))
      throw Error(point + " has a non-finite coordinate");
    for (std::ptrdiff_t k = 0; k < m; ++k)
      if (!std::isfinite(at.x[k * np + q]))
        throw Error(point + " has a non-finite value of " + data.names[k]);
    if (!offset.empty() && !(offset[q] > 0 && std::isfinite(offset[q])))
      throw Error(point + " has the expected count " + number(offset[q]) +
                  " as offset; expected counts must be positive");
  }
  GlmPrediction r;
  r.bw = bandwidths_at(data, local.bandwidth, at, settings);
  r.b.assign(np * m, 0);
  r.se.assign(np * m, 0);
  r.eta.assign(np, 0);
  r.mu.assign(np, 0);
  if (np == 0) return r;
  const std::vector<double> all_off = log_offsets(o, n);
  const FitView view{&data, &o, all_off.data(), -1};
  std::vector<int> status(np, kOk);
  std::atomic<std::ptrdiff_t> failed{np};
  run_blocks(np, thread_count(settings, np), settings,
             [&](int, std::ptrdiff_t begin, std::ptrdiff_t end,
                 std::atomic<std::ptrdiff_t> &done) {
               GlmThread t(n, m, false);
               t.fit_over(view, false);
               detail::Tally tally(done);
               for (std::ptrdiff_t q = begin; q < end; ++q, ++tally) {
                 if (q > failed.load(std::memory_order_relaxed)) return;
                 int why = kSingular, iterations = 0;
                 if (r.bw[q] > 0) {
                   detail::kernel(data, at.u[q], at.v[q], r.bw[q],
                                  t.k.data());
                   why = irls_at(data, o, view, at.u[q], at.v[q], r.bw[q],
                                 start.b, t, iterations);
                 }
                 if (why != kOk) {
                   status[q] = why;
                   detail::first_failure(failed, q);
                   return;
                 }
                 // The variance as keep_fit forms it, over all n
                 // observations.
                 const Workspace &w = *t.w;
                 double eta = offset.empty() ? 0.0 : std::log(offset[q]);
                 for (std::ptrdiff_t k = 0; k < m; ++k) {
                   double var = 0;
                   for (std::ptrdiff_t j = 0; j < n; ++j) {
                     if (!(t.pw[j] > 0)) continue;
                     const double e = w.xtxinvx[j * m + k];
                     var = e * e / t.pw[j] + var;
                   }
                   r.b[k * np + q] = t.beta[k];
                   r.se[k * np + q] = std::sqrt(var);
                   eta = at.x[k * np + q] * t.beta[k] + eta;
                 }
                 double a = 0;
                 r.eta[q] = eta;
                 mean_weight(o.family, eta, r.mu[q], a);
               }
             });
  if (failed < np) {
    const std::string point = "the local " + family_name(o.family) +
                              " fit at prediction point " +
                              std::to_string(failed + 1);
    if (status[failed] == kSingular)
      throw Error(point + " is singular with " + describe(local.bandwidth) +
                  ": too few observations lie within its bandwidth");
    throw Error(point + " did not converge in " +
                std::to_string(o.max_iterations) + " iterations with " +
                describe(local.bandwidth) +
                " (the response may be separated there)");
  }
  return r;
}

namespace {

// The default bracket of the GLM's search: that of select(), from the
// lowest bandwidth at which every Gaussian fit of the same design holds
// (a singular design stays singular under any working weights) to the
// whole data, or the neighbour cap past kWholeDataLimit observations.
Range glm_range(const Data &data, Kind kind, const Settings &settings) {
  const Index index(data);
  FitsCheck check(data, index, settings);
  return default_range(data, index, kind, check, settings);
}

}  // namespace

Selection select_glm(const Data &data, Kind kind, const GlmOptions &o,
                     const GlmGlobal &start, const Settings &settings,
                     const SearchHooks &hooks, double tol,
                     const Bracket *bracket) {
  Selection sel;
  auto trial = [&](const Bandwidth &bw) {
    if (hooks.begin) hooks.begin(bw);
    const GlmScore s = glm_trial(data, bw, o, start, settings);
    sel.trials.push_back({bw, s.aicc});
    if (!s.why.empty() && hooks.undefined)
      hooks.undefined(sel.trials.back(), s.why);
    if (hooks.trial) hooks.trial(sel.trials.back());
    return s.aicc;
  };
  const Range range = bracket ? bracket_range(*bracket, kind, data.n)
                              : glm_range(data, kind, settings);
  sel.lower = range.lower;
  sel.upper = range.upper;
  sel.capped = range.capped;
  if (hooks.range) hooks.range(sel.lower, sel.upper);
  golden_between(sel, kind, tol, trial);
  return sel;
}

std::vector<double> glm_p_values(const GlmLocal &local) {
  std::vector<double> p(local.t.size());
  for (std::size_t e = 0; e < p.size(); ++e)
    p[e] = std::erfc(std::fabs(local.t[e]) / std::sqrt(2.0));
  return p;
}

std::vector<int> glm_significance(const GlmLocal &local, double adjusted) {
  std::vector<int> s(local.t.size(), 0);
  if (!(adjusted > 0 && adjusted < 1)) return s;
  const std::vector<double> p = glm_p_values(local);
  for (std::size_t e = 0; e < s.size(); ++e)
    if (p[e] < adjusted) s[e] = local.t[e] > 0 ? 1 : -1;
  return s;
}

LocalTests glm_local_tests(const Data &data, const GlmLocal &local,
                           double alpha) {
  const std::ptrdiff_t n = data.n, m = data.m;
  LocalTests r;
  r.alpha = alpha;
  r.adjusted = adjusted_alpha(alpha, m, local.tr_s);
  r.critical = std::nan("");
  r.share.assign(m, std::nan(""));
  if (!(r.adjusted > 0 && r.adjusted < 1)) return r;
  r.critical = boost::math::quantile(
      boost::math::complement(boost::math::normal(), r.adjusted / 2.0));
  const std::vector<int> sig = glm_significance(local, r.adjusted);
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    std::ptrdiff_t hits = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) hits += sig[k * n + i] != 0;
    r.share[k] = static_cast<double>(hits) / static_cast<double>(n);
  }
  return r;
}

}  // namespace zelvan::gwr
