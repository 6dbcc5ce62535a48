// The maps' drawing (scales, axes, aspect, outlines, areas) and the areas
// from GeoJSON matched to the observations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/maps.h"

namespace {

namespace gwr = zelvan::gwr;

std::size_t count(const std::string &s, const std::string &what) {
  std::size_t c = 0;
  for (std::size_t at = s.find(what); at != std::string::npos;
       at = s.find(what, at + 1))
    ++c;
  return c;
}

std::vector<std::string> fills(const std::string &svg) {
  std::vector<std::string> out;
  for (std::size_t at = svg.find("<circle"); at != std::string::npos;
       at = svg.find("<circle", at + 1))
    out.push_back(svg.substr(svg.find("fill=\"", at) + 6, 7));
  return out;
}

double attr(const std::string &svg, std::size_t at, const std::string &name) {
  return std::stod(svg.substr(svg.find(name + "=\"", at) + name.size() + 2));
}

// Points at the corners of a w by h rectangle and its centre.
gwr::Data rectangle(double w, double h) {
  gwr::Data d;
  d.n = 5;
  d.m = 1;
  d.names = {"Intercept"};
  d.u = {0, w, 0, w, w / 2};
  d.v = {0, 0, h, h, h / 2};
  d.x.assign(5, 1);
  d.y = {1, 2, 3, 4, 5};
  d.wt2.assign(5, 1);
  return d;
}

TEST(Maps, PositiveValuesGetASequentialScaleEvenWhereDivergingIsAllowed) {
  const gwr::Data d = rectangle(20, 10);
  const std::string svg =
      gwr::svg_map(d, {46, 61, 50, 55, 53.5}, "t", "s", true);
  EXPECT_EQ(fills(svg)[0], "#440154");  // smallest: the dark end
  EXPECT_EQ(fills(svg)[1], "#fde725");  // largest: the light end
  EXPECT_NE(svg.find("smallest to largest"), std::string::npos);
  // Straddling zero, the same call diverges about it.
  const std::string div = gwr::svg_map(d, {-1, 2, 0, 1, 0.5}, "t", "s", true);
  EXPECT_EQ(fills(div)[2], "#f7f7f7");
  EXPECT_NE(div.find("centred on zero"), std::string::npos);
  EXPECT_FALSE(gwr::straddles_zero({0, 1, 2}));
  EXPECT_TRUE(gwr::straddles_zero({-0.5, 1, NAN}));
}

TEST(Maps, TheFrameHasTheDataAspectAndAxesWithRoundTicks) {
  for (double h : {10.0, 20.0, 5.0}) {
    const std::string svg =
        gwr::svg_map(rectangle(20, h), {1, 2, 3, 4, 5}, "t", "s", false);
    // The frame is the first rect after the title's background.
    const std::size_t frame = svg.find("<rect x=");
    const double fw = attr(svg, frame, "width") - 28,
                 fh = attr(svg, frame, "height") - 28;
    EXPECT_NEAR(fw / fh, 20 / h, 1e-3) << h;
    EXPECT_NEAR(std::max(fw, fh), 560, 1e-6);
  }
  const std::string svg =
      gwr::svg_map(rectangle(20, 10), {1, 2, 3, 4, 5}, "t", "s", false);
  for (const char *tick :
       {">0</text>", ">5</text>", ">10</text>", ">15</text>", ">20</text>"})
    EXPECT_NE(svg.find(tick), std::string::npos) << tick;
  EXPECT_EQ(count(svg, "text-anchor=\"middle\" stroke=\"none\""),
            5u);  // u ticks
  EXPECT_EQ(count(svg, "text-anchor=\"end\" stroke=\"none\""),
            6u);  // v: 0, 2, .. 10
  EXPECT_NE(svg.find("class=\"scale-bar\""), std::string::npos);
  EXPECT_NE(svg.find(">5 (coordinate units)</text>"), std::string::npos);
}

TEST(Maps, OutlinedLocationsAreTheFlaggedOnes) {
  gwr::MapStyle style;
  style.outline = {true, false, false, true, false};
  style.outline_label = "|t| > 2.5";
  const std::string svg =
      gwr::svg_map(rectangle(4, 4), {1, 2, 3, 4, 5}, "t", "s", true, style);
  std::vector<int> flagged;
  int k = 0;
  for (std::size_t at = svg.find("<circle"); at != std::string::npos;
       at = svg.find("<circle", at + 1), ++k)
    if (svg.substr(at, svg.find("/>", at) - at).find("stroke=\"#000\"") !=
        std::string::npos)
      flagged.push_back(k);
  EXPECT_EQ(flagged, (std::vector<int>{0, 3}));
  EXPECT_NE(svg.find(">|t| &gt; 2.5</text>"), std::string::npos);
  EXPECT_NE(svg.find(">2 of 5</text>"), std::string::npos);
}

TEST(Maps, SignificanceUsesTheAdjustedCriticalT) {
  double crit = 0;
  const std::vector<bool> s =
      gwr::significant_locations({-4, 3, 2.5, 1}, 12.5, 76.5, 3, crit);
  EXPECT_EQ(crit, gwr::critical_t(gwr::adjusted_alpha(0.05, 3, 12.5), 76.5));
  EXPECT_GT(crit, 2.5);
  EXPECT_LT(crit, 3);
  EXPECT_EQ(s, (std::vector<bool>{true, true, false, false}));
  gwr::significant_locations({1}, 0, 76.5, 3, crit);
  EXPECT_EQ(crit, 1.96);
}

const char *kAreas = R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "id": 7, "properties": {},
   "geometry": {"type": "Polygon", "coordinates": [
     [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]],
     [[2, 2], [4, 2], [4, 4], [2, 4], [2, 2]]]}},
  {"type": "Feature", "properties": {"name": "east"},
   "geometry": {"type": "MultiPolygon", "coordinates": [
     [[[20, 0], [30, 0], [30, 10], [20, 10]]],
     [[[9, 5], [12, 5], [12, 6], [9, 6]]]]}},
  {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [
     [[40, 0], [50, 0], [45, 8]]]}}]})";

