// Vector layers in and out, and coordinates in degrees: layers made here
// with GDAL's own API, results read back with it, projections checked
// against PROJ's own transformations and geodesic distances, and every
// refusal as one line with no output left.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <proj.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/gis.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"

namespace {

namespace fs = std::filesystem;
namespace gwr = zelvan::gwr;
using support::Result;
using support::slurp;
using support::spit;

// One feature to write: its geometry as WKT (empty: none) and its fields,
// each a number or, for the names in text_fields, a text.
struct Row {
  std::string wkt;
  std::vector<std::string> values;
};

struct NewLayer {
  std::string name = "obs";
  int epsg = 32631;  // 0: no CRS
  OGRwkbGeometryType type = wkbPoint;
  std::vector<std::string> fields;
  std::set<std::string> text_fields;
  std::vector<Row> rows;
};

// Writes the layers into a new file of driver (GDAL's C API).
void write_layers(const fs::path &path, const char *driver,
                  const std::vector<NewLayer> &layers) {
  // FlatGeobuf's spatial index would put the features in another order.
  const char *flat[] = {"SPATIAL_INDEX=NO", nullptr};
  char **options = std::string(driver) == "FlatGeobuf"
                       ? const_cast<char **>(flat)
                       : nullptr;
  GDALAllRegister();
  GDALDriverH d = GDALGetDriverByName(driver);
  ASSERT_NE(d, nullptr) << driver;
  GDALDatasetH ds =
      GDALCreate(d, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
  for (const NewLayer &each : layers) {
    OGRSpatialReferenceH srs = nullptr;
    if (each.epsg) {
      srs = OSRNewSpatialReference(nullptr);
      OSRImportFromEPSG(srs, each.epsg);
      OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    }
    OGRLayerH layer = GDALDatasetCreateLayer(ds, each.name.c_str(), srs,
                                             each.type, options);
    ASSERT_NE(layer, nullptr) << CPLGetLastErrorMsg();
    for (const std::string &f : each.fields) {
      OGRFieldDefnH fd = OGR_Fld_Create(
          f.c_str(), each.text_fields.count(f) ? OFTString : OFTReal);
      ASSERT_EQ(OGR_L_CreateField(layer, fd, TRUE), OGRERR_NONE);
      OGR_Fld_Destroy(fd);
    }
    for (const Row &r : each.rows) {
      OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
      for (std::size_t k = 0; k < r.values.size(); ++k) {
        const int field = static_cast<int>(k);
        if (r.values[k] == "<null>")
          OGR_F_SetFieldNull(f, field);
        else if (each.text_fields.count(each.fields[k]))
          OGR_F_SetFieldString(f, field, r.values[k].c_str());
        else
          OGR_F_SetFieldDouble(f, field, std::stod(r.values[k]));
      }
      if (!r.wkt.empty()) {
        OGRGeometryH g = nullptr;
        char *text = const_cast<char *>(r.wkt.c_str());
        ASSERT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &g), OGRERR_NONE)
            << r.wkt;
        OGR_F_SetGeometryDirectly(f, g);
      }
      ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE)
          << CPLGetLastErrorMsg();
      OGR_F_Destroy(f);
    }
    if (srs) OSRDestroySpatialReference(srs);
  }
  GDALClose(ds);
}

// A 7 by 7 grid of sites with a response and two covariates of a few
// decimals (exact in every format's text or binary numbers).
struct Sample {
  std::vector<double> u, v, y, x1, x2;
  std::vector<std::string> site;
};

Sample sample(double u0 = 0, double v0 = 0, double step = 1) {
  Sample s;
  for (int a = 0; a < 7; ++a)
    for (int b = 0; b < 7; ++b) {
      const double u = u0 + step * a, v = v0 + step * b;
      const double x1 = std::round(1e4 * std::sin(3.0 * a + b)) / 1e4;
      const double x2 = std::round(1e4 * std::cos(a * b + 1.0)) / 1e4;
      const double y =
          std::round(1e4 * (1 + (1 + 0.1 * a) * x1 - 0.2 * b * x2 +
                            0.3 * std::sin(7.0 * a * b))) /
          1e4;
      s.u.push_back(u);
      s.v.push_back(v);
      s.x1.push_back(x1);
      s.x2.push_back(x2);
      s.y.push_back(y);
      std::string site(1, 's');
      site += std::to_string(a);
      site += '-';
      site += std::to_string(b);
      s.site.push_back(site);
    }
  return s;
}

