// Maps of local results as SVG: one circle per observation at its
// coordinates, a binned surface of many, or the areas they lie in; named
// axes, a titled colour legend and a title. Each part is a function that
// appends its elements (classed, so a reader or a test finds them) to the
// document, laid out from measures taken first.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "maps/scale.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/maps.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace {

struct Rgb {
  double r, g, b;
};

// Blue through near-white to red, and a dark-to-light sequential scale.
constexpr Rgb kDiverging[] = {{33, 102, 172},
                              {146, 197, 222},
                              {247, 247, 247},
                              {244, 165, 130},
                              {178, 24, 43}};
constexpr Rgb kSequential[] = {{68, 1, 84},
                               {59, 82, 139},
                               {33, 145, 140},
                               {94, 201, 98},
                               {253, 231, 37}};

// Colour at s in [0, 1] along a five-stop scale.
std::string colour(const Rgb (&stops)[5], double s) {
  if (std::isnan(s)) return "#999999";
  s = std::clamp(s, 0.0, 1.0) * 4.0;
  const int i = std::min(3, static_cast<int>(s));
  const double f = s - i;
  const Rgb &a = stops[i], &b = stops[i + 1];
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x",
                static_cast<int>(std::lround(a.r + f * (b.r - a.r))),
                static_cast<int>(std::lround(a.g + f * (b.g - a.g))),
                static_cast<int>(std::lround(a.b + f * (b.b - a.b))));
  return buf;
}

std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fixed(double v, int digits = 2) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string label(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

std::string file_name(const std::string &s) {
  std::string out;
  for (char c : s)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
            c == '_' || c == '.')
               ? c
               : '_';
  return out;
}

}  // namespace

namespace detail {

std::string coefficient_legend(const std::string &name,
                               const std::string &response, bool link) {
  const std::string y = response.empty() ? "y" : response;
  if (name == "Intercept")
    return "intercept\n(" + (link ? y : "in units of " + y) + ")";
  return "coefficient of " + name + "\n(" + y + " per unit of " + name + ")";
}

}  // namespace detail

bool straddles_zero(const std::vector<double> &value) {
  double lo = INFINITY, hi = -INFINITY;
  for (double v : value)
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  return lo < 0 && hi > 0;
}

namespace {

using detail::nice_below;
using detail::nice_step;
using detail::text_width;
using detail::tick_text;
using detail::ValueRange;

// The canvas: the map's longer side, the least of the other, the padding
// inside the frame, the margin above and below the map, the legend's least
// width and the title's margin, in pixels.
constexpr double kSide = 560, kLeast = 60, kPad = 14, kTop = 70, kBottom = 96,
                 kLegend = 170, kMargin = 24;
// The legend: its bar's height and width, and the triangles that mark
// values beyond the colour range.
constexpr double kBar = 240, kBarWidth = 22, kArrow = 14;
// The colour classes of a binned surface, and the most cells along the
// longer side of its grid (about 3.5 pixels each).
constexpr int kClasses = 64, kMostCells = 160;

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out(1);
  for (char c : s)
    if (c == '\n')
      out.emplace_back();
    else
      out.back() += c;
  return out;
}

// The box around the observations and the areas' rings.
struct Extent {
  double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
};

Extent extent(const Data &data, const MapStyle &style, bool areas) {
  Extent e;
  auto extend = [&](double u, double v) {
    e.umin = std::min(e.umin, u);
    e.umax = std::max(e.umax, u);
    e.vmin = std::min(e.vmin, v);
    e.vmax = std::max(e.vmax, v);
  };
  for (std::ptrdiff_t i = 0; i < data.n; ++i) extend(data.u[i], data.v[i]);
  if (areas)
    for (const Area &a : *style.areas)
      for (const Polygon &r : a.rings)
        for (std::size_t k = 0; k < r.x.size(); ++k) extend(r.x[k], r.y[k]);
  return e;
}

// The colours: values a .. b along one of the five-stop scales; the range
// of the values and how many lie beyond a .. b.
struct Colours {
  bool diverging;
  double a, b;
  const Rgb (*stops)[5];
  ValueRange range;
  // The colour at s in [0, 1] along the scale, and that of value v.
  std::string at(double s) const { return colour(*stops, s); }
  double position(double v) const { return (v - a) / (b - a); }
  std::string of(double v) const { return at(position(v)); }
  bool clipped_low() const { return range.finite > 0 && range.min < a; }
  bool clipped_high() const { return range.finite > 0 && range.max > b; }
};

Colours colours(const std::vector<double> &value, bool diverging_allowed) {
  const ValueRange r = detail::value_range(value);
  const bool diverging = diverging_allowed && r.min < 0 && r.max > 0;
  double a = 0, b = 1;
  if (diverging) {
    // Symmetric about zero; the side the fences cut decides its reach.
    const double reach = std::max(std::fabs(std::min(r.lo, 0.0)),
                                  std::fabs(std::max(r.hi, 0.0)));
    a = -reach;
    b = reach;
  } else if (r.hi > r.lo) {
    a = r.lo;
    b = r.hi;
  } else {
    a = r.lo - 0.5;
    b = r.lo + 0.5;
  }
  return {diverging, a, b, diverging ? &kDiverging : &kSequential, r};
}

