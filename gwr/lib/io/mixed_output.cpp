// The report of a mixed GWR, its variability test and the selection of
// local and global columns.
#include <cstddef>
#include <string>
#include <vector>

#include "io/text.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/mixed.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/report.h"

namespace zelvan::gwr {

using detail::format;

namespace {

// The switch has no default label, so a compiler that checks enum switches can point out a
// Criterion added later but not handled here. The return after it covers a value outside the four
// cases and gives an empty text, not a null pointer, so the result can go straight to a %s.
const char *criterion_text(Criterion c) {
  switch (c) {
    case Criterion::aicc: return "AICc";
    case Criterion::aic: return "AIC";
    case Criterion::bic: return "BIC";
    case Criterion::cv: return "CV";
  }
  return "";
}

// The entries of c are column numbers used to index data.names without a range check, so each must
// lie within it. The order of c is kept: {0, 2} over the names a, b, c gives "a, c". An empty list
// gives a visible word, so the report lines never end in a blank.
std::string names_of(const Data &data, const std::vector<std::ptrdiff_t> &c) {
  if (c.empty()) return "(none)";
  std::string out;
  for (std::size_t k = 0; k < c.size(); ++k)
    out += (k ? ", " : "") + data.names[c[k]];
  return out;
}

// An adaptive bandwidth is shown by its count of neighbours and every other kind by its distance,
// so one table column can serve both kinds.
std::string size_text(const Bandwidth &b) {
  return b.kind == Kind::adaptive ? "K = " + std::to_string(b.neighbours)
                                  : format("%.8g", b.distance);
}

}  // namespace

std::string report_mixed(const Data &data, const Global &global,
                         const Mixed &fit) {
  // This is an int because it is passed for the * in "%-*s", which takes its width as an int
  // argument just before the text. Headings and rows share it and so line up.
  const int iw = detail::name_width(data);
  std::string out = report_global(data, global);
  // The strings returned by describe and names_of are temporaries. Their c_str() pointers stay
  // valid until the end of this full expression, so they may be passed to format but not stored
  // for later.
  out += format(
      "\nMixed GWR (global and local columns), bi-square kernel, %s\n"
      "  global: %s\n  local:  %s\n",
      describe(fit.fit.bandwidth).c_str(), names_of(data, fit.global).c_str(),
      names_of(data, fit.local).c_str());
  if (!fit.global.empty()) {
    out += format(
        "\n  Global part (Student's t on the residual df %.6g)\n"
        "  %-*s %14s %14s %10s %10s\n",
        fit.fit.df, iw, "column", "estimate", "std. error", "t", "p");
    // Two indexings meet here: g is a position within fit.global and selects the estimates, while
    // fit.global[g] is the column number and selects the name. With global = {0, 3}, g = 1 prints
    // names[3] beside a[1].
    for (std::size_t g = 0; g < fit.global.size(); ++g)
      out += format("  %-*s %14.6g %14.6g %10.4g %10.4g\n", iw,
                    data.names[fit.global[g]].c_str(), fit.a[g], fit.a_se[g],
                    fit.a_t[g], fit.a_p[g]);
  }
  out += "\n";
  // This branch returns early, so report_local below runs only when there is at least one local
  // column.
  if (fit.local.empty()) {
    // No local part: only the figures of the whole model.
    out += detail::figure_line("residual sum of squares", fit.fit.rss);
    out += detail::figure_line("effective number of parameters tr(S)",
                               fit.fit.tr_s);
    out += detail::figure_line("sigma", fit.fit.sigma);
    out += detail::figure_line("AICc", fit.fit.aicc);
    return out;
  }
  // report_local receives the result of local_part rather than data itself, because its tables are
  // to cover the local columns only. The figures of the whole model come from the same fit.fit.
  return out + report_local(local_part(data, fit.global), fit.fit);
}

std::string report_variability(const Data &data, const VariabilityTest &t) {
  const int iw = detail::name_width(data);
  // The pointer refers to a string literal, so it stays valid for the whole function and can be
  // reused in the heading, the table and the closing note.
  const char *name = criterion_text(t.criterion);
  std::string out = format(
      "\nGeographical variability test of the local coefficients (Nakaya, "
      "Fotheringham, Brunsdon and Charlton 2005), by %s\n"
      "  the model: %s, %s = %.10g\n"
      "  each row: the model with that column made global, %s\n\n",
      name, describe(t.bandwidth).c_str(), name, t.score,
      t.research ? "its bandwidth searched again" : "at the same bandwidth");
  out += format("  %-*s %16s %18s %14s\n", iw, "column", "bandwidth",
                (std::string(name) + " if global").c_str(), "difference");
  // r.column is a column number in data, not a position among the local columns, so it indexes
  // data.names directly. Each row prints its own bandwidth, since that may differ from the model's
  // when t.research is set.
  for (const VariabilityRow &r : t.rows)
    out += format("  %-*s %16s %18.10g %14.6g\n", iw,
                  data.names[r.column].c_str(),
                  size_text(r.bandwidth).c_str(), r.score, r.difference);
  if (t.rows.empty()) out += "  (no local column)\n";
  out += format(
      "\n  difference = %s with the column global - %s of the model. A "
      "positive difference\n  (the global version scores worse) is "
      "evidence that the coefficient varies over\n  space; a negative one, "
      "that one global coefficient serves as well. Differences\n  within "
      "about 2 of 0 (AICc, AIC, BIC) tell the two little apart.\n",
      name, name);
  return out;
}

std::string report_variable_selection(const Data &data,
                                      const VariableSelection &s) {
  const char *name = criterion_text(s.criterion);
  std::string out = format(
      "\nSelection of local and global columns by %s at %s, from every "
      "column %s\n\n  %-6s %-16s %-8s %16s  %s\n",
      name, describe(s.bandwidth).c_str(), s.from_global ? "global" : "local",
      "step", "moved", "to", name, "global columns");
  // The row number k doubles as the step number. A negative st.moved marks a step in which no
  // column moved; the test must come before data.names is indexed, and both columns then show "-".
  // The direction is the same for the whole path: a start from all global columns can only move
  // them to local, and the other way round.
  for (std::size_t k = 0; k < s.path.size(); ++k) {
    const VariableStep &st = s.path[k];
    out += format("  %-6zu %-16s %-8s %16.10g  %s\n", k,
                  st.moved < 0 ? "-" : data.names[st.moved].c_str(),
                  st.moved < 0 ? "-" : (s.from_global ? "local" : "global"),
                  st.score, names_of(data, st.global).c_str());
  }
  // The last step of the path supplies the chosen model; with an empty path no such line is
  // printed.
  if (!s.path.empty()) {
    const std::vector<std::ptrdiff_t> &g = s.path.back().global;
    std::vector<std::ptrdiff_t> l;
    // Only the global columns are stored, so the local ones are found as the rest of 0 to m - 1.
    // With m = 4 and g = {0, 2}, l becomes {1, 3}. The columns come out in the order of data
    // whatever the order of g.
    for (std::ptrdiff_t k = 0; k < data.m; ++k) {
      bool in = false;
      for (std::ptrdiff_t e : g) in = in || e == k;
      if (!in) l.push_back(k);
    }
    out += format("\n  chosen: global %s; local %s\n",
                  names_of(data, g).c_str(), names_of(data, l).c_str());
  }
  return out;
}

std::string report_mixed_glm(const Data &data, const GlmOptions &options,
                             const GlmGlobal &global, const MixedGlm &fit) {
  const std::ptrdiff_t n = data.n;
  const int iw = detail::name_width(data);
  // Every family other than poisson is labelled binomial, so a further family would need its own
  // case here.
  const char *family = options.family == Family::poisson
                           ? "Poisson (log link)"
                           : "binomial (logit link)";
  std::string out = format(
      "Global %s regression, %td observations, %d iterations\n\n"
      "  %-*s %14s %14s %10s\n",
      family, n, global.iterations, iw, "column", "estimate", "std. error",
      "z");
  // The global model has a coefficient for each of the data.m columns, so here k indexes names and
  // estimates alike, unlike in the mixed model's global part below.
  for (std::ptrdiff_t k = 0; k < data.m; ++k)
    out += format("  %-*s %14.6g %14.6g %10.4g\n", iw, data.names[k].c_str(),
                  global.b[k], global.se[k], global.t[k]);
  out += "\n";
  out += detail::figure_line("deviance", global.deviance);
  out += detail::figure_line("null deviance", global.null_deviance);
  out += detail::figure_line("AICc", global.aicc);
  out += format(
      "\nMixed %s GWR (global and local columns), bi-square kernel, %s\n"
      "  global: %s\n  local:  %s\n"
      "  IRLS: %d iterations, until every coefficient changes by at most "
      "%.3g (1 + |value|), and one more\n",
      family, describe(fit.bandwidth).c_str(),
      names_of(data, fit.global).c_str(), names_of(data, fit.local).c_str(),
      fit.iterations, options.tolerance);
  if (!fit.global.empty()) {
    out += format(
        "\n  Global part (z and p from the standard normal)\n"
        "  %-*s %14s %14s %10s %10s\n",
        iw, "column", "estimate", "std. error", "z", "p");
    for (std::size_t g = 0; g < fit.global.size(); ++g)
      out += format("  %-*s %14.6g %14.6g %10.4g %10.4g\n", iw,
                    data.names[fit.global[g]].c_str(), fit.a[g], fit.a_se[g],
                    fit.a_t[g], fit.a_p[g]);
  }
  out += "\n";
  out += detail::figure_line("deviance", fit.deviance);
  out += detail::figure_line("null deviance", fit.null_deviance);
  out += detail::figure_line("deviance explained", fit.pct_deviance);
  out +=
      detail::figure_line("effective number of parameters tr(S)", fit.tr_s);
  out += detail::figure_line("AIC", fit.aic);
  out += detail::figure_line("AICc", fit.aicc);
  // The lambda appends to out through its reference capture, so the order of the calls is the
  // order of the tables. The array a holds n values for each local column, one column after
  // another; l is the position within fit.local, and fit.local[l] gives the name.
  const auto table = [&](const char *title, const std::vector<double> &a) {
    out += format("\n  %s\n  %-*s %12s %12s %12s %12s %12s\n", title, iw,
                  "column", "min", "Q1", "median", "Q3", "max");
    for (std::size_t l = 0; l < fit.local.size(); ++l) {
      const Summary s = summarise(detail::column(a, n, l));
      out += format("  %-*s %12.6g %12.6g %12.6g %12.6g %12.6g\n", iw,
                    data.names[fit.local[l]].c_str(), s.min, s.q1, s.median,
                    s.q3, s.max);
    }
  };
  if (!fit.local.empty()) {
    table("Local coefficients", fit.b);
    table("Local standard errors", fit.se);
    table("Local z-values", fit.t);
  }
  return out;
}

std::string listwise_mixed_glm(const Data &data, const MixedGlm &fit) {
  const std::ptrdiff_t n = data.n;
  // The header fixes the layout that each row below must follow: six fields, then three for each
  // column of data in the order est_, se_, t_. With m = 3 that makes 15 fields. A change to either
  // part needs the same change in the other.
  std::string out = "u,v,y,mu,influence,bandwidth";
  for (const std::string &name : data.names)
    for (const char *p : {"est_", "se_", "t_"}) {
      // The prefix is joined to the name before csv_field is applied, so that any quoting covers
      // the whole field and not just the name.
      std::string col = p;
      col += name;
      out += ',';
      out += detail::csv_field(col);
    }
  out += "\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // The flag puts commas only between the first six values. The later loop can write a comma
    // before every value, since these six always precede it.
    bool first = true;
    for (double v : {data.u[i], data.v[i], data.y[i], fit.mu[i],
                     fit.influence[i], fit.bw[i]}) {
      if (!first) out += ',';
      out += detail::table_number(v);
      first = false;
    }
    // Columns are written in the order of data, whether global or local, so each one is looked up
    // in both lists. A global column repeats the same three values in every row. A column found in
    // neither list would keep the zeros.
    for (std::ptrdiff_t k = 0; k < data.m; ++k) {
      double b = 0, se = 0, t = 0;
      for (std::size_t g = 0; g < fit.global.size(); ++g)
        if (fit.global[g] == k) {
          b = fit.a[g];
          se = fit.a_se[g];
          t = fit.a_t[g];
        }
      for (std::size_t l = 0; l < fit.local.size(); ++l)
        if (fit.local[l] == k) {
          // The local arrays are stored column by column, n observations each, so observation i of
          // local column l lies at l * n + i: with n = 100, l = 2 and i = 5 that is 205. The cast
          // keeps the arithmetic in the signed type of n and i.
          const std::ptrdiff_t e = static_cast<std::ptrdiff_t>(l) * n + i;
          b = fit.b[e];
          se = fit.se[e];
          t = fit.t[e];
        }
      for (double v : {b, se, t}) {
        out += ',';
        out += detail::table_number(v);
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace zelvan::gwr