std::string csv_of(const Sample &s, const char *u = "east",
                   const char *v = "north") {
  std::string t = std::string("site,y,x1,x2,") + u + "," + v + "\n";
  for (std::size_t i = 0; i < s.y.size(); ++i)
    t += s.site[i] + "," + gwr::number(s.y[i]) + "," + gwr::number(s.x1[i]) +
         "," + gwr::number(s.x2[i]) + "," + gwr::number(s.u[i]) + "," +
         gwr::number(s.v[i]) + "\n";
  return t;
}

NewLayer points_of(const Sample &s, int epsg = 32631) {
  NewLayer l;
  l.epsg = epsg;
  l.fields = {"site", "y", "x1", "x2", "w"};
  l.text_fields = {"site"};
  for (std::size_t i = 0; i < s.y.size(); ++i)
    l.rows.push_back(
        {"POINT (" + gwr::number(s.u[i]) + " " + gwr::number(s.v[i]) + ")",
         {s.site[i], gwr::number(s.y[i]), gwr::number(s.x1[i]),
          gwr::number(s.x2[i]), "1"}});
  return l;
}

// The numbers of a CSV column by name.
std::vector<double> column(const std::string &csv, const std::string &name) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> head;
  std::stringstream h(line);
  for (std::string c; std::getline(h, c, ',');) head.push_back(c);
  std::size_t at = 0;
  while (at < head.size() && head[at] != name) ++at;
  EXPECT_LT(at, head.size()) << name;
  std::vector<double> out;
  while (std::getline(in, line)) {
    std::stringstream r(line);
    std::string c;
    for (std::size_t k = 0; k <= at; ++k) std::getline(r, c, ',');
    out.push_back(std::stod(c));
  }
  return out;
}

