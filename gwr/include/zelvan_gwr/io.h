// Tables in and out: the CSV reader and the per-observation tables (the
// listwise table of each model, the predictions), with the id and kept
// columns that travel with the observations.
//
// write_file writes to a temporary name beside its target and renames it
// into place once complete, so a failure never leaves half a file.
#ifndef ZELVAN_GWR_IO_H
#define ZELVAN_GWR_IO_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"

namespace zelvan::gwr {

// Which columns of a CSV file make the model.
struct Columns {
  std::string y;
  std::vector<std::string> x;
  std::string u, v;
  std::string weights;  // empty: every prior weight is 1
  bool intercept = true;
  char delimiter = ',';           // ' ': any run of spaces and tabs
  std::string id;                 // a column whose text identifies a row
  std::vector<std::string> keep;  // columns copied to the listwise table
  std::string offset;  // a further numeric column, read into Passthrough
  // Leave out each record with a missing value (an empty field or NA) in a
  // column above other than id and keep, instead of refusing the file.
  bool na_omit = false;
};

// The text that travels with the observations to the listwise table: the
// id of each row (the --id column, or empty for the 1-based row number)
// and the kept columns, names[c] with values[c][i]. With Columns::na_omit
// and no id column, id holds the 1-based numbers of the records kept, and
// dropped counts those left out. offset holds the Columns::offset column,
// row for row.
struct Passthrough {
  std::vector<std::string> id;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> values;
  std::ptrdiff_t dropped = 0;
  std::vector<double> offset;
};

// Reads a CSV file with a header row (RFC 4180 quoting; records end in LF
// or CRLF; empty lines are skipped). Errors name the file, the line and the
// column: a missing column or one whose name the header holds twice (other
// names may repeat), an empty or non-numeric value, a
// non-finite number, a negative weight, a record of the wrong length,
// fewer observations than model columns; a file that is a directory,
// UTF-16 or gzip-compressed is named as such. Control characters in
// messages are shown escaped (\0, \x1b). With through, the id and kept
// columns are filled in.
Data read_csv(const std::string &path, const Columns &columns,
              Passthrough *through = nullptr);
Data parse_csv(const std::string &text, const std::string &name,
               const Columns &columns, Passthrough *through = nullptr);

// The name the intercept column gets.
inline const char *intercept_name() { return "Intercept"; }

// The listwise table: one row per observation, led by its id (the 1-based
// row number without through or with an empty through->id) and the kept
// columns; after the est_, se_ and t_ columns, p_<col> (two-sided, GWR
// residual df) and sig_<col>: -1, 0 or +1 at the 0.05 level adjusted for
// multiple testing. listwise_header throws Error when a kept column's name
// clashes with another column of the table.
std::vector<std::string> listwise_header(
    const Data &data, const Passthrough *through = nullptr);
std::string listwise(const Data &data, const Local &local,
                     const Passthrough *through = nullptr);
// The same text handed to sink in order, in pieces of whole rows of at
// least piece bytes (the last may be shorter), so that a large table is
// never held whole.
void listwise_to(const Data &data, const Local &local,
                 const Passthrough *through,
                 const std::function<void(const std::string &)> &sink,
                 std::size_t piece = std::size_t{1} << 20);
// The same, the rows formatted on the threads of settings and handed over
// in order, a few pieces per thread in memory at a time; Settings::stop is
// polled between them (then Interrupted).
void listwise_to(const Data &data, const Local &local,
                 const Passthrough *through,
                 const std::function<void(const std::string &)> &sink,
                 const Settings &settings,
                 std::size_t piece = std::size_t{1} << 20);
// Any per-observation table (a header and data.n rows) with the id and
// kept columns put in front, as listwise() has them.
std::string with_passthrough(const std::string &table, const Data &data,
                             const Passthrough *through);

// Writes contents to path through a temporary file and a rename.
void write_file(const std::string &path, const std::string &contents);

// Writes a file whole, the writer beneath write_file and the command line's
// outputs (each adds its own temporary name and rename): opens path for
// writing (O_WRONLY | O_CLOEXEC | flags, mode 0666), hands produce a sink
// that writes each piece whole, then syncs and closes it. A failure of the
// system throws Error("cannot write " + target + ": " + its reason); what
// produce throws passes through. Either way the file is closed and left
// where it is, for the caller to remove.
using Sink = std::function<void(const std::string &)>;
void write_whole(const std::string &path, int flags,
                 const std::string &target,
                 const std::function<void(const Sink &)> &produce);

// The shortest decimal that reads back as the same double.
std::string number(double value);

// A column of a CSV file to read, and the option that named it (for the
// messages).
struct NamedColumn {
  std::string name, option;
};

// The named columns of a CSV file, by the rules of read_csv, one vector per
// column in the order given.
std::vector<std::vector<double>> read_columns(
    const std::string &path, const std::vector<NamedColumn> &columns,
    char delimiter = ',');
std::vector<std::vector<double>> parse_columns(
    const std::string &text, const std::string &name,
    const std::vector<NamedColumn> &columns, char delimiter = ',');

// The prediction points of a CSV file: the coordinate columns and the x
// columns of the model under the same names (no response needed); the
// intercept is added as in read_csv. With through, the points' id and kept
// columns (columns.id, columns.keep) are filled in.
Points read_points(const std::string &path, const Columns &columns,
                   Passthrough *through = nullptr);

// One row per point: u, v, prediction, se_prediction (sigma^2 (1 + s0 s0')),
// se_mean, bandwidth, then est_<col>, se_<col> for every column; led by
// the id and kept columns, as in the listwise table, when through has an
// id or a kept column.
std::string prediction_table(const Data &data, const Points &at,
                             const Prediction &p,
                             const Passthrough *through = nullptr);

// The listwise table with the columns cond_number, vdp_<col> per column,
// vif_<covariate>, corr_<a>_<b> appended.
std::string with_collinearity(const std::string &listwise, const Data &data,
                              const Collinearity &c);

// One row per observation: u, v, y, mu, deviance_residual, influence,
// local_deviance_explained (a fraction), bandwidth, iterations, est_/se_/t_
// per column, then p_ per column (glm_p_values) and sig_ per column
// (glm_significance at the 5% level adjusted by glm_local_tests).
std::string listwise_glm(const Data &data, const GlmLocal &local);

// The listwise table of a multiscale fit: u, v, y, yhat, residual, then per
// column est_, se_, t_, tf_ (t where |t| exceeds the column's critical t,
// else 0) on the original scale, and, when standardised, std_est_,
// std_se_.
std::string multiscale_listwise(const Data &data, const Multiscale &fit);

}  // namespace zelvan::gwr

#endif
