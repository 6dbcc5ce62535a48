// Helpers of the writers of reports, tables and maps.
#ifndef ZELVAN_GWR_TEXT_H
#define ZELVAN_GWR_TEXT_H

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"

namespace zelvan::gwr::detail {

inline std::string format(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));
inline std::string format(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// A figure's field of a table: the number, or empty where the figure is
// undefined (check_outputs lets only those through).
inline std::string table_number(double v) {
  return std::isfinite(v) ? number(v) : std::string();
}

// number(v) appended in place: the shortest form of most figures is longer
// than a short string holds, and a table has millions of them.
inline void append_number(std::string &out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
inline std::string csv_field(const std::string &s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The width of the reports' first column: the longest column name and two
// spaces, at least 12.
inline int name_width(const Data &data) {
  std::size_t w = 12;
  for (const std::string &s : data.names) w = std::max(w, s.size() + 2);
  return static_cast<int>(w);
}

// One labelled figure of a report's model section.
inline std::string figure_line(const char *label, double v) {
  return format("  %-36s %16.10g\n", label, v);
}

// Column k of an n by m column-major matrix.
inline std::vector<double> column(const std::vector<double> &a,
                                  std::ptrdiff_t n, std::ptrdiff_t k) {
  return std::vector<double>(a.begin() + k * n, a.begin() + (k + 1) * n);
}

inline std::string family_name(Family f) {
  return f == Family::poisson ? "Poisson" : "binomial";
}

// The t of a multiscale column on the original scale (the intercept's
// differs from its standardised t).
inline double t_original(const Multiscale &f, std::ptrdiff_t e) {
  return f.b_original[e] / f.se_original[e];
}

// A per-row table (a header and rows lines) with the id and kept columns
// put in front, as with_passthrough has them.
std::string with_passthrough_rows(const std::string &table,
                                  std::ptrdiff_t rows,
                                  const Passthrough *through);

// The named columns of the CSV file at path, as read_columns reads them
// with cols.delimiter, and the id and kept columns of cols into through,
// as read_csv has them.
std::vector<std::vector<double>> read_columns_passing(
    const std::string &path, const std::vector<NamedColumn> &columns,
    const Columns &cols, Passthrough *through);

// Hands each record of a comma-separated text (RFC 4180, as read_csv
// reads it) to each, the header first.
void csv_rows(const std::string &text,
              const std::function<void(std::vector<std::string> &)> &each);
// The number in a field by read_csv's rules, or false and the reason.
bool to_number(std::string_view text, double &value, std::string &why);
// A field --na omit takes for missing: empty or NA.
bool missing_text(std::string_view text);

// The table of the local tests at several levels (alpha, the adjusted
// level, the critical |t|, the share significant per column), with a
// warning where a level is undefined; defined in report_tests.cpp.
std::string local_tests_table(const Data &data,
                              const std::vector<LocalTests> &tests);

}  // namespace zelvan::gwr::detail

#endif
