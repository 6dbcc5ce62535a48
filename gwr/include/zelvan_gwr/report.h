// The text of the report: the global and the local model, and each
// further section (tests, intervals, collinearity, the GLM, multiscale).
#ifndef ZELVAN_GWR_REPORT_H
#define ZELVAN_GWR_REPORT_H

#include <string>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

// The text of the report: the global model, then the local one.
std::string report(const Data &data, const Global &global,
                   const Local &local);
std::string describe(const Bandwidth &bw);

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

}  // namespace zelvan::gwr

#endif
