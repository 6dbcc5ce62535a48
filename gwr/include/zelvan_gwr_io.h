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

// The listwise table: one row per observation.
std::string listwise(const Data &data, const Local &local);

// One map: the observations at their coordinates coloured by value, a
// legend and a title. Diverging colours centred on zero, or a sequential
// scale between the smallest and the largest value.
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging);

// Writes est_<name>.svg and t_<name>.svg for every column and local_r2.svg
// into dir (created if need be); returns the paths written. The t maps
// outline the significant locations (significant_locations); style.areas
// draws the areas instead of points.
struct MapStyle;
std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local);
std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local, const MapStyle &style);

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
  std::vector<bool> outline;      // empty, or one per observation
  std::string outline_label;      // the legend's words for the outline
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

}  // namespace zelvan::gwr

#endif
