// The matching of the observations to areas (read by read_areas,
// io/gis.cpp) with the module's point-in-polygon test.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "fit/workspace.h"
#include "zelvan.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/maps.h"

namespace zelvan::gwr {

// Assigns each observation to the first area that contains it and puts the outcome into words. The
// matching walks the areas in their given order, collects the hits of each area's rings and then
// derives the counts and the lists of problem observations. The report and the warnings read that
// result through a shared count of empty and shared areas, so they must be given the same areas,
// in the same order, as the matching.
Matching match_areas(const Data &data, const std::vector<Area> &areas) {
  const std::ptrdiff_t n = data.n;
  const int npt = detail::count32(n);
  Matching m;
  m.area_of.assign(n, -1);
  // hits counts areas, not rings: an observation inside two rings of one area is still one hit.
  std::vector<int> hits(n, 0), inside(n);
  for (std::size_t k = 0; k < areas.size(); ++k) {
    // An observation inside any of an area's rings is in the area.
    std::vector<bool> in_area(n, false);
    for (const Polygon &r : areas[k].rings) {
      const int npol =
          detail::count32(static_cast<std::ptrdiff_t>(r.x.size()));
      // The same inside buffer serves each ring, so its flags are merged into in_area before the
      // next call.
      mpip_(r.x.data(), r.y.data(), &npol, data.u.data(), data.v.data(), &npt,
            inside.data());
      for (std::ptrdiff_t i = 0; i < n; ++i)
        if (inside[i]) in_area[i] = true;
    }
    // The increment happens only for an observation in this area, and the test sees the old count.
    // In areas 2 and 5, an observation goes from 0 to 1 hits and takes area 2, then from 1 to 2
    // and keeps it.
    for (std::ptrdiff_t i = 0; i < n; ++i)
      if (in_area[i] && hits[i]++ == 0)
        m.area_of[i] = static_cast<std::ptrdiff_t>(k);
  }
  m.count.assign(areas.size(), 0);
  // Observation numbers in unmatched and doubled start at 1, while area_of holds indices from 0,
  // or -1 for no area. A doubled observation adds to the count of its first area only.
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (hits[i] == 0) m.unmatched.push_back(i + 1);
    if (hits[i] > 1) m.doubled.push_back(i + 1);
    if (m.area_of[i] >= 0) ++m.count[m.area_of[i]];
  }
  return m;
}

namespace {

// Counts the areas with more than one observation, or with none; those with exactly one fall in
// neither group.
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
  // With both counts zero, every area holds exactly one observation and there is nothing to list.
  if (empty + shared == 0) return out;
  // The column starts at the length of its heading, "area", and grows to at most 40. A longer name
  // is printed whole and pushes its count to the right.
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
  // The limit of rows applies to each group separately, empty areas first. With 12 empty areas and
  // rows at 5, five are listed and the last line says 7 more.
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

// The first two warnings count areas and the last two count observations. An empty result means
// that areas and observations pair off one to one.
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