// The axes' names: the coordinate columns', or easting and northing (in
// their unit) where the reference system is known.
struct AxisNames {
  std::string x, y;
};

AxisNames axis_names(const MapFrame &m) {
  if (!m.crs_known) return {m.x_name, m.y_name};
  const bool degrees = m.unit.rfind("degree", 0) == 0;
  const std::string in = m.unit.empty() ? "" : " in " + m.unit;
  if (degrees) return {"longitude" + in, "latitude" + in};
  return {"easting" + in, "northing" + in};
}

// The ticks of one axis over lo .. hi: their positions in coordinates and
// their labels.
struct AxisTicks {
  std::vector<double> at;
  std::vector<std::string> text;
  double widest = 0;  // the widest label, in pixels at 11
};

AxisTicks axis_ticks(double lo, double hi) {
  AxisTicks t;
  const double step = nice_step(hi - lo, 5);
  t.at = detail::ticks(lo, hi, step);
  double largest = 0;
  for (double v : t.at) largest = std::max(largest, std::fabs(v));
  for (double v : t.at) {
    t.text.push_back(tick_text(v, step, largest));
    t.widest = std::max(t.widest, text_width(t.text.back(), 11));
  }
  return t;
}

// Where the map goes on the canvas: scale pixels per coordinate unit, the
// map's mapw by maph pixels, centred inside the frame fx, fy, fw, fh; the
// legend's column from lx on.
struct Frame {
  double umin, vmax, du, dv, span, scale, mapw, maph, width, height, x0, y0;
  double fx, fy, fw, fh, lx;
  AxisTicks uticks, vticks;
  double px(double u) const { return x0 + (u - umin) * scale; }
  double py(double v) const { return y0 + (vmax - v) * scale; }  // north up
};

// The legend's text, measured before the canvas is laid out.
struct LegendText {
  std::vector<std::string> title;  // its lines
  std::vector<double> ticks;
  std::vector<std::string> tick_text;
  std::string low, high;  // the marks of the values beyond, or empty
  std::string scale;      // what the colours run over
  std::vector<std::string> notes;
  double width = 0;  // the column's width
};

Frame frame(const Extent &e, const LegendText &legend,
            const std::string &title, const std::string &subtitle) {
  Frame f;
  f.umin = e.umin;
  f.vmax = e.vmax;
  f.du = e.umax - e.umin;
  f.dv = e.vmax - e.vmin;
  const double du = f.du, dv = f.dv;
  f.span = std::max(du, dv);
  f.scale = 1;
  if (du > 0 || dv > 0) f.scale = kSide / std::max(du, dv);
  f.mapw = std::max(kLeast, du * f.scale);
  f.maph = std::max(kLeast, dv * f.scale);
  // The ticks over the frame, padding included.
  const double pad = kPad / f.scale;
  f.uticks = axis_ticks(e.umin - pad - (f.mapw - du * f.scale) / 2 / f.scale,
                        e.umax + pad + (f.mapw - du * f.scale) / 2 / f.scale);
  f.vticks = axis_ticks(e.vmin - pad - (f.maph - dv * f.scale) / 2 / f.scale,
                        e.vmax + pad + (f.maph - dv * f.scale) / 2 / f.scale);
  // Left of the frame: the turned axis name, a gap, the tick labels, the
  // ticks.
  const double left = 12 + 16 + 8 + f.vticks.widest + 8;
  f.fx = left;
  f.fy = kTop;
  f.fw = f.mapw + 2 * kPad;
  f.fh = f.maph + 2 * kPad;
  f.x0 = f.fx + kPad + (f.mapw - du * f.scale) / 2;  // u = umin
  f.y0 = f.fy + kPad + (f.maph - dv * f.scale) / 2;  // v = vmax
  f.lx = f.fx + f.fw + 16;
  // Half the last u tick label may reach past the frame.
  const double right =
      std::max(f.lx + legend.width,
               f.fx + f.fw + (f.uticks.at.empty() ? 0 : f.uticks.widest / 2));
  f.width = std::max({right + 8, kMargin + text_width(title, 20) + kMargin,
                      kMargin + text_width(subtitle, 12) + kMargin});
  const double legend_height =
      24.0 * static_cast<double>(legend.title.size()) + 2 * kArrow + kBar +
      40 + 34.0 * static_cast<double>(legend.notes.size()) + 60;
  f.height = std::max(kTop + f.fh + kBottom, kTop + legend_height);
  return f;
}