std::size_t lines(const std::string &s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class Gis : public support::InFolder {
 protected:
  Gis() : InFolder("zelvan-gis") {}
  Result run(const std::string &args) {
    return support::shell(dir, std::string(ZELVAN_GWR_CLI) + " " + args);
  }
  std::string at(const std::string &name) const {
    return (dir / name).string();
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      names.insert(fs::relative(e.path(), dir).string());
    return names;
  }
  static constexpr const char *kModel =
      " --y y --x x1,x2 --id site --neighbours 20 --quiet";
};

// The same observations as GeoPackage, shapefile, GeoJSON and FlatGeobuf
// give the same listwise table, to the byte, as their CSV file.
TEST_F(Gis, EveryFormatGivesTheBitsOfItsCsv) {
  const Sample s = sample();
  spit(dir / "data.csv", csv_of(s));
  const Result csv = run(at("data.csv") + " --coords east,north" + kModel +
                         " --out " + at("csv.csv"));
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::string want = slurp(dir / "csv.csv");
  ASSERT_EQ(lines(want), s.y.size() + 1);
  struct Format {
    const char *driver, *file;
  };
  for (const Format f :
       {Format{"GPKG", "data.gpkg"}, Format{"ESRI Shapefile", "data.shp"},
        Format{"GeoJSON", "data.geojson"},
        Format{"FlatGeobuf", "data.fgb"}}) {
    write_layers(dir / f.file, f.driver, {points_of(s)});
    const Result r = run(at(f.file) + kModel + " --out " +
                         at(std::string(f.file) + ".csv"));
    ASSERT_EQ(r.status, 0) << f.driver << ": " << r.err;
    EXPECT_EQ(slurp(dir / (std::string(f.file) + ".csv")), want) << f.driver;
    EXPECT_NE(r.out.find("Layer: " + at(f.file)), std::string::npos);
    EXPECT_NE(r.out.find("WGS 84 / UTM zone 31N"), std::string::npos);
  }
  // --coords names attribute fields of a layer, which then needs no
  // geometry.
  NewLayer table = points_of(s, 0);
  table.type = wkbNone;
  table.fields.insert(table.fields.end(), {"east", "north"});
  for (std::size_t i = 0; i < s.y.size(); ++i) {
    table.rows[i].wkt.clear();
    table.rows[i].values.push_back(gwr::number(s.u[i]));
    table.rows[i].values.push_back(gwr::number(s.v[i]));
  }
  write_layers(dir / "table.gpkg", "GPKG", {table});
  const Result r = run(at("table.gpkg") + " --coords east,north" + kModel +
                       " --out " + at("table.csv"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "table.csv"), want);
}

// A square and an L-shape whose centroid lies outside it: the centroid by
// the areas of its two rectangles, the point on surface (GEOS: the middle
// of the widest stretch of the horizontal line halfway between the vertex
// ordinates nearest the middle of the extent).
TEST_F(Gis, PolygonsGiveTheirCentroidOrAPointInside) {
  NewLayer l;
  l.type = wkbPolygon;
  l.fields = {"y"};
  l.rows = {{"POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))", {"1"}},
            {"POLYGON ((10 0, 13 0, 13 1, 11 1, 11 3, 10 3, 10 0))", {"2"}}};
  write_layers(dir / "p.gpkg", "GPKG", {l});
  gwr::Columns c;
  c.y = "y";
  gwr::LayerOptions how;
  how.points = gwr::PointsFrom::centroid;
  const gwr::Data cen =
      gwr::read_layer(at("p.gpkg"), c, how, nullptr, nullptr);
  // L: 3 by 1 at (11.5, 0.5) and 1 by 2 at (10.5, 2): (5.5 / 5, 5.5 / 5).
  EXPECT_EQ(cen.u, (std::vector<double>{1, 11.1}));
  EXPECT_EQ(cen.v, (std::vector<double>{1, 1.1}));
  how.points = gwr::PointsFrom::surface;
  gwr::Geometry g;
  const gwr::Data sur = gwr::read_layer(at("p.gpkg"), c, how, nullptr, &g);
  // The line y = 2 (between the vertices at 1 and 3) meets the L in
  // [10, 11].
  EXPECT_EQ(sur.u, (std::vector<double>{1, 10.5}));
  EXPECT_EQ(sur.v, (std::vector<double>{1, 2}));
  EXPECT_TRUE(g.polygons);
  EXPECT_EQ(g.crs.name, "WGS 84 / UTM zone 31N");
  // Polygons need a choice of point.
  try {
    gwr::read_layer(at("p.gpkg"), c, {}, nullptr, nullptr);
    ADD_FAILURE() << "polygons read as points";
  } catch (const gwr::Error &e) {
    EXPECT_EQ(std::string(e.what()),
              at("p.gpkg") +
                  ", layer obs, feature 1, geom: a Polygon geometry; give "
                  "--points centroid or --points surface for its "
                  "coordinates");
  }
}

// The rows of a layer read back: field names and values, geometries, CRS.
struct Back {
  std::vector<std::string> fields;
  std::vector<std::vector<double>> values;  // per field, real ones
  std::vector<std::string> wkt;
  std::vector<double> x, y;  // of point geometries
  std::string authority;
  std::size_t layers = 0;
};

Back read_back(const fs::path &path) {
  Back b;
  GDALDatasetH ds =
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  EXPECT_NE(ds, nullptr) << path;
  if (!ds) return b;
  b.layers = static_cast<std::size_t>(GDALDatasetGetLayerCount(ds));
  OGRLayerH l = GDALDatasetGetLayer(ds, 0);
  if (OGRSpatialReferenceH s = OGR_L_GetSpatialRef(l))
    if (const char *code = OSRGetAuthorityCode(s, nullptr))
      b.authority = code;
  OGRFeatureDefnH d = OGR_L_GetLayerDefn(l);
  for (int k = 0; k < OGR_FD_GetFieldCount(d); ++k)
    b.fields.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(d, k)));
  b.values.resize(b.fields.size());
  OGR_L_ResetReading(l);
  while (OGRFeatureH f = OGR_L_GetNextFeature(l)) {
    for (int k = 0; k < OGR_FD_GetFieldCount(d); ++k)
      b.values[k].push_back(OGR_F_GetFieldAsDouble(f, k));
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    char *wkt = nullptr;
    OGR_G_ExportToWkt(g, &wkt);
    b.wkt.push_back(wkt);
    if (wkbFlatten(OGR_G_GetGeometryType(g)) == wkbPoint) {
      b.x.push_back(OGR_G_GetX(g, 0));
      b.y.push_back(OGR_G_GetY(g, 0));
    }
    CPLFree(wkt);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return b;
}

