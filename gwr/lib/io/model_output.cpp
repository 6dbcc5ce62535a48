// Tables and report lines of the prediction, the collinearity diagnostics
// and the Poisson and binomial models.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "io/text.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace {

using detail::column;
using detail::csv_field;
using detail::family_name;
using detail::format;
using detail::name_width;

// Callers build one CSV line from several calls. With first true the opening comma is dropped, so
// that call starts a line; with first false every value gets a comma before it and the call
// extends a line already begun. No newline is written, so the caller must end the line itself.
void row(std::string &out, std::initializer_list<double> values, bool first) {
  for (double v : values) {
    if (!first) out += ',';
    first = false;
    out += number(v);
  }
}

// Takes v by reference and leaves the ordering to summarise(). The name is padded to at least w
// characters; a longer one is not cut but pushes its five figures to the right.
std::string summary_row(int w, const std::string &name,
                        const std::vector<double> &v) {
  const Summary s = summarise(v);
  return format("  %-*s %12.6g %12.6g %12.6g %12.6g %12.6g\n", w,
                name.c_str(), s.min, s.q1, s.median, s.q3, s.max);
}

}  // namespace

// The file's columns are asked for in a fixed order, u, v, then the x columns, and the indices
// used below rest on it. The result holds x column by column with all points of one column
// together, the layout that the k * n + i indexing of the tables relies on.
Points read_points(const std::string &path, const Columns &columns,
                   Passthrough *through) {
  std::vector<NamedColumn> want = {{columns.u, "--coords"},
                                   {columns.v, "--coords"}};
  for (const std::string &x : columns.x) want.push_back({x, "--x"});
  const std::vector<std::vector<double>> c =
      detail::read_columns_passing(path, want, columns, through);
  Points p;
  p.n = static_cast<std::ptrdiff_t>(c[0].size());
  // Rejecting an empty table here means a returned Points has at least one point.
  if (p.n == 0) throw Error(path + ": no prediction point");
  p.u = c[0];
  p.v = c[1];
  // The column of ones must go in before the x columns, as it is the first coefficient. With 3
  // points and two x columns, x ends up with 9 values: the ones at 0 to 2, the first x at 3 to 5,
  // the second at 6 to 8.
  if (columns.intercept) p.x.assign(static_cast<std::size_t>(p.n), 1.0);
  for (std::size_t k = 2; k < c.size(); ++k)
    p.x.insert(p.x.end(), c[k].begin(), c[k].end());
  return p;
}

// Gives one line per prediction point, not per observation: rows run over at.n while the
// coefficient names come from data. The header and the row loop list est_ and se_ side by side for
// each coefficient, and a change to one order must be made in the other.
std::string prediction_table(const Data &data, const Points &at,
                             const Prediction &p,
                             const Passthrough *through) {
  const std::ptrdiff_t np = at.n, m = data.m;
  std::string out = "u,v,prediction,se_prediction,se_mean,bandwidth";
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (const char *pre : {"est_", "se_"})
      out += ',' + csv_field(pre + data.names[k]);
  out += '\n';
  for (std::ptrdiff_t i = 0; i < np; ++i) {
    row(out,
        {at.u[i], at.v[i], p.yhat[i], p.se_prediction[i], p.se_mean[i],
         p.bw[i]},
        true);
    // The stride is the number of points np. With 4 points, coefficient 1 at point 2 sits at 1 * 4
    // + 2 = 6.
    for (std::ptrdiff_t k = 0; k < m; ++k)
      row(out, {p.b[k * np + i], p.se[k * np + i]}, false);
    out += '\n';
  }
  // The leading id column appears only if there is an id or a kept column to show. Otherwise the
  // table is returned as built, without row numbers.
  if (through && (!through->id.empty() || !through->names.empty()))
    return detail::with_passthrough_rows(out, np, through);
  return out;
}

