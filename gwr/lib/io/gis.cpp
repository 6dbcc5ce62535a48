// Vector layers through GDAL's C API, coordinate systems through its
// spatial references (PROJ beneath), geodesic distances through PROJ's
// geodesic routines.
#include "zelvan_gwr/gis.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <geodesic.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "io/text.h"

namespace zelvan::gwr {

namespace {

namespace fs = std::filesystem;

// The first failure GDAL reported since reset_errors(), on this thread:
// the cause, where its last message is often only the consequence.
thread_local std::string g_first_failure;

// GDAL calls this through a C function pointer, hence the C linkage. Warnings fall below
// CE_Failure and are dropped, so a reader that merely warns does not make read_rows or areas_from
// give up.
extern "C" void keep_first_failure(CPLErr level, CPLErrorNum,
                                   const char *message) {
  // Once the slot is filled, later failures leave it alone until reset_errors() empties it. The
  // loops that read features also use a filled slot as their sign that reading broke off.
  if (level >= CE_Failure && g_first_failure.empty() && message)
    g_first_failure = message;
}

// May be called again and again, and from several threads: call_once lets the first caller do the
// work while the others wait for it. Functions that open, identify or create a dataset call it
// first, since GDAL knows no format before its drivers are registered.
void register_drivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // The messages are ours: GDAL's go into them, not onto stderr.
    CPLSetErrorHandler(keep_first_failure);
  });
}

// Clears both places that gdal_message() looks in. It has to run before the GDAL calls whose
// failure is to be reported; a message left from earlier work would otherwise be given as their
// cause, or be taken for a broken read at the end of a feature loop.
void reset_errors() {
  g_first_failure.clear();
  CPLErrorReset();
}

// GDAL's message, for the end of ours; empty when it gave none.
std::string gdal_message() {
  if (!g_first_failure.empty()) return g_first_failure;
  const char *m = CPLGetLastErrorMsg();
  return m && *m ? std::string(m) : std::string();
}

// Unlike gdal_message() this is never empty, so it fits messages that put the reason in
// parentheses in any case. open_layer uses gdal_message() itself, to leave the parentheses out
// when there is nothing to put in them.
std::string gdal_reason() {
  const std::string m = gdal_message();
  return m.empty() ? std::string("GDAL gives no reason") : m;
}

// GDAL's handles, each released by its own function.
template <auto release>
struct Release {
  // The cast discards whatever the release function returns, so that functions with and without a
  // result fit one template.
  void operator()(void *h) const {
    if (h) (void)release(h);
  }
};
using Dataset = std::unique_ptr<void, Release<GDALClose>>;
using Feature = std::unique_ptr<void, Release<OGR_F_Destroy>>;
using OwnedGeometry = std::unique_ptr<void, Release<OGR_G_DestroyGeometry>>;
using Srs = std::unique_ptr<void, Release<OSRDestroySpatialReference>>;
using Transform =
    std::unique_ptr<void, Release<OCTDestroyCoordinateTransformation>>;

// The cast to unsigned char matters: std::tolower is undefined for the negative values that a
// plain char can hold for bytes beyond ASCII.
std::string lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The result keeps its dot and is in lower case: "a/B.GPKG" gives ".gpkg". Just the last suffix
// counts, so "b.shp.zip" gives ".zip", which is why zipped_shapefile looks at the whole file name.
std::string extension(const std::string &path) {
  return lower(fs::path(path).extension().string());
}

// A null handle, as for a layer without a spatial reference, gives a default Crs. The CRS is
// carried on as WKT text rather than as a handle, so a Crs can outlive its dataset; srs_of turns
// the text back into a handle when GDAL needs one.
Crs crs_of(OGRSpatialReferenceH s) {
  Crs c;
  if (!s) return c;
  char *wkt = nullptr;
  const char *options[] = {"FORMAT=WKT2_2019", nullptr};
  if (OSRExportToWktEx(s, &wkt, options) == OGRERR_NONE && wkt) c.wkt = wkt;
  // The exported text is GDAL's allocation and has been copied by now; it is freed whether or not
  // the export succeeded.
  CPLFree(wkt);
  if (const char *name = OSRGetName(s)) c.name = name;
  c.geographic = OSRIsGeographic(s) != 0;
  // The unit's name stays the property of s, unlike the WKT above, so it is copied and not freed.
  char *unit = nullptr;
  if (c.geographic)
    OSRGetAngularUnits(s, &unit);
  else
    OSRGetLinearUnits(s, &unit);
  if (unit) c.unit = unit;
  return c;
}

// The spatial reference of crs, x first (longitude before latitude).
Srs srs_of(const Crs &crs) {
  Srs s(OSRNewSpatialReference(nullptr));
  // The import moves this pointer along the text it has read, so it gets a local pointer of its
  // own; the characters themselves are not changed.
  char *wkt = const_cast<char *>(crs.wkt.c_str());
  if (OSRImportFromWkt(s.get(), &wkt) != OGRERR_NONE)
    throw Error("internal: a CRS that GDAL cannot read back");
  // WKT may declare latitude as the first axis, as that of EPSG:4326 does. Without this line GDAL
  // would follow that order and the x and y of each point would change places in a transformation.
  OSRSetAxisMappingStrategy(s.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return s;
}

// Both CRSs must carry WKT that srs_of can read. The two references are released on return while
// the transformation lives on, since it works from its own copies.
Transform transform_of(const Crs &from, const Crs &to) {
  const Srs a = srs_of(from), b = srs_of(to);
  Transform t(OCTNewCoordinateTransformation(a.get(), b.get()));
  if (!t)
    throw Error("no transformation from " + from.name + " to " + to.name +
                " (" + gdal_reason() + ")");
  return t;
}

// Equal text settles it without parsing. Different text may still describe one CRS, for instance
// when two files word it differently, so GDAL then compares the meaning.
bool same(const Crs &a, const Crs &b) {
  if (a.wkt == b.wkt) return true;
  const Srs x = srs_of(a), y = srs_of(b);
  return OSRIsSame(x.get(), y.get()) != 0;
}

// ---- Reading layers ----

// A dataset's layer and the words that name it in messages.
struct Source {
  // The dataset owns the layer: the handle below is borrowed and is valid as long as ds stays
  // open. Moving a Source keeps both, because the dataset itself stays where it is.
  Dataset ds;
  OGRLayerH layer = nullptr;
  std::string where;  // "file, layer NAME"
};

std::string layer_names(GDALDatasetH ds) {
  std::string names;
  const int n = GDALDatasetGetLayerCount(ds);
  for (int k = 0; k < n; ++k) {
    if (k) names += ", ";
    names += OGR_L_GetName(GDALDatasetGetLayer(ds, k));
  }
  return names;
}

// Gives back an open dataset with its one chosen layer. An empty name is accepted when there is
// exactly one layer; with three, the message lists them and ends in "choose one with --layer NAME"
// for the option "--layer". The option serves the message alone.
Source open_layer(const std::string &path, const std::string &name,
                  const std::string &option) {
  register_drivers();
  reset_errors();
  Source s;
  s.ds.reset(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                        nullptr, nullptr, nullptr));
  if (!s.ds) {
    // Read before the throw: when the Source is released nothing more is asked of GDAL, and an
    // empty message leaves out the parentheses.
    const std::string m = gdal_message();
    throw Error(path + ": not a vector layer GDAL can open" +
                (m.empty() ? m : " (" + m + ")"));
  }
  const int n = GDALDatasetGetLayerCount(s.ds.get());
  if (n == 0) throw Error(path + ": no layer");
  if (name.empty()) {
    if (n > 1)
      throw Error(path + ": " + std::to_string(n) + " layers (" +
                  layer_names(s.ds.get()) + "); choose one with " + option +
                  " NAME");
    s.layer = GDALDatasetGetLayer(s.ds.get(), 0);
  } else {
    s.layer = GDALDatasetGetLayerByName(s.ds.get(), name.c_str());
    if (!s.layer)
      throw Error(path + ": no layer \"" + name +
                  "\" (layers: " + layer_names(s.ds.get()) + ")");
  }
  s.where = path + ", layer " + OGR_L_GetName(s.layer);
  return s;
}

