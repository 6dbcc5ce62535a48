// The report's sections on the global model against GWR, the bandwidth
// interval and the Monte Carlo test.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/text.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace {

using detail::format;
using detail::name_width;

// Lays out the sections that set GWR against the global model as plain-text tables. The functions
// compute no statistics: each reads a finished result and appends rows with format, whose output
// stops at 511 characters, so a table is built a row or a cell at a time. Undefined figures stay
// in the tables as NaN, with a warning line after them, while a test that was not computed yields
// its reason instead. Result vectors are indexed by model column, in step with data.names.
std::string size_of(const Bandwidth &bw) {
  return bw.kind == Kind::adaptive ? "K = " + std::to_string(bw.neighbours)
                                   : number(bw.distance);
}

}  // namespace

std::string report_anova(const Anova &a) {
  std::string out =
      "\nGWR ANOVA (Fotheringham, Brunsdon and Charlton 2002)\n\n";
  out += format("  %-20s %16s %14s %16s %12s\n", "source", "SS", "df", "MS",
                "F");
  // The rows end where a source has no further figure: the global residuals show no MS, and only
  // the improvement row carries F.
  out += format("  %-20s %16.10g %14.6f\n", "global residuals", a.global_ss,
                a.global_df);
  out += format("  %-20s %16.10g %14.6f %16.10g %12.6g\n", "GWR improvement",
                a.improvement_ss, a.improvement_df, a.improvement_ms, a.f);
  out += format("  %-20s %16.10g %14.6f %16.10g\n", "GWR residuals", a.gwr_ss,
                a.gwr_df, a.gwr_ms);
  out += format("  p (F against F(%.6g, %.6g)) = %.6g\n", a.improvement_df,
                a.gwr_df, a.p);
  // NaN fails ordinary comparisons, so isnan is needed to detect it; the rows above have already
  // printed it.
  if (std::isnan(a.f))
    out +=
        "  warning: F is undefined: a degree of freedom is not positive "
        "(the GWR model is no more complex than the global one)\n";
  return out;
}

std::string report_stationarity(const Data &data,
                                const StationarityTests &t) {
  std::string out =
      "\nF tests of the global model against GWR (Leung, Mei and Zhang "
      "2000)\n";
  // Nothing else in t is read when the tests were not computed.
  if (!t.computed) return out + "  " + t.reason + "\n";
  const int iw = name_width(data);
  out +=
      format("  delta1 = %.10g, delta2 = %.10g, nu1 = %.10g, nu2 = %.10g\n\n",
             t.delta1, t.delta2, t.nu1, t.nu2);
  out += format("  %-*s %14s %12s %12s %12s\n", iw, "test", "F", "df1", "df2",
                "p");
  // The lambda holds out and iw by reference, so rows land in the table in the order of the calls
  // below.
  const auto row = [&](const std::string &name, const FTest &f) {
    out += format("  %-*s %14.8g %12.6g %12.6g %12.6g\n", iw, name.c_str(),
                  f.f, f.df1, f.df2, f.p);
  };
  row("F1", t.f1);
  row("F2", t.f2);
  // Entry k of f3 belongs to column k, so f3 must not be longer than data.names.
  for (std::size_t k = 0; k < t.f3.size(); ++k)
    row("F3 " + data.names[k], t.f3[k]);
  out +=
      "  F1: a small value (lower-tail p) favours GWR; F2 and F3: a large "
      "one (upper-tail p);\n  F3 tests whether one coefficient varies over "
      "space\n";
  // The p-values are gathered into one flag, so the warning appears once however many of them are
  // NaN.
  bool undefined = std::isnan(t.f1.p) || std::isnan(t.f2.p);
  for (const FTest &f : t.f3) undefined = undefined || std::isnan(f.p);
  if (undefined)
    out +=
        "  warning: a p-value is undefined (NaN): its degrees of freedom "
        "are not positive\n";
  return out;
}

std::string report_interval(const BandwidthInterval &b) {
  if (!b.computed)
    return "Bandwidth interval (Akaike weights): " + b.reason + "\n";
  // The level is a fraction: 0.95 prints as 95%.
  return format(
      "Bandwidth interval, Akaike weights over the trials (Li, "
      "Fotheringham, Oshan and Wolf 2020):\n  %g%% of the weight "
      "between %s and %s\n",
      100 * b.level, size_of(b.lower).c_str(), size_of(b.upper).c_str());
}

std::string report_montecarlo(const Data &data, const MonteCarlo &mc) {
  const int iw = name_width(data);
  // The strings behind the c_str() pointers are temporaries that live until the whole statement
  // ends, so they outlast the call to format. Moving one into an earlier pointer variable would
  // leave it dangling.
  std::string out = format(
      "\nMonte Carlo test of non-stationarity (Hope 1968; Brunsdon, "
      "Fotheringham and Charlton 1998)\n  %td permutations of the locations, "
      "seed %llu, bandwidth %s\n\n",
      mc.options.replicates, static_cast<unsigned long long>(mc.options.seed),
      mc.options.reselect
          ? "re-selected in every replicate"
          : ("kept at " + size_of(mc.observed_bandwidth)).c_str());
  out += format("  %-*s %16s %10s %10s\n", iw, "column", "var. of estimates",
                "exceeded", "p");
  // The length of mc.p sets the rows; observed and exceed must have an entry for each of them.
  for (std::size_t k = 0; k < mc.p.size(); ++k)
    out += format("  %-*s %16.8g %10td %10.4g\n", iw, data.names[k].c_str(),
                  mc.observed[k], mc.exceed[k], mc.p[k]);
  return out;
}

namespace detail {

std::string local_tests_table(const Data &data,
                              const std::vector<LocalTests> &tests) {
  const int iw = name_width(data);
  std::string out = format("  %-*s", iw, "alpha");
  // Each level adds one field of 13 characters to the open row, so the loops must all take tests
  // in the same order for the figures to line up. The next label's format starts with the line end
  // that closes this row.
  for (const LocalTests &t : tests) out += format(" %12g", t.alpha);
  out += format("\n  %-*s", iw, "adjusted alpha");
  for (const LocalTests &t : tests) out += format(" %12.6g", t.adjusted);
  out += format("\n  %-*s", iw, "critical |t|");
  for (const LocalTests &t : tests) out += format(" %12.6g", t.critical);
  out += format("\n  share of observations significant\n");
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    out += format("  %-*s", iw, data.names[k].c_str());
    for (const LocalTests &t : tests) out += format(" %12.4f", t.share[k]);
    out += "\n";
  }
  // One undefined level is enough for the warning, so the loop stops at the first.
  for (const LocalTests &t : tests)
    if (std::isnan(t.critical)) {
      out +=
          "  warning: an adjusted level is not below 1 (tr(S) is below m), "
          "so its critical |t| and shares are undefined\n";
      break;
    }
  return out;
}

}  // namespace detail

}  // namespace zelvan::gwr
