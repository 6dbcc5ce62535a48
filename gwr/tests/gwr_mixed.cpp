// Mixed GWR against the dense model of tests/models/dense_mixed.h, its two
// limits (GWR and the global regression), its bits across threads and
// paths, the variability test and the selection of local columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "models/dense_mixed.h"
#include "support/library.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/mixed.h"

namespace {

namespace gwr = zelvan::gwr;
using support::near;
using support::threads;
using Case = support::DenseCase;
using Cols = std::vector<std::ptrdiff_t>;

::testing::AssertionResult same_bits(const std::vector<double> &a,
                                     const std::vector<double> &b) {
  // The sizes are compared first because the loop below indexes b with a's length.
  if (a.size() != b.size())
    return ::testing::AssertionFailure()
           << "sizes " << a.size() << " and " << b.size();
  // The comparison is on bytes, not with ==, so two NaNs with the same bits agree while 0.0 and
  // -0.0 differ. The first mismatch ends the comparison and is the one reported.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0)
      return ::testing::AssertionFailure()
             << "element " << i << ": " << a[i] << " and " << b[i];
  return ::testing::AssertionSuccess();
}

// Packs the scalar figures into one vector so that same_bits can compare them in a single call.
// Both sides go through here, so an element number in a failure message is a position in this
// list: element 7 is aicc.
std::vector<double> scalars(const gwr::Local &l) {
  return {l.rss, l.tr_s, l.tr_sts, l.df, l.sigma,  l.neg2_loglik,
          l.aic, l.aicc, l.bic,    l.r2, l.adj_r2, l.cv};
}

// The checks are EXPECT, so one differing field does not hide the others. The label says which run
// differed, not which field.
void expect_same(const gwr::Mixed &a, const gwr::Mixed &b,
                 const std::string &what) {
  EXPECT_TRUE(same_bits(a.a, b.a)) << what;
  EXPECT_TRUE(same_bits(a.a_se, b.a_se)) << what;
  const gwr::Local &x = a.fit, &y = b.fit;
  EXPECT_TRUE(same_bits(scalars(x), scalars(y))) << what;
  // Pointers to members let one loop body serve the vector fields; a field added to this list is
  // compared with no other change.
  for (auto f : {&gwr::Local::b, &gwr::Local::se, &gwr::Local::yhat,
                 &gwr::Local::influence, &gwr::Local::std_residual,
                 &gwr::Local::cooks, &gwr::Local::local_r2})
    EXPECT_TRUE(same_bits(x.*f, y.*f)) << what;
}

// dense::sample with a fourth column x3 whose coefficient is the same
// everywhere (2), so that only it should test as global.
gwr::Data with_constant_slope(std::ptrdiff_t n, unsigned seed) {
  // Relies on the sample having three columns of n values stored one after another in x. The n
  // values pushed below then land at 3n to 4n - 1, which is column 3.
  gwr::Data d = dense::sample(n, seed, false);
  // A seed other than the sample's own, so that x3 does not replay the generator state that
  // dense::sample was given.
  std::mt19937_64 rng(seed + 1);
  std::normal_distribution<double> g(0, 1);
  d.m = 4;
  d.names.push_back("x3");
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double x3 = g(rng);
    d.x.push_back(x3);
    // The response has to move together with the new column: adding 2 * x3 is what makes the true
    // slope 2 at each observation.
    d.y[i] += 2 * x3;
  }
  return d;
}

class MixedDense : public support::DenseSample {};

