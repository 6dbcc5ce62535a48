// The report and the listwise table of a multiscale fit.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "text.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"
#include "zelvan_gwr_multiscale.h"

namespace zelvan::gwr {

using detail::csv_field;
using detail::format;

namespace {

// The t of a column on the original scale (the intercept's differs from
// its standardised t).
double t_original(const Multiscale &f, std::ptrdiff_t e) {
  // The index e is k * n + i, since the arrays hold column after column with n locations each:
  // with n = 100, location 3 of column 2 sits at 203.
  return f.b_original[e] / f.se_original[e];
}

}  // namespace

std::string multiscale_report(const Data &data, const Multiscale &f) {
  const std::ptrdiff_t n = data.n, m = data.m;
  // The name column fits the longest name plus two, and is at least 12 wide. Lengths count bytes,
  // as %-*s does, so a longest name of 15 bytes gives 17.
  std::size_t w = 12;
  for (const std::string &s : data.names) w = std::max(w, s.size() + 2);
  const int iw = static_cast<int>(w);
  std::string out;
  out += format("\nMultiscale GWR (backfitting), bi-square kernel, %td "
                "observations%s\n", n,
                f.standardised ? ", response and columns standardised" : "");
  out += format("  start: GWR at %s\n", describe(f.start).c_str());
  out += format("  %s after %d iteration%s (score of change %.3g, "
                "tolerance 1e-5, at most 200)\n\n",
                f.converged ? "converged" : "NOT converged", f.iterations,
                f.iterations == 1 ? "" : "s", f.soc);
  out += format("  %-*s %14s %10s %10s %10s\n", iw, "column",
                f.start.kind == Kind::adaptive ? "neighbours" : "bandwidth",
                "ENP", "adj. alpha", "crit. |t|");
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    const Bandwidth &b = f.bandwidth[k];
    // The cell is made as text first so that a whole count and a distance can share the %14s
    // field. The kind is tested per column, whereas the heading goes by the start bandwidth.
    const std::string bw = b.kind == Kind::adaptive
                               ? std::to_string(b.neighbours)
                               : format("%.8g", b.distance);
    out += format("  %-*s %14s %10.4f %10.4g %10.4f\n", iw,
                  data.names[k].c_str(), bw.c_str(), f.enp[k],
                  f.alpha_adjusted[k], f.critical_t[k]);
  }
  out += "\n";
  const auto line = [&](const char *label, double v) {
    out += format("  %-36s %16.10g\n", label, v);
  };
  line("residual sum of squares", f.rss);
  line("R-squared", f.r2);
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
  out += "\n  Local coefficients (original scale)\n";
  out += format("  %-*s %12s %12s %12s %12s %12s\n", iw, "column", "min", "Q1",
                "median", "Q3", "max");
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // Column k is the slice from k * n up to (k + 1) * n. It is copied because summarise sorts its
    // argument, and f must keep its location order.
    const Summary s = summarise(std::vector<double>(
        f.b_original.begin() + k * n, f.b_original.begin() + (k + 1) * n));
    out += format("  %-*s %12.6g %12.6g %12.6g %12.6g %12.6g\n", iw,
                  data.names[k].c_str(), s.min, s.q1, s.median, s.q3, s.max);
  }
  if (f.inference) {
    out += "\n  Share of locations with |t| above the column's critical t\n";
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      std::ptrdiff_t sig = 0;
      // The test is strict and a NaN t compares false, so neither a tie nor a NaN is counted. With
      // 25 of 200 locations above, the row shows 12.5%.
      for (std::ptrdiff_t i = 0; i < n; ++i)
        if (std::fabs(t_original(f, k * n + i)) > f.critical_t[k]) ++sig;
      out += format("  %-*s %11.1f%%\n", iw, data.names[k].c_str(),
                    100.0 * static_cast<double>(sig) / static_cast<double>(n));
    }
  }
  return out;
}

std::string multiscale_listwise(const Data &data, const Multiscale &f) {
  const std::ptrdiff_t n = data.n, m = data.m;
  std::string out = "u,v,y,yhat,residual";
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // The names must keep the order in which the row loop below writes its values: four per
    // column, six when standardised. With m = 3 and standardised data a row has 5 + 18 = 23
    // fields.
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
      // tf is t with the values that are not significant set to 0: at a critical value of 2.5,
      // -3.1 stays -3.1 and 2.0 becomes 0. The sign survives because only the comparison uses the
      // absolute value.
      const double tf = std::fabs(t) > f.critical_t[k] ? t : 0.0;
      for (double v : {f.b_original[e], f.se_original[e], t, tf})
        out += ',' + number(v);
      if (f.standardised)
        for (double v : {f.b[e], f.se[e]}) out += ',' + number(v);
    }
    out += '\n';
  }
  return out;
}

}  // namespace zelvan::gwr
