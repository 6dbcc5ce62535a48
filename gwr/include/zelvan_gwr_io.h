// zelvan_gwr input and output: the CSV reader, the report, the listwise
// table and the SVG maps.
//
// write_file writes to a temporary name beside its target and renames it
// into place once complete, so a failure never leaves half a file.
#ifndef ZELVAN_GWR_IO_H
#define ZELVAN_GWR_IO_H

#include <string>
#include <vector>

#include "zelvan_gwr.h"

namespace zelvan::gwr {

// Which columns of a CSV file make the model.
struct Columns {
  std::string y;
  std::vector<std::string> x;
  std::string u, v;
  std::string weights;  // empty: every prior weight is 1
  bool intercept = true;
  char delimiter = ',';
  std::string id;                 // a column whose text identifies a row
  std::vector<std::string> keep;  // columns copied to the listwise table
};

// The text that travels with the observations to the listwise table: the
// id of each row (the --id column, or empty for the 1-based row number)
// and the kept columns, names[c] with values[c][i].
struct Passthrough {
  std::vector<std::string> id;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> values;
};

// Reads a CSV file with a header row (RFC 4180 quoting; records end in LF
// or CRLF; empty lines are skipped). Errors name the file, the line and the
// column: a missing or duplicate column, an empty or non-numeric value, a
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

// The text of the report: the global model, then the local one.
std::string report(const Data &data, const Global &global,
                   const Local &local);
std::string describe(const Bandwidth &bw);

// The listwise table: one row per observation, led by its id (the 1-based
// row number without through or with an empty through->id) and the kept
// columns. listwise_header throws Error when a kept column's name clashes
// with another column of the table.
std::vector<std::string> listwise_header(const Data &data,
                                         const Passthrough *through = nullptr);
std::string listwise(const Data &data, const Local &local,
                     const Passthrough *through = nullptr);

// One map: the observations at their coordinates coloured by value, a
// legend and a title. Diverging colours centred on zero, or a sequential
// scale between the smallest and the largest value.
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging);

// The file names of the maps: est_<name>.svg and t_<name>.svg for every
// column and local_r2.svg, each name reduced to letters, digits, '-', '_'
// and '.'. Names that would coincide, also when letter case is ignored,
// get _2, _3, ... so no map overwrites another.
std::vector<std::string> map_files(const Data &data);

// The maps themselves, file name and contents, in the order of map_files.
struct MapFile {
  std::string file, svg;
};
std::vector<MapFile> maps(const Data &data, const Local &local);

// Writes the maps into dir (created if need be); returns the paths written.
std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local);

// Writes contents to path through a temporary file and a rename.
void write_file(const std::string &path, const std::string &contents);

// The shortest decimal that reads back as the same double.
std::string number(double value);

}  // namespace zelvan::gwr

#endif
