// zelvan_gwr input and output: the CSV reader, the report, the listwise
// table and the SVG maps.
//
// write_file writes to a temporary name beside its target and renames it
// into place once complete, so a failure never leaves half a file.
#ifndef ZELVAN_GWR_IO_H
#define ZELVAN_GWR_IO_H

#include <cstddef>
#include <functional>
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

// The report's further sections: the ANOVA table, the F tests (or why
// they were not computed), the bandwidth interval, the Monte Carlo test.
std::string report_anova(const Anova &anova);
std::string report_stationarity(const Data &data, const StationarityTests &t);
std::string report_interval(const BandwidthInterval &interval);
std::string report_montecarlo(const Data &data, const MonteCarlo &mc);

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
// Any per-observation table (a header and data.n rows) with the id and
// kept columns put in front, as listwise() has them.
std::string with_passthrough(const std::string &table, const Data &data,
                             const Passthrough *through);

// One map: the observations at their coordinates coloured by value, a
// legend and a title. Diverging colours centred on zero, or a sequential
// scale between the smallest and the largest value.
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging);

// The file names of the maps: est_<name>.svg and t_<name>.svg for every
// column, then last, each name reduced to letters, digits, '-', '_' and '.'.
// Names that would coincide, also when letter case is ignored, get _2, _3,
// ... so no map overwrites another.
std::vector<std::string> map_files(const Data &data,
                                   const std::string &last = "local_r2.svg");

// A map, file name and contents; maps(), glm_maps() and condition_map()
// below give them without writing, so a caller can write them as it
// pleases.
struct MapFile {
  std::string file, svg;
};
// Writes files into dir (created if need be); returns the paths written.
std::vector<std::string> write_map_files(const std::string &dir,
                                         const std::vector<MapFile> &files);

// Writes est_<name>.svg and t_<name>.svg for every column and local_r2.svg
// (named by map_files) into dir (created if need be); returns the paths
// written. The t maps outline the significant locations
// (significant_locations); style.areas draws the areas instead of points.
struct MapStyle;
std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local);
std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local,
                                    const MapStyle &style);

// Writes contents to path through a temporary file and a rename.
void write_file(const std::string &path, const std::string &contents);

// The shortest decimal that reads back as the same double.
std::string number(double value);

// ---- Prediction, collinearity, count and binary responses ----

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
// intercept is added as in read_csv.
Points read_points(const std::string &path, const Columns &columns);

// One row per point: u, v, prediction, se_prediction (sigma^2 (1 + s0 s0')),
// se_mean, bandwidth, then est_<col>, se_<col> for every column.
std::string prediction_table(const Data &data, const Points &at,
                             const Prediction &p);

// The report's lines on local collinearity, and the listwise table with
// the columns cond_number, vdp_<col> per column, vif_<covariate>,
// corr_<a>_<b> appended.
std::string collinearity_report(const Data &data, const Collinearity &c);
std::string with_collinearity(const std::string &listwise, const Data &data,
                              const Collinearity &c);

// The report of a Poisson or binomial model: the global fit, then the local
// one with the convergence criterion and iteration cap.
std::string report_glm(const Data &data, const GlmOptions &options,
                       const GlmGlobal &global, const GlmLocal &local);

// One row per observation: u, v, y, mu, deviance_residual, influence,
// local_pct_deviance, bandwidth, iterations, est_/se_/t_ per column.
std::string listwise_glm(const Data &data, const GlmLocal &local);

// Map options beyond svg_map's: locations to outline (t maps: the
// significant ones), and polygons to fill instead of circles.
struct Polygon {
  std::vector<double> x, y;  // one ring, closing back to its first vertex
};
struct Area {
  std::string name;
  std::vector<Polygon> rings;  // the outer rings of its parts
};
struct MapStyle {
  std::vector<bool> outline;  // empty, or one per observation
  std::string outline_label;  // the legend's words for the outline
  const std::vector<Area> *areas = nullptr;
  const std::vector<std::ptrdiff_t> *area_of = nullptr;  // per observation
};
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging, const MapStyle &style);

// |t| above the critical value of the local tests at the 0.05 level once
// multiple testing is allowed for, critical_t(adjusted_alpha(0.05, m,
// tr(S)), n - 1) (da Silva and Fotheringham 2016), or above 1.96 where that
// is undefined; critical receives the value used.
std::vector<bool> significant_locations(const std::vector<double> &t,
                                        double tr_s, std::ptrdiff_t n,
                                        std::ptrdiff_t m, double &critical);

// Whether values straddle zero, the test for a diverging scale.
bool straddles_zero(const std::vector<double> &value);

// GeoJSON polygons (a FeatureCollection, a Feature or a geometry; Polygon
// and MultiPolygon; holes are ignored). Each area is named by its "name",
// "NAME", "id" property or the feature's id, else its position from 1.
std::vector<Area> read_geojson(const std::string &path);
std::vector<Area> parse_geojson(const std::string &text,
                                const std::string &name);

// The area of every observation, by mpip_ against every ring: an
// observation in exactly one area gets its index; unmatched lists the
// observations (from 1) in none, doubled those in more than one (they keep
// the first).
struct Matching {
  std::vector<std::ptrdiff_t> area_of;  // -1 for none
  std::vector<std::ptrdiff_t> unmatched, doubled;
};
Matching match_areas(const Data &data, const std::vector<Area> &areas);

// Maps of the local GLM (est_, t_ per column, local_pct_deviance) and of
// the condition number (cond_number.svg), into dir.
std::vector<std::string> write_glm_maps(const std::string &dir,
                                        const Data &data,
                                        const GlmLocal &local,
                                        const MapStyle &style = {});
std::string write_condition_map(const std::string &dir, const Data &data,
                                const Collinearity &c,
                                const std::string &subtitle,
                                const MapStyle &style = {});
// The same maps without writing them, in the order of map_files.
std::vector<MapFile> maps(const Data &data, const Local &local,
                          const MapStyle &style = {});
std::vector<MapFile> glm_maps(const Data &data, const GlmLocal &local,
                              const MapStyle &style = {});
MapFile condition_map(const Data &data, const Collinearity &c,
                      const std::string &subtitle,
                      const MapStyle &style = {});

}  // namespace zelvan::gwr

#endif