std::string collinearity_report(const Data &data, const Collinearity &c) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(c.covariates.size());
  // The extra 10 characters make room for the prefixes such as "VIF " put before the column names.
  // A pair of long names in a "corr" row can still exceed the width, which shifts that row's
  // figures but loses nothing.
  const int w = name_width(data) + 10;
  std::string out = "\n  Local collinearity (Wheeler 2007)\n";
  out += format("  %-*s %12s %12s %12s %12s %12s\n", w, "", "min", "Q1",
                "median", "Q3", "max");
  out += summary_row(w, "condition number", c.condition);
  for (std::ptrdiff_t a = 0; a < p; ++a)
    out += summary_row(w, "VIF " + data.names[c.covariates[a]],
                       column(c.vif, n, a));
  // The pairs are stored one after another in the order of these loops, so e must advance with
  // every inner step and never restart. With three covariates, (0,1), (0,2) and (1,2) are at e =
  // 0, 1 and 2.
  std::ptrdiff_t e = 0;
  for (std::ptrdiff_t a = 0; a < p; ++a)
    for (std::ptrdiff_t b = a + 1; b < p; ++b, ++e)
      out += summary_row(w,
                         "corr " + data.names[c.covariates[a]] + ", " +
                             data.names[c.covariates[b]],
                         column(c.corr, n, e));
  for (std::ptrdiff_t k = 0; k < m; ++k)
    out += summary_row(w, "VDP " + data.names[k], column(c.vdp, n, k));
  // Counts the locations that meet both conditions at once. A condition number of 35 with
  // proportions 0.6, 0.7 and 0.1 gives big = 2 and counts; the same proportions with a condition
  // number of 25 do not. Both limits on the values are strict, so exactly 30 or exactly 0.5 is not
  // enough.
  std::ptrdiff_t two = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    int big = 0;
    for (std::ptrdiff_t k = 0; k < m; ++k) big += c.vdp[k * n + i] > 0.5;
    two += c.condition[i] > 30 && big >= 2;
  }
  out += format("  %-44s %9.2f%%\n", "locations with condition number > 30",
                100.0 * c.share_above_30);
  // The share is taken of all n locations, not of those above 30, so it can be compared directly
  // with the line before it.
  out += format("  %-44s %9.2f%%\n", "  and two or more VDP > 0.5 on it",
                100.0 * static_cast<double>(two) / static_cast<double>(n));
  return out;
}

// Widens a finished listwise table by copying it line by line and adding the diagnostics at the
// end of each line. The table's rows must be in the order of the observations, since they are
// matched by position alone.
std::string with_collinearity(const std::string &listwise, const Data &data,
                              const Collinearity &c) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(c.covariates.size());
  std::string header = "cond_number";
  for (std::ptrdiff_t k = 0; k < m; ++k)
    header += ',' + csv_field("vdp_" + data.names[k]);
  for (std::ptrdiff_t a = 0; a < p; ++a)
    header += ',' + csv_field("vif_" + data.names[c.covariates[a]]);
  for (std::ptrdiff_t a = 0; a < p; ++a)
    for (std::ptrdiff_t b = a + 1; b < p; ++b)
      header += ',' + csv_field("corr_" + data.names[c.covariates[a]] + "_" +
                                data.names[c.covariates[b]]);
  std::string out;
  std::size_t pos = 0;
  for (std::ptrdiff_t line = -1; line < n; ++line) {
    const std::size_t eol = listwise.find('\n', pos);
    if (eol == std::string::npos) throw Error("the listwise table is short");
    // The line is copied without its newline so that the new fields can follow on the same line;
    // the newline is put back after them.
    out.append(listwise, pos, eol - pos);
    pos = eol + 1;
    if (line < 0) {
      out += ',' + header + '\n';
      continue;
    }
    const std::ptrdiff_t i = line;
    row(out, {c.condition[i]}, false);
    for (std::ptrdiff_t k = 0; k < m; ++k)
      row(out, {c.vdp[k * n + i]}, false);
    for (std::ptrdiff_t a = 0; a < p; ++a)
      row(out, {c.vif[a * n + i]}, false);
    // The number of pairs is taken from the size of corr, while the header counts them with a
    // double loop. Both must agree or the columns shift: three covariates give three corr_
    // headings, so corr must hold 3n values.
    for (std::size_t e = 0; e < c.corr.size() / static_cast<std::size_t>(n);
         ++e)
      row(out, {c.corr[e * n + i]}, false);
    out += '\n';
  }
  return out;
}