void head(std::string &out, const Frame &f, const std::string &title,
          const std::string &subtitle) {
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         fixed(f.width, 0) + "\" height=\"" + fixed(f.height, 0) +
         "\" viewBox=\"0 0 " + fixed(f.width, 0) + " " + fixed(f.height, 0) +
         "\" font-family=\"sans-serif\">\n";
  out += "<title>" + escape(title) + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text class=\"title\" x=\"" + fixed(kMargin) +
         "\" y=\"34\" font-size=\"20\">" + escape(title) + "</text>\n";
  out += "<text class=\"subtitle\" x=\"" + fixed(kMargin) +
         "\" y=\"56\" font-size=\"12\" fill=\"#555\">" + escape(subtitle) +
         "</text>\n";
}

// The frame, the axes' ticks, labels and names.
void axes(std::string &out, const Frame &f, const AxisNames &names) {
  const double fx = f.fx, fy = f.fy, fw = f.fw, fh = f.fh;
  out += "<rect x=\"" + fixed(fx) + "\" y=\"" + fixed(fy) + "\" width=\"" +
         fixed(fw) + "\" height=\"" + fixed(fh) +
         "\" class=\"frame\" fill=\"none\" stroke=\"#888\" "
         "stroke-width=\"0.8\"/>\n";
  out +=
      "<g class=\"axis-x\" font-size=\"11\" fill=\"#333\" stroke=\"#888\">\n";
  for (std::size_t k = 0; k < f.uticks.at.size(); ++k) {
    const double x = f.px(f.uticks.at[k]);
    if (x < fx - 0.01 || x > fx + fw + 0.01) continue;
    out += "<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(fy + fh) +
           "\" x2=\"" + fixed(x) + "\" y2=\"" + fixed(fy + fh + 5) + "\"/>\n";
    out += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(fy + fh + 18) +
           "\" text-anchor=\"middle\" stroke=\"none\">" + f.uticks.text[k] +
           "</text>\n";
  }
  out += "</g>\n";
  out +=
      "<g class=\"axis-y\" font-size=\"11\" fill=\"#333\" stroke=\"#888\">\n";
  for (std::size_t k = 0; k < f.vticks.at.size(); ++k) {
    const double y = f.py(f.vticks.at[k]);
    if (y < fy - 0.01 || y > fy + fh + 0.01) continue;
    out += "<line x1=\"" + fixed(fx - 5) + "\" y1=\"" + fixed(y) +
           "\" x2=\"" + fixed(fx) + "\" y2=\"" + fixed(y) + "\"/>\n";
    out += "<text x=\"" + fixed(fx - 8) + "\" y=\"" + fixed(y + 4) +
           "\" text-anchor=\"end\" stroke=\"none\">" + f.vticks.text[k] +
           "</text>\n";
  }
  out += "</g>\n";
  out += "<text class=\"axis-x-name\" x=\"" + fixed(fx + fw / 2) + "\" y=\"" +
         fixed(fy + fh + 34) + "\" font-size=\"12\" text-anchor=\"middle\">" +
         escape(names.x) + "</text>\n";
  const double yx = 12 + 12, yy = fy + fh / 2;
  out += "<text class=\"axis-y-name\" x=\"" + fixed(yx) + "\" y=\"" +
         fixed(yy) + "\" font-size=\"12\" text-anchor=\"middle\" " +
         "transform=\"rotate(-90 " + fixed(yx) + " " + fixed(yy) + ")\">" +
         escape(names.y) + "</text>\n";
}

// A scale bar of a round length, at most a quarter of the map's width, and
// the reference system's label under it.
void scale_bar(std::string &out, const Frame &f, const MapFrame &m) {
  const double by = f.fy + f.fh + 56;
  if (f.span > 0) {
    const double len = nice_below(0.25 * f.mapw / f.scale);
    const double bx = f.fx, bw = len * f.scale;
    out += "<g class=\"scale-bar\" stroke=\"#222\" stroke-width=\"1.5\">\n";
    out += "<line x1=\"" + fixed(bx) + "\" y1=\"" + fixed(by) + "\" x2=\"" +
           fixed(bx + bw) + "\" y2=\"" + fixed(by) + "\"/>\n";
    for (double e : {bx, bx + bw})
      out += "<line x1=\"" + fixed(e) + "\" y1=\"" + fixed(by - 4) +
             "\" x2=\"" + fixed(e) + "\" y2=\"" + fixed(by + 4) + "\"/>\n";
    out += "</g>\n";
    const std::string unit =
        m.unit.empty() ? " (coordinate units)" : " " + escape(m.unit);
    out += "<text x=\"" + fixed(bx + bw + 8) + "\" y=\"" + fixed(by + 4) +
           "\" font-size=\"11\">" + tick_text(len, len, len) + unit +
           "</text>\n";
  }
  if (m.crs_known && !m.crs.empty())
    out += "<text class=\"crs\" x=\"" + fixed(f.fx) + "\" y=\"" +
           fixed(by + 24) + "\" font-size=\"11\" fill=\"#555\">" +
           escape(m.crs) + "</text>\n";
}