// Two splits of the three columns are tried: one slope global, which leaves two local columns, and
// the intercept with a slope global, which leaves one. The expected figures come from the dense
// model, the actual ones from the library on three threads.
TEST_P(MixedDense, EveryFigureMatchesTheExplicitHatMatrix) {
  const Case &c = GetParam();
  const gwr::Data d = dense::sample(n, 11, c.weighted);
  for (const Cols &global : {Cols{1}, Cols{0, 2}}) {
    const std::string at = " with global column " + std::to_string(global[0]);
    const dense::MixedModel want = dense::mixed(d, global, c.bw);
    const gwr::Mixed got = gwr::calibrate_mixed(d, global, c.bw, threads(3));
    // Fatal on purpose: the loop after it reads got.a up to global.size().
    ASSERT_EQ(got.a.size(), global.size());
    for (std::size_t g = 0; g < global.size(); ++g) {
      near(want.a[g], got.a[g], tol, "a" + at);
      near(want.a_se[g], got.a_se[g], tol, "se(a)" + at);
    }
    const gwr::Local &l = got.fit;
    near(want.tr_s, l.tr_s, tol, "tr(S)" + at);
    near(want.tr_sts, l.tr_sts, tol, "tr(S'S)" + at);
    near(want.rss, l.rss, tol, "RSS" + at);
    near(want.sigma, l.sigma, tol, "sigma" + at);
    near(want.aicc, l.aicc, tol, "AICc" + at);
    near(want.aic, l.aic, tol, "AIC" + at);
    near(want.bic, l.bic, tol, "BIC" + at);
    near(want.cv, l.cv, tol, "CV" + at);
    near(want.r2, l.r2, tol, "R2" + at);
    // The number of local columns. The k below counts these and not the columns of d: with {0, 2}
    // global, ml is 1 and k = 0 stands for column 1.
    const std::ptrdiff_t ml =
        d.m - static_cast<std::ptrdiff_t>(global.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::string obs = at + " at observation " + std::to_string(i);
      near(want.yhat[i], l.yhat[i], tol, "yhat" + obs);
      near(want.S[i][i], l.influence[i], tol, "S_ii" + obs);
      near(want.stdres[i], l.std_residual[i], tol, "std residual" + obs);
      near(want.local_r2[i], l.local_r2[i], tol, "local R2" + obs);
      for (std::ptrdiff_t k = 0; k < ml; ++k) {
        // The dense model is indexed by observation and then column, while the library keeps a
        // flat array with n values per local column, hence k * n + i.
        near(want.b[i][k], l.b[k * n + i], tol, "b" + obs);
        near(want.se[i][k], l.se[k * n + i], tol, "se" + obs);
      }
    }
    // The score that a search minimises is the reported figure.
    EXPECT_EQ(gwr::mixed_score(d, global, c.bw, gwr::Criterion::aicc),
              l.aicc);
    // Equality is exact here, without a tolerance, although the calibration ran with threads(3)
    // and the score is called without settings. A score computed by a different order of additions
    // could fail this.
    EXPECT_EQ(gwr::mixed_score(d, global, c.bw, gwr::Criterion::cv), l.cv);
    EXPECT_EQ(gwr::mixed_score(d, global, c.bw, gwr::Criterion::aic), l.aic);
    EXPECT_EQ(gwr::mixed_score(d, global, c.bw, gwr::Criterion::bic), l.bic);
  }
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, MixedDense,
                         ::testing::ValuesIn(support::dense_cases()),
                         support::case_name);

// The Poisson or binomial mixed model by an IRLS of its own over the dense
// model: from eta = log(y + 0.5) (Poisson) or 0 (binomial), a fixed 40
// iterations, far more than the quadratic convergence needs.
struct DenseGlm {
  // The fit of the final iteration. Its yhat is the linear predictor, not the mean, since the fit
  // was made to the working response.
  dense::MixedModel last;
  dense::LD deviance = 0, aicc = 0;
};