// Names a feature by the FID that GDAL reports, which can start at 0 in some formats, and falls
// back on its position in reading order, counted from 1, when it has no FID.
std::string feature_words(const Source &s, OGRFeatureH f,
                          std::ptrdiff_t ordinal) {
  const GIntBig fid = OGR_F_GetFID(f);
  return s.where + ", feature " +
         std::to_string(fid == OGRNullFID ? static_cast<GIntBig>(ordinal)
                                          : fid);
}

// Serves error messages. Formats such as the shapefile give their geometry column no name, and the
// plain word stands in for it.
std::string geometry_field(const Source &s) {
  const char *g = OGR_L_GetGeometryColumn(s.layer);
  return g && *g ? std::string(g) : std::string("geometry");
}

// A field to read as a number, and the option that named it.
struct Use {
  std::string name, option;
  // Stays -1 until read_rows has looked the name up in the layer; field_value needs the real
  // index.
  int field = -1;
};

// Looking a name up before any feature is read makes a misspelt column fail at once, with the
// layer's own field names in the message.
int field_index(const Source &s, const std::string &name,
                const std::string &option) {
  if (name.empty()) throw Error("empty column name given to " + option);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(s.layer);
  const int k = OGR_FD_GetFieldIndex(defn, name.c_str());
  if (k < 0) {
    std::string fields;
    for (int f = 0; f < OGR_FD_GetFieldCount(defn); ++f) {
      if (f) fields += ", ";
      fields += OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, f));
    }
    throw Error(s.where + ": no field \"" + name + "\" (" + option +
                "); its fields: " + (fields.empty() ? "none" : fields));
  }
  return k;
}

// The value of a used field; false when it is missing (null, unset, or
// a text that is empty or NA). Throws for anything else not a number.
bool field_value(OGRFeatureH f, const Use &u, const std::string &where,
                 double &value) {
  // Null and unset are tested before the type, so a missing value in a field of any type, even one
  // that cannot be read as a number, is reported as missing instead of as an error.
  if (!OGR_F_IsFieldSetAndNotNull(f, u.field)) return false;
  OGRFieldDefnH d = OGR_F_GetFieldDefnRef(f, u.field);
  const std::string at = where + ", field \"" + u.name + "\"";
  switch (OGR_Fld_GetType(d)) {
    case OFTInteger: value = OGR_F_GetFieldAsInteger(f, u.field); return true;
    case OFTInteger64:
      // A double holds integers exactly up to 2^53 in size; larger ones are rounded to a
      // neighbouring double.
      value = static_cast<double>(OGR_F_GetFieldAsInteger64(f, u.field));
      return true;
    case OFTReal:
      value = OGR_F_GetFieldAsDouble(f, u.field);
      // NaN and infinity in a real field are errors, not missing values: the throw goes past the
      // caller's handling of missing ones, so --na omit does not drop such a feature.
      if (!std::isfinite(value))
        throw Error(at + ": not a finite number: " + number(value));
      return true;
    case OFTString: {
      const std::string text = OGR_F_GetFieldAsString(f, u.field);
      std::string why;
      // Has to come before to_number: an empty text or NA is no number, and would otherwise stop
      // the run instead of counting as missing.
      if (detail::missing_text(text)) return false;
      if (!detail::to_number(text, value, why)) throw Error(at + ": " + why);
      return true;
    }
    default:
      throw Error(at + ": a " +
                  std::string(OGR_GetFieldTypeName(OGR_Fld_GetType(d))) +
                  " field, not a number");
  }
}

std::string type_name(OGRwkbGeometryType t) {
  // Flattening removes the Z and M variants, so a polygon with heights is also called "Polygon" in
  // messages.
  switch (wkbFlatten(t)) {
    case wkbPoint: return "Point";
    case wkbLineString: return "LineString";
    case wkbPolygon: return "Polygon";
    case wkbMultiPoint: return "MultiPoint";
    case wkbMultiLineString: return "MultiLineString";
    case wkbMultiPolygon: return "MultiPolygon";
    case wkbGeometryCollection: return "GeometryCollection";
    default: return OGRGeometryTypeToName(wkbFlatten(t));
  }
}

// The point of a feature's geometry as how asks; false when there is none
// (a null or empty geometry). Throws for a geometry of another type.
bool point_of(OGRGeometryH g, PointsFrom how, const std::string &where,
              double &x, double &y) {
  // Emptiness is judged before the type, so an empty line counts as a missing geometry, which --na
  // omit can drop, and not as a geometry of the wrong type.
  if (!g || OGR_G_IsEmpty(g)) return false;
  const OGRwkbGeometryType t = wkbFlatten(OGR_G_GetGeometryType(g));
  if (how == PointsFrom::geometry) {
    if (t == wkbPoint) {
      x = OGR_G_GetX(g, 0);
      y = OGR_G_GetY(g, 0);
    } else if (t == wkbPolygon || t == wkbMultiPolygon) {
      throw Error(where + ": a " + type_name(t) +
                  " geometry; give --points centroid or --points surface "
                  "for its coordinates");
    } else {
      throw Error(where + ": a " + type_name(t) +
                  " geometry; each feature needs one point (or a polygon, "
                  "with --points)");
    }
  } else {
    // A centroid or surface point is taken from polygons alone; a layer of points read with
    // --points is refused rather than passed through unchanged.
    if (t != wkbPolygon && t != wkbMultiPolygon)
      throw Error(where + ": a " + type_name(t) + " geometry; --points " +
                  (how == PointsFrom::centroid ? "centroid" : "surface") +
                  " takes polygons");
    OwnedGeometry p;
    if (how == PointsFrom::centroid) {
      p.reset(OGR_G_CreateGeometry(wkbPoint));
      // GDAL fills a point made beforehand. When that fails, the point is dropped so that the test
      // below treats it like the null that OGR_G_PointOnSurface returns on failure.
      if (OGR_G_Centroid(g, p.get()) != OGRERR_NONE) p.reset();
    } else {
      p.reset(OGR_G_PointOnSurface(g));
    }
    if (!p || OGR_G_IsEmpty(p.get()))
      throw Error(
          where + ": the polygon has no " +
          (how == PointsFrom::centroid ? "centroid" : "point on surface") +
          " (" + gdal_reason() + ")");
    x = OGR_G_GetX(p.get(), 0);
    y = OGR_G_GetY(p.get(), 0);
  }
  // This covers both ways above, so callers that get true can rely on finite coordinates.
  if (!std::isfinite(x) || !std::isfinite(y))
    throw Error(where + ": a coordinate is not finite");
  return true;
}