TEST(Boundaries, ObservationsAreMatchedToTheirAreas) {
  const std::vector<gwr::Area> areas =
      gwr::parse_geojson(kAreas, "a.geojson");
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].name, "7");
  EXPECT_EQ(areas[1].name, "east");
  EXPECT_EQ(areas[2].name, "3");
  EXPECT_EQ(areas[0].rings.size(), 1u);  // the hole is left out
  EXPECT_EQ(areas[1].rings.size(), 2u);
  gwr::Data d = rectangle(1, 1);
  // In the hole (still the area), east's far part, the overlap, nowhere,
  // the triangle.
  d.u = {3, 25, 9.5, 35, 45};
  d.v = {3, 5, 5.5, 5, 4};
  const gwr::Matching m = gwr::match_areas(d, areas);
  EXPECT_EQ(m.area_of, (std::vector<std::ptrdiff_t>{0, 1, 0, -1, 2}));
  EXPECT_EQ(m.unmatched, (std::vector<std::ptrdiff_t>{4}));
  EXPECT_EQ(m.doubled, (std::vector<std::ptrdiff_t>{3}));
  // Drawn as areas: one path per area, the empty one grey.
  gwr::MapStyle style;
  style.areas = &areas;
  style.area_of = &m.area_of;
  const std::string svg =
      gwr::svg_map(d, {1, 2, 3, 4, 5}, "t", "s", false, style);
  EXPECT_EQ(count(svg, "<path d=\"M"), 3u);
  EXPECT_EQ(count(svg, "<circle"), 0u);
}

TEST(Boundaries, MalformedFilesAreNamed) {
  struct Case {
    const char *text, *message;
  };
  const Case cases[] = {
      {"[1, 2", "b.json: not valid JSON (stops at byte 6)"},
      {R"({"type": "LineString", "coordinates": [[0, 0], [1, 1]]})",
       "b.json, feature 1: a LineString geometry; boundaries must be Polygon "
       "or MultiPolygon"},
      {R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 1]]]})",
       "b.json, feature 1: a polygon ring needs at least three positions"},
      {R"({"type": "Polygon", "coordinates": [[[0, 0], [1, "a"], [2, 0]]]})",
       "b.json, feature 1: a position is not a pair of numbers"},
      {R"({"type": "FeatureCollection", "features": []})",
       "b.json: no polygon"},
  };
  for (const Case &c : cases) {
    try {
      gwr::parse_geojson(c.text, "b.json");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const gwr::Error &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