// Each round turns the current eta into a working response and working weights, fits the dense
// mixed model to them and takes the fitted values as the next eta. The deviance and AICc are
// computed once, after the last round.
DenseGlm dense_glm(const gwr::Data &d, gwr::Family f, const Cols &global,
                   const gwr::Bandwidth &bw) {
  using LD = dense::LD;
  const std::ptrdiff_t n = d.n;
  std::vector<LD> eta(n), var(n), mu(n);
  for (std::ptrdiff_t j = 0; j < n; ++j)
    eta[j] = f == gwr::Family::poisson ? std::log(d.y[j] + 0.5L) : 0;
  // A working copy: y and wt2 are overwritten in each round, and the originals in d are needed
  // again to form the next ones.
  gwr::Data w = d;
  DenseGlm r;
  // Gives the mean m at the linear predictor e and its derivative a, which for these links is also
  // the variance function. For the binomial, e = 0 gives m = 0.5 and a = 0.25.
  const auto mean = [&](LD e, LD &m, LD &a) {
    if (f == gwr::Family::poisson) {
      m = std::exp(e);
      a = m;
    } else {
      m = 1 / (1 + std::exp(-e));
      a = m * (1 - m);
    }
  };
  for (int it = 0; it < 40; ++it) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      LD a;
      mean(eta[j], mu[j], a);
      // The working response. In the first binomial round eta = 0, mu = 0.5 and a = 0.25, so y = 1
      // becomes 2 and y = 0 becomes -2.
      w.y[j] = static_cast<double>(eta[j] + (d.y[j] - mu[j]) / a);
      w.wt2[j] = static_cast<double>(d.wt2[j] * a);
      // Taken from the weight after its rounding to double, so that the variance is the reciprocal
      // of the very weight the dense fit receives.
      var[j] = 1 / LD(w.wt2[j]);
    }
    r.last = dense::mixed(w, global, bw, &var);
    for (std::ptrdiff_t j = 0; j < n; ++j) eta[j] = r.last.yhat[j];
  }
  // The means are computed again because eta was replaced after mu was last set; without this the
  // deviance would belong to the round before.
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    LD a;
    mean(eta[j], mu[j], a);
    const LD y = d.y[j];
    // For a Poisson count of 0 the term y log(y / mu) is replaced by its limit 0, as 0 * log(0)
    // would be NaN; what remains is 2 mu. The binomial branch takes y as 0 or 1, so a single
    // logarithm is left: y = 1 with mu = 0.8 gives -2 log(0.8), about 0.446.
    r.deviance +=
        d.wt2[j] *
        (f == gwr::Family::poisson
             ? 2 * ((y > 0 ? y * std::log(y / mu[j]) : 0) - (y - mu[j]))
             : -2 * (y > 0 ? std::log(mu[j]) : std::log(1 - mu[j])));
  }
  // The trace of the hat matrix serves as the number of parameters. With n = 60 and k = 5 the
  // penalty is 10 + 60 / 54, about 11.11; the formula needs k below n - 1.
  const LD k = r.last.tr_s;
  r.aicc = r.deviance + 2 * k + 2 * k * (k + 1) / (n - k - 1);
  return r;
}

TEST(MixedGlm, MatchesAnIrlsOverTheDenseModel) {
  const std::ptrdiff_t n = 60;
  for (gwr::Family f : {gwr::Family::poisson, gwr::Family::binomial})
    for (bool weighted : {false, true})
      for (const gwr::Bandwidth &bw :
           {gwr::Bandwidth::adaptive(30), gwr::Bandwidth::fixed(6.0)}) {
        // The sample supplies the columns, coordinates and weights; its response is overwritten
        // below by draws from the family under test.
        gwr::Data d = dense::sample(n, 13, weighted);
        std::mt19937_64 rng(3);
        std::uniform_real_distribution<double> unit(0, 1);
        // The slope on column 1 grows with u and the slope on column 2 is -0.3 everywhere, which
        // is why column 2 is the one held global below.
        for (std::ptrdiff_t i = 0; i < n; ++i) {
          const double eta =
              0.3 + 0.4 * d.x[n + i] * d.u[i] / 10 - 0.3 * d.x[2 * n + i];
          if (f == gwr::Family::poisson) {
            // The factor 3 raises the counts: with both covariates at 0 the mean is 3 exp(0.3),
            // about 4.05.
            std::poisson_distribution<int> p(3 * std::exp(eta));
            d.y[i] = p(rng);
          } else {
            // A uniform draw below the logistic probability gives 1, otherwise 0. The responses
            // are thus strictly 0 or 1, which the binomial deviance in dense_glm depends on.
            d.y[i] = unit(rng) < 1 / (1 + std::exp(-eta)) ? 1 : 0;
          }
        }
        const std::string at =
            std::string(f == gwr::Family::poisson ? "poisson" : "binomial") +
            (weighted ? " weighted " : " ") +
            (bw.kind == gwr::Kind::fixed ? "fixed" : "adaptive");
        // The local likelihoods make the iteration a fixed point, not
        // Newton's: linear convergence, so the library's rule is tightened
        // to meet the comparison's 1e-10.
        gwr::GlmOptions o;
        o.family = f;
        o.tolerance = 1e-12;
        const Cols global{2};
        const DenseGlm want = dense_glm(d, f, global, bw);
        const gwr::MixedGlm got =
            gwr::calibrate_mixed_glm(d, global, bw, o, threads(3));
        const double tol = 1e-10;
        near(want.last.a[0], got.a[0], tol, "a " + at);
        near(want.last.a_se[0], got.a_se[0], tol, "se(a) " + at);
        near(want.last.tr_s, got.tr_s, tol, "tr(S) " + at);
        near(want.deviance, got.deviance, tol, "deviance " + at);
        near(want.aicc, got.aicc, tol, "AICc " + at);
        // With one of three columns global, two local ones remain, hence the bound of 2 on k.
        for (std::ptrdiff_t i = 0; i < n; ++i)
          for (std::ptrdiff_t k = 0; k < 2; ++k) {
            near(want.last.b[i][k], got.b[k * n + i], tol, "b " + at);
            near(want.last.se[i][k], got.se[k * n + i], tol, "se " + at);
          }
        EXPECT_EQ(gwr::mixed_glm_score(d, global, bw, o), got.aicc) << at;
        // The same bits on one thread and over all n.
        const gwr::MixedGlm full =
            gwr::calibrate_mixed_glm(d, global, bw, o, threads(1, true));
        EXPECT_TRUE(same_bits(got.b, full.b)) << at;
        EXPECT_TRUE(same_bits(got.se, full.se)) << at;
        EXPECT_TRUE(same_bits(got.a, full.a)) << at;
        EXPECT_EQ(got.aicc, full.aicc) << at;
      }
}

