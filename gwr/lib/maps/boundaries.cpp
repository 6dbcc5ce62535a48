// Areas from GeoJSON (parsed by nlohmann::json) and the matching of the
// observations to them with the module's point-in-polygon test.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/maps.h"

namespace zelvan::gwr {

namespace {

using nlohmann::json;

Polygon ring(const json &coords, const std::string &where) {
  if (!coords.is_array() || coords.size() < 3)
    throw Error(where + ": a polygon ring needs at least three positions");
  Polygon p;
  for (const json &pos : coords) {
    if (!pos.is_array() || pos.size() < 2 || !pos[0].is_number() ||
        !pos[1].is_number())
      throw Error(where + ": a position is not a pair of numbers");
    const double x = pos[0].get<double>(), y = pos[1].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y))
      throw Error(where + ": a position is not finite");
    p.x.push_back(x);
    p.y.push_back(y);
  }
  return p;
}

// The outer ring of every polygon of a geometry; holes are left out.
void add_geometry(const json &g, Area &area, const std::string &where) {
  if (!g.is_object() || !g.contains("type") || !g["type"].is_string())
    throw Error(where + ": a geometry without a type");
  const std::string type = g["type"];
  if (type == "GeometryCollection") {
    for (const json &part : g.value("geometries", json::array()))
      add_geometry(part, area, where);
    return;
  }
  if (type != "Polygon" && type != "MultiPolygon")
    throw Error(where + ": a " + type +
                " geometry; boundaries must be Polygon or MultiPolygon");
  if (!g.contains("coordinates") || !g["coordinates"].is_array())
    throw Error(where + ": a geometry without coordinates");
  const json &c = g["coordinates"];
  if (type == "Polygon") {
    if (c.empty()) throw Error(where + ": a polygon without a ring");
    area.rings.push_back(ring(c[0], where));
  } else {
    for (const json &poly : c) {
      if (!poly.is_array() || poly.empty())
        throw Error(where + ": a polygon without a ring");
      area.rings.push_back(ring(poly[0], where));
    }
  }
}

std::string name_of(const json &feature, std::size_t index) {
  const json props = feature.value("properties", json::object());
  if (props.is_object())
    for (const char *key : {"name", "NAME", "Name", "id", "ID"})
      if (props.contains(key)) {
        const json &v = props[key];
        return v.is_string() ? v.get<std::string>() : v.dump();
      }
  if (feature.contains("id")) {
    const json &v = feature["id"];
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  return std::to_string(index + 1);
}

}  // namespace

std::vector<Area> parse_geojson(const std::string &text,
                                const std::string &name) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error &e) {
    throw Error(name + ": not valid JSON (stops at byte " +
                std::to_string(e.byte) + ")");
  }
  std::vector<Area> areas;
  try {
    if (!doc.is_object() || !doc.contains("type"))
      throw Error(name + ": not a GeoJSON object");
    const std::string type =
        doc["type"].is_string() ? doc["type"].get<std::string>() : "";
    std::vector<json> features;
    if (type == "FeatureCollection") {
      if (!doc.contains("features") || !doc["features"].is_array())
        throw Error(name + ": a FeatureCollection without features");
      for (const json &f : doc["features"]) features.push_back(f);
    } else if (type == "Feature") {
      features.push_back(doc);
    } else {
      features.push_back(json{{"type", "Feature"}, {"geometry", doc}});
    }
    for (std::size_t k = 0; k < features.size(); ++k) {
      const json &f = features[k];
      const std::string where = name + ", feature " + std::to_string(k + 1);
      if (!f.is_object() || !f.contains("geometry") ||
          f["geometry"].is_null())
        throw Error(where + ": no geometry");
      Area a;
      a.name = name_of(f, k);
      add_geometry(f["geometry"], a, where);
      areas.push_back(std::move(a));
    }
  } catch (const json::exception &e) {
    throw Error(name + ": unexpected GeoJSON structure (" + e.what() + ")");
  }
  if (areas.empty()) throw Error(name + ": no polygon");
  return areas;
}