std::vector<std::string> header_of(const std::string &csv) {
  std::vector<std::string> h;
  std::stringstream s(csv.substr(0, csv.find('\n')));
  for (std::string c; std::getline(s, c, ',');) h.push_back(c);
  return h;
}

// --out and --predict-out as GeoPackages: the listwise columns with each
// observation's point and the input's CRS, the predictions as points.
TEST_F(Gis, ResultsGoBackWithTheirGeometryAndCrs) {
  const Sample s = sample(500000, 4000000, 1000);
  write_layers(dir / "d.gpkg", "GPKG", {points_of(s)});
  NewLayer pts;
  pts.fields = {"site", "x1", "x2"};
  pts.text_fields = {"site"};
  pts.rows = {{"POINT (502500 4002500)", {"a", "0.5", "-0.25"}},
              {"POINT (505000 4001000)", {"b", "1", "2"}}};
  write_layers(dir / "new.gpkg", "GPKG", {pts});
  const Result r =
      run(at("d.gpkg") + kModel + " --out " + at("r.gpkg") + " --predict " +
          at("new.gpkg") + " --predict-out " + at("p.gpkg"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(
      run(at("d.gpkg") + kModel + " --out " + at("r.csv") + " --predict " +
          at("new.gpkg") + " --predict-out " + at("p.csv"))
          .status,
      0);
  const std::string table = slurp(dir / "r.csv");
  const Back b = read_back(dir / "r.gpkg");
  EXPECT_EQ(b.layers, 1u);
  EXPECT_EQ(b.authority, "32631");
  EXPECT_EQ(b.fields, header_of(table));
  EXPECT_EQ(b.x, s.u);
  EXPECT_EQ(b.y, s.v);
  for (const char *c : {"yhat", "est_x1", "se_x2", "p_Intercept", "u"})
    for (std::size_t k = 0; k < b.fields.size(); ++k)
      if (b.fields[k] == c) {
        EXPECT_EQ(b.values[k], column(table, c)) << c;
      }
  const Back p = read_back(dir / "p.gpkg");
  EXPECT_EQ(p.authority, "32631");
  EXPECT_EQ(p.fields, header_of(slurp(dir / "p.csv")));
  EXPECT_EQ(p.wkt, (std::vector<std::string>{"POINT (502500 4002500)",
                                             "POINT (505000 4001000)"}));
  EXPECT_EQ(p.values[3], column(slurp(dir / "p.csv"), "prediction"));
}

// A polygon layer: its maps fill its own polygons, its results keep them.
TEST_F(Gis, PolygonLayersMapAndKeepTheirPolygons) {
  const Sample s = sample();
  NewLayer l = points_of(s);
  l.type = wkbPolygon;
  for (std::size_t i = 0; i < s.y.size(); ++i) {
    const std::string a = gwr::number(s.u[i] - 0.5),
                      b = gwr::number(s.u[i] + 0.5),
                      c = gwr::number(s.v[i] - 0.5),
                      d = gwr::number(s.v[i] + 0.5);
    l.rows[i].wkt = "POLYGON ((" + a + " " + c + "," + b + " " + c + "," + b +
                    " " + d + "," + a + " " + d + "," + a + " " + c + "))";
  }
  write_layers(dir / "a.gpkg", "GPKG", {l});
  spit(dir / "data.csv", csv_of(s));
  const Result r = run(at("a.gpkg") + kModel + " --points centroid --maps " +
                       at("m") + " --out " + at("r.fgb"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run(at("data.csv") + " --coords east,north" + kModel + " --out " +
                at("r.csv") + " --maps " + at("pm"))
                .status,
            0);
  // The centres of the squares are the grid: the same fit.
  const std::string svg = slurp(dir / "m" / "est_x1.svg");
  EXPECT_EQ(svg.find("<circle"), std::string::npos);
  std::size_t areas = 0;
  for (std::size_t at = 0;
       (at = svg.find("</title></path>", at)) != std::string::npos; ++at)
    ++areas;
  EXPECT_EQ(areas, s.y.size());
  // The layer's CRS reaches the maps' frame: its name, the unit of the
  // axes and a north arrow, which the CSV file's maps have not.
  EXPECT_NE(svg.find(">WGS 84 / UTM zone 31N</text>"), std::string::npos);
  EXPECT_NE(svg.find(">easting in metre</text>"), std::string::npos);
  EXPECT_NE(svg.find("north-arrow"), std::string::npos);
  const std::string points = slurp(dir / "pm" / "est_x1.svg");
  EXPECT_NE(points.find("<circle"), std::string::npos);
  EXPECT_EQ(points.find("north-arrow"), std::string::npos);
  const Back b = read_back(dir / "r.fgb");
  ASSERT_EQ(b.wkt.size(), s.y.size());
  for (std::size_t i = 0; i < s.y.size(); ++i) {
    OGRGeometryH g = nullptr;
    char *text = const_cast<char *>(l.rows[i].wkt.c_str());
    OGR_G_CreateFromWkt(&text, nullptr, &g);
    char *wkt = nullptr;
    OGR_G_ExportToWkt(g, &wkt);
    EXPECT_EQ(b.wkt[i], wkt);
    CPLFree(wkt);
    OGR_G_DestroyGeometry(g);
  }
  for (std::size_t k = 0; k < b.fields.size(); ++k)
    if (b.fields[k] == "est_x1") {
      EXPECT_EQ(b.values[k], column(slurp(dir / "r.csv"), "est_x1"));
    }
}

// Refusals: one line naming the file, the layer, the feature and the field,
// exit 2, nothing written.
TEST_F(Gis, BadLayersAreRefusedInOneLine) {
  const Sample s = sample();
  struct Case {
    const char *name;
    std::function<void(NewLayer &)> spoil;
    std::string args, message;
  };
  const std::string f = at("bad.gpkg");
  const Case cases[] = {
      {"null geometry", [](NewLayer &l) { l.rows[4].wkt.clear(); }, "",
       f + ", layer obs, feature 5, geom: a null or empty geometry; --na "
           "omit leaves such features out"},
      {"empty geometry", [](NewLayer &l) { l.rows[4].wkt = "POINT EMPTY"; },
       "",
       f + ", layer obs, feature 5, geom: a null or empty geometry; --na "
           "omit leaves such features out"},
      {"multipoint",
       [](NewLayer &l) {
         l.type = wkbUnknown;
         l.rows[2].wkt = "MULTIPOINT ((0 0), (1 1))";
       },
       "",
       f + ", layer obs, feature 3, geom: a MultiPoint geometry; each "
           "feature needs one point (or a polygon, with --points)"},
      {"text field",
       [](NewLayer &l) {
         l.text_fields.insert("x1");
         l.rows[6].values[2] = "1.5x";
       },
       "",
       f + ", layer obs, feature 7, field \"x1\": not a number: "
           "\"1.5x\""},
      {"null field", [](NewLayer &l) { l.rows[8].values[1] = "<null>"; }, "",
       f + ", layer obs, feature 9, field \"y\": no value (null or "
           "empty); --na omit leaves such features out"},
      {"negative weight", [](NewLayer &l) { l.rows[1].values[4] = "-1"; },
       " --weights w",
       f + ", layer obs, feature 2, field \"w\": negative weight -1"},
      {"missing field", [](NewLayer &) {}, " --keep zone",
       f + ", layer obs: no field \"zone\" (--keep); its fields: site, y, "
           "x1, x2, w"},
      {"a layer not there", [](NewLayer &) {}, " --layer other",
       f + ": no layer \"other\" (layers: obs)"},
      {"points of points", [](NewLayer &) {}, " --points surface",
       f + ", layer obs, feature 1, geom: a Point geometry; --points "
           "surface takes polygons"},
  };
  for (const Case &c : cases) {
    NewLayer l = points_of(s);
    c.spoil(l);
    fs::remove(dir / "bad.gpkg");
    write_layers(dir / "bad.gpkg", "GPKG", {l});
    const std::set<std::string> before = files();
    const Result r = run(f + kModel + c.args + " --out " + at("o.gpkg") +
                         " --maps " + at("m"));
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "zelvan-gwr: " + c.message + "\n") << c.name;
    EXPECT_EQ(files(), before) << c.name;
  }
  // --na omit leaves the features without geometry or value out.
  NewLayer l = points_of(s);
  l.rows[4].wkt.clear();
  l.rows[8].values[1] = "<null>";
  fs::remove(dir / "bad.gpkg");
  write_layers(dir / "bad.gpkg", "GPKG", {l});
  const Result r = run(f + kModel + " --na omit --out " + at("o.csv"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(slurp(dir / "o.csv")), s.y.size() - 1);
  // Several layers and none chosen.
  NewLayer a = points_of(s), b = points_of(s);
  a.name = "north";
  b.name = "south";
  write_layers(dir / "two.gpkg", "GPKG", {a, b});
  const Result two = run(at("two.gpkg") + kModel + " --out " + at("t.csv"));
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.err, "zelvan-gwr: " + at("two.gpkg") +
                         ": 2 layers (north, south); choose one with "
                         "--layer NAME\n");
  EXPECT_FALSE(fs::exists(dir / "t.csv"));
  const Result one =
      run(at("two.gpkg") + kModel + " --layer south --out " + at("t.csv"));
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(lines(slurp(dir / "t.csv")), s.y.size() + 1);
  // A file cut short ends GDAL's reading early: refused, not fitted on the
  // features before the cut.
  write_layers(dir / "cut.fgb", "FlatGeobuf", {points_of(s)});
  fs::resize_file(dir / "cut.fgb", fs::file_size(dir / "cut.fgb") * 2 / 3);
  const Result cut = run(at("cut.fgb") + kModel + " --out " + at("c.csv"));
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.err.rfind("zelvan-gwr: " + at("cut.fgb") +
                              ", layer obs: cannot read the features after ",
                          0),
            0u)
      << cut.err;
  EXPECT_EQ(lines(cut.err), 1u);
  EXPECT_FALSE(fs::exists(dir / "c.csv"));
  // A format of several files cannot be put into place whole.
  const Result shp =
      run(at("two.gpkg") + kModel + " --layer south --out " + at("t.shp"));
  EXPECT_EQ(shp.status, 2);
  EXPECT_NE(shp.err.find("several files"), std::string::npos) << shp.err;
  EXPECT_EQ(lines(shp.err), 1u);
}

// Longitude and latitude are refused, by the layer's CRS or the names of
// CSV columns, unless projected or insisted on (--planar).
TEST_F(Gis, DegreesAreRefusedUnlessProjectedOrInsistedOn) {
  const Sample s = sample(10, 50, 0.05);
  write_layers(dir / "ll.gpkg", "GPKG", {points_of(s, 4326)});
  spit(dir / "ll.csv", csv_of(s, "lon", "lat"));
  spit(dir / "xy.csv", csv_of(s, "east", "north"));
  const std::string remedy =
      "; GWR measures straight-line distances, which degrees distort (a "
      "degree of longitude shrinks towards the poles): give --project auto "
      "(a projection centred on the data), --project EPSG:CODE, or "
      "--planar to use them as they are\n";
  const Result crs = run(at("ll.gpkg") + kModel + " --out " + at("o.csv"));
  EXPECT_EQ(crs.status, 2);
  EXPECT_EQ(crs.err, "zelvan-gwr: " + at("ll.gpkg") +
                         ": the coordinates are longitude and latitude (WGS "
                         "84)" +
                         remedy);
  const Result named = run(at("ll.csv") + " --coords lon,lat" + kModel +
                           " --out " + at("o.csv"));
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err, "zelvan-gwr: " + at("ll.csv") +
                           ": the coordinate column \"lon\" is named as "
                           "longitude or latitude" +
                           remedy);
  const Result declared = run(at("xy.csv") + " --coords east,north" + kModel +
                              " --crs EPSG:4326 --out " + at("o.csv"));
  EXPECT_EQ(declared.status, 2);
  EXPECT_NE(declared.err.find("longitude and latitude (WGS 84)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "o.csv"));
  // --planar: the degrees as they are, the same bits as under other names.
  ASSERT_EQ(run(at("ll.csv") + " --coords lon,lat" + kModel +
                " --planar --out " + at("planar.csv"))
                .status,
            0);
  ASSERT_EQ(run(at("xy.csv") + " --coords east,north" + kModel + " --out " +
                at("xy_out.csv"))
                .status,
            0);
  EXPECT_EQ(slurp(dir / "planar.csv"), slurp(dir / "xy_out.csv"));
  // A declared projected CRS: the names do not matter.
  const Result utm = run(at("ll.csv") + " --coords lon,lat" + kModel +
                         " --crs EPSG:32631 --out " + at("utm.csv"));
  EXPECT_EQ(utm.status, 0) << utm.err;
}

// The transformation of PROJ itself, set up here independently.
void proj_points(const char *from, const std::string &to,
                 std::vector<double> &x, std::vector<double> &y) {
  PJ_CONTEXT *ctx = proj_context_create();
  PJ *raw = proj_create_crs_to_crs(ctx, from, to.c_str(), nullptr);
  ASSERT_NE(raw, nullptr);
  PJ *pj = proj_normalize_for_visualization(ctx, raw);
  proj_destroy(raw);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(x[i], y[i], 0, 0));
    x[i] = c.xy.x;
    y[i] = c.xy.y;
  }
  proj_destroy(pj);
  proj_context_destroy(ctx);
}