TEST(MixedGlm, WithEveryColumnGlobalItIsTheGlobalGlm) {
  gwr::Data d = dense::sample(80, 12, false);
  // The floor makes whole counts, as a Poisson response needs. With x1 = 0 and u = 4, exp(0.5) + 2
  // is about 3.65 and y is 3.
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    d.y[i] = std::floor(std::exp(0.5 + 0.3 * d.x[d.n + i]) + 0.5 * d.u[i]);
  gwr::GlmOptions o;
  // Tighter than the 1e-12 of the comparisons, so that what is left of the iteration error stays
  // below them. Both fits get the same options.
  o.tolerance = 1e-13;
  const gwr::GlmGlobal want = gwr::fit_global_glm(d, o);
  const gwr::MixedGlm got =
      gwr::calibrate_mixed_glm(d, {0, 1, 2}, gwr::Bandwidth::adaptive(30), o);
  for (std::ptrdiff_t k = 0; k < d.m; ++k) {
    near(want.b[k], got.a[k], 1e-12, "a");
    near(want.se[k], got.a_se[k], 1e-12, "se(a)");
  }
  near(want.deviance, got.deviance, 1e-12, "deviance");
  near(want.aicc, got.aicc, 1e-12, "AICc");
}

TEST(Mixed, WithNoGlobalColumnItIsGwrToTheBit) {
  for (const Case &c : support::dense_cases()) {
    const gwr::Data d = dense::sample(80, 4, c.weighted);
    const gwr::Local want = gwr::calibrate(d, c.bw);
    const gwr::Mixed got = gwr::calibrate_mixed(d, {}, c.bw, threads(2));
    EXPECT_TRUE(got.a.empty());
    EXPECT_TRUE(same_bits(scalars(want), scalars(got.fit))) << c.name;
    // This list is longer than the one in expect_same: it adds the bandwidths, t values and
    // residuals, since here a plain Local is compared with the mixed model's local part.
    for (auto f : {&gwr::Local::bw, &gwr::Local::b, &gwr::Local::se,
                   &gwr::Local::t, &gwr::Local::yhat, &gwr::Local::residual,
                   &gwr::Local::influence, &gwr::Local::std_residual,
                   &gwr::Local::cooks, &gwr::Local::local_r2})
      EXPECT_TRUE(same_bits(want.*f, got.fit.*f)) << c.name;
  }
}

TEST(Mixed, WithEveryColumnGlobalItIsTheGlobalRegression) {
  const gwr::Data d = dense::sample(70, 6, false);
  const gwr::Global want = gwr::fit_global(d);
  const gwr::Mixed got =
      gwr::calibrate_mixed(d, {0, 1, 2}, gwr::Bandwidth::adaptive(20));
  ASSERT_TRUE(got.local.empty());
  for (std::ptrdiff_t k = 0; k < d.m; ++k) {
    near(want.b[k], got.a[k], 1e-12, "a");
    near(want.se[k], got.a_se[k], 1e-12, "se(a)");
    near(want.t[k], got.a_t[k], 1e-12, "t(a)");
    near(want.p[k], got.a_p[k], 1e-12, "p(a)");
  }
  // With no local column the hat matrix is the projection of ordinary least squares, so S'S equals
  // S and both traces are the number of columns, 3.
  near(3.0, got.fit.tr_s, 1e-12, "tr(S)");
  near(3.0, got.fit.tr_sts, 1e-12, "tr(S'S)");
  near(want.rss, got.fit.rss, 1e-12, "RSS");
  near(want.sigma, got.fit.sigma, 1e-12, "sigma");
  near(want.aicc, got.fit.aicc, 1e-12, "AICc");
  near(want.aic, got.fit.aic, 1e-12, "AIC");
  near(want.adj_r2, got.fit.adj_r2, 1e-12, "adjusted R2");
}

