// mpip_: the boundary cases of both orientations of the unit square and of
// a diamond (slanted edges; top, bottom and side vertices), derived by hand
// from the crossings rule, a repeated closing vertex, one vertex, a
// self-intersecting quadrilateral, a star, the empty polygon and point
// lists, and random polygons on a small grid against the literal model.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"
#include "models/literal_spatial.h"

namespace {

struct Point {
  double x, y;
  int inside;
};

struct Polygon {
  const char *name;
  std::vector<double> x, y;
  std::vector<Point> points;
};

std::vector<int> classify(const std::vector<double> &xpol,
                          const std::vector<double> &ypol, int npol,
                          const std::vector<Point> &points) {
  std::vector<double> xpt, ypt;
  for (const Point &p : points) xpt.push_back(p.x), ypt.push_back(p.y);
  const int npt = static_cast<int>(points.size());
  std::vector<int> result = host::int_sentinels(points.size());
  host::lib().mpip(xpol.empty() ? nullptr : xpol.data(),
                   ypol.empty() ? nullptr : ypol.data(), &npol, xpt.data(),
                   ypt.data(), &npt, result.data());
  return result;
}

// Points on the lines of the square's edges and beyond it.
std::vector<Point> around_the_square(int left, int right) {
  return {{0.5, 0.5, 1},   {0.5, 0, 0}, {0.5, 1, 1},  {0, 0.5, left},
          {1, 0.5, right}, {2, 0.5, 0}, {-1, 0.5, 0}, {0.5, 2, 0},
          {0.5, -1, 0},    {-1, 0, 0},  {-1, 1, 0},   {2, 1, 0}};
}

std::vector<Polygon> polygons() {
  std::vector<Point> ccw = around_the_square(1, 1);
  ccw.insert(ccw.end(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 1}});
  std::vector<Point> cw = around_the_square(0, 0);
  cw.insert(cw.end(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});

  // Every second vertex of the pentagon of radius 10 with (0, 10) on top.
  const double pi = std::acos(-1.0);
  Polygon star{"five-pointed star",
               {},
               {},
               {{0, 0, 0}, {0, 0.1, 0}, {0, 7, 1}, {0, -9, 0}}};
  for (const int r : {0, 2, 4, 1, 3}) {
    star.x.push_back(10 * std::sin(2 * pi * r / 5));
    star.y.push_back(10 * std::cos(2 * pi * r / 5));
  }

  // The diamond (2, 0), (4, 2), (2, 4), (0, 2), its edges at 45 degrees, so
  // every product of the rule is a small integer. Derived by hand: an edge
  // that straddles the line through the point counts when the point where
  // it crosses lies strictly to the left of the point for an edge rising
  // from its first vertex to its second, to the left or on the point for a
  // falling one. Counter-clockwise the right edges rise and the left ones
  // fall: on a right edge only the left edge counts, on a left edge only
  // that edge itself, so every edge point is inside. Clockwise the left
  // edges rise and the right ones fall: on a left edge nothing counts, on a
  // right edge both do, so every edge point is outside. Vertices count as
  // above the line through them: the bottom vertex straddles nothing
  // (outside); at the top vertex only the falling edge counts (inside, both
  // orientations); at a side vertex the two edges meeting there straddle,
  // and the count is that of the edge points next to it.
  const std::vector<Point> diamond_ccw = {
      {2, 2, 1},                           // centre
      {3, 1, 1},  {3, 3, 1},               // on the right edges (rising)
      {1, 1, 1},  {1, 3, 1},               // on the left edges (falling)
      {2, 0, 0},  {2, 4, 1},               // bottom and top vertices
      {4, 2, 1},  {0, 2, 1},               // side vertices
      {5, 3, 0},  {-1, 3, 0}, {2, 5, 0},   // beyond, on the edges' lines
      {2, -1, 0}, {4, 0, 0},  {0, 4, 0}};  // beyond the vertices
  const std::vector<Point> diamond_cw = {
      {2, 2, 1},                           // centre
      {3, 1, 0},  {3, 3, 0},               // on the right edges (falling)
      {1, 1, 0},  {1, 3, 0},               // on the left edges (rising)
      {2, 0, 0},  {2, 4, 1},               // bottom and top vertices
      {4, 2, 0},  {0, 2, 0},               // side vertices
      {5, 3, 0},  {-1, 3, 0}, {2, 5, 0},   // beyond, on the edges' lines
      {2, -1, 0}, {4, 0, 0},  {0, 4, 0}};  // beyond the vertices

