// SVG maps of the local figures, with points or areas (read from any
// vector format by read_areas, zelvan_gwr/gis.h).
#ifndef ZELVAN_GWR_MAPS_H
#define ZELVAN_GWR_MAPS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/models.h"
#include "zelvan_gwr/multiscale.h"

namespace zelvan::gwr {

// One map: the observations at their coordinates coloured by value, a
// legend and a title. Diverging colours centred on zero, or a sequential
// scale. The colour range is the values' range less the far-out values
// (beyond Tukey's (1977) outer fences, Q1 - 3 IQR and Q3 + 3 IQR), which
// take the end colours and are marked at the legend's ends. Past
// kBinnedFrom observations the map is a binned surface (the mean of each
// cell of a grid) rather than a circle per observation.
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
// pleases: all at once, or each handed to a MapSink as soon as it is
// drawn, so that only one map is held at a time.
struct MapFile {
  std::string file, svg;
};
using MapSink = std::function<void(MapFile &&)>;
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

// From this many observations on, a map bins them.
constexpr std::ptrdiff_t kBinnedFrom = 20000;

// The coordinate frame of the maps: the names of the axes, and the
// coordinate reference system when one is known (its label and the unit
// of the coordinates; the axes then read easting and northing in that
// unit, and a north arrow is drawn).
struct MapFrame {
  std::string x_name = "u", y_name = "v";
  bool crs_known = false;
  std::string crs;   // e.g. "EPSG:27700"; may be empty
  std::string unit;  // e.g. "metre"; may be empty
};

// Map options beyond svg_map's: locations to outline (t maps: the
// significant ones), polygons to fill instead of circles, the coordinate
// frame, the legend's title and the response's name (for the units of
// the figures).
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
  MapFrame frame;
  std::string legend;  // the figure and its unit; empty: the title
  std::string response = "y";
};
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging, const MapStyle &style);

// |t| above the critical value of the local tests at the 0.05 level once
// multiple testing is allowed for, critical_t(adjusted_alpha(0.05, m,
// tr(S)), df) (da Silva and Fotheringham 2016), or above 1.96 where that
// is undefined; critical receives the value used. df: the degrees of
// freedom of the t-values, for GWR its residual df n - 2 tr(S) + tr(S'S).
std::vector<bool> significant_locations(const std::vector<double> &t,
                                        double tr_s, double df,
                                        std::ptrdiff_t m, double &critical);

// Whether values straddle zero, the test for a diverging scale.
bool straddles_zero(const std::vector<double> &value);

// The area of every observation, by mpip_ against every ring: an
// observation in exactly one area gets its index; unmatched lists the
// observations (from 1) in none, doubled those in more than one (they keep
// the first). count: the observations each area holds. A map fills an
// area with the mean of its observations' values, and one without any
// grey.
struct Matching {
  std::vector<std::ptrdiff_t> area_of;  // -1 for none
  std::vector<std::ptrdiff_t> unmatched, doubled;
  std::vector<std::ptrdiff_t> count;  // per area
};
Matching match_areas(const Data &data, const std::vector<Area> &areas);

// The matching for a report: the counts, then a table of the areas
// without an observation and of those holding several (at most rows of
// each, then how many more); and its warnings, one line each (empty when
// every area holds exactly one observation and every observation lies in
// one area).
std::string matching_report(const std::vector<Area> &areas, const Matching &m,
                            std::size_t rows = 30);
std::vector<std::string> matching_warnings(const std::vector<Area> &areas,
                                           const Matching &m);

// Maps of the local GLM (their files glm_map_files: est_, t_ per column,
// local_deviance_explained.svg; the t maps outline the estimates
// glm_significance finds at 5%) and of the condition number
// (cond_number.svg), into dir.
std::vector<std::string> glm_map_files(const Data &data);
std::vector<std::string> write_glm_maps(const std::string &dir,
                                        const Data &data,
                                        const GlmLocal &local,
                                        const MapStyle &style = {});
std::string write_condition_map(const std::string &dir, const Data &data,
                                const Collinearity &c,
                                const std::string &subtitle,
                                const MapStyle &style = {});
// The same maps without writing them, in the order of map_files: all
// together, or one at a time to a sink.
std::vector<MapFile> maps(const Data &data, const Local &local,
                          const MapStyle &style = {});
void maps(const Data &data, const Local &local, const MapStyle &style,
          const MapSink &sink);
std::vector<MapFile> glm_maps(const Data &data, const GlmLocal &local,
                              const MapStyle &style = {});
void glm_maps(const Data &data, const GlmLocal &local, const MapStyle &style,
              const MapSink &sink);
MapFile condition_map(const Data &data, const Collinearity &c,
                      const std::string &subtitle,
                      const MapStyle &style = {});

// The maps of a multiscale fit, as for GWR: est_<name>.svg per column (the
// original scale), with inference t_<name>.svg (the locations beyond the
// column's critical t outlined), and residual.svg; the file names are those
// of map_files(data, "residual.svg"), the t maps left out without
// inference.
std::vector<std::string> multiscale_map_files(const Data &data,
                                              bool inference);
std::vector<MapFile> multiscale_maps(const Data &data, const Multiscale &fit,
                                     const MapStyle &style);
void multiscale_maps(const Data &data, const Multiscale &fit,
                     const MapStyle &style, const MapSink &sink);

}  // namespace zelvan::gwr

#endif
