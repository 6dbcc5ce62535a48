// The maps of the Poisson and binomial models, of multiscale GWR and of
// local collinearity, and the locations a t map outlines.
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "io/text.h"
#include "maps/scale.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"

namespace zelvan::gwr {

using detail::column;
using detail::family_name;
using detail::format;
using detail::t_original;

// Turns local results into named SVG maps: coefficient maps, t maps with the locations beyond a
// critical value outlined, and single maps of fit, residual or condition number. The forms that
// take a sink hand over each map once it is drawn; the others collect the maps in a vector, and
// the write forms pass them to write_map_files. Matrices hold n values per column, so row i of
// column k sits at k * n + i. Names come from a list made beforehand, and drawing must follow its
// order.
std::vector<bool> significant_locations(const std::vector<double> &t,
                                        double tr_s, double df,
                                        std::ptrdiff_t m, double &crit) {
  crit = critical_t(adjusted_alpha(0.05, m, tr_s), df);
  // Against a NaN critical value every comparison is false and no location would be flagged, so
  // 1.96 takes its place.
  if (!std::isfinite(crit)) crit = 1.96;
  std::vector<bool> out;
  for (double v : t) out.push_back(std::fabs(v) > crit);
  return out;
}

// With three columns, entries 0 to 5 are pairs of coefficient and t map and entry 6 is the closing
// map; glm_maps relies on this layout.
std::vector<std::string> glm_map_files(const Data &data) {
  return map_files(data, "local_deviance_explained.svg");
}

void glm_maps(const Data &data, const GlmLocal &local, const MapStyle &style,
              const MapSink &sink) {
  const std::vector<std::string> files = glm_map_files(data);
  const std::ptrdiff_t n = data.n;
  // The outlines are the listwise table's sig_ cells.
  const LocalTests tests = glm_local_tests(data, local, 0.05);
  // The flags use the adjusted level from tests, the same result that gives the critical value in
  // the label, so outline and legend agree.
  const std::vector<int> significant =
      glm_significance(local, tests.adjusted);
  const std::string by = family_name(local.family) +
                         " GWR, bi-square kernel, " +
                         describe(local.bandwidth);
  // The coefficients are on the scale of the link.
  const std::string scale = local.family == Family::poisson
                                ? "log of the expected " + style.response
                                : "log-odds of " + style.response;
  // svg_map draws outlines whenever it gets n flags, so any that came with style are dropped for
  // the maps without a test.
  MapStyle plain = style;
  plain.outline.clear();
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    const std::string &name = data.names[k];
    plain.legend = detail::coefficient_legend(name, scale, true);
    sink({files[2 * k],
          svg_map(data, column(local.b, n, k), "Local coefficient of " + name,
                  by, true, plain)});
    // A fresh copy for each column starts with no flags and ends with exactly n. Carried over to
    // the next column, the list would reach 2n and svg_map would ignore it.
    MapStyle sig = plain;
    for (std::ptrdiff_t i = 0; i < n; ++i)
      sig.outline.push_back(significant[k * n + i] != 0);
    sig.outline_label = std::isfinite(tests.critical)
                            ? "|t| > " + format("%.3f", tests.critical)
                            : "no test: the adjusted level is undefined";
    sig.legend = "t-value of " + name + "\n(no unit)";
    sink({files[2 * k + 1],
          svg_map(data, column(local.t, n, k), "Local t-value of " + name, by,
                  true, sig)});
  }
  // Diverging colours are switched off here, so the scale stays sequential even if some
  // proportions are negative.
  plain.legend = "deviance explained\n(a proportion)";
  sink({files.back(),
        svg_map(data, local.local_pct_deviance,
                "Local proportion of deviance explained", by, false, plain)});
}

std::vector<MapFile> glm_maps(const Data &data, const GlmLocal &local,
                              const MapStyle &style) {
  std::vector<MapFile> out;
  glm_maps(data, local, style,
           [&out](MapFile &&f) { out.push_back(std::move(f)); });
  return out;
}

std::vector<std::string> write_glm_maps(const std::string &dir,
                                        const Data &data,
                                        const GlmLocal &local,
                                        const MapStyle &style) {
  // All maps are drawn before the first is written, so an error while drawing leaves no files
  // behind.
  return write_map_files(dir, glm_maps(data, local, style));
}

MapFile condition_map(const Data &data, const Collinearity &c,
                      const std::string &subtitle, const MapStyle &style) {
  MapStyle s = style;
  s.outline.clear();
  // A NaN condition number compares false and is not outlined.
  for (double v : c.condition) s.outline.push_back(v > 30);
  s.outline_label = "condition number > 30";
  s.legend = "condition number\n(no unit)";
  return {"cond_number.svg",
          svg_map(data, c.condition, "Local condition number", subtitle,
                  false, s)};
}

std::string write_condition_map(const std::string &dir, const Data &data,
                                const Collinearity &c,
                                const std::string &subtitle,
                                const MapStyle &style) {
  // One map goes in, so exactly one path comes back and front() has an element.
  return write_map_files(dir, {condition_map(data, c, subtitle, style)})
      .front();
}

std::vector<std::string> multiscale_map_files(const Data &data,
                                              bool inference) {
  // File names are made distinct over the full list before the t maps are dropped, so a
  // coefficient map has the same name with or without inference. Three columns give 7 files with
  // it and 4 without.
  const std::vector<std::string> all = map_files(data, "residual.svg");
  std::vector<std::string> out;
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    out.push_back(all[2 * k]);
    if (inference) out.push_back(all[2 * k + 1]);
  }
  out.push_back(all.back());
  return out;
}

void multiscale_maps(const Data &data, const Multiscale &f,
                     const MapStyle &style, const MapSink &sink) {
  const std::vector<std::string> files =
      multiscale_map_files(data, f.inference);
  const std::ptrdiff_t n = data.n;
  MapStyle plain = style;
  plain.outline.clear();
  // A running index replaces 2 * k because a column takes one name or two, depending on inference.
  std::size_t at = 0;
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    const std::string &name = data.names[k];
    // Each column has its own bandwidth, so the subtitle is built inside the loop.
    const std::string by =
        "multiscale GWR, bi-square kernel, " + describe(f.bandwidth[k]);
    plain.legend = detail::coefficient_legend(name, style.response);
    sink({files[at++],
          svg_map(data, column(f.b_original, n, k),
                  "Local coefficient of " + name, by, true, plain)});
    if (!f.inference) continue;
    std::vector<double> t(n);
    MapStyle sig = plain;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      // The t shown belongs to the original scale, like the coefficients, and is held against the
      // column's own critical value.
      t[i] = t_original(f, k * n + i);
      sig.outline.push_back(std::fabs(t[i]) > f.critical_t[k]);
    }
    sig.outline_label = format("|t| > %.3f", f.critical_t[k]);
    sig.legend = "t-value of " + name + "\n(no unit)";
    sink({files[at++],
          svg_map(data, t, "Local t-value of " + name, by, true, sig)});
  }
  plain.legend = "residual\n(in units of " + style.response + ")";
  // After the loop, at has passed every column's names and points to the last one.
  sink({files[at], svg_map(data, f.residual, "Residual",
                           "multiscale GWR, bi-square kernel", true, plain)});
}

std::vector<MapFile> multiscale_maps(const Data &data, const Multiscale &f,
                                     const MapStyle &style) {
  std::vector<MapFile> out;
  multiscale_maps(data, f, style,
                  [&out](MapFile &&m) { out.push_back(std::move(m)); });
  return out;
}

}  // namespace zelvan::gwr