// What each area shows: the mean of its observations' values (summed in
// their order; NaN for an area without a finite one), how many it holds and
// how many of them are flagged.
struct AreaValues {
  std::vector<double> mean;
  std::vector<std::ptrdiff_t> held, flagged;
  bool empty = false, shared = false;  // an area holds none, several
};

AreaValues area_values(const Data &data, const std::vector<double> &value,
                       const MapStyle &style, bool outline) {
  const std::size_t na = style.areas->size();
  AreaValues a;
  std::vector<double> sum(na, 0.0);
  std::vector<std::ptrdiff_t> finite(na, 0);
  a.held.assign(na, 0);
  a.flagged.assign(na, 0);
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const std::ptrdiff_t k = (*style.area_of)[i];
    if (k < 0) continue;
    ++a.held[k];
    if (outline && style.outline[i]) ++a.flagged[k];
    if (!std::isfinite(value[i])) continue;
    sum[k] += value[i];
    ++finite[k];
  }
  for (std::size_t k = 0; k < na; ++k) {
    a.mean.push_back(finite[k] ? sum[k] / static_cast<double>(finite[k])
                               : NAN);
    a.empty = a.empty || a.held[k] == 0;
    a.shared = a.shared || a.held[k] > 1;
  }
  return a;
}

// Each area takes its mean; an area without an observation is grey. The
// outlines of the areas most of whose observations are flagged go on top,
// so no neighbour covers them.
void area_layer(std::string &out, const MapStyle &style, const AreaValues &a,
                const Frame &f, const Colours &c, bool outline) {
  const std::vector<Area> &areas = *style.areas;
  const std::size_t na = areas.size();
  std::vector<std::string> paths(na);
  for (std::size_t k = 0; k < na; ++k)
    for (const Polygon &r : areas[k].rings) {
      for (std::size_t v = 0; v < r.x.size(); ++v) {
        paths[k] += v ? 'L' : 'M';
        paths[k] += fixed(f.px(r.x[v]));
        paths[k] += ' ';
        paths[k] += fixed(f.py(r.y[v]));
      }
      paths[k] += 'Z';
    }
  out +=
      "<g class=\"areas\" stroke=\"#444\" stroke-width=\"0.5\" "
      "fill-rule=\"evenodd\">\n";
  for (std::size_t k = 0; k < na; ++k) {
    std::string fill = "#dddddd", note = ": no observation";
    if (a.held[k] > 0) {
      fill = c.of(a.mean[k]);
      note = ": " + escape(label(a.mean[k]));
      if (a.held[k] > 1)
        note +=
            " (the mean of " + std::to_string(a.held[k]) + " observations)";
    }
    out += "<path d=\"" + paths[k] + "\" fill=\"" + fill + "\"><title>" +
           escape(areas[k].name) + note + "</title></path>\n";
  }
  out += "</g>\n";
  if (!outline) return;
  out +=
      "<g class=\"outline\" fill=\"none\" stroke=\"#000\" "
      "stroke-width=\"2\">\n";
  for (std::size_t k = 0; k < na; ++k)
    if (a.held[k] > 0 && 2 * a.flagged[k] > a.held[k])
      out += "<path d=\"" + paths[k] + "\"/>\n";
  out += "</g>\n";
}

// One circle per observation, the flagged ones outlined. The typical
// spacing of the points sets the size of the circles; points along a line
// are spaced along it.
void point_layer(std::string &out, const Data &data,
                 const std::vector<double> &value, const MapStyle &style,
                 const Frame &f, const Colours &c, bool outline) {
  const std::ptrdiff_t n = data.n;
  const double du = f.du, dv = f.dv, span = f.span;
  const double spacing = du > 0 && dv > 0
                             ? std::sqrt(du * dv / static_cast<double>(n))
                             : span / static_cast<double>(n);
  const double radius =
      span > 0 ? std::clamp(0.5 * spacing * f.scale, 1.5, 14.0) : 6.0;
  out += "<g class=\"points\" stroke=\"#444\" stroke-width=\"0.3\">\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const bool sig = outline && style.outline[i];
    out += "<circle cx=\"" + fixed(f.px(data.u[i])) + "\" cy=\"" +
           fixed(f.py(data.v[i])) + "\" r=\"" + fixed(radius) + "\" fill=\"" +
           c.of(value[i]) + "\"" +
           (sig ? " stroke=\"#000\" stroke-width=\"" +
                      fixed(std::clamp(0.2 * radius, 1.0, 2.5), 2) + "\""
                : "") +
           "/>\n";
  }
  out += "</g>\n";
}

// The grid of a binned surface: nx by ny cells of w by h coordinate units
// that tile the box of the observations, counted from its top left.
struct Grid {
  double w, h;
  std::ptrdiff_t nx, ny;
  // The cell of (u, v), those on the box's far sides in the last.
  std::size_t at(const Frame &f, double u, double v) const {
    const auto ix = std::min<std::ptrdiff_t>(
        nx - 1, static_cast<std::ptrdiff_t>((u - f.umin) / w));
    const auto iy = std::min<std::ptrdiff_t>(
        ny - 1, static_cast<std::ptrdiff_t>((f.vmax - v) / h));
    return static_cast<std::size_t>(iy * nx + ix);
  }
};