// A null geometry becomes an empty string, which keeps its place in the list of rows; layer_type
// skips it and layer_file writes that row without a geometry. The bytes are little-endian, as
// wkbNDR asks.
std::string wkb_of(OGRGeometryH g) {
  if (!g) return {};
  std::string bytes(static_cast<std::size_t>(OGR_G_WkbSize(g)), '\0');
  OGR_G_ExportToIsoWkb(g, wkbNDR,
                       reinterpret_cast<unsigned char *>(bytes.data()));
  return bytes;
}

// The rows of a layer: the numbers of the used fields, the coordinates,
// the geometry, and the id and kept fields.
struct Rows {
  // Stored by column: values[k][i] is the number of use k in kept row i, in the order in which the
  // caller listed the uses. When the coordinates come from fields they are in values too, and u
  // and v below hold zeros.
  std::vector<std::vector<double>> values;  // per use
  std::vector<double> u, v;
  Passthrough pass;
  Geometry geometry;
  std::string where;
};

// Works in two stages: it resolves and checks the column names, then reads the features one by
// one. The list of uses is taken by value because the field indices are filled into it. With
// coords set, the geometry is not needed for a point and may be null.
Rows read_rows(const std::string &path, const LayerOptions &how,
               std::vector<Use> use, const Columns &cols, bool coords,
               bool na_omit) {
  Source s = open_layer(path, how.layer, "--layer");
  Rows r;
  r.where = s.where;
  for (std::size_t k = 0; k < use.size(); ++k) {
    use[k].field = field_index(s, use[k].name, use[k].option);
    // A column may have one role, except that the offset may repeat any other. Both callers keep
    // to this by listing the offset last or not at all, so testing the later of the two options is
    // enough. Giving the same column to --y and --x is an error.
    for (std::size_t e = 0; e < k; ++e)
      if (use[e].name == use[k].name && use[k].option != "--offset")
        throw Error("column \"" + use[k].name + "\" given to both " +
                    use[e].option + " and " + use[k].option);
  }
  const int id = cols.id.empty() ? -1 : field_index(s, cols.id, "--id");
  std::vector<int> kept;
  for (std::size_t c = 0; c < cols.keep.size(); ++c) {
    for (std::size_t e = 0; e < c; ++e)
      if (cols.keep[e] == cols.keep[c])
        throw Error("column \"" + cols.keep[c] + "\" given twice to --keep");
    kept.push_back(field_index(s, cols.keep[c], "--keep"));
  }
  r.pass.names = cols.keep;
  r.pass.values.resize(kept.size());
  r.values.resize(use.size());
  r.geometry.crs = crs_of(OGR_L_GetSpatialRef(s.layer));
  r.geometry.layer = OGR_L_GetName(s.layer);
  const OGRwkbGeometryType lt = wkbFlatten(OGR_L_GetGeomType(s.layer));
  // Begins with the type the layer declares; the features below can turn it off but not on. A
  // layer that declares no definite type therefore stays false even when all its features are
  // polygons.
  r.geometry.polygons = lt == wkbPolygon || lt == wkbMultiPolygon;
  const std::string gfield = geometry_field(s);
  std::vector<double> row(use.size());
  OGR_L_ResetReading(s.layer);
  // From here until the loop ends, a recorded failure must come from reading the features, since
  // the test after the loop depends on it.
  reset_errors();
  std::ptrdiff_t ordinal = 0;
  for (;;) {
    Feature f(OGR_L_GetNextFeature(s.layer));
    if (!f) break;
    // Counts dropped features as well, so that positions in messages and in the ids below refer to
    // the layer and not to the kept rows.
    ++ordinal;
    const std::string where = feature_words(s, f.get(), ordinal);
    bool complete = true;
    for (std::size_t k = 0; k < use.size(); ++k) {
      if (!field_value(f.get(), use[k], where, row[k])) {
        if (!na_omit)
          throw Error(where + ", field \"" + use[k].name +
                      "\": no value (null or empty); --na omit leaves such "
                      "features out");
        // The loop goes on after a missing value, so a malformed number or a negative weight in a
        // later field of the same feature still stops the run instead of vanishing with the
        // dropped feature.
        complete = false;
      } else if (use[k].option == "--weights" && row[k] < 0) {
        throw Error(where + ", field \"" + use[k].name +
                    "\": negative weight " + number(row[k]));
      }
    }
    // Borrowed from the feature: it must not be released here, and it goes when f does.
    OGRGeometryH g = OGR_F_GetGeometryRef(f.get());
    double x = 0, y = 0;
    if (!coords && !point_of(g, how.points, where + ", " + gfield, x, y)) {
      if (!na_omit)
        throw Error(where + ", " + gfield +
                    ": a null or empty geometry; --na omit leaves such "
                    "features out");
      complete = false;
    }
    if (!complete) {
      ++r.pass.dropped;
      continue;
    }
    if (g) {
      // One kept feature that is no polygon, or has no geometry, is enough to turn the flag off.
      // Dropped features have no say, as they do not get this far.
      const OGRwkbGeometryType t = wkbFlatten(OGR_G_GetGeometryType(g));
      if (t != wkbPolygon && t != wkbMultiPolygon)
        r.geometry.polygons = false;
    } else {
      r.geometry.polygons = false;
    }
    // Nothing is appended before the feature has passed all its tests, so values, u, v, the
    // geometries, the ids and the kept fields stay the same length and row i means the same
    // feature in each of them.
    for (std::size_t k = 0; k < use.size(); ++k)
      r.values[k].push_back(row[k]);
    r.u.push_back(x);
    r.v.push_back(y);
    r.geometry.wkb.push_back(wkb_of(g));
    if (id >= 0)
      r.pass.id.push_back(OGR_F_GetFieldAsString(f.get(), id));
    else if (na_omit)
      r.pass.id.push_back(std::to_string(ordinal));
    for (std::size_t c = 0; c < kept.size(); ++c)
      r.pass.values[c].push_back(OGR_F_GetFieldAsString(f.get(), kept[c]));
  }
  // A reader that fails ends the features early: never a shorter table.
  if (!g_first_failure.empty())
    throw Error(s.where + ": cannot read the features after " +
                std::to_string(ordinal) + " (" + gdal_reason() + ")");
  return r;
}

}  // namespace