  return {
      {"diamond, counter-clockwise", {2, 4, 2, 0}, {0, 2, 4, 2}, diamond_ccw},
      {"diamond, clockwise", {2, 0, 2, 4}, {0, 2, 4, 2}, diamond_cw},
      {"unit square, counter-clockwise", {0, 1, 1, 0}, {0, 0, 1, 1}, ccw},
      {"unit square, clockwise", {0, 0, 1, 1}, {0, 1, 1, 0}, cw},
      {"unit square, closing vertex repeated",
       {0, 1, 1, 0, 0},
       {0, 0, 1, 1, 0},
       ccw},
      {"one vertex", {0.5}, {0.5}, {{0.5, 0.5, 0}, {0, 0, 0}, {1, 0.5, 0}}},
      {"self-intersecting quadrilateral",
       {0, 2, 2, 0},
       {0, 2, 0, 2},
       {{0.5, 1, 1}, {1.5, 1, 1}, {1, 0.5, 0}, {1, 1.5, 0}}},
      star,
  };
}

TEST(Mpip, ClassifiesAsTheCrossingsRuleDecides) {
  for (const Polygon &g : polygons()) {
    SCOPED_TRACE(g.name);
    std::vector<int> want;
    for (const Point &p : g.points) want.push_back(p.inside);
    EXPECT_TRUE(host::agree(
        want, classify(g.x, g.y, static_cast<int>(g.x.size()), g.points)));
  }
}

// Random polygons and points on a 5 by 5 grid, so that points fall on
// vertices, on edges and on the lines through them all the time.
TEST(Mpip, AgreesWithTheLiteralModelOnAGrid) {
  std::mt19937_64 gen(3003);
  std::uniform_int_distribution<int> grid(0, 4), vertices(1, 9);
  for (int trial = 0; trial < 2000; ++trial) {
    const int npol = vertices(gen);
    std::vector<double> xpol, ypol;
    for (int r = 0; r < npol; ++r) {
      xpol.push_back(grid(gen));
      ypol.push_back(grid(gen));
    }
    std::vector<Point> points;
    for (int p = 0; p < 25; ++p)
      points.push_back({p % 5 * 1.0, p / 5 * 1.0, 0});
    std::vector<double> xpt, ypt;
    for (const Point &p : points) xpt.push_back(p.x), ypt.push_back(p.y);
    std::vector<int> want(points.size());
    literal::mpip(xpol.data(), ypol.data(), npol, xpt.data(), ypt.data(),
                  static_cast<int>(points.size()), want.data());
    EXPECT_TRUE(host::agree(want, classify(xpol, ypol, npol, points)))
        << "trial " << trial;
  }
}

TEST(Mpip, EmptyPolygonHasNothingInside) {
  // The polygon arrays are null: reading them would fault.
  const std::vector<Point> points = {{0, 0, 0}, {0.5, 0.5, 0}, {-2, 3, 0}};
  for (const int npol : {0, -1})
    EXPECT_TRUE(host::agree(std::vector<int>{0, 0, 0},
                            classify({}, {}, npol, points)))
        << "npol = " << npol;
}

TEST(Mpip, NoTestPointsWritesNothing) {
  const std::vector<double> x = {0, 1, 1, 0}, y = {0, 0, 1, 1};
  const double px = 0.5, py = 0.5;
  const int npol = 4;
  for (const int npt : {0, -2}) {
    std::vector<int> result = host::int_sentinels(2);
    host::lib().mpip(x.data(), y.data(), &npol, &px, &py, &npt,
                     result.data());
    EXPECT_TRUE(host::untouched(result)) << "npt = " << npt;
  }
}

}  // namespace
