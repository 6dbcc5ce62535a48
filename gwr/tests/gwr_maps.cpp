// The maps' drawing (scales, axes, aspect, outlines, areas) and the areas
// from GeoJSON matched to the observations.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/gis.h"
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

// The elements of an SVG document, in order: the name, the attributes, the
// text up to the next tag, and the classes of the groups around it. A scan
// that knows only what the maps write: no comments, CDATA or entities
// beyond the five.
struct Element {
  std::string name, text;
  std::map<std::string, std::string> attr;
  std::vector<std::string> within;  // the enclosing groups' classes
  bool in(const std::string &cls) const {
    for (const std::string &c : within)
      if (c == cls) return true;
    return attr.count("class") && attr.at("class") == cls;
  }
};

std::string unescape(std::string s) {
  const std::pair<const char *, const char *> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto &[from, to] : entities)
    for (std::size_t at; (at = s.find(from)) != std::string::npos;)
      s.replace(at, std::string(from).size(), to);
  return s;
}

std::vector<Element> parse_svg(const std::string &svg) {
  std::vector<Element> out;
  std::vector<std::string> groups;
  for (std::size_t at = svg.find('<'); at != std::string::npos;) {
    const std::size_t end = svg.find('>', at);
    EXPECT_NE(end, std::string::npos) << "an unclosed tag";
    if (end == std::string::npos) break;
    const std::string tag = svg.substr(at + 1, end - at - 1);
    const std::size_t next = svg.find('<', end);
    if (tag[0] == '?') {
    } else if (tag[0] == '/') {
      if (tag.substr(1) == "g") {
        EXPECT_FALSE(groups.empty()) << "an unopened group";
        if (!groups.empty()) groups.pop_back();
      }
    } else {
      Element e;
      std::size_t k = 0;
      while (k < tag.size() &&
             !std::isspace(static_cast<unsigned char>(tag[k])) &&
             tag[k] != '/')
        ++k;
      e.name = tag.substr(0, k);
      static const std::regex attr(R"re(([\w:-]+)="([^"]*)")re");
      const std::string rest = tag.substr(k);
      for (auto m = std::sregex_iterator(rest.begin(), rest.end(), attr);
           m != std::sregex_iterator(); ++m)
        e.attr[(*m)[1]] = unescape((*m)[2]);
      e.within = groups;
      e.text = unescape(svg.substr(
          end + 1,
          (next == std::string::npos ? svg.size() : next) - end - 1));
      const bool closed = tag.back() == '/';
      if (e.name == "g" && !closed)
        groups.push_back(e.attr.count("class") ? e.attr["class"] : "");
      out.push_back(std::move(e));
    }
    at = next;
  }
  EXPECT_TRUE(groups.empty()) << "an unclosed group";
  return out;
}

// The texts of the elements named name within (or of) class cls.
std::vector<std::string> texts(const std::vector<Element> &doc,
                               const std::string &cls,
                               const std::string &name = "text") {
  std::vector<std::string> out;
  for (const Element &e : doc)
    if (e.name == name && e.in(cls)) out.push_back(e.text);
  return out;
}

std::size_t elements(const std::vector<Element> &doc, const std::string &name,
                     const std::string &cls = "") {
  std::size_t c = 0;
  for (const Element &e : doc)
    c += e.name == name && (cls.empty() || e.in(cls));
  return c;
}

// Labels that are consecutive multiples of one round step, 1, 2 or 5
// times a power of ten, all written with one number of decimals and no
// exponent.
void expect_round_ticks(const std::vector<std::string> &labels,
                        const std::string &what) {
  ASSERT_GE(labels.size(), 3u) << what;
  const std::size_t dot = labels[0].find('.');
  const std::size_t decimals =
      dot == std::string::npos ? 0 : labels[0].size() - dot - 1;
  std::vector<double> v;
  for (const std::string &l : labels) {
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(-?\d+(\.\d+)?)")))
        << what << ": " << l;
    const std::size_t d = l.find('.');
    EXPECT_EQ(d == std::string::npos ? 0 : l.size() - d - 1, decimals)
        << what << ": " << l;
    v.push_back(std::stod(l));
  }
  const double step = v[1] - v[0];
  const double p = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  const double f = step / p;
  EXPECT_TRUE(std::fabs(f - 1) < 1e-6 || std::fabs(f - 2) < 1e-6 ||
              std::fabs(f - 5) < 1e-6)
      << what << ": step " << step;
  for (std::size_t k = 0; k < v.size(); ++k) {
    EXPECT_NEAR(v[k], v[0] + step * static_cast<double>(k), step * 1e-6)
        << what;
    EXPECT_NEAR(v[k] / step, std::round(v[k] / step), 1e-6) << what;
  }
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

// n points on a jittered grid over a w by h box, with origin (u0, v0).
gwr::Data scatter(std::ptrdiff_t n, double u0, double v0, double w,
                  double h) {
  gwr::Data d;
  d.n = n;
  d.m = 1;
  d.names = {"x1"};
  const auto side = static_cast<std::ptrdiff_t>(std::ceil(std::sqrt(n)));
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(i % side) / (side - 1),
                 b = static_cast<double>(i / side) / (side - 1);
    d.u.push_back(u0 + w * a);
    d.v.push_back(v0 + h * std::min(1.0, b));
  }
  d.x.assign(n, 1);
  d.y.assign(n, 1);
  d.wt2.assign(n, 1);
  return d;
}

TEST(Maps, AxesAndLegendSayWhatIsDrawn) {
  // Coordinates in the millions, where a shortest-form label would switch
  // to an exponent part of the way along.
  const gwr::Data d = scatter(200, 999000, 5999500, 2000, 1000);
  std::vector<double> value;
  for (std::ptrdiff_t i = 0; i < d.n; ++i) value.push_back(0.3 + 0.002 * i);
  gwr::MapStyle style;
  style.frame.x_name = "east";
  style.frame.y_name = "north";
  style.legend = "coefficient of x1\n(price per unit of x1)";
  const auto doc = parse_svg(
      gwr::svg_map(d, value, "Local coefficient of x1", "s", true, style));
  EXPECT_EQ(texts(doc, "axis-x-name"), std::vector<std::string>{"east"});
  EXPECT_EQ(texts(doc, "axis-y-name"), std::vector<std::string>{"north"});
  expect_round_ticks(texts(doc, "axis-x"), "x axis");
  expect_round_ticks(texts(doc, "axis-y"), "y axis");
  EXPECT_EQ(texts(doc, "legend-title"),
            (std::vector<std::string>{"coefficient of x1",
                                      "(price per unit of x1)"}));
  // The legend's ticks: texts of the legend after its bar, up to the scale
  // note.
  std::vector<std::string> ticks;
  for (const Element &e : doc)
    if (e.name == "text" && e.in("legend") &&
        std::regex_match(e.text, std::regex(R"(-?[\d.]+)")))
      ticks.push_back(e.text);
  expect_round_ticks(ticks, "legend");
  EXPECT_EQ(elements(doc, "line", "legend-tick"), ticks.size());
  // Within the values 0.3 .. 0.698: no tick outside, none beyond.
  EXPECT_GE(std::stod(ticks.front()), 0.3);
  EXPECT_LE(std::stod(ticks.back()), 0.698);
  EXPECT_EQ(elements(doc, "path", "beyond-low") +
                elements(doc, "path", "beyond-high"),
            0u);
  EXPECT_EQ(elements(doc, "g", "north-arrow"), 0u);
  EXPECT_EQ(elements(doc, "circle"), 200u);

  // A known reference system: easting and northing in its unit, its label
  // and a north arrow.
  style.frame.crs_known = true;
  style.frame.crs = "EPSG:32632";
  style.frame.unit = "metre";
  const auto known = parse_svg(
      gwr::svg_map(d, value, "Local coefficient of x1", "s", true, style));
  EXPECT_EQ(texts(known, "axis-x-name"),
            std::vector<std::string>{"easting in metre"});
  EXPECT_EQ(texts(known, "axis-y-name"),
            std::vector<std::string>{"northing in metre"});
  EXPECT_EQ(texts(known, "crs"), std::vector<std::string>{"EPSG:32632"});
  EXPECT_EQ(elements(known, "g", "north-arrow"), 1u);
  style.frame.unit = "degree";
  const auto geographic = parse_svg(
      gwr::svg_map(d, value, "Local coefficient of x1", "s", true, style));
  EXPECT_EQ(texts(geographic, "axis-x-name"),
            std::vector<std::string>{"longitude in degree"});
  EXPECT_EQ(texts(geographic, "axis-y-name"),
            std::vector<std::string>{"latitude in degree"});
}

TEST(Maps, TheCanvasHoldsALongTitle) {
  const std::string title(120, 'W');
  const auto doc = parse_svg(
      gwr::svg_map(rectangle(20, 10), {1, 2, 3, 4, 5}, title, "s", false));
  // W is about as wide as a letter gets: 0.94 of the size in the widest
  // common sans-serif faces.
  const double width = std::stod(doc[0].attr.at("width"));
  double x = 0;
  for (const Element &e : doc)
    if (e.in("title")) x = std::stod(e.attr.at("x"));
  EXPECT_GE(width, x + 120 * 0.94 * 20);
}

// Tukey's outer fences by hand: for 1, 2, 3, 5 and 100, Q1 = 2 and Q3 = 5
// (type 7), so the fences are -7 and 14 and only 100 is far out: the
// colours run over 1 .. 5, putting 2 and 3 at the first and second
// quarter stops.
TEST(Maps, TheColourRangeLeavesOutFarOutValues) {
  gwr::Data d = rectangle(4, 4);
  auto doc = parse_svg(gwr::svg_map(d, {1, 2, 3, 5, 100}, "t", "s", false));
  EXPECT_EQ(fills(gwr::svg_map(d, {1, 2, 3, 5, 100}, "t", "s", false)),
            (std::vector<std::string>{"#440154", "#3b528b", "#21918c",
                                      "#fde725", "#fde725"}));
  std::string high;
  for (const Element &e : doc)
    if (e.name == "text" && e.in("legend") && e.text.rfind("\u2265", 0) == 0)
      high = e.text;
  EXPECT_EQ(high, "\u2265 5.0 (1)");
  EXPECT_EQ(elements(doc, "path", "beyond-high"), 1u);
  EXPECT_EQ(elements(doc, "path", "beyond-low"), 0u);

  // 199 values evenly over -1 .. 1 and one of 1000: the diverging scale
  // runs over -1 .. 1, so the bulk takes the whole range of colours, where
  // over -1000 .. 1000 it would all be near white.
  gwr::Data e = scatter(200, 0, 0, 10, 10);
  std::vector<double> v;
  for (int i = 0; i < 199; ++i) v.push_back(-1 + 2.0 * i / 198);
  v.push_back(1000);
  const std::string svg = gwr::svg_map(e, v, "t", "s", true);
  const std::vector<std::string> f = fills(svg);
  EXPECT_EQ(f[0], "#2166ac");    // -1: the blue end
  EXPECT_EQ(f[99], "#f7f7f7");   // 0: the middle
  EXPECT_EQ(f[198], "#b2182b");  // 1: the red end
  EXPECT_EQ(f[199], "#b2182b");  // beyond it
  EXPECT_GT(std::set<std::string>(f.begin(), f.end()).size(), 100u);
  const auto ev = parse_svg(svg);
  EXPECT_EQ(elements(ev, "path", "beyond-high"), 1u);
  EXPECT_EQ(elements(ev, "path", "beyond-low"), 0u);
  EXPECT_NE(svg.find(">\u2265 1.00 (1)</text>"), std::string::npos);
  // And on the low side of a sequential scale.
  for (double &x : v) x = -x;
  const auto low = parse_svg(gwr::svg_map(e, v, "t", "s", false));
  EXPECT_EQ(elements(low, "path", "beyond-low"), 1u);
  EXPECT_EQ(elements(low, "path", "beyond-high"), 0u);
}

TEST(Maps, ManyObservationsAreBinnedIntoABoundedGrid) {
  // Below the threshold a circle each; from it on cells, with the values
  // -1 left of the middle and 1 right of it, so each cell's mean is one
  // end of the scale.
  for (const std::ptrdiff_t n : {gwr::kBinnedFrom - 1, gwr::kBinnedFrom}) {
    const gwr::Data d = scatter(n, 0, 0, 30, 10);
    std::vector<double> v;
    for (std::ptrdiff_t i = 0; i < n; ++i) v.push_back(d.u[i] < 15 ? -1 : 1);
    gwr::MapStyle style;
    for (std::ptrdiff_t i = 0; i < n; ++i) style.outline.push_back(v[i] > 0);
    style.outline_label = "right";
    const std::string svg = gwr::svg_map(d, v, "t", "s", true, style);
    const auto doc = parse_svg(svg);
    if (n < gwr::kBinnedFrom) {
      EXPECT_EQ(elements(doc, "circle"), static_cast<std::size_t>(n));
      EXPECT_EQ(elements(doc, "g", "cells"), 0u);
      continue;
    }
    EXPECT_EQ(elements(doc, "circle"), 0u);
    std::set<std::string> colours;
    std::size_t rects = 0;
    for (const Element &e : doc)
      if (e.name == "path" && e.in("cells")) {
        colours.insert(e.attr.at("fill"));
        rects += count(e.attr.at("d"), "M");
      }
    EXPECT_EQ(colours, (std::set<std::string>{"#2166ac", "#b2182b"}));
    // Each row is two runs of one colour.
    EXPECT_LE(rects, 2u * 160u);
    EXPECT_GE(rects, 2u * 10u);
    EXPECT_LT(svg.size(), 100000u);
    EXPECT_EQ(elements(doc, "path", "outline"), 1u);
  }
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
  const std::vector<gwr::Area> areas = gwr::parse_areas(kAreas, "a.geojson");
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].name, "1");  // GeoJSON keeps no FID column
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

TEST(Boundaries, EmptyAndSharedAreasAreReportedAndDrawn) {
  const std::vector<gwr::Area> areas = gwr::parse_areas(
      R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"name": "pair"},
         "geometry": {"type": "Polygon",
                      "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 4]]]}},
        {"type": "Feature", "properties": {"name": "lone"},
         "geometry": {"type": "Polygon",
                      "coordinates": [[[4, 0], [8, 0], [8, 4], [4, 4]]]}},
        {"type": "Feature", "properties": {"name": "empty"},
         "geometry": {"type": "Polygon",
                      "coordinates": [[[8, 0], [12, 0], [12, 4], [8, 4]]]}}]})",
      "a.geojson");
  gwr::Data d = rectangle(1, 1);
  d.u = {1, 3, 5, 20, 2};
  d.v = {1, 1, 2, 2, 3};  // pair holds three, lone one, one lies in none
  const gwr::Matching m = gwr::match_areas(d, areas);
  EXPECT_EQ(m.count, (std::vector<std::ptrdiff_t>{3, 1, 0}));
  EXPECT_EQ(gwr::matching_report(areas, m),
            "Areas: 3, 1 without an observation, 1 holding several (drawn "
            "with the mean of their observations)\n"
            "  area   observations\n"
            "  empty  0\n"
            "  pair   3\n");
  EXPECT_EQ(gwr::matching_warnings(areas, m),
            (std::vector<std::string>{
                "areas without an observation: 1 of 3; the maps draw them "
                "grey",
                "areas holding several observations: 1 of 3; the maps draw "
                "the mean of each",
                "observations lie in no area: 1; the maps leave them out"}));
  // A long list is cut after the rows asked for.
  EXPECT_NE(gwr::matching_report(areas, m, 0)
                .find("  ... and 1 more without an observation\n"),
            std::string::npos);
  gwr::MapStyle style;
  style.areas = &areas;
  style.area_of = &m.area_of;
  // pair: the mean of 1, 2 and 6 is 3; lone: 5. The colours span the
  // areas' means, 3 .. 5 (the 4 of the observation in no area is not
  // drawn).
  const std::string svg =
      gwr::svg_map(d, {1, 2, 5, 4, 6}, "t", "s", false, style);
  const auto doc = parse_svg(svg);
  std::map<std::string, std::string> fill, title;
  for (std::size_t k = 0; k < doc.size(); ++k)
    if (doc[k].name == "path" && doc[k].in("areas")) {
      const std::string t = doc[k + 1].text;
      fill[t.substr(0, t.find(':'))] = doc[k].attr.at("fill");
      title[t.substr(0, t.find(':'))] = t;
    }
  EXPECT_EQ(title["pair"], "pair: 3 (the mean of 3 observations)");
  EXPECT_EQ(title["lone"], "lone: 5");
  EXPECT_EQ(title["empty"], "empty: no observation");
  EXPECT_EQ(fill["empty"], "#dddddd");
  EXPECT_EQ(fill["lone"], "#fde725");
  EXPECT_EQ(fill["pair"], "#440154");
  EXPECT_EQ(elements(doc, "rect", "no-observation"), 1u);
  // The subtitle gives the observations' range, that of the legend the
  // areas'.
  EXPECT_EQ(texts(doc, "subtitle"),
            std::vector<std::string>{"s; 5 observations, values 1 to 6"});
}

TEST(Boundaries, MalformedFilesAreNamed) {
  struct Case {
    const char *text, *message;
  };
  const Case cases[] = {
      {"[1, 2", "b.json: not a vector layer GDAL can open"},
      {R"({"type": "LineString", "coordinates": [[0, 0], [1, 1]]})",
       "b.json, feature 1: a LineString geometry; boundaries must be Polygon "
       "or MultiPolygon"},
      {R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 1]]]})",
       "b.json, feature 1: a polygon ring needs at least three positions"},
      {R"({"type": "Polygon", "coordinates": [[[0, 0], [1, "a"], [2, 0]]]})",
       "b.json: not a vector layer GDAL can open (Invalid 'y' coordinate. "
       "Type is not double or integer for '\"a\"'.)"},
      {R"({"type": "FeatureCollection", "features": []})",
       "b.json: no polygon"},
  };
  for (const Case &c : cases) {
    try {
      gwr::parse_areas(c.text, "b.json");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const gwr::Error &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