// Takes any form GDAL understands, such as an EPSG code, WKT or a PROJ string, and returns it in
// the same form as a layer's own CRS. The option is named in the message.
Crs crs_named(const std::string &definition, const std::string &option) {
  register_drivers();
  Srs s(OSRNewSpatialReference(nullptr));
  reset_errors();
  if (OSRSetFromUserInput(s.get(), definition.c_str()) != OGRERR_NONE)
    throw Error(option + ": not a coordinate reference system: \"" +
                definition + "\" (" + gdal_reason() + ")");
  return crs_of(s.get());
}

bool is_layer(const std::string &path) {
  const std::string ext = extension(path);
  // These extensions are decided by name alone, before GDAL is asked; the file need not exist.
  if (ext == ".csv" || ext == ".tsv" || ext == ".txt" || ext == ".dat")
    return false;
  register_drivers();
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // A folder of shapefiles, a file geodatabase: a layer if GDAL finds
    // one in it.
    const Dataset ds(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    return ds && GDALDatasetGetLayerCount(ds.get()) > 0;
  }
  if (!fs::is_regular_file(path, ec)) return false;
  // Identifies the format without opening the file. A file that GDAL would give to its CSV driver
  // is not a layer here, whatever its extension.
  GDALDriverH d =
      GDALIdentifyDriverEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr);
  return d && std::strcmp(GDALGetDriverShortName(d), "CSV") != 0;
}

// Lists the columns it needs, lets read_rows fetch them in one pass, and then takes them out again
// in the same order. The two optional outputs may be null.
Data read_layer(const std::string &path, const Columns &cols,
                const LayerOptions &how, Passthrough *through,
                Geometry *geometry) {
  const bool coords = !cols.u.empty();
  // The order of this list is the contract with the index k further down: y, the two coordinates,
  // the weights, the x columns, the offset, each left out when not asked for. With coordinates, no
  // weights and two x columns, y is 0, the coordinates 1 and 2, x 3 and 4, and the offset 5. A new
  // use must be added at the same place in both.
  std::vector<Use> use{{cols.y, "--y"}};
  if (coords) {
    use.push_back({cols.u, "--coords"});
    use.push_back({cols.v, "--coords"});
  }
  if (!cols.weights.empty()) use.push_back({cols.weights, "--weights"});
  for (const std::string &x : cols.x) {
    // The clash matters only when an intercept is added, because the two columns would then share
    // a name in the model.
    if (cols.intercept && x == intercept_name())
      throw Error("column \"" + x +
                  "\" has the name of the intercept; use --no-intercept");
    use.push_back({x, "--x"});
  }
  if (!cols.offset.empty()) use.push_back({cols.offset, "--offset"});
  Rows r = read_rows(path, how, use, cols, coords, cols.na_omit);
  std::size_t k = 1;
  Data d;
  d.y = std::move(r.values[0]);
  // Counts the kept rows, after --na omit has dropped its features; the comparison with the number
  // of columns below relies on that.
  d.n = static_cast<std::ptrdiff_t>(d.y.size());
  if (coords) {
    d.u = std::move(r.values[k++]);
    d.v = std::move(r.values[k++]);
  } else {
    d.u = std::move(r.u);
    d.v = std::move(r.v);
  }
  if (!cols.weights.empty()) {
    d.wt2 = std::move(r.values[k++]);
  } else {
    // Without a weights column each observation weighs 1, so later code need not tell the two
    // cases apart.
    d.wt2.assign(static_cast<std::size_t>(d.n), 1.0);
  }
  d.m = static_cast<std::ptrdiff_t>(cols.x.size()) + (cols.intercept ? 1 : 0);
  if (cols.intercept) d.names.push_back(intercept_name());
  for (const std::string &x : cols.x) d.names.push_back(x);
  if (d.n < d.m)
    throw Error(r.where + ": " + std::to_string(d.n) +
                " observations, fewer than the " + std::to_string(d.m) +
                " columns of the model");
  // The design matrix is stored column after column, the intercept's ones first. With 100
  // observations and an intercept, the second x column starts at element 200, and row i of column
  // c is element c * 100 + i. The names above are in the same order.
  if (cols.intercept) d.x.assign(static_cast<std::size_t>(d.n), 1.0);
  for (std::size_t c = 0; c < cols.x.size(); ++c, ++k)
    d.x.insert(d.x.end(), r.values[k].begin(), r.values[k].end());
  // The loop has moved k past the last x column, which is where the offset was listed. This must
  // happen before the passed-through columns are handed over below.
  if (!cols.offset.empty()) r.pass.offset = std::move(r.values[k]);
  if (through) *through = std::move(r.pass);
  if (geometry) *geometry = std::move(r.geometry);
  return d;
}

// Needs no response, weights or offset, so those columns may be absent from the layer. Features
// with missing values are not dropped even when cols asks for it: each prediction point must be
// complete or the call throws.
Points read_layer_points(const std::string &path, const Columns &cols,
                         const LayerOptions &how, Passthrough *through,
                         Geometry *geometry) {
  const bool coords = !cols.u.empty();
  std::vector<Use> use;
  if (coords) {
    use.push_back({cols.u, "--coords"});
    use.push_back({cols.v, "--coords"});
  }
  for (const std::string &x : cols.x) use.push_back({x, "--x"});
  Columns pass = cols;
  Rows r = read_rows(path, how, use, pass, coords, false);
  Points p;
  std::size_t k = 0;
  if (coords) {
    p.u = std::move(r.values[k++]);
    p.v = std::move(r.values[k++]);
  } else {
    p.u = std::move(r.u);
    p.v = std::move(r.v);
  }
  p.n = static_cast<std::ptrdiff_t>(p.u.size());
  if (p.n == 0) throw Error(r.where + ": no prediction point");
  if (cols.intercept) p.x.assign(static_cast<std::size_t>(p.n), 1.0);
  // Whatever follows the coordinates is an x column, as nothing else was listed. The layout is the
  // one that read_layer builds, by column with the ones first, so that the columns match those of
  // the model.
  for (; k < r.values.size(); ++k)
    p.x.insert(p.x.end(), r.values[k].begin(), r.values[k].end());
  if (through) *through = std::move(r.pass);
  if (geometry) *geometry = std::move(r.geometry);
  return p;
}

// Expects u and v of one length and builds each point by hand, without GDAL, in 1 + 4 + 8 + 8 = 21
// bytes.
std::vector<std::string> point_geometries(const std::vector<double> &u,
                                          const std::vector<double> &v) {
  std::vector<std::string> out(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    // ISO WKB of a 2D point: byte order, type 1, x, y.
    std::string b(21, '\0');
    // The 1 announces little-endian numbers, while memcpy below copies them in the machine's own
    // order, so the two agree on a little-endian machine.
    b[0] = 1;
    const std::uint32_t type = 1;
    std::memcpy(&b[1], &type, 4);
    std::memcpy(&b[5], &u[i], 8);
    std::memcpy(&b[13], &v[i], 8);
    out[i] = std::move(b);
  }
  return out;
}