TEST(Mixed, ThreadsAndTheFullPathGiveTheSameBits) {
  const gwr::Data d = with_constant_slope(300, 9);
  for (const gwr::Bandwidth &bw :
       {gwr::Bandwidth::adaptive(40), gwr::Bandwidth::fixed(3.0)}) {
    // The single-threaded run is the reference; four threads, and three threads with the full
    // path, must reproduce it bit for bit.
    const gwr::Mixed one = gwr::calibrate_mixed(d, {0, 3}, bw, threads(1));
    for (const gwr::Settings &s : {threads(4), threads(3, true)})
      expect_same(one, gwr::calibrate_mixed(d, {0, 3}, bw, s),
                  std::to_string(s.threads) + (s.full ? " full" : ""));
    const gwr::Selection a =
        gwr::select_mixed(d, {3}, bw.kind, gwr::Criterion::aicc, threads(1));
    const gwr::Selection b =
        gwr::select_mixed(d, {3}, bw.kind, gwr::Criterion::aicc, threads(4));
    // The scores are compared trial by trial, not just the chosen bandwidth, so a difference that
    // leaves the winner unchanged still shows.
    ASSERT_EQ(a.trials.size(), b.trials.size());
    for (std::size_t t = 0; t < a.trials.size(); ++t)
      EXPECT_EQ(a.trials[t].score, b.trials[t].score) << t;
  }
}

TEST(Variability, DifferencesAreThoseOfSeparateCalibrations) {
  const gwr::Data d = with_constant_slope(150, 21);
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(40);
  for (gwr::Criterion crit : {gwr::Criterion::aicc, gwr::Criterion::cv}) {
    // The false keeps bw for the variants too, so each row can be reproduced by a calibration at
    // that same bandwidth.
    const gwr::VariabilityTest t =
        gwr::variability_test(d, {}, bw, crit, false, threads(2));
    const gwr::Mixed base = gwr::calibrate_mixed(d, {}, bw);
    const auto pick = [&](const gwr::Local &l) {
      return crit == gwr::Criterion::aicc ? l.aicc : l.cv;
    };
    EXPECT_EQ(t.score, pick(base.fit));
    // No column starts out global, so each of the four gets a row.
    ASSERT_EQ(t.rows.size(), 4u);
    for (const gwr::VariabilityRow &row : t.rows) {
      const gwr::Mixed m = gwr::calibrate_mixed(d, {row.column}, bw);
      EXPECT_EQ(row.score, pick(m.fit)) << row.column;
      // The difference is the variant minus the base, so a positive value means that making the
      // column global worsens the score.
      EXPECT_EQ(row.difference, pick(m.fit) - pick(base.fit)) << row.column;
    }
  }
  // By AICc, the slopes that vary score worse when global, the constant
  // one better.
  const gwr::VariabilityTest t =
      gwr::variability_test(d, {}, bw, gwr::Criterion::aicc);
  EXPECT_GT(t.rows[1].difference, 0);  // x1: b = u / 5
  EXPECT_GT(t.rows[2].difference, 0);  // x2: b = -(1 + v / 10)
  EXPECT_LT(t.rows[3].difference, 0);  // x3: b = 2
}

TEST(Variability, ResearchingUsesEachVariantsOwnBandwidth) {
  const gwr::Data d = with_constant_slope(120, 5);
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(35);
  const gwr::VariabilityTest t =
      gwr::variability_test(d, {0}, bw, gwr::Criterion::aicc, true);
  // Column 0 is already global in the base model, which leaves three columns to test.
  ASSERT_EQ(t.rows.size(), 3u);
  for (const gwr::VariabilityRow &row : t.rows) {
    Cols g{0, row.column};
    const gwr::Selection sel =
        gwr::select_mixed(d, g, gwr::Kind::adaptive, gwr::Criterion::aicc);
    EXPECT_EQ(row.bandwidth.neighbours, sel.best.neighbours);
    const gwr::Mixed m = gwr::calibrate_mixed(d, g, sel.best);
    // The base model stays at the bandwidth passed in; the newly searched one applies to the
    // variant alone.
    EXPECT_EQ(row.difference,
              m.fit.aicc - gwr::calibrate_mixed(d, {0}, bw).fit.aicc);
  }
}

