// The refusals every caller makes, so that the command lines and the
// bindings refuse alike: diagnoses of data whose figures would mean
// nothing, and the check of every figure before it goes out.
#ifndef ZELVAN_GWR_CHECKS_H
#define ZELVAN_GWR_CHECKS_H

#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"

namespace zelvan::gwr {

// Diagnoses for figures that mean nothing. Each returns one line naming
// the cause and the remedy, or "" when there is nothing to say.
//
// constant_response: every y is the same, so R^2 is 0/0 and the
// log-likelihood of the exact fit is -inf.
std::string constant_response(const Data &data, const std::string &name);
// scale_problem: the data's magnitudes alone can break the local fits.
// Coordinates whose span s has s^2 beyond the range of a double (above
// about 1e154, or below about 1e-154) make every squared distance inf or
// 0; an x column whose magnitude squared overflows makes the fit NaN; and
// columns so small that the estimated determinant of X'X, the product
// over columns of sum_i x_ik^2, falls below 1e-30 (the module's 32-bit
// determinant must reach 1e-40, and kernel weights only lower it) fail
// every fit. Names the coordinates or the column, and the power of ten to
// rescale by.
std::string scale_problem(const Data &data);
// undefined_figures: a calibration whose residual df n - 2 tr(S) + tr(S'S)
// is at or below 0, up to rounding (1e-9 n; the local models reproduce the
// data, sigma and every test are undefined), or whose RSS is not finite.
std::string undefined_figures(const Data &data, const Local &local);
// figure_warnings: the reported figures that are inf or NaN
// although the fit itself is sound (AICc when n - 2 - tr(S) <= 0, CV when
// some S_ii = 1), one line each.
std::vector<std::string> figure_warnings(const Local &local);
// constant_count: constant_response for a Poisson or binomial model: the
// null deviance is 0. With an offset the rates still vary, unless every
// count is 0.
std::string constant_count(const Data &data, const std::string &name,
                           bool offset);
// magnitude_problem: the part of scale_problem that no fit survives
// (coordinates whose squared distances overflow or underflow, an x column
// whose squares overflow), and a response whose squares overflow, named
// response.
std::string magnitude_problem(const Data &data, const std::string &response);

// ---- The refusals every caller makes ----
//
// Each throws Error with one line naming the cause and the remedy; the
// command lines and both bindings call them, so all refuse alike.
//
// check_model_data: before any fit, validate(), a constant response
// (constant_response for the Gaussian model, constant_count for the
// others; offset: whether expected counts are given) and
// magnitude_problem. response: the response's name for the messages.
void check_model_data(const Data &data, const std::string &response,
                      Family family = Family::gaussian, bool offset = false);
// check_outputs: before any figure is written or returned, every array a
// model hands out is finite; the first that is not throws, naming the
// figure as the listwise table names its column (est_x1, std_residual, ...;
// "global est_x1" for the global model's), the observation (or point)
// counted from 1, how many more there are, and the cause (a bandwidth whose
// square is 0 or overflows, scale_problem, or the fit itself). The Local's
// first check is undefined_figures. The figures a sound fit can leave
// undefined are not errors but warnings, returned one line each:
// figure_warnings; the standardised residual and Cook's distance where
// S_ii is 1 up to rounding (not below 1); the local R^2 and the local
// percent deviance where their denominator, the weighted variation of the
// response around the location, is 0; the GLM's AICc where n - tr(S) - 1
// <= 0. The tables leave those fields empty. O(n m).
void check_outputs(const Data &data, const Global &global);
std::vector<std::string> check_outputs(const Data &data, const Local &local);
std::vector<std::string> check_outputs(const Data &data,
                                       const GlmGlobal &global,
                                       const GlmLocal &local);
void check_outputs(const Data &data, const Multiscale &fit);
void check_outputs(const Data &data, const Prediction &prediction);

}  // namespace zelvan::gwr

#endif