// ---- Areas ----

namespace {

// Keeps the positions as GDAL gives them, the closing one included: a square whose ring is closed
// yields five positions, the last equal to the first.
Polygon ring_of(OGRGeometryH ring, const std::string &where) {
  const int n = OGR_G_GetPointCount(ring);
  if (n < 3)
    throw Error(where + ": a polygon ring needs at least three positions");
  Polygon p;
  p.x.resize(static_cast<std::size_t>(n));
  p.y.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    p.x[k] = OGR_G_GetX(ring, k);
    p.y[k] = OGR_G_GetY(ring, k);
    if (!std::isfinite(p.x[k]) || !std::isfinite(p.y[k]))
      throw Error(where + ": a position is not finite");
  }
  return p;
}

// The outer rings of every polygon in g, by a stack of the parts still to
// visit, not by recursion (GDAL's readers bound the nesting themselves).
void add_rings(OGRGeometryH g, Area &area, const std::string &where) {
  // These handles are borrowed from g, which has to stay alive until the function returns; none is
  // released here.
  std::vector<OGRGeometryH> todo{g};
  while (!todo.empty()) {
    OGRGeometryH h = todo.back();
    todo.pop_back();
    const OGRwkbGeometryType t = wkbFlatten(OGR_G_GetGeometryType(h));
    if (t == wkbPolygon) {
      if (OGR_G_GetGeometryCount(h) == 0)
        throw Error(where + ": a polygon without a ring");
      // Ring 0 is the outer one. The inner rings are not read, so a hole counts as part of its
      // area.
      area.rings.push_back(ring_of(OGR_G_GetGeometryRef(h, 0), where));
    } else if (t == wkbMultiPolygon || t == wkbGeometryCollection) {
      const int parts = OGR_G_GetGeometryCount(h);
      // Pushed in reverse because the stack gives back the last one first: parts 0, 1 and 2 go in
      // as 2, 1, 0 and come out as 0, 1, 2, so the rings keep the order of the file.
      for (int k = parts - 1; k >= 0; --k)
        todo.push_back(OGR_G_GetGeometryRef(h, k));
    } else {
      throw Error(where + ": a " + type_name(t) +
                  " geometry; boundaries must be Polygon or MultiPolygon");
    }
  }
}

// Its name field, else its FID where the format keeps one in a column
// (a GeoPackage's fid), else its position from 1.
std::string area_name(OGRLayerH layer, OGRFeatureH f,
                      std::ptrdiff_t ordinal) {
  // The first of these that exists and is not null wins, so a name is preferred to an id. A text
  // that is empty but set is still taken as the name.
  for (const char *key : {"name", "NAME", "Name", "id", "ID"}) {
    const int k = OGR_F_GetFieldIndex(f, key);
    if (k >= 0 && OGR_F_IsFieldSetAndNotNull(f, k))
      return OGR_F_GetFieldAsString(f, k);
  }
  const char *fid_column = OGR_L_GetFIDColumn(layer);
  const GIntBig fid = OGR_F_GetFID(f);
  if (fid_column && *fid_column && fid != OGRNullFID)
    return std::to_string(fid);
  return std::to_string(ordinal);
}

// Opens path but speaks of name in its messages; the two differ when parse_areas has put the text
// into a memory file. The CRS is returned when crs is not null.
std::vector<Area> areas_from(const std::string &path, const std::string &name,
                             Crs *crs) {
  Source s;
  try {
    s = open_layer(path, "", "a file of one layer");
  } catch (const Error &e) {
    std::string m = e.what();
    // Messages of open_layer begin with the path. For a memory file that path means nothing to the
    // user, so the start is exchanged for the name: a path of p and a name of n turn "p: no layer"
    // into "n: no layer".
    if (m.rfind(path, 0) == 0) m = name + m.substr(path.size());
    throw Error(m);
  }
  if (crs) *crs = crs_of(OGR_L_GetSpatialRef(s.layer));
  std::vector<Area> areas;
  OGR_L_ResetReading(s.layer);
  reset_errors();
  std::ptrdiff_t ordinal = 0;
  for (;;) {
    Feature f(OGR_L_GetNextFeature(s.layer));
    if (!f) break;
    ++ordinal;
    const std::string where = name + ", feature " + std::to_string(ordinal);
    OGRGeometryH g = OGR_F_GetGeometryRef(f.get());
    // There is no omission here as there is for observations: a boundary without a shape is an
    // error.
    if (!g || OGR_G_IsEmpty(g)) throw Error(where + ": no geometry");
    Area a;
    a.name = area_name(s.layer, f.get(), ordinal);
    add_rings(g, a, where);
    areas.push_back(std::move(a));
  }
  if (!g_first_failure.empty())
    throw Error(name + ": cannot read the features after " +
                std::to_string(ordinal) + " (" + gdal_reason() + ")");
  if (areas.empty()) throw Error(name + ": no polygon");
  return areas;
}

// Atomic, so that threads asking at the same time still get different numbers and do not write
// into each other's folders.
std::atomic<unsigned> g_memfile{0};

// A file name in GDAL's memory file system, unique within the process.
std::string memory_folder() {
  return "/vsimem/zelvan-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_memfile++);
}

}  // namespace

// The check for existence comes first so that a wrong path gets a plain message instead of GDAL's
// remark that it is no vector layer.
std::vector<Area> read_areas(const std::string &path, Crs *crs) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw Error(path + ": cannot open the file");
  return areas_from(path, path, crs);
}

// Presents the text to GDAL as a file in memory, so that it goes through the same reader as a file
// on disk. The CRS, if the text has one, is not returned.
std::vector<Area> parse_areas(const std::string &text,
                              const std::string &name) {
  register_drivers();
  const std::string dir = memory_folder();
  // The file name is kept, extension included, because GDAL may use the extension to recognise the
  // format; the folder keeps equal names apart.
  const std::string path = dir + "/" + fs::path(name).filename().string();
  // FALSE leaves the buffer with the caller: GDAL reads the string in place, so text must not
  // change or go away before the unlink. The layer is opened read-only, which is what makes
  // casting away the const acceptable.
  VSILFILE *f = VSIFileFromMemBuffer(
      path.c_str(),
      reinterpret_cast<GByte *>(const_cast<char *>(text.data())),
      static_cast<vsi_l_offset>(text.size()), FALSE);
  if (!f) throw Error(name + ": cannot be read in memory");
  // Closes the handle alone; the file stays in memory under its path until it is unlinked.
  VSIFCloseL(f);
  try {
    std::vector<Area> a = areas_from(path, name, nullptr);
    // By now areas_from has closed its dataset, so nothing still reads the file. The handler below
    // does the same when reading throws, so that no entry is left behind in either case.
    VSIUnlink(path.c_str());
    return a;
  } catch (...) {
    VSIUnlink(path.c_str());
    throw;
  }
}