// Nearly square cells, about ten observations to one where they spread
// evenly over the box, at most kMostCells along its longer side and at
// least ten. A box without width or height gets one cell across it, as
// wide as the others are high.
Grid grid(const Frame &f, std::ptrdiff_t n) {
  const double per_side = std::sqrt(
      static_cast<double>(n) / 10 *
      (f.du > 0 && f.dv > 0 ? f.span * f.span / (f.du * f.dv) : 1.0));
  const double k =
      std::clamp(std::ceil(per_side), 10.0, static_cast<double>(kMostCells));
  const double cell = f.span > 0 ? f.span / k : kLeast / f.scale;
  const auto count = [](double side, double c) {
    return std::max<std::ptrdiff_t>(
        1, static_cast<std::ptrdiff_t>(std::lround(side / c)));
  };
  Grid g;
  g.nx = count(f.du, cell);
  g.ny = count(f.dv, cell);
  g.w = f.du > 0 ? f.du / static_cast<double>(g.nx) : cell;
  g.h = f.dv > 0 ? f.dv / static_cast<double>(g.ny) : cell;
  return g;
}

// The mean of the observations in each cell of the grid, in kClasses
// colours: one path per colour, each row's run of cells of one colour a
// rectangle. The cells most of whose observations are flagged are
// outlined.
void binned_layer(std::string &out, const Data &data,
                  const std::vector<double> &value, const MapStyle &style,
                  const Frame &f, const Colours &c, bool outline,
                  const Grid &g) {
  const std::size_t cells = static_cast<std::size_t>(g.nx * g.ny);
  std::vector<double> sum(cells, 0.0);
  std::vector<std::ptrdiff_t> held(cells, 0), finite(cells, 0),
      flagged(cells, 0);
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const std::size_t k = g.at(f, data.u[i], data.v[i]);
    ++held[k];
    if (outline && style.outline[i]) ++flagged[k];
    if (!std::isfinite(value[i])) continue;
    sum[k] += value[i];
    ++finite[k];
  }
  // A cell's class: 0 .. kClasses - 1 along the scale, kClasses for one
  // whose values are none finite, -1 for an empty one.
  std::vector<int> cls(cells, -1);
  for (std::size_t k = 0; k < cells; ++k) {
    if (held[k] == 0) continue;
    if (finite[k] == 0) {
      cls[k] = kClasses;
      continue;
    }
    const double s = std::clamp(
        c.position(sum[k] / static_cast<double>(finite[k])), 0.0, 1.0);
    cls[k] = static_cast<int>(std::lround(s * (kClasses - 1)));
  }
  // The cells in pixels; one across a box without width (height) is
  // centred on it.
  const double cw = g.w * f.scale, ch = g.h * f.scale;
  const double ox = f.x0 - (f.du > 0 ? 0 : cw / 2),
               oy = f.y0 - (f.dv > 0 ? 0 : ch / 2);
  std::vector<std::string> paths(kClasses + 1);
  for (std::ptrdiff_t iy = 0; iy < g.ny; ++iy)
    for (std::ptrdiff_t ix = 0; ix < g.nx;) {
      const int k = cls[iy * g.nx + ix];
      std::ptrdiff_t end = ix + 1;
      while (end < g.nx && cls[iy * g.nx + end] == k) ++end;
      if (k >= 0) {
        std::string &p = paths[k];
        p += 'M' + fixed(ox + ix * cw) + ' ' + fixed(oy + iy * ch) + 'h' +
             fixed((end - ix) * cw) + 'v' + fixed(ch) + 'h' +
             fixed(-(end - ix) * cw) + 'z';
      }
      ix = end;
    }
  out +=
      "<g class=\"cells\" stroke=\"none\" shape-rendering=\"crispEdges\">\n";
  for (int k = 0; k <= kClasses; ++k) {
    if (paths[k].empty()) continue;
    const std::string fill =
        k == kClasses ? std::string("#999999")
                      : c.at(static_cast<double>(k) / (kClasses - 1));
    out += "<path fill=\"" + fill + "\" d=\"" + paths[k] + "\"/>\n";
  }
  out += "</g>\n";
  if (!outline) return;
  // The border of the region of cells most of whose observations are
  // flagged: each side of such a cell that no other such cell shares.
  const auto marked = [&](std::ptrdiff_t ix, std::ptrdiff_t iy) {
    if (ix < 0 || iy < 0 || ix >= g.nx || iy >= g.ny) return false;
    const std::size_t k = static_cast<std::size_t>(iy * g.nx + ix);
    return held[k] > 0 && 2 * flagged[k] > held[k];
  };
  std::string p;
  for (std::ptrdiff_t iy = 0; iy < g.ny; ++iy)
    for (std::ptrdiff_t ix = 0; ix < g.nx; ++ix) {
      if (!marked(ix, iy)) continue;
      const std::string x = fixed(ox + ix * cw),
                        x1 = fixed(ox + (ix + 1) * cw),
                        y = fixed(oy + iy * ch),
                        y1 = fixed(oy + (iy + 1) * ch), w = fixed(cw),
                        h = fixed(ch);
      if (!marked(ix, iy - 1)) p += 'M' + x + ' ' + y + 'h' + w;
      if (!marked(ix, iy + 1)) p += 'M' + x + ' ' + y1 + 'h' + w;
      if (!marked(ix - 1, iy)) p += 'M' + x + ' ' + y + 'v' + h;
      if (!marked(ix + 1, iy)) p += 'M' + x1 + ' ' + y + 'v' + h;
    }
  if (!p.empty())
    out +=
        "<path class=\"outline\" fill=\"none\" stroke=\"#000\" "
        "stroke-width=\"1.5\" stroke-linecap=\"square\" d=\"" +
        p + "\"/>\n";
}