namespace {

// The global model's table and figures.
std::string global_glm_section(const Data &data, const GlmOptions &o,
                               const GlmGlobal &g) {
  const int iw = name_width(data);
  const std::string fam = family_name(o.family);
  const std::string link =
      o.family == Family::poisson ? "log link" : "logit link";
  std::string out =
      format("Global %s regression (%s%s), %td observations\n\n", fam.c_str(),
             link.c_str(), !o.offset.empty() ? ", offset log E" : "", data.n);
  out += format("  %-*s %14s %14s %10s %12s\n", iw, "column", "estimate",
                "std. error", "z", "p-value");
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    // The two-sided p-value under the standard normal: erfc(|z| / sqrt 2) equals twice the upper
    // tail. For z = 1.96 the argument is about 1.386 and the result about 0.05.
    const double p = std::erfc(std::fabs(g.t[k]) / std::sqrt(2.0));
    out += format("  %-*s %14.6g %14.6g %10.4g %12.4g\n", iw,
                  data.names[k].c_str(), g.b[k], g.se[k], g.t[k], p);
  }
  out += "\n";
  out += format("  %-36s %16.10g\n", "deviance", g.deviance);
  out += format("  %-36s %16.10g\n", "null deviance", g.null_deviance);
  out += format("  %-36s %16.10g\n", "proportion of deviance explained",
                g.pct_deviance);
  out += format("  %-36s %16.10g\n", "AIC", g.aic);
  out += format("  %-36s %16.10g\n", "AICc", g.aicc);
  out += format("  %-36s %16d\n", "IRLS iterations", g.iterations);
  return out;
}

// The local model's figures and its iteration.
std::string local_glm_figures(const GlmOptions &o, const GlmLocal &r) {
  std::string out = format(
      "\nGeographically weighted %s regression (Nakaya et al. 2005), "
      "bi-square kernel, %s\n\n",
      family_name(o.family).c_str(), describe(r.bandwidth).c_str());
  const auto line = [&](const char *label, double v) {
    out += detail::figure_line(label, v);
  };
  line("deviance", r.deviance);
  line("null deviance", r.null_deviance);
  line("proportion of deviance explained", r.pct_deviance);
  line("effective number of parameters tr(S)", r.tr_s);
  line("AIC = D + 2 tr(S)", r.aic);
  line("AICc", r.aicc);
  // The text is joined into a temporary string whose c_str() stays valid until the whole statement
  // ends, long enough for format() to read it. With a tolerance of 1e-05 it reads "|change of each
  // b| <= 1e-05 (1 + |b|)".
  out +=
      format("  %-36s %16s\n", "convergence",
             ("|change of each b| <= " + number(o.tolerance) + " (1 + |b|)")
                 .c_str());
  out += format("  %-36s %16d\n", "iteration cap per location",
                o.max_iterations);
  out += format("  %-36s %16d\n", "most iterations at a location",
                r.max_iterations);
  return out;
}