// Gives one area for each row, in row order and named from 1, so areas[i] belongs to row i. Each
// row must hold the WKB of a polygon, a multipolygon or a collection of them; an empty entry or
// another type throws.
std::vector<Area> areas_of(const Geometry &geometry) {
  std::vector<Area> areas(geometry.wkb.size());
  for (std::size_t i = 0; i < areas.size(); ++i) {
    OGRGeometryH g = nullptr;
    const std::string &b = geometry.wkb[i];
    if (OGR_G_CreateFromWkb(b.data(), nullptr, &g,
                            static_cast<int>(b.size())) != OGRERR_NONE)
      throw Error("internal: a geometry that does not read back");
    const OwnedGeometry owned(g);
    areas[i].name = std::to_string(i + 1);
    add_rings(g, areas[i], geometry.layer + ", row " + std::to_string(i + 1));
  }
  return areas;
}

// ---- Writing layers ----

namespace {

// The vector driver other than CSV that creates files with the extension
// ext (without its dot), or null.
GDALDriverH driver_of_extension(const std::string &ext) {
  register_drivers();
  for (int k = 0; k < GDALGetDriverCount(); ++k) {
    GDALDriverH d = GDALGetDriver(k);
    // A driver must both handle vectors and be able to create a dataset; many can only read. Where
    // several claim an extension, the one registered first is taken.
    if (!GDALGetMetadataItem(d, GDAL_DCAP_VECTOR, nullptr) ||
        !GDALGetMetadataItem(d, GDAL_DCAP_CREATE, nullptr) ||
        std::strcmp(GDALGetDriverShortName(d), "CSV") == 0)
      continue;
    const char *exts = GDALGetMetadataItem(d, GDAL_DMD_EXTENSIONS, nullptr);
    // Some drivers fill in the list of extensions and some just the single one, so the second is
    // asked when the first is absent.
    if (!exts) exts = GDALGetMetadataItem(d, GDAL_DMD_EXTENSION, nullptr);
    if (!exts) continue;
    // The spaces at both ends make the search match whole entries: in " json geojson " the
    // extension "json" is found, but "js" is not. ext must already be in lower case, as
    // extension() gives it.
    std::string list(1, ' ');
    list += lower(exts);
    list += ' ';
    if (list.find(" " + ext + " ") != std::string::npos) return d;
  }
  return nullptr;
}

// The length must exceed 8, so a file called just ".shp.zip", with no name before it, does not
// qualify.
bool zipped_shapefile(const std::string &path) {
  const std::string name = lower(fs::path(path).filename().string());
  return extension(path) == ".shz" ||
         (name.size() > 8 &&
          name.compare(name.size() - 8, 8, ".shp.zip") == 0);
}

// Formats of several files, which cannot be put into place whole.
bool several_files(const std::string &ext) {
  return ext == ".shp" || ext == ".dbf" || ext == ".tab" || ext == ".mif";
}

}  // namespace

// Says whether a path asks for a vector layer, not whether it can be written: "a.shp" gives true,
// and driver_for then explains why that format is refused, instead of a text table being written
// under that name.
bool layer_output(const std::string &path) {
  const std::string ext = extension(path);
  if (ext.size() < 2 || ext == ".csv" || ext == ".tsv" || ext == ".txt" ||
      ext == ".dat")
    return false;
  return zipped_shapefile(path) || several_files(ext) ||
         driver_of_extension(ext.substr(1)) != nullptr;
}

namespace {

// The driver that writes files with path's extension.
GDALDriverH driver_for(const std::string &path, const std::string &option) {
  register_drivers();
  // Decided before the general search, since the extension of "a.shp.zip" is merely ".zip" and
  // says nothing about shapefiles.
  if (zipped_shapefile(path)) return GDALGetDriverByName("ESRI Shapefile");
  const std::string ext = extension(path);
  if (several_files(ext))
    throw Error(option + " " + path +
                ": that format is several files; write .gpkg, .fgb, "
                ".geojson or .shz (a zipped shapefile)");
  GDALDriverH d =
      ext.size() < 2 ? nullptr : driver_of_extension(ext.substr(1));
  if (!d)
    throw Error(option + " " + path +
                ": GDAL writes no vector format with the extension " + ext);
  return d;
}

// The type shared by all geometries, or wkbUnknown when they differ or there are none: polygons
// (3) beside multipolygons (6) give wkbUnknown, which lets a layer hold both.
OGRwkbGeometryType layer_type(const Geometry &g) {
  OGRwkbGeometryType t = wkbUnknown;
  bool first = true;
  for (const std::string &b : g.wkb) {
    // Five bytes hold the byte order and the type code. Anything shorter, such as the empty string
    // of a row without a geometry, has no type and does not affect the result.
    if (b.size() < 5) continue;
    std::uint32_t code;
    std::memcpy(&code, &b[1], 4);
    // The four bytes are turned round: a big-endian polygon has 00 00 00 03, which a little-endian
    // machine loads as 0x03000000, and the shift by 24 brings back 3.
    if (b[0] == 0)  // big-endian WKB
      code = ((code & 0xff) << 24) | ((code & 0xff00) << 8) |
             ((code >> 8) & 0xff00) | (code >> 24);
    const auto ct = static_cast<OGRwkbGeometryType>(code);
    if (first)
      t = ct;
    else if (t != ct)
      return wkbUnknown;
    first = false;
  }
  return t;
}

}  // namespace

// Called for its exception alone; the driver it finds is dropped. This tests the extension, not
// whether the path can be written to.
void check_layer_output(const std::string &path, const std::string &option) {
  driver_for(path, option);
}

