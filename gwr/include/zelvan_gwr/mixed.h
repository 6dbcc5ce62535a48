// Mixed (semiparametric) GWR: some columns with one global coefficient,
// the others local (Brunsdon, Fotheringham and Charlton 1999; Fotheringham,
// Brunsdon and Charlton 2002, ch. 3; Mei, He and Fang 2004),
//
//     y = X_g a + sum_k z_k beta_k(u, v) + e,
//
// the test of each local coefficient's variation over space (Nakaya,
// Fotheringham, Brunsdon and Charlton 2005) and the selection of the
// columns to keep local.
//
// With S_l the hat matrix of the local part (the GWR of the local columns
// alone, row i = z_i C_i Z'W_i) and P the prior weights,
//     A = (I - S_l) X_g,   B = (I - S_l)' P A,   G = (A'PA)^-1,
//     a-hat = G A'P (I - S_l) y = G B'y,
//     beta_i = the local fit at i of y - X_g a-hat,
//     S = S_l + A G B',   y-hat = S_l y + A a-hat,
// which with P = I is Brunsdon, Fotheringham and Charlton's
// S_l + (I - S_l) X_g (X_g'(I - S_l)'(I - S_l) X_g)^-1 X_g'(I - S_l)'(I -
// S_l). S is never formed: S_l has a row of K entries per observation (K the
// observations inside the bandwidth) and the rest has rank m_g, so
//     S_ii     = (S_l)_ii + A_i G B_i,
//     |S_i.|^2 = |(S_l)_i.|^2 + 2 ((S_l)_i. B) G A_i + A_i V A_i,
//     V        = G B'B G,
// B needs S_l' P A, formed from the stored rows of S_l in observation
// order. The estimates are linear maps of y, so with sigma^2 = RSS / (n -
// 2 tr(S) + tr(S'S)) as in GWR,
//     var(a-hat)    = sigma^2 V,
//     var(beta_ik)  = sigma^2 |r_ik - c_ik G B'|^2
//                   = sigma^2 (seb_ik - 2 c_ik G B'r_ik + c_ik V c_ik),
// r_ik the response-to-coefficient row of column k at i (seb_ik = |r_ik|^2,
// gwregse_'s variance factor) and c_ik = X_g' r_ik. Every figure of Local
// (AICc, AIC, BIC, CV, R^2, the standardised residuals, ...) then follows
// from y-hat, S_ii and the rows' sums of squares exactly as for GWR.
//
// Two passes of gathered fits of the local columns (the rows of S_l, then
// the local coefficients of y - X_g a-hat) and O(n K m) work: with no
// global column the model is GWR to the bit, and with no local column the
// global regression. A score needs only the first pass.
#ifndef ZELVAN_GWR_MIXED_H
#define ZELVAN_GWR_MIXED_H

#include <cstddef>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

// The columns of data named, in the data's order of columns; throws naming
// one that is not a column (or is named twice).
std::vector<std::ptrdiff_t> columns_named(
    const Data &data, const std::vector<std::string> &names);

struct Mixed {
  // Column numbers in data, the global ones and the local ones, ascending.
  std::vector<std::ptrdiff_t> global, local;
  // The global part: estimates, standard errors, t and two-sided p-values
  // (Student's t on the residual df), m_g each.
  std::vector<double> a, a_se, a_t, a_p;
  std::vector<double> a_seb;  // the variance factors V_gg: se = sigma sqrt
  // The local part and the whole model's figures: b, seb, se and t are n
  // by m_l over the local columns; yhat, the residuals, S_ii (influence),
  // tr(S), tr(S'S), sigma and every criterion are those of the whole
  // model.
  Local fit;
};

// The data of the local columns alone (the local part's GWR).
Data local_part(const Data &data, const std::vector<std::ptrdiff_t> &global);

// The fit as a Local over every column of data, for the listwise table and
// the maps: a global column's estimate, standard error and t are its one
// value at every observation.
Local as_local(const Data &data, const Mixed &fit);

// Throws when a local fit is singular, or when the global columns are
// collinear with the local part (A'PA singular).
Mixed calibrate_mixed(const Data &data,
                      const std::vector<std::ptrdiff_t> &global,
                      const Bandwidth &bw, const Settings &settings = {});

// The criterion at one bandwidth, bit for bit what calibrate_mixed
// reports; +inf when a fit is singular or the criterion undefined.
double mixed_score(const Data &data,
                   const std::vector<std::ptrdiff_t> &global,
                   const Bandwidth &bw, Criterion criterion,
                   const Settings &settings = {});

// The bandwidth search of select() with the mixed model's criterion; the
// default bracket is that of the local part's GWR. With no local column
// the bandwidth does not matter: the search is refused.
Selection select_mixed(const Data &data,
                       const std::vector<std::ptrdiff_t> &global, Kind kind,
                       Criterion criterion, const Settings &settings = {},
                       const SearchHooks &hooks = {}, double tol = 1e-4,
                       const Bracket *bracket = nullptr);

