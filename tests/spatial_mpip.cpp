// mpip_: the boundary cases of both orientations of the unit square, a
// repeated closing vertex, one vertex, a self-intersecting quadrilateral, a
// star, and the empty polygon and point lists.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/calls.h"
#include "host/module.h"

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
  return {{0.5, 0.5, 1}, {0.5, 0, 0},  {0.5, 1, 1},   {0, 0.5, left},
          {1, 0.5, right}, {2, 0.5, 0}, {-1, 0.5, 0},  {0.5, 2, 0},
          {0.5, -1, 0},  {-1, 0, 0},   {-1, 1, 0},    {2, 1, 0}};
}

std::vector<Polygon> polygons() {
  std::vector<Point> ccw = around_the_square(1, 1);
  ccw.insert(ccw.end(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 1}});
  std::vector<Point> cw = around_the_square(0, 0);
  cw.insert(cw.end(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});

  // Every second vertex of the pentagon of radius 10 with (0, 10) on top.
  const double pi = std::acos(-1.0);
  Polygon star{"five-pointed star", {}, {},
               {{0, 0, 0}, {0, 0.1, 0}, {0, 7, 1}, {0, -9, 0}}};
  for (const int r : {0, 2, 4, 1, 3}) {
    star.x.push_back(10 * std::sin(2 * pi * r / 5));
    star.y.push_back(10 * std::cos(2 * pi * r / 5));
  }

  return {
      {"unit square, counter-clockwise", {0, 1, 1, 0}, {0, 0, 1, 1}, ccw},
      {"unit square, clockwise", {0, 0, 1, 1}, {0, 1, 1, 0}, cw},
      {"unit square, closing vertex repeated", {0, 1, 1, 0, 0},
       {0, 0, 1, 1, 0}, ccw},
      {"one vertex", {0.5}, {0.5}, {{0.5, 0.5, 0}, {0, 0, 0}, {1, 0.5, 0}}},
      {"self-intersecting quadrilateral", {0, 2, 2, 0}, {0, 2, 0, 2},
       {{0.5, 1, 1}, {1.5, 1, 1}, {1, 0.5, 0}, {1, 1.5, 0}}},
      star,
  };
}

TEST(Mpip, ClassifiesAsTheCrossingsRuleDecides) {
  for (const Polygon &g : polygons()) {
    SCOPED_TRACE(g.name);
    std::vector<int> want;
    for (const Point &p : g.points) want.push_back(p.inside);
    EXPECT_TRUE(host::agree(want, classify(g.x, g.y, static_cast<int>(g.x.size()), g.points)));
  }
}

TEST(Mpip, EmptyPolygonHasNothingInside) {
  // The polygon arrays are null: reading them would fault.
  const std::vector<Point> points = {{0, 0, 0}, {0.5, 0.5, 0}, {-2, 3, 0}};
  for (const int npol : {0, -1})
    EXPECT_TRUE(host::agree(std::vector<int>{0, 0, 0}, classify({}, {}, npol, points)))
        << "npol = " << npol;
}

TEST(Mpip, NoTestPointsWritesNothing) {
  const std::vector<double> x = {0, 1, 1, 0}, y = {0, 0, 1, 1};
  const double px = 0.5, py = 0.5;
  const int npol = 4;
  for (const int npt : {0, -2}) {
    std::vector<int> result = host::int_sentinels(2);
    host::lib().mpip(x.data(), y.data(), &npol, &px, &py, &npt, result.data());
    EXPECT_TRUE(host::untouched(result)) << "npt = " << npt;
  }
}

}  // namespace
