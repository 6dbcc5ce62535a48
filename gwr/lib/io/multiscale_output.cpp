// The report and the listwise table of a multiscale fit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "io/text.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/multiscale.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

using detail::csv_field;
using detail::format;
using detail::t_original;

namespace {

// A bandwidth as the table of columns shows it.
std::string size_text(const Bandwidth &b) {
  // Only the member that belongs to the kind is read. Eight significant digits keep a distance
  // short enough for the table, whereas describe() prints it in full.
  return b.kind == Kind::adaptive ? std::to_string(b.neighbours)
                                  : format("%.8g", b.distance);
}

// The model, its start and how the backfitting ended.
std::string heading(const Data &data, const Multiscale &f) {
  std::string out;
  out += format(
      "\nMultiscale GWR (backfitting), bi-square kernel, %td "
      "observations%s\n",
      data.n, f.standardised ? ", response and columns standardised" : "");
  out += format("  start: GWR at %s\n", describe(f.start).c_str());
  // A fit that stopped without converging is still reported, so the capitals are what tells the
  // reader. The final score stands beside the tolerance to show how far off it was.
  out += format(
      "  %s after %d iteration%s (score of change %.3g, "
      "tolerance %.3g, at most %d)\n\n",
      f.converged ? "converged" : "NOT converged", f.iterations,
      f.iterations == 1 ? "" : "s", f.soc, f.tolerance, f.max_iterations);
  return out;
}

// Every column's bandwidth, interval, ENP, adjusted alpha and critical t,
// then how the bandwidths were found, with a warning for any at an end of
// its bracket.
std::string column_table(const Data &data, const Multiscale &f, int iw) {
  const std::ptrdiff_t m = data.m;
  std::string out;
  // The heading needs one level for all columns. It comes from the intervals that were computed,
  // the last one winning, and 0.95 merely fills the heading when none was, in which case every row
  // shows "-".
  double level = 0.95;
  for (const MultiscaleInterval &ci : f.interval)
    if (ci.computed) level = ci.level;
  out += format("  %-*s %14s %23s %10s %10s %10s\n", iw, "column",
                f.start.kind == Kind::adaptive ? "neighbours" : "bandwidth",
                format("%g%% interval", 100 * level).c_str(), "ENP",
                "adj. alpha", "crit. |t|");
  // The flags collect over all columns, so each warning is printed at most once however many
  // columns cause it, and both can appear together.
  bool capped = false, at_end = false;
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const MultiscaleInterval &ci = f.interval[k];
    // The two ends are joined into one string first so that the interval fills a single padded
    // field. A column without an interval shows "-" and keeps its place.
    const std::string in =
        ci.computed ? size_text(ci.lower) + " .. " + size_text(ci.upper)
                    : "-";
    out += format("  %-*s %14s %23s %10.4f %10.4g %10.4f\n", iw,
                  data.names[k].c_str(), size_text(f.bandwidth[k]).c_str(),
                  in.c_str(), f.enp[k], f.alpha_adjusted[k], f.critical_t[k]);
    const Selection &sel = f.selection[k];
    // No trials means that the column's bandwidth was not searched, so there is no bracket whose
    // ends could matter.
    if (sel.trials.empty()) continue;
    if (sel.at_upper && sel.capped) capped = true;
    // K = n already takes in every observation.
    const bool whole =
        sel.upper.kind == Kind::adaptive && sel.upper.neighbours == data.n;
    // An upper end counts here only if a wider bandwidth could still be tried and the cap is not
    // the cause. With 500 observations, an upper end of K = 500 raises no warning, while K = 300
    // without the cap does. The lower end counts in every case.
    if (sel.at_lower || (sel.at_upper && !sel.capped && !whole))
      at_end = true;
  }
  // The first column stands for all of them: its trials decide which sentence is printed, and its
  // bracket is the one shown. The checks on the size and on m come first so that selection[0] is
  // read only if it exists.
  if (f.selection.size() == static_cast<std::size_t>(m) && m > 0 &&
      !f.selection[0].trials.empty())
    out += format(
        "  bandwidths searched by AICc (a doubling grid, then "
        "golden section) between %s and %s\n",
        size_text(f.selection[0].lower).c_str(),
        size_text(f.selection[0].upper).c_str());
  else
    out += "  bandwidths given, not searched\n";
  out +=
      "  intervals: Akaike weights over the trials of each column's last "
      "search\n";
  if (capped)
    out +=
        "  Warning: a bandwidth lies at the upper end of the bracket, "
        "which is capped at 1000 neighbours; --range searches further\n";
  if (at_end)
    out +=
        "  Warning: a bandwidth lies at an end of the bracket; the "
        "criterion may fall further beyond it (see --range)\n";
  return out;
}