// Builds the complete file in GDAL's memory file system and returns its bytes, leaving the disk
// untouched. The table is CSV text with a header; its first text_columns columns become text
// fields and the others numbers, and its record i gets geometry i.
std::string layer_file(const std::string &path, const std::string &table,
                       std::size_t text_columns, const Geometry &geometry) {
  GDALDriverH driver = driver_for(path, "output");
  const std::string dir = memory_folder();
  VSIMkdir(dir.c_str(), 0755);
  const std::string file = dir + "/" + fs::path(path).filename().string();
  // Declared before the dataset and therefore destroyed after it: when something throws, the
  // dataset is closed first and its folder removed afterwards.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { VSIRmdirRecursive(dir.c_str()); }
  } cleanup{dir};
  reset_errors();
  Dataset ds(GDALCreate(driver, file.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  const std::string what = path + ": GDAL cannot write it (";
  if (!ds) throw Error(what + gdal_reason() + ")");
  // Stays null when the CRS is unknown, and the layer is then made without one.
  Srs srs;
  if (geometry.crs.known()) srs = srs_of(geometry.crs);
  std::string name = fs::path(path).stem().string();
  // Removing the last suffix of "a.shp.zip" leaves "a.shp"; this takes off the rest, so the layer
  // is called "a".
  if (lower(name).size() > 4 &&
      lower(name).compare(name.size() - 4, 4, ".shp") == 0)
    name.resize(name.size() - 4);
  // FlatGeobuf's spatial index would reorder the rows.
  const char *fgb[] = {"SPATIAL_INDEX=NO", nullptr};
  const bool flat =
      std::strcmp(GDALGetDriverShortName(driver), "FlatGeobuf") == 0;
  OGRLayerH layer = GDALDatasetCreateLayer(
      ds.get(), name.c_str(), srs.get(), layer_type(geometry),
      flat ? const_cast<char **>(fgb) : nullptr);
  if (!layer) throw Error(what + gdal_reason() + ")");
  bool transaction = false;
  OGRFeatureDefnH defn = nullptr;
  std::size_t columns = 0, rows = 0;
  // The header makes the fields, each further record a feature.
  detail::csv_rows(table, [&](std::vector<std::string> &row) {
    // The definition is null until the header has been handled, which is how the first record is
    // told from the others.
    if (!defn) {
      columns = row.size();
      for (std::size_t c = 0; c < columns; ++c) {
        const OGRFieldType type = c < text_columns ? OFTString : OFTReal;
        OGRFieldDefnH fd = OGR_Fld_Create(row[c].c_str(), type);
        // TRUE lets the driver adapt a field it cannot store as asked, as when a shapefile
        // shortens a long name, instead of refusing it.
        const OGRErr e = OGR_L_CreateField(layer, fd, TRUE);
        // The layer has its own copy of the definition. Destroying ours before the result is
        // tested frees it on the failing path too.
        OGR_Fld_Destroy(fd);
        if (e != OGRERR_NONE) throw Error(what + gdal_reason() + ")");
      }
      // Started once the fields exist, so that it covers the features. Not every format has
      // transactions; where none starts, the features are written without one and there is nothing
      // to commit.
      transaction =
          GDALDatasetStartTransaction(ds.get(), FALSE) == OGRERR_NONE;
      defn = OGR_L_GetLayerDefn(layer);
      return;
    }
    if (rows >= geometry.wkb.size())
      throw Error("internal: more rows than the " +
                  std::to_string(geometry.wkb.size()) + " geometries");
    Feature f(OGR_F_Create(defn));
    // A record shorter than the header leaves its last fields unset, and cells beyond the header
    // are ignored.
    for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
      const int field = static_cast<int>(c);
      if (c < text_columns) {
        OGR_F_SetFieldString(f.get(), field, row[c].c_str());
        continue;
      }
      double value;
      std::string why;
      // A cell that does not read as a number, such as an empty one, becomes null instead of
      // stopping the output.
      if (detail::to_number(row[c], value, why))
        OGR_F_SetFieldDouble(f.get(), field, value);
      else
        OGR_F_SetFieldNull(f.get(), field);
    }
    // Advances for a row without a geometry as well, which keeps records and geometries in step.
    const std::string &b = geometry.wkb[rows++];
    if (!b.empty()) {
      OGRGeometryH g = nullptr;
      if (OGR_G_CreateFromWkb(b.data(), nullptr, &g,
                              static_cast<int>(b.size())) != OGRERR_NONE)
        throw Error("internal: a geometry that does not read back");
      // The feature takes over g here, so g must not be destroyed separately.
      OGR_F_SetGeometryDirectly(f.get(), g);
    }
    if (OGR_L_CreateFeature(layer, f.get()) != OGRERR_NONE)
      throw Error(what + gdal_reason() + ")");
  });
  // The callback catches a table that is too long; this catches one that is too short, which would
  // have left geometries unwritten.
  if (rows != geometry.wkb.size())
    throw Error("internal: " + std::to_string(geometry.wkb.size()) +
                " geometries for a table of " + std::to_string(rows) +
                " rows");
  if (transaction && GDALDatasetCommitTransaction(ds.get()) != OGRERR_NONE)
    throw Error(what + gdal_reason() + ")");
  // Must come before the bytes are fetched: formats may write their index or their ending only on
  // closing. Errors from that show up nowhere else, which is why the error state is tested right
  // after.
  ds.reset();  // closed: the file is complete
  if (CPLGetLastErrorType() >= CE_Failure)
    throw Error(what + gdal_reason() + ")");
  vsi_l_offset size = 0;
  // FALSE leaves the buffer with the memory file. The returned string copies it before the cleanup
  // deletes the folder.
  GByte *bytes = VSIGetMemFileBuffer(file.c_str(), &size, FALSE);
  if (!bytes) throw Error(what + "the file was not made)");
  // A format that made more files beside it cannot be put into place whole.
  char **names = VSIReadDir(dir.c_str());
  const int count = CSLCount(names);
  CSLDestroy(names);
  if (count != 1)
    throw Error(path +
                ": that format writes several files; write .gpkg, "
                ".fgb, .geojson or .shz");
  return std::string(reinterpret_cast<const char *>(bytes),
                     static_cast<std::size_t>(size));
}

// ---- Coordinates in degrees ----

std::string looks_geographic(const std::string &u, const std::string &v,
                             const Crs &crs) {
  // A known CRS has the last word, in both directions: a projected one gives an empty answer even
  // when a column is called "lon". The names are consulted only without one. An empty string means
  // that nothing looks like degrees.
  if (crs.known())
    return crs.geographic ? "the coordinates are longitude and latitude (" +
                                crs.name + ")"
                          : std::string();
  // Splits the name at characters that are neither letters nor digits and compares whole parts:
  // "start_lon" has the part "lon" and matches, while "colony" and "lon1" do not.
  auto degree_like = [](const std::string &name) {
    const std::string n = lower(name);
    std::size_t start = 0;
    for (;;) {
      std::size_t end = start;
      while (end < n.size() &&
             std::isalnum(static_cast<unsigned char>(n[end])))
        ++end;
      const std::string part = n.substr(start, end - start);
      for (const char *w : {"lon", "long", "lng", "longitude", "lat",
                            "latitude", "deg", "degree", "degrees"})
        if (part == w) return true;
      if (end >= n.size()) return false;
      start = end + 1;
    }
  };
  for (const std::string *name : {&u, &v})
    if (degree_like(*name))
      return "the coordinate column \"" + *name +
             "\" is named as longitude or latitude";
  return {};
}