// --project auto and EPSG:CODE against PROJ's own transformation of the
// points, and the reported distance error against geodesic distances over
// every pair of the data's points (a 9 by 9 grid spanning the extent, as
// the report's).
TEST_F(Gis, ProjectionsAgreeWithProj) {
  Sample s;
  for (int a = 0; a < 9; ++a)
    for (int b = 0; b < 9; ++b) {
      s.u.push_back(10 + 0.75 * a / 8);
      s.v.push_back(50 + 0.5 * b / 8);
      s.x1.push_back(std::round(1e4 * std::sin(3.0 * a + b)) / 1e4);
      s.x2.push_back(std::round(1e4 * std::cos(a * b + 1.0)) / 1e4);
      s.y.push_back(
          std::round(1e4 * (1 + s.x1.back() * a - s.x2.back() * b / 4 +
                            0.3 * std::sin(7.0 * a * b))) /
          1e4);
      s.site.push_back(std::to_string(a) + "_" + std::to_string(b));
    }
  write_layers(dir / "ll.gpkg", "GPKG", {points_of(s, 4326)});
  spit(dir / "ll.csv", csv_of(s, "lon", "lat"));
  const Result r =
      run(at("ll.gpkg") + kModel + " --project auto --out " + at("auto.csv"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<double> x = s.u, y = s.v;
  // The middle of the extent: longitude 10.375, latitude 50.25.
  proj_points("EPSG:4326",
              "+proj=aeqd +lat_0=50.25 +lon_0=10.375 +x_0=0 +y_0=0 "
              "+ellps=WGS84 +units=m +no_defs +type=crs",
              x, y);
  const std::string table = slurp(dir / "auto.csv");
  const std::vector<double> u = column(table, "u"), v = column(table, "v");
  ASSERT_EQ(u.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(u[i], x[i], 1e-6) << i;
    EXPECT_NEAR(v[i], y[i], 1e-6) << i;
  }
  // The largest relative error, by PROJ's geodesic distance on WGS 84.
  PJ_CONTEXT *ctx = proj_context_create();
  PJ *geod = proj_create(ctx, "+proj=longlat +ellps=WGS84");
  double worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = i + 1; j < x.size(); ++j) {
      const double deg = M_PI / 180;
      const PJ_COORD a = proj_coord(s.u[i] * deg, s.v[i] * deg, 0, 0);
      const PJ_COORD b = proj_coord(s.u[j] * deg, s.v[j] * deg, 0, 0);
      const double g = proj_lp_dist(geod, a, b);
      const double p = std::hypot(x[i] - x[j], y[i] - y[j]);
      worst = std::max(worst, std::fabs(p / g - 1));
    }
  proj_destroy(geod);
  proj_context_destroy(ctx);
  char want[64];
  std::snprintf(want, sizeof want, "over the data's extent %.3g%%",
                100 * worst);
  EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  EXPECT_NE(r.out.find("centred at longitude 10.375, latitude 50.25"),
            std::string::npos);
  // A projected CRS by its code; the CSV's lon and lat taken for WGS 84.
  const Result e = run(at("ll.csv") + " --coords lon,lat" + kModel +
                       " --project EPSG:32632 --out " + at("utm.csv"));
  ASSERT_EQ(e.status, 0) << e.err;
  x = s.u;
  y = s.v;
  proj_points("EPSG:4326", "EPSG:32632", x, y);
  const std::string utm = slurp(dir / "utm.csv");
  const std::vector<double> eu = column(utm, "u"), ev = column(utm, "v");
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(eu[i], x[i], 1e-6) << i;
    EXPECT_NEAR(ev[i], y[i], 1e-6) << i;
  }
  // The geometry written back is the input's, in the input's CRS.
  ASSERT_EQ(
      run(at("ll.gpkg") + kModel + " --project auto --out " + at("auto.gpkg"))
          .status,
      0);
  const Back b = read_back(dir / "auto.gpkg");
  EXPECT_EQ(b.authority, "4326");
  ASSERT_EQ(b.wkt.size(), s.u.size());
  EXPECT_EQ(b.wkt[80], "POINT (10.75 50.5)");
}