// The figures of the whole fit.
std::string fit_figures(const Multiscale &f) {
  std::string out;
  const auto line = [&](const char *label, double v) {
    out += detail::figure_line(label, v);
  };
  line("residual sum of squares", f.rss);
  line("R-squared", f.r2);
  // The figures below depend on the trace of the hat matrix and exist only if inference was
  // carried out. Without it the report gives the recorded reason in their place instead of
  // printing numbers without meaning.
  if (f.inference) {
    line("effective number of parameters", f.tr_s);
    line("sigma (RSS / (n - tr(S)))", f.sigma);
    line("AIC", f.aic);
    line("AICc", f.aicc);
    line("BIC", f.bic);
    line("adjusted R-squared", f.adj_r2);
  } else {
    out += "  no inference (standard errors, ENP, AICc): " + f.no_inference +
           "\n";
  }
  return out;
}

// The five-number summary of every column's local coefficients.
std::string coefficient_summary(const Data &data, const Multiscale &f,
                                int iw) {
  const std::ptrdiff_t n = data.n;
  std::string out = "\n  Local coefficients (original scale)\n";
  out += format("  %-*s %12s %12s %12s %12s %12s\n", iw, "column", "min",
                "Q1", "median", "Q3", "max");
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    // Coefficients are stored column by column, so the k-th one is the run from k * n up to, not
    // including, (k + 1) * n. With n = 100, column 2 is 200 to 299.
    const Summary s = summarise(std::vector<double>(
        f.b_original.begin() + k * n, f.b_original.begin() + (k + 1) * n));
    out += format("  %-*s %12.6g %12.6g %12.6g %12.6g %12.6g\n", iw,
                  data.names[k].c_str(), s.min, s.q1, s.median, s.q3, s.max);
  }
  return out;
}

// Per column, the share of locations whose |t| exceeds its critical t.
std::string significance_shares(const Data &data, const Multiscale &f,
                                int iw) {
  const std::ptrdiff_t n = data.n;
  std::string out =
      "\n  Share of locations with |t| above the column's critical t\n";
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    std::ptrdiff_t sig = 0;
    // The comparison is strict and made on the absolute value, so both signs count and a t equal
    // to the critical value does not. A NaN compares false and is therefore not counted, though
    // its location stays in the divisor n.
    for (std::ptrdiff_t i = 0; i < n; ++i)
      if (std::fabs(t_original(f, k * n + i)) > f.critical_t[k]) ++sig;
    out += format("  %-*s %11.1f%%\n", iw, data.names[k].c_str(),
                  100.0 * static_cast<double>(sig) / static_cast<double>(n));
  }
  return out;
}

}  // namespace

// The name width is worked out once and passed to the sections so that their columns line up.
std::string multiscale_report(const Data &data, const Multiscale &f) {
  const int iw = detail::name_width(data);
  std::string out = heading(data, f);
  out += column_table(data, f, iw);
  out += "\n";
  out += fit_figures(f);
  out += coefficient_summary(data, f, iw);
  // The shares need t-values and critical values, which a fit without inference does not offer, so
  // the section is left out altogether.
  if (f.inference) out += significance_shares(data, f, iw);
  return out;
}

std::string multiscale_listwise(const Data &data, const Multiscale &f) {
  const std::ptrdiff_t n = data.n, m = data.m;
  std::string out = "u,v,y,yhat,residual";
  // All fields of one column stand together before the next column begins. A standardised fit with
  // column a gives est_a, se_a, t_a, tf_a, std_est_a, std_se_a; otherwise the last two are
  // missing. The row loop repeats this grouping and the same test, and the two must change
  // together.
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    for (const char *p : {"est_", "se_", "t_", "tf_"})
      out += ',' + csv_field(p + data.names[k]);
    if (f.standardised)
      for (const char *p : {"std_est_", "std_se_"})
        out += ',' + csv_field(p + data.names[k]);
  }
  out += '\n';
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    out += number(data.u[i]) + ',' + number(data.v[i]) + ',' +
           number(data.y[i]) + ',' + number(f.yhat[i]) + ',' +
           number(f.residual[i]);
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const std::ptrdiff_t e = k * n + i;
      const double t = t_original(f, e);
      // The tf_ field keeps t with its sign where it passes the column's critical value and is 0
      // elsewhere. With a critical value of 2.9, t = -3.1 stays -3.1 and t = -2.5 becomes 0. A NaN
      // fails the comparison and also gives 0.
      const double tf = std::fabs(t) > f.critical_t[k] ? t : 0.0;
      for (double v : {f.b_original[e], f.se_original[e], t, tf})
        out += ',' + number(v);
      // These are the values on the standardised scale, while the fields before them are on the
      // original one.
      if (f.standardised)
        for (double v : {f.b[e], f.se[e]}) out += ',' + number(v);
    }
    out += '\n';
  }
  return out;
}

}  // namespace zelvan::gwr