// What the legend says: its title, round ticks over the colour range, the
// marks of the values beyond it, and what the outline, the grey and the
// cells mean.
LegendText legend_text(const std::string &title, const Colours &c,
                       const MapStyle &style, std::ptrdiff_t n, bool outline,
                       bool areas, bool binned, bool empty_area,
                       bool shared_area) {
  LegendText t;
  t.title = lines_of(title);
  const double step = nice_step(c.b - c.a, 5);
  t.ticks = detail::ticks(c.a, c.b, step);
  double largest = std::max(std::fabs(c.a), std::fabs(c.b));
  for (double v : t.ticks) t.tick_text.push_back(tick_text(v, step, largest));
  if (c.clipped_low())
    t.low = "\u2264 " + tick_text(c.a, step, largest, 1) + " (" +
            std::to_string(c.range.below) + ")";
  if (c.clipped_high())
    t.high = "\u2265 " + tick_text(c.b, step, largest, 1) + " (" +
             std::to_string(c.range.above) + ")";
  t.scale = c.diverging ? "centred on zero"
            : c.clipped_low() || c.clipped_high()
                ? "far-out values at the ends"
                : "smallest to largest";
  if (outline) {
    std::ptrdiff_t count = 0;
    for (bool o : style.outline) count += o;
    t.notes.push_back(style.outline_label);
    t.notes.push_back(std::to_string(count) + " of " + std::to_string(n) +
                      (areas    ? ", outlined where most of an area"
                       : binned ? ", outlined where most of a cell"
                                : ""));
  }
  if (areas && empty_area) t.notes.push_back("no observation");
  if (areas && shared_area)
    t.notes.push_back("an area: the mean of its observations");
  double w = kLegend;
  for (const std::string &l : t.title) w = std::max(w, text_width(l, 12) + 8);
  for (const std::string &l : t.tick_text)
    w = std::max(w, kBarWidth + 8 + text_width(l, 12) + 8);
  for (const std::string *l : {&t.low, &t.high, &t.scale})
    w = std::max(w, kBarWidth + 8 + text_width(*l, 11) + 8);
  for (const std::string &l : t.notes)
    w = std::max(w, 18 + text_width(l, 11) + 8);
  t.width = w;
  return t;
}