// Boundaries of any format, read and checked before any work: a GeoJSON
// of 100,000 nested collections is refused in one line at once, with no
// report and no output.
TEST_F(Gis, BoundariesAreCheckedBeforeTheCalibration) {
  const Sample s = sample();
  spit(dir / "data.csv", csv_of(s));
  std::string nested =
      R"({"type": "FeatureCollection", "features": [)"
      R"({"type": "Feature", "properties": {}, "geometry": )";
  const int depth = 100000;
  for (int k = 0; k < depth; ++k)
    nested += R"({"type": "GeometryCollection", "geometries": [)";
  nested += R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], )"
            R"([0, 0]]]})";
  for (int k = 0; k < depth; ++k) nested += "]}";
  nested += "}]}";
  spit(dir / "nested.geojson", nested);
  const std::set<std::string> before = files();
  const auto start = std::chrono::steady_clock::now();
  const Result r = run(at("data.csv") +
                       " --coords east,north --y y --x "
                       "x1,x2 --out " +
                       at("o.csv") + " --maps " + at("m") + " --boundaries " +
                       at("nested.geojson"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("zelvan-gwr: " + at("nested.geojson") + ": ", 0), 0u)
      << r.err;
  EXPECT_EQ(r.out, "");  // no search, no report
  EXPECT_EQ(files(), before);
  EXPECT_LT(seconds, 20);
  // Collections nested a little (as deep as GDAL reads a lone Feature) are
  // followed, by a loop of our own.
  std::string t = R"({"type": "Feature", "properties": {"name": "all"},)"
                  R"( "geometry": )";
  for (int k = 0; k < 10; ++k)
    t += R"({"type": "GeometryCollection", "geometries": [)";
  t += R"({"type": "Polygon", "coordinates": [[[-1, -1], [7, -1], )"
       R"([7, 7], [-1, 7], [-1, -1]]]})";
  for (int k = 0; k < 10; ++k) t += "]}";
  t += "}";
  const std::vector<gwr::Area> a = gwr::parse_areas(t, "n.geojson");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].name, "all");
  ASSERT_EQ(a[0].rings.size(), 1u);
  EXPECT_EQ(a[0].rings[0].x, (std::vector<double>{-1, 7, 7, -1, -1}));
  // A GeoPackage of areas fills the maps.
  NewLayer l;
  l.type = wkbPolygon;
  l.fields = {"name"};
  l.text_fields = {"name"};
  l.rows = {{"POLYGON ((-1 -1, 3 -1, 3 7, -1 7, -1 -1))", {"west"}},
            {"POLYGON ((3 -1, 7 -1, 7 7, 3 7, 3 -1))", {"east"}}};
  write_layers(dir / "areas.gpkg", "GPKG", {l});
  const Result ok =
      run(at("data.csv") + " --coords east,north" + kModel + " --maps " +
          at("m") + " --boundaries " + at("areas.gpkg"));
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("Boundaries: 2 areas"), std::string::npos);
  EXPECT_NE(slurp(dir / "m" / "est_x1.svg").find("<path d=\"M"),
            std::string::npos);
}

}  // namespace