// The geographical variability test: for each local column k, the model
// with k made global, at the same bandwidth or (research) at the bandwidth
// its own search selects (within bracket when given); difference = its
// criterion less the model's. A positive difference (the global version
// scores worse) is evidence that beta_k varies over space.
struct VariabilityRow {
  std::ptrdiff_t column = 0;  // in data
  Bandwidth bandwidth;        // of the variant
  double score = 0, difference = 0;
};
struct VariabilityTest {
  Criterion criterion = Criterion::aicc;
  bool research = false;
  Bandwidth bandwidth;
  double score = 0;  // the model's own
  std::vector<VariabilityRow> rows;
};
VariabilityTest variability_test(const Data &data,
                                 const std::vector<std::ptrdiff_t> &global,
                                 const Bandwidth &bw, Criterion criterion,
                                 bool research = false,
                                 const Settings &settings = {},
                                 const Bracket *bracket = nullptr);

// Selection of the columns between local and global by the criterion at
// one bandwidth: from every column local (from_global false) or every one
// global, each step moves the one column whose move lowers the criterion
// most, while one does (a tie goes to the earlier column). path[0] is the
// start (moved -1); the last step is the chosen model.
struct VariableStep {
  std::ptrdiff_t moved = -1;  // the column moved at this step
  std::vector<std::ptrdiff_t> global;
  double score = 0;
};
struct VariableSelection {
  bool from_global = false;
  Criterion criterion = Criterion::aicc;
  Bandwidth bandwidth;
  std::vector<VariableStep> path;
};
VariableSelection select_variables(const Data &data, const Bandwidth &bw,
                                   Criterion criterion, bool from_global,
                                   const Settings &settings = {});

// ---- Poisson and binomial mixed GWR (Nakaya et al. 2005) ----
//
// Iteratively reweighted least squares as for the GLM GWR (models.h):
// from the global GLM fit's linear predictor eta, each iteration forms the
// working response z = eta - log E + (y - mu) / a and the weights p a, and
// fits the Gaussian mixed model above to z with those as prior weights:
// its closed form is the limit of the back-and-forth between the global
// and the local part, so each iteration solves both exactly. The next eta
// is log E + that fit's y-hat (X_g a + z_i beta_i). The iterations stop
// one after the first from the second on in which every coefficient (a
// and every beta_ik) changes by at most tolerance (1 + |value|), so that
// the weights are those of the converged estimate; after max_iterations
// the fit has not converged and is refused. The dispersion is known: with
// D = diag(1 / (p a)), var(a) = G B'DB G and var(beta_ik) = r D r' for
// the rows r of their maps from z; tr(S) is the final iteration's, and
// AICc = D + 2 tr(S) + 2 tr(S) (tr(S) + 1) / (n - tr(S) - 1), the deviance
// D as for the GLM GWR. p-values from the standard normal.
struct MixedGlm {
  Family family = Family::poisson;
  std::vector<std::ptrdiff_t> global, local;
  Bandwidth bandwidth;
  std::vector<double> bw;
  std::vector<double> a, a_se, a_t, a_p;  // m_g
  std::vector<double> b, se, t;           // n by m_l
  std::vector<double> mu, influence;      // n
  double deviance = 0, null_deviance = 0, pct_deviance = 0, tr_s = 0, aic = 0,
         aicc = 0;
  int iterations = 0;
};

// The table of a Poisson or binomial mixed fit, one row per observation:
// u, v, y, mu, influence, bandwidth, then est_, se_ and t_ of every column
// of data (a global column's the same at every row); with_passthrough
// puts the id and kept columns in front.
std::string listwise_mixed_glm(const Data &data, const MixedGlm &fit);

// Throws when a fit is singular, the global columns are collinear with
// the local part, or the iterations do not converge.
MixedGlm calibrate_mixed_glm(const Data &data,
                             const std::vector<std::ptrdiff_t> &global,
                             const Bandwidth &bw, const GlmOptions &options,
                             const Settings &settings = {});
// Its AICc, bit for bit; +inf where calibrate_mixed_glm throws.
double mixed_glm_score(const Data &data,
                       const std::vector<std::ptrdiff_t> &global,
                       const Bandwidth &bw, const GlmOptions &options,
                       const Settings &settings = {});
// Golden section of the AICc over the bracket (the caller's, or that of
// the local part's GWR).
Selection select_mixed_glm(const Data &data,
                           const std::vector<std::ptrdiff_t> &global,
                           Kind kind, const GlmOptions &options,
                           const Settings &settings = {},
                           const SearchHooks &hooks = {}, double tol = 1e-4,
                           const Bracket *bracket = nullptr);
// The variability test and the selection by the model's AICc.
VariabilityTest variability_test_glm(
    const Data &data, const std::vector<std::ptrdiff_t> &global,
    const Bandwidth &bw, const GlmOptions &options, bool research = false,
    const Settings &settings = {}, const Bracket *bracket = nullptr);
VariableSelection select_variables_glm(const Data &data, const Bandwidth &bw,
                                       const GlmOptions &options,
                                       bool from_global,
                                       const Settings &settings = {});

}  // namespace zelvan::gwr

#endif