// The legend: its title, a vertical bar (largest value on top) with round
// ticks and, beyond its ends, triangles for the values past the colour
// range; the outline, the grey of an empty area, the binning; a north
// arrow where the reference system is known.
void legend(std::string &out, const Frame &f, const Colours &c,
            const LegendText &t, bool outline, bool areas, bool empty_area,
            const MapFrame &m) {
  const double lx = f.lx, lw = kBarWidth;
  double y = kTop + 12;
  out += "<g class=\"legend\">\n";
  for (const std::string &l : t.title) {
    out += "<text class=\"legend-title\" x=\"" + fixed(lx) + "\" y=\"" +
           fixed(y) + "\" font-size=\"12\" font-weight=\"bold\">" +
           escape(l) + "</text>\n";
    y += 16;
  }
  const double top = y + kArrow, bottom = top + kBar;
  out +=
      "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" "
      "y2=\"0\">\n";
  for (int s = 0; s <= 4; ++s)
    out += "<stop offset=\"" + fixed(s / 4.0) + "\" stop-color=\"" +
           c.at(s / 4.0) + "\"/>\n";
  out += "</linearGradient></defs>\n";
  out += "<rect class=\"legend-bar\" x=\"" + fixed(lx) + "\" y=\"" +
         fixed(top) + "\" width=\"" + fixed(lw) + "\" height=\"" +
         fixed(kBar) +
         "\" fill=\"url(#scale)\" stroke=\"#444\" stroke-width=\"0.5\"/>\n";
  for (std::size_t k = 0; k < t.ticks.size(); ++k) {
    const double ty = bottom - kBar * c.position(t.ticks[k]);
    out += "<line class=\"legend-tick\" x1=\"" + fixed(lx + lw) + "\" y1=\"" +
           fixed(ty) + "\" x2=\"" + fixed(lx + lw + 5) + "\" y2=\"" +
           fixed(ty) + "\" stroke=\"#444\"/>\n";
    out += "<text x=\"" + fixed(lx + lw + 8) + "\" y=\"" + fixed(ty + 4) +
           "\" font-size=\"12\">" + escape(t.tick_text[k]) + "</text>\n";
  }
  if (!t.high.empty()) {
    out += "<path class=\"beyond-high\" d=\"M" + fixed(lx) + " " +
           fixed(top) + "L" + fixed(lx + lw / 2) + " " + fixed(top - kArrow) +
           "L" + fixed(lx + lw) + " " + fixed(top) + "Z\" fill=\"" + c.at(1) +
           "\" stroke=\"#444\" stroke-width=\"0.5\"/>\n";
    out += "<text x=\"" + fixed(lx + lw + 8) + "\" y=\"" +
           fixed(top - kArrow + 4) + "\" font-size=\"11\">" + escape(t.high) +
           "</text>\n";
  }
  if (!t.low.empty()) {
    out += "<path class=\"beyond-low\" d=\"M" + fixed(lx) + " " +
           fixed(bottom) + "L" + fixed(lx + lw / 2) + " " +
           fixed(bottom + kArrow) + "L" + fixed(lx + lw) + " " +
           fixed(bottom) + "Z\" fill=\"" + c.at(0) +
           "\" stroke=\"#444\" stroke-width=\"0.5\"/>\n";
    out += "<text x=\"" + fixed(lx + lw + 8) + "\" y=\"" +
           fixed(bottom + kArrow + 4) + "\" font-size=\"11\">" +
           escape(t.low) + "</text>\n";
  }
  y = bottom + kArrow + 24;
  out += "<text x=\"" + fixed(lx) + "\" y=\"" + fixed(y) +
         "\" font-size=\"11\" fill=\"#555\">" + t.scale + "</text>\n";
  y += 24;
  std::size_t note = 0;
  if (outline) {
    out += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(y - 10) +
           "\" width=\"12\" height=\"12\" fill=\"#ccc\" stroke=\"#000\" "
           "stroke-width=\"2\"/>\n";
    out += "<text x=\"" + fixed(lx + 18) + "\" y=\"" + fixed(y) +
           "\" font-size=\"11\">" + escape(t.notes[0]) + "</text>\n";
    out += "<text x=\"" + fixed(lx + 18) + "\" y=\"" + fixed(y + 15) +
           "\" font-size=\"11\" fill=\"#555\">" + escape(t.notes[1]) +
           "</text>\n";
    note = 2;
    y += 34;
  }
  if (areas && empty_area) {
    out += "<rect class=\"no-observation\" x=\"" + fixed(lx) + "\" y=\"" +
           fixed(y - 10) +
           "\" width=\"12\" height=\"12\" fill=\"#dddddd\" stroke=\"#444\" "
           "stroke-width=\"0.5\"/>\n";
    out += "<text x=\"" + fixed(lx + 18) + "\" y=\"" + fixed(y) +
           "\" font-size=\"11\">" + escape(t.notes[note++]) + "</text>\n";
    y += 20;
  }
  for (; note < t.notes.size(); ++note) {
    out += "<text x=\"" + fixed(lx) + "\" y=\"" + fixed(y) +
           "\" font-size=\"11\" fill=\"#555\">" + escape(t.notes[note]) +
           "</text>\n";
    y += 20;
  }
  if (m.crs_known) {
    const double ax = lx + 11, ay = y + 8;
    out += "<g class=\"north-arrow\">\n<path d=\"M" + fixed(ax) + " " +
           fixed(ay) + "L" + fixed(ax + 8) + " " + fixed(ay + 26) + "L" +
           fixed(ax) + " " + fixed(ay + 20) + "L" + fixed(ax - 8) + " " +
           fixed(ay + 26) + "Z\" fill=\"#222\"/>\n";
    out += "<text x=\"" + fixed(ax) + "\" y=\"" + fixed(ay + 40) +
           "\" font-size=\"12\" text-anchor=\"middle\">N</text>\n</g>\n";
  }
  out += "</g>\n";
}

}  // namespace

std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging) {
  return svg_map(data, value, title, subtitle, diverging, MapStyle{});
}