// The quartiles of the local coefficients, standard errors and t-values.
std::string local_glm_tables(const Data &data, const GlmLocal &r) {
  const int iw = name_width(data);
  std::string out;
  // The three tables share one layout and differ only in title and values. Each array must hold m
  // columns of n values, from which column() takes the k-th.
  const auto table = [&](const char *title, const std::vector<double> &a) {
    out += format("\n  %s\n", title);
    out += format("  %-*s %12s %12s %12s %12s %12s\n", iw, "column", "min",
                  "Q1", "median", "Q3", "max");
    for (std::ptrdiff_t k = 0; k < data.m; ++k)
      out += summary_row(iw, data.names[k], column(a, data.n, k));
  };
  table("Local coefficients", r.b);
  table("Local standard errors", r.se);
  table("Local t-values", r.t);
  return out;
}

// The local tests at three levels once multiple testing is allowed for.
std::string local_glm_tests(const Data &data, const GlmLocal &r) {
  std::string out =
      "\n  Local tests allowing for multiple testing (da Silva and "
      "Fotheringham 2016):\n  adjusted level alpha m / tr(S); t against "
      "the standard normal (the\n  dispersion is known, as for the global "
      "z); significant: p below the level\n";
  // One set of tests per level, in the order in which they are handed on to the table, from the
  // loosest to the strictest.
  std::vector<LocalTests> tests;
  for (double a : {0.1, 0.05, 0.01})
    tests.push_back(glm_local_tests(data, r, a));
  out += detail::local_tests_table(data, tests);
  return out;
}

}  // namespace

std::string report_glm(const Data &data, const GlmOptions &o,
                       const GlmGlobal &g, const GlmLocal &r) {
  std::string out = global_glm_section(data, o, g);
  out += local_glm_figures(o, r);
  out += local_glm_tables(data, r);
  out += local_glm_tests(data, r);
  out += "\n  Local proportion of deviance explained\n";
  // The name is left empty because the heading above already says what the figures are. The same
  // width as in the coefficient tables keeps them in line with those columns.
  out += summary_row(name_width(data), "", r.local_pct_deviance);
  return out;
}

// Each line is put together from several calls in the order of the header: figures of the
// location, then estimate, standard error and t for each coefficient, then all p-values, then all
// significance marks.
std::string listwise_glm(const Data &data, const GlmLocal &r) {
  const std::ptrdiff_t n = data.n, m = data.m;
  std::string out =
      "u,v,y,mu,deviance_residual,influence,local_deviance_explained,"
      "bandwidth,iterations";
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (const char *p : {"est_", "se_", "t_"})
      out += ',' + csv_field(p + data.names[k]);
  // The loops are nested the other way round from those above, prefix outside and column inside.
  // Columns a and b thus give p_a, p_b, sig_a, sig_b, which the two separate loops at the end of
  // each row match.
  for (const char *p : {"p_", "sig_"})
    for (std::ptrdiff_t k = 0; k < m; ++k)
      out += ',' + csv_field(p + data.names[k]);
  out += '\n';
  // Both are worked out once for the whole table before the rows are written. The marks use the
  // level adjusted from 0.05, not 0.05 itself, so a cell can have a p-value below 0.05 and still
  // not be marked.
  const std::vector<double> pv = glm_p_values(r);
  const std::vector<int> sig =
      glm_significance(r, glm_local_tests(data, r, 0.05).adjusted);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    row(out,
        {data.u[i], data.v[i], data.y[i], r.mu[i], r.deviance_residual[i],
         r.influence[i]},
        true);
    out += ',' + detail::table_number(r.local_pct_deviance[i]);
    // The cast is required because a braced list of doubles does not accept an int variable. The
    // count still prints without a decimal point, 7 as "7".
    row(out, {r.bw[i], static_cast<double>(r.iterations[i])}, false);
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const std::ptrdiff_t e = k * n + i;
      row(out, {r.b[e], r.se[e], r.t[e]}, false);
    }
    for (std::ptrdiff_t k = 0; k < m; ++k) row(out, {pv[k * n + i]}, false);
    for (std::ptrdiff_t k = 0; k < m; ++k)
      out += ',' + std::to_string(sig[k * n + i]);
    out += '\n';
  }
  return out;
}

}  // namespace zelvan::gwr