namespace {

// A geographic CRS on the same datum as crs (itself when geographic).
Srs geographic_of(const Crs &crs) {
  const Srs s = srs_of(crs);
  Srs g(OSRCloneGeogCS(s.get()));
  if (!g) throw Error("internal: " + crs.name + " has no geographic CRS");
  // Set on the new reference itself, so that longitude comes out as x, which projection() relies
  // on when it reads its results.
  OSRSetAxisMappingStrategy(g.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return g;
}

// Works in place on x and y, which must have the same length. After a throw they may already hold
// transformed values, so the caller should not go on using them.
void run_transform(OGRCoordinateTransformationH t, std::vector<double> &x,
                   std::vector<double> &y, const std::string &what) {
  if (x.empty()) return;
  // GDAL reports success point by point here, so the message can name the first point that failed,
  // counted from 1.
  std::vector<int> ok(x.size(), 0);
  OCTTransformEx(t, static_cast<int>(x.size()), x.data(), y.data(), nullptr,
                 ok.data());
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!ok[i] || !std::isfinite(x[i]) || !std::isfinite(y[i]))
      throw Error(what + ": point " + std::to_string(i + 1) +
                  " cannot be projected (" + gdal_reason() + ")");
}

}  // namespace

std::string Projection::describe() const {
  std::string s = "Projection: " + from.name + " to ";
  if (automatic)
    s += "an azimuthal equidistant projection centred at longitude " +
         number(lon0) + ", latitude " + number(lat0);
  else
    s += to.name;
  char buf[64];
  // max_error is a fraction: 0.0123 is shown as "1.23%".
  std::snprintf(buf, sizeof buf, "%.3g%%", 100 * max_error);
  s += " (" + to.unit +
       "); largest relative distance error over the "
       "data's extent " +
       buf + ", against geodesic distances";
  return s;
}

// Chooses the target CRS and measures how far its distances are off, but leaves u and v as they
// are; moving the coordinates is up to transform(). Both vectors must have the same length and
// finite values.
Projection projection(const Crs &from, const std::string &to,
                      const std::vector<double> &u,
                      const std::vector<double> &v) {
  register_drivers();
  Projection p;
  p.from = from;
  if (u.empty()) throw Error("--project: no coordinates");
  // The extent, in the data's coordinates and in longitude and latitude.
  const auto [ulo, uhi] = std::minmax_element(u.begin(), u.end());
  const auto [vlo, vhi] = std::minmax_element(v.begin(), v.end());
  // Nine positions along each side give 81 points and 3240 pairs, a fixed cost however many
  // observations there are. An extent from 0 to 80 is sampled at 0, 10, 20 and so on, both ends
  // included.
  constexpr int kGrid = 9;
  std::vector<double> gx, gy;
  for (int a = 0; a < kGrid; ++a)
    for (int b = 0; b < kGrid; ++b) {
      gx.push_back(*ulo + (*uhi - *ulo) * a / (kGrid - 1));
      gy.push_back(*vlo + (*vhi - *vlo) * b / (kGrid - 1));
    }
  const Srs geo = geographic_of(from);
  const Srs src = srs_of(from);
  // For a geographic CRS the grid already is longitude and latitude; otherwise these copies are
  // converted below. gx and gy keep the original coordinates for the projection itself.
  std::vector<double> lon = gx, lat = gy;
  if (!from.geographic) {
    Transform t(OCTNewCoordinateTransformation(src.get(), geo.get()));
    if (!t) throw Error("--project: " + from.name + " has no longitudes");
    run_transform(t.get(), lon, lat, "--project");
  }
  if (to == "auto") {
    const auto [alo, ahi] = std::minmax_element(lon.begin(), lon.end());
    const auto [blo, bhi] = std::minmax_element(lat.begin(), lat.end());
    // The middle of the extent, not the mean of the data: longitudes from -10 to 30 give 10,
    // however the points are spread between them.
    p.lon0 = (*alo + *ahi) / 2;
    p.lat0 = (*blo + *bhi) / 2;
    p.automatic = true;
    Srs t(OSRNewSpatialReference(nullptr));
    OSRSetProjCS(t.get(), "Local azimuthal equidistant");
    // Takes the datum from the data's own CRS, so that the projection brings in no change of
    // datum. The call that follows takes the latitude of the centre before its longitude.
    OSRCopyGeogCSFrom(t.get(), geo.get());
    OSRSetAE(t.get(), p.lat0, p.lon0, 0, 0);
    OSRSetLinearUnits(t.get(), "metre", 1.0);
    p.to = crs_of(t.get());
  } else {
    p.to = crs_named(to, "--project");
    // Degrees are no planar coordinates, so a geographic target would defeat the purpose of
    // projecting.
    if (p.to.geographic)
      throw Error("--project " + to + ": " + p.to.name +
                  " is longitude and latitude too; give a projected CRS or "
                  "auto");
  }
  // Planar distances between the grid's projected points against the
  // geodesic ones on the ellipsoid.
  std::vector<double> px = gx, py = gy;
  const Transform t = transform_of(from, p.to);
  run_transform(t.get(), px, py, "--project");
  OGRErr err = OGRERR_NONE;
  const double a = OSRGetSemiMajor(geo.get(), &err);
  const double inv_f = OSRGetInvFlattening(geo.get(), &err);
  geod_geodesic g;
  // An inverse flattening of 0 is the convention for a sphere, which has flattening 0; the test
  // keeps it from becoming a division by zero.
  geod_init(&g, a, inv_f == 0 ? 0 : 1 / inv_f);
  double worst = 0;
  for (std::size_t i = 0; i < px.size(); ++i)
    for (std::size_t j = i + 1; j < px.size(); ++j) {
      double s12 = 0;
      // Latitude comes before longitude here, the reverse of the order in the rest of the code;
      // both are in degrees.
      geod_inverse(&g, lat[i], lon[i], lat[j], lon[j], &s12, nullptr,
                   nullptr);
      // Grid points coincide when the extent has no width or height, and a distance of zero cannot
      // be divided by. Written as a negation, the test skips NaN too. If no pair is left, the
      // error stays 0.
      if (!(s12 > 0)) continue;
      const double dx = px[i] - px[j], dy = py[i] - py[j];
      const double planar = std::sqrt(dx * dx + dy * dy);
      // Stretching and shrinking count alike: a planar 101 or 99 against a geodesic 100 both give
      // 0.01. The largest over all pairs is kept.
      worst = std::max(worst, std::fabs(planar / s12 - 1));
    }
  p.max_error = worst;
  return p;
}

// Does nothing when either CRS is unknown, so the coordinates then stay as they were without any
// notice; a caller that needs the target CRS has to check known() itself.
void transform(const Crs &from, const Crs &to, std::vector<double> &u,
               std::vector<double> &v) {
  if (!from.known() || !to.known() || same(from, to)) return;
  const Transform t = transform_of(from, to);
  run_transform(t.get(), u, v, "the coordinates in " + from.name);
}

void transform(const Crs &from, const Crs &to, std::vector<Area> &areas) {
  if (!from.known() || !to.known() || same(from, to)) return;
  const Transform t = transform_of(from, to);
  // Each ring is converted by itself, so the point number in an error message counts within a ring
  // of the named area.
  for (Area &a : areas)
    for (Polygon &r : a.rings)
      run_transform(t.get(), r.x, r.y, "area " + a.name);
}

}  // namespace zelvan::gwr
