// An independent dense model of mixed GWR, for comparison: the local
// part's hat matrix S_l and coefficient maps come from the dense GWR of
// dense.h over the local columns alone, and everything else is formed from
// its definition with every n by n matrix explicit, in long double:
//     M = (X_g'(I - S_l)'P(I - S_l)X_g)^-1 X_g'(I - S_l)'P(I - S_l),
//     a = M y,   S = S_l + (I - S_l) X_g M,   y-hat = S y,
//     beta_k = B_k (I - X_g M) y,
// B_k the local part's map from the response to coefficient k, P the prior
// weights; standard errors from the rows of those linear maps: sigma
// times their norms, or, given the variance of each response var (a GLM's
// working response, whose dispersion is known), sqrt(sum_j row_j^2 var_j).
#ifndef ZELVAN_TESTS_MODELS_DENSE_MIXED_H
#define ZELVAN_TESTS_MODELS_DENSE_MIXED_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "models/dense.h"
#include "zelvan_gwr.h"

namespace dense {

struct MixedModel {
  std::vector<LD> a, a_se;
  Mat b, se;  // [observation][local column]
  Mat S;
  std::vector<LD> yhat, resid, stdres, local_r2;
  LD rss = 0, tr_s = 0, tr_sts = 0, df = 0, sigma = 0, aic = 0, aicc = 0,
     bic = 0, cv = 0, r2 = 0;
};

inline MixedModel mixed(const zelvan::gwr::Data &d,
                        const std::vector<std::ptrdiff_t> &global,
                        const zelvan::gwr::Bandwidth &bw,
                        const std::vector<LD> *var = nullptr) {
  const std::ptrdiff_t n = d.n;
  const LD pi = 3.14159265358979323846264338327950288L;
  std::vector<std::ptrdiff_t> local;
  for (std::ptrdiff_t k = 0; k < d.m; ++k) {
    bool g = false;
    for (std::ptrdiff_t e : global) g = g || e == k;
    if (!g) local.push_back(k);
  }
  const std::ptrdiff_t mg = global.size(), ml = local.size();
  zelvan::gwr::Data dl = d;
  dl.m = ml;
  dl.x.clear();
  for (std::ptrdiff_t k : local)
    dl.x.insert(dl.x.end(), d.x.begin() + k * n, d.x.begin() + (k + 1) * n);
  const Model part = gwr(dl, bw);

  Mat Xg(n, std::vector<LD>(mg)), IS(n, std::vector<LD>(n)),
      P(n, std::vector<LD>(n, 0));
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    for (std::ptrdiff_t g = 0; g < mg; ++g) Xg[i][g] = d.x[global[g] * n + i];
    for (std::ptrdiff_t j = 0; j < n; ++j) IS[i][j] = (i == j) - part.S[i][j];
    P[i][i] = d.wt2[i];
  }
  const Mat A = product(IS, Xg);
  const Mat AtP = product(transpose(A), P);
  const Mat M = product(product(inverse(product(AtP, A)), AtP), IS);
  MixedModel r;
  std::vector<LD> ys(d.y.begin(), d.y.end());
  r.a.assign(mg, 0);
  for (std::ptrdiff_t g = 0; g < mg; ++g)
    for (std::ptrdiff_t j = 0; j < n; ++j) r.a[g] += M[g][j] * ys[j];
  const Mat AM = product(A, M);
  r.S = part.S;
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t j = 0; j < n; ++j) r.S[i][j] += AM[i][j];
  // I - X_g M, the map from y to the response of the local fits.
  Mat IXM = product(Xg, M);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    for (std::ptrdiff_t j = 0; j < n; ++j) IXM[i][j] = (i == j) - IXM[i][j];

  LD ybar = 0, tss = 0;
  for (double y : d.y) ybar += y;
  ybar /= n;
  for (double y : d.y) tss += (y - ybar) * (y - ybar);
  r.yhat.assign(n, 0);
  r.resid.assign(n, 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      r.yhat[i] += r.S[i][j] * ys[j];
      r.tr_sts += r.S[i][j] * r.S[i][j];
    }
    r.tr_s += r.S[i][i];
    r.resid[i] = ys[i] - r.yhat[i];
    r.rss += r.resid[i] * r.resid[i];
    const LD loo = r.resid[i] / (1 - r.S[i][i]);
    r.cv += loo * loo / n;
  }
  const LD N = n;
  r.df = N - 2 * r.tr_s + r.tr_sts;
  r.sigma = std::sqrt(r.rss / r.df);
  for (std::ptrdiff_t g = 0; g < mg; ++g) {
    LD v = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j)
      v += M[g][j] * M[g][j] * (var ? (*var)[j] : 1);
    r.a_se.push_back(var ? std::sqrt(v) : r.sigma * std::sqrt(v));
  }
  r.b.assign(n, std::vector<LD>(ml, 0));
  r.se = r.b;
  for (std::ptrdiff_t k = 0; k < ml; ++k) {
    const Mat Bk = product(part.B[k], IXM);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      LD v = 0;
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        r.b[i][k] += Bk[i][j] * ys[j];
        v += Bk[i][j] * Bk[i][j] * (var ? (*var)[j] : 1);
      }
      r.se[i][k] = var ? std::sqrt(v) : r.sigma * std::sqrt(v);
    }
  }
  for (std::ptrdiff_t i = 0; i < n; ++i)
    r.stdres.push_back(r.resid[i] / (r.sigma * std::sqrt(1 - r.S[i][i])));
  // The local R^2 with the whole model's residuals.
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::vector<LD> w = weights(d, d.u[i], d.v[i], part.bw[i]);
    LD sw = 0, swy = 0, lt = 0, lr = 0;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      sw += w[j];
      swy += w[j] * ys[j];
    }
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      lt += w[j] * (ys[j] - swy / sw) * (ys[j] - swy / sw);
      lr += w[j] * r.resid[j] * r.resid[j];
    }
    r.local_r2.push_back(1 - lr / lt);
  }
  const LD neg2 = N * std::log(2 * pi * r.rss / N) + N;
  r.aic = neg2 + 2 * (r.tr_s + 1);
  r.aicc = aicc(N, r.rss, r.tr_s);
  r.bic = neg2 + std::log(N) * (r.tr_s + 1);
  r.r2 = 1 - r.rss / tss;
  return r;
}

}  // namespace dense

#endif
