// zelvan_gwr input and output: the CSV reader, the report, the listwise
// table and the SVG maps.
//
// Every file is written to a temporary name beside its target and renamed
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
};

// Reads a CSV file with a header row (RFC 4180 quoting; records end in LF
// or CRLF; empty lines are skipped). Errors name the file, the line and the
// column: a missing or duplicate column, an empty or non-numeric value, a
// non-finite number, a negative weight, a record of the wrong length,
// fewer observations than model columns.
Data read_csv(const std::string &path, const Columns &columns);
Data parse_csv(const std::string &text, const std::string &name,
               const Columns &columns);

// The name the intercept column gets.
inline const char *intercept_name() { return "Intercept"; }

// The text of the report: the global model, then the local one.
std::string report(const Data &data, const Global &global,
                   const Local &local);
std::string describe(const Bandwidth &bw);

// The report's further sections: the ANOVA table, the F tests (or why
// they were not computed), the bandwidth interval, the Monte Carlo test.
std::string report_anova(const Anova &anova);
std::string report_stationarity(const Data &data, const StationarityTests &t);
std::string report_interval(const BandwidthInterval &interval);
std::string report_montecarlo(const Data &data, const MonteCarlo &mc);

// The listwise table: one row per observation; after the est_, se_ and
// t_ columns, p_<col> (two-sided, GWR residual df) and sig_<col>: -1, 0 or
// +1 at the 0.05 level adjusted for multiple testing.
std::string listwise(const Data &data, const Local &local);

// One map: the observations at their coordinates coloured by value, a
// legend and a title. Diverging colours centred on zero, or a sequential
// scale between the smallest and the largest value.
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging);

// Writes est_<name>.svg and t_<name>.svg for every column and local_r2.svg
// into dir (created if need be); returns the paths written.
std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local);

// Writes contents to path through a temporary file and a rename.
void write_file(const std::string &path, const std::string &contents);

// The shortest decimal that reads back as the same double.
std::string number(double value);

}  // namespace zelvan::gwr

#endif
