// Vector layers in and out through GDAL, and coordinate reference systems
// through GDAL's and PROJ's: the observations and prediction points of any
// vector format GDAL reads, the areas of the maps, the tables written back
// with each row's geometry, and longitude and latitude refused or projected
// before a fit measures planar distances.
//
// A CSV file is always read by read_csv, never through GDAL: is_layer()
// says which reader a file goes to.
#ifndef ZELVAN_GWR_GIS_H
#define ZELVAN_GWR_GIS_H

#include <cstddef>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/models.h"

namespace zelvan::gwr {

// A coordinate reference system: its WKT (empty when unknown), name and
// unit of the coordinates, and whether it is longitude and latitude.
struct Crs {
  std::string wkt, name, unit;
  bool geographic = false;
  bool known() const { return !wkt.empty(); }
};

// EPSG:CODE or any definition GDAL's OSRSetFromUserInput takes; throws
// Error naming option.
Crs crs_named(const std::string &definition, const std::string &option);

// Whether path goes to GDAL: a directory or a file whose extension is not
// .csv, .tsv, .txt or .dat, that a GDAL vector driver other than CSV
// recognises. Every other file, whatever GDAL makes of it, is CSV.
bool is_layer(const std::string &path);

// Where the coordinates of a feature come from: a point geometry, or a
// polygon's centroid or its point on surface (inside the polygon).
enum class PointsFrom { geometry, centroid, surface };

struct LayerOptions {
  std::string layer;  // empty: the file's only layer
  PointsFrom points = PointsFrom::geometry;
};

// What a layer's rows carry besides their numbers: the geometry of each
// row kept (ISO WKB, in the layer's CRS), the CRS and the layer's name.
struct Geometry {
  Crs crs;
  std::string layer;
  bool polygons = false;         // polygon features (else points)
  std::vector<std::string> wkb;  // one per row
};

// Reads the observations of a vector layer: the attributes named by
// columns (u and v too when given; else the coordinates are the features'
// points by how.points), with the rules of read_csv (--na omit included,
// a null field being missing). Errors name the file, the layer, the
// feature (its FID) and the field: no layer or several without how.layer
// (with their names), a null, empty or multi-part geometry, a geometry of
// the wrong type, a non-numeric or non-finite field, a negative weight.
Data read_layer(const std::string &path, const Columns &columns,
                const LayerOptions &how, Passthrough *through,
                Geometry *geometry);
// The prediction points of a layer: the x columns by name, the
// coordinates as read_layer has them.
Points read_layer_points(const std::string &path, const Columns &columns,
                         const LayerOptions &how, Passthrough *through,
                         Geometry *geometry);

// Point geometries (WKB) at u, v.
std::vector<std::string> point_geometries(const std::vector<double> &u,
                                          const std::vector<double> &v);

// The polygons of any vector format GDAL reads as areas (the outer ring
// of every part; holes are left out), named by the "name", "NAME",
// "Name", "id" or "ID" field, else the FID where the format keeps one in
// a column (a GeoPackage's), else the position from 1. Errors name the
// file, the feature (from 1) and what is wrong.
std::vector<Area> read_areas(const std::string &path, Crs *crs = nullptr);
// The same from text in memory (any format GDAL recognises by content,
// e.g. GeoJSON), name naming it in the messages.
std::vector<Area> parse_areas(const std::string &text,
                              const std::string &name);
// One area per row of polygon geometries, named by its row (from 1).
std::vector<Area> areas_of(const Geometry &geometry);

// The per-row table (CSV text, a header and one line per row) as a vector
// layer of the format GDAL's drivers name for path's extension, each row
// with its geometry and the CRS; the first text_columns columns are
// strings, the others reals (a field that is not a number is null); the
// rows keep their order (FlatGeobuf without its spatial index).
// Returns the file's bytes. Formats that are several files (a shapefile:
// use .shz) are refused.
std::string layer_file(const std::string &path, const std::string &table,
                       std::size_t text_columns, const Geometry &geometry);
// Refuses (Error naming option) an output path whose extension names no
// vector format GDAL writes as one file.
void check_layer_output(const std::string &path, const std::string &option);
// Whether an output path names a layer rather than a CSV table: an
// extension (not .csv, .tsv, .txt or .dat) of a vector format GDAL
// creates, .shz or .shp.zip (a zipped shapefile), or .shp (refused by
// check_layer_output). Any other name is a CSV table, as it always was.
bool layer_output(const std::string &path);

// Why coordinates named u, v in crs look like longitude and latitude, or
// empty: a geographic crs, or without a known one, a name such as lon,
// long, lng, longitude, lat, latitude or *_deg (by its parts between
// underscores, letter case ignored). Values alone do not decide.
std::string looks_geographic(const std::string &u, const std::string &v,
                             const Crs &crs);

// Coordinates moved to a planar CRS: "auto" (an azimuthal equidistant
// projection centred on the middle of the data's extent, on the data's own
// ellipsoid) or any definition crs_named takes. max_error is the largest
// relative difference, |planar / geodesic - 1|, between planar distances
// and geodesic distances on the ellipsoid (Karney 2013, PROJ's geodesic
// routines) over every pair of a 9 by 9 grid of points spanning the
// extent; lon0 and lat0 the centre of "auto".
struct Projection {
  Crs from, to;
  double lon0 = 0, lat0 = 0;
  double max_error = 0;
  bool automatic = false;
  std::string describe() const;  // one line for the report
};
// Chooses the projection for the coordinates u, v in from.
Projection projection(const Crs &from, const std::string &to,
                      const std::vector<double> &u,
                      const std::vector<double> &v);
// Moves coordinates from one CRS into another, in place (nothing when
// either is unknown or they are the same).
void transform(const Crs &from, const Crs &to, std::vector<double> &u,
               std::vector<double> &v);
void transform(const Crs &from, const Crs &to, std::vector<Area> &areas);

}  // namespace zelvan::gwr

#endif