std::vector<Area> read_geojson(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Error(path + ": cannot read the file");
  return parse_geojson(text.str(), path);
}

Matching match_areas(const Data &data, const std::vector<Area> &areas) {
  const std::ptrdiff_t n = data.n;
  const int npt = detail::count32(n);
  Matching m;
  m.area_of.assign(n, -1);
  std::vector<int> hits(n, 0), inside(n);
  for (std::size_t k = 0; k < areas.size(); ++k) {
    // An observation inside any of an area's rings is in the area.
    std::vector<bool> in_area(n, false);
    for (const Polygon &r : areas[k].rings) {
      const int npol =
          detail::count32(static_cast<std::ptrdiff_t>(r.x.size()));
      mpip_(r.x.data(), r.y.data(), &npol, data.u.data(), data.v.data(), &npt,
            inside.data());
      for (std::ptrdiff_t i = 0; i < n; ++i)
        if (inside[i]) in_area[i] = true;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i)
      if (in_area[i] && hits[i]++ == 0)
        m.area_of[i] = static_cast<std::ptrdiff_t>(k);
  }
  m.count.assign(areas.size(), 0);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (hits[i] == 0) m.unmatched.push_back(i + 1);
    if (hits[i] > 1) m.doubled.push_back(i + 1);
    if (m.area_of[i] >= 0) ++m.count[m.area_of[i]];
  }
  return m;
}

namespace {

std::size_t areas_with(const Matching &m, bool several) {
  std::size_t c = 0;
  for (std::ptrdiff_t k : m.count) c += several ? k > 1 : k == 0;
  return c;
}

}  // namespace

std::string matching_report(const std::vector<Area> &areas, const Matching &m,
                            std::size_t rows) {
  const std::size_t empty = areas_with(m, false),
                    shared = areas_with(m, true);
  std::string out = "Areas: " + std::to_string(areas.size()) + ", " +
                    std::to_string(empty) + " without an observation, " +
                    std::to_string(shared) +
                    " holding several (drawn with the mean of their "
                    "observations)\n";
  if (empty + shared == 0) return out;
  std::size_t width = 4;
  for (std::size_t k = 0; k < areas.size(); ++k)
    if (m.count[k] != 1) width = std::max(width, areas[k].name.size());
  width = std::min<std::size_t>(width, 40);
  const auto row = [&](const std::string &name, const std::string &count) {
    std::string line = "  " + name;
    if (name.size() < width) line.append(width - name.size(), ' ');
    return line + "  " + count + "\n";
  };
  out += row("area", "observations");
  for (bool several : {false, true}) {
    std::size_t shown = 0, total = several ? shared : empty;
    for (std::size_t k = 0; k < areas.size() && shown < rows; ++k)
      if (several ? m.count[k] > 1 : m.count[k] == 0) {
        out += row(areas[k].name, std::to_string(m.count[k]));
        ++shown;
      }
    if (total > shown)
      out += "  ... and " + std::to_string(total - shown) + " more " +
             (several ? "holding several" : "without an observation") + "\n";
  }
  return out;
}

std::vector<std::string> matching_warnings(const std::vector<Area> &areas,
                                           const Matching &m) {
  std::vector<std::string> out;
  const std::size_t empty = areas_with(m, false),
                    shared = areas_with(m, true);
  const std::string of = " of " + std::to_string(areas.size());
  if (empty)
    out.push_back("areas without an observation: " + std::to_string(empty) +
                  of + "; the maps draw them grey");
  if (shared)
    out.push_back(
        "areas holding several observations: " + std::to_string(shared) + of +
        "; the maps draw the mean of each");
  if (!m.unmatched.empty())
    out.push_back(
        "observations lie in no area: " + std::to_string(m.unmatched.size()) +
        "; the maps leave them out");
  if (!m.doubled.empty())
    out.push_back("observations lie in more than one area: " +
                  std::to_string(m.doubled.size()) +
                  "; each counts in the first");
  return out;
}

}  // namespace zelvan::gwr