TEST(VariableSelection, EachStepIsTheBestMoveAndTheLastHasNone) {
  const gwr::Data d = with_constant_slope(150, 21);
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(40);
  for (bool from_global : {false, true}) {
    const gwr::VariableSelection s = gwr::select_variables(
        d, bw, gwr::Criterion::aicc, from_global, threads(2));
    ASSERT_FALSE(s.path.empty());
    // The path begins with the starting model itself. No column was moved to reach it, which -1
    // marks.
    EXPECT_EQ(s.path[0].moved, -1);
    EXPECT_EQ(s.path[0].global.size(), from_global ? 4u : 0u);
    for (std::size_t k = 0; k < s.path.size(); ++k) {
      EXPECT_EQ(s.path[k].score, gwr::mixed_score(d, s.path[k].global, bw,
                                                  gwr::Criterion::aicc));
      if (k > 0) {
        // Strict: a move that merely ties is not taken, so no model can come up twice on the path.
        EXPECT_LT(s.path[k].score, s.path[k - 1].score);
      }
    }
    // No single move from the chosen model lowers the criterion further.
    const Cols &last = s.path.back().global;
    for (std::ptrdiff_t c = 0; c < d.m; ++c) {
      const bool is_global =
          std::find(last.begin(), last.end(), c) != last.end();
      // Moves go one way. Starting from all local, a candidate is a column still local; starting
      // from all global, one still global. Columns already moved are skipped.
      if (is_global != from_global) continue;
      Cols g;
      for (std::ptrdiff_t e : last)
        if (e != c) g.push_back(e);
      // The loop above has dropped c if it was global; here a local c is added. From {3} with c =
      // 1 the trial set is {3, 1}; in the other direction {0, 3} with c = 0 becomes {3}.
      if (!from_global) g.push_back(c);
      EXPECT_GE(gwr::mixed_score(d, g, bw, gwr::Criterion::aicc),
                s.path.back().score)
          << c;
    }
  }
  // From all local, x3 (constant slope) is the first to go global.
  const gwr::VariableSelection s =
      gwr::select_variables(d, bw, gwr::Criterion::aicc, false);
  // Fatal, because path[1] is read next and exists only if at least one move was made.
  ASSERT_GE(s.path.size(), 2u);
  EXPECT_EQ(s.path[1].moved, 3);
}

TEST(Mixed, RefusesWhatHasNoMeaning) {
  gwr::Data d = dense::sample(60, 2, false);
  const gwr::Bandwidth bw = gwr::Bandwidth::adaptive(25);
  // Each case holds a call expected to throw and a piece of the message it must contain. The calls
  // capture d by reference, so they have to run before d gains a fourth column below: until then
  // column 3 is out of range.
  struct Bad {
    const char *what;
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {"unknown name", [&] { gwr::columns_named(d, {"x9"}); },
       "--global names x9, which is not a column of the model"},
      {"a name twice",
       [&] {
         gwr::columns_named(d, {"x1", "x1"});
       },
       "--global names x1 twice"},
      {"a column out of range", [&] { gwr::calibrate_mixed(d, {3}, bw); },
       "the global column 3 is not one of the 3 columns"},
      {"no local part to search",
       [&] {
         gwr::select_mixed(d, {0, 1, 2}, gwr::Kind::adaptive,
                           gwr::Criterion::aicc);
       },
       "every column is global"},
  };
  for (const Bad &b : cases) {
    try {
      b.call();
      // Reached only when the call returned normally. An exception of another type is not caught
      // here and fails the test through the framework.
      ADD_FAILURE() << b.what << ": no error";
    } catch (const gwr::Error &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos)
          << b.what << ": " << e.what();
    }
  }
  // The names are given as x2, Intercept but the result is {0, 2}: columns come back in model
  // order, not in the order asked.
  EXPECT_EQ(gwr::columns_named(d, {"x2", "Intercept"}), (Cols{0, 2}));
  // A global column that the local part reproduces exactly: x1 again,
  // beside itself as a local column.
  d.m = 4;
  d.names.push_back("x1 again");
  d.x.insert(d.x.end(), d.x.begin() + 60, d.x.begin() + 120);
  EXPECT_THROW(gwr::calibrate_mixed(d, {3}, bw), gwr::Error);
  // The same model that makes a calibration throw gets an infinite score instead, which loses to
  // any finite one when a criterion is minimised.
  EXPECT_EQ(gwr::mixed_score(d, {3}, bw, gwr::Criterion::aicc), INFINITY);
}

}  // namespace
