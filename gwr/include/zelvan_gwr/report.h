// The text of the report: the global and the local model, and each
// further section (tests, intervals, collinearity, the GLM, multiscale).
#ifndef ZELVAN_GWR_REPORT_H
#define ZELVAN_GWR_REPORT_H

#include <string>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/mixed.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

// The text of the report: the global model, then the local one.
std::string report(const Data &data, const Global &global,
                   const Local &local);
std::string describe(const Bandwidth &bw);
// The global model's part of report().
std::string report_global(const Data &data, const Global &global);
// The local model's part of report(): its figures, the summaries of the
// local estimates over data's columns and the local tests.
std::string report_local(const Data &data, const Local &local);

// The report's further sections: the ANOVA table, the F tests (or why
// they were not computed), the bandwidth interval, the Monte Carlo test.
std::string report_anova(const Anova &anova);
std::string report_stationarity(const Data &data, const StationarityTests &t);
std::string report_interval(const BandwidthInterval &interval);
std::string report_montecarlo(const Data &data, const MonteCarlo &mc);

// The report's lines on local collinearity.
std::string collinearity_report(const Data &data, const Collinearity &c);

// The report of a Poisson or binomial model: the global fit, then the local
// one with the convergence criterion and iteration cap.
std::string report_glm(const Data &data, const GlmOptions &options,
                       const GlmGlobal &global, const GlmLocal &local);

std::string multiscale_report(const Data &data, const Multiscale &fit);

// The report of a mixed GWR: the global model, the mixed model's global
// part (estimates, standard errors, t, p) and its local part as report()
// has GWR's; the variability test's table with a note on how to read it;
// the path of the selection of local and global columns.
std::string report_mixed(const Data &data, const Global &global,
                         const Mixed &fit);
std::string report_variability(const Data &data, const VariabilityTest &t);
// The Poisson or binomial mixed model: the global GLM, the mixed model's
// global part (z and p from the standard normal) and the summaries of its
// local estimates, with the deviance, tr(S), AIC and AICc.
std::string report_mixed_glm(const Data &data, const GlmOptions &options,
                             const GlmGlobal &global, const MixedGlm &fit);
std::string report_variable_selection(const Data &data,
                                      const VariableSelection &s);

}  // namespace zelvan::gwr

#endif