// The canvas takes the data's aspect ratio: the map's longer side is 560
// pixels, the other in proportion (at least 60), with axes on the left and
// below, a scale bar under the x axis and the legend on the right; it
// widens for a title or a legend that needs it. The colours diverge about
// zero only when the values straddle it (and the caller allows it), else
// run sequentially over the colour range.
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging_allowed, const MapStyle &style) {
  if (value.size() != static_cast<std::size_t>(data.n))
    throw Error("internal: a map of " + std::to_string(value.size()) +
                " values for " + std::to_string(data.n) + " observations");
  const bool areas = style.areas != nullptr && style.area_of != nullptr;
  const bool outline =
      style.outline.size() == static_cast<std::size_t>(data.n);
  const bool binned = !areas && data.n >= kBinnedFrom;
  // An area map's colours span the areas' means, the figures it shows.
  const AreaValues av =
      areas ? area_values(data, value, style, outline) : AreaValues{};
  const bool empty_area = av.empty, shared_area = av.shared;
  const Extent e = extent(data, style, areas);
  const Colours c = colours(areas ? av.mean : value, diverging_allowed);
  LegendText lt =
      legend_text(style.legend.empty() ? title : style.legend, c, style,
                  data.n, outline, areas, binned, empty_area, shared_area);
  // The grid needs the frame's scale only, and its note widens the legend
  // at most: a first frame without it gives the grid.
  // The subtitle gives the observations' range (an area map's colours span
  // the areas' means).
  double lo = c.range.min, hi = c.range.max;
  if (areas) {
    const ValueRange all = detail::value_range(value);
    lo = all.min;
    hi = all.max;
  }
  std::string sub = subtitle + "; " + std::to_string(data.n) +
                    " observations, values " + label(lo) + " to " + label(hi);
  Grid g{};
  if (binned) {
    g = grid(frame(e, lt, title, sub), data.n);
    lt.notes.push_back(std::to_string(g.nx) + " \u00d7 " +
                       std::to_string(g.ny) +
                       " cells, each the mean of its observations");
    lt.width = std::max(lt.width, 8 + text_width(lt.notes.back(), 11) + 8);
  }
  const Frame f = frame(e, lt, title, sub);
  std::string out;
  head(out, f, title, sub);
  axes(out, f, axis_names(style.frame));
  scale_bar(out, f, style.frame);
  if (areas)
    area_layer(out, style, av, f, c, outline);
  else if (binned)
    binned_layer(out, data, value, style, f, c, outline, g);
  else
    point_layer(out, data, value, style, f, c, outline);
  legend(out, f, c, lt, outline, areas, empty_area, style.frame);
  out += "</svg>\n";
  return out;
}

std::vector<std::string> map_files(const Data &data,
                                   const std::string &last) {
  std::vector<std::string> files;
  for (const std::string &name : data.names) {
    files.push_back("est_" + file_name(name) + ".svg");
    files.push_back("t_" + file_name(name) + ".svg");
  }
  files.push_back(last);
  // Distinct also on a file system that ignores letter case.
  const auto folded = [](std::string s) {
    for (char &c : s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::set<std::string> taken;
  for (std::string &f : files) {
    const std::string stem = f.substr(0, f.size() - 4);
    for (int k = 2; !taken.insert(folded(f)).second; ++k)
      f = stem + "_" + std::to_string(k) + ".svg";
  }
  return files;
}

void maps(const Data &data, const Local &local, const MapStyle &style,
          const MapSink &sink) {
  const std::vector<std::string> files = map_files(data);
  const std::ptrdiff_t n = data.n;
  MapStyle plain = style;
  plain.outline.clear();
  const std::string by = "bi-square kernel, " + describe(local.bandwidth);
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    const auto col = [&](const std::vector<double> &a) {
      return std::vector<double>(a.begin() + k * n, a.begin() + (k + 1) * n);
    };
    const std::string &name = data.names[k];
    plain.legend = detail::coefficient_legend(name, style.response);
    sink({files[2 * k],
          svg_map(data, col(local.b), "Local coefficient of " + name, by,
                  true, plain)});
    MapStyle sig = plain;
    double crit = 0;
    sig.outline = significant_locations(col(local.t), local.tr_s, local.df,
                                        data.m, crit);
    sig.outline_label = "|t| > " + fixed(crit, 3);
    sig.legend = "t-value of " + name + "\n(no unit)";
    sink({files[2 * k + 1],
          svg_map(data, col(local.t), "Local t-value of " + name, by, true,
                  sig)});
  }
  plain.legend = "local R\u00b2\n(a proportion)";
  sink({files.back(),
        svg_map(data, local.local_r2, "Local R\u00b2", by, false, plain)});
}

std::vector<MapFile> maps(const Data &data, const Local &local,
                          const MapStyle &style) {
  std::vector<MapFile> out;
  maps(data, local, style,
       [&out](MapFile &&f) { out.push_back(std::move(f)); });
  return out;
}

std::vector<std::string> write_map_files(const std::string &dir,
                                         const std::vector<MapFile> &files) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("cannot create " + dir + ": " + ec.message());
  std::vector<std::string> written;
  for (const MapFile &f : files) {
    const std::string path = (std::filesystem::path(dir) / f.file).string();
    write_file(path, f.svg);
    written.push_back(path);
  }
  return written;
}

std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local) {
  return write_maps(dir, data, local, MapStyle{});
}

std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local,
                                    const MapStyle &style) {
  return write_map_files(dir, maps(data, local, style));
}

}  // namespace zelvan::gwr
