// zelvan_gwr: geographically weighted regression on top of the ten entry
// points of libzelvan. This header includes every public header of the
// host library; each of them covers one topic and may be included alone:
//
//   zelvan_gwr/data.h        observations, bandwidths, criteria, settings,
//                            errors
//   zelvan_gwr/fit.h         the global and the local models, bandwidths,
//                            criteria of one bandwidth
//   zelvan_gwr/blocks.h      the calibration in blocks of fit points, for
//                            hosts that split the work (the spatial index)
//   zelvan_gwr/search.h      bandwidth selection and its Akaike-weight
//                            interval
//   zelvan_gwr/inference.h   p-values, local tests, ANOVA, F tests, the
//                            Monte Carlo test
//   zelvan_gwr/checks.h      the refusals every caller makes: data whose
//                            figures would mean nothing, and every figure
//                            checked before it goes out
//   zelvan_gwr/models.h      prediction, collinearity, Poisson and binomial
//                            GWR, the classic simulation
//   zelvan_gwr/multiscale.h  multiscale GWR
//   zelvan_gwr/io.h          the CSV reader and the per-observation tables
//   zelvan_gwr/report.h      the report text
//   zelvan_gwr/maps.h        SVG maps and GeoJSON areas
#ifndef ZELVAN_GWR_H
#define ZELVAN_GWR_H

#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/checks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/mixed.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

#endif
