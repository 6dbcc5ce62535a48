// Maps of local results as SVG: one circle per observation at its
// coordinates, or the area it lies in, a colour legend and a title.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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

// A step of 1, 2 or 5 times a power of ten near span / count.
double nice_step(double span, int count) {
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / count;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p;
}

// The largest 1, 2 or 5 times a power of ten not above limit.
double nice_below(double limit) {
  if (!(limit > 0) || !std::isfinite(limit)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(limit)));
  const double f = limit / p;
  return (f >= 5 ? 5 : f >= 2 ? 2 : 1) * p;
}

std::string tick_label(double v, double step) {
  if (std::fabs(v) < step * 1e-9) v = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The canvas: the map's longer side, the least of the other, the padding
// inside the frame, the margins left, above and below, the legend's width
// and the title's margin, in pixels.
constexpr double kSide = 560, kLeast = 60, kPad = 14, kLeft = 78, kTop = 70,
                 kBottom = 84, kLegend = 170, kMargin = 24;

// The box around the observations and the areas' rings, and the range of
// the finite values (0 to 0 if there is none).
struct Extent {
  double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
  double lo = INFINITY, hi = -INFINITY;
};

Extent extent(const Data &data, const std::vector<double> &value,
              const MapStyle &style, bool areas) {
  Extent e;
  auto extend = [&](double u, double v) {
    e.umin = std::min(e.umin, u);
    e.umax = std::max(e.umax, u);
    e.vmin = std::min(e.vmin, v);
    e.vmax = std::max(e.vmax, v);
  };
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    extend(data.u[i], data.v[i]);
    if (std::isfinite(value[i])) {
      e.lo = std::min(e.lo, value[i]);
      e.hi = std::max(e.hi, value[i]);
    }
  }
  if (areas)
    for (const Area &a : *style.areas)
      for (const Polygon &r : a.rings)
        for (std::size_t k = 0; k < r.x.size(); ++k) extend(r.x[k], r.y[k]);
  if (!(e.lo <= e.hi)) e.lo = e.hi = 0;
  return e;
}

// Where the map goes on the canvas: scale pixels per coordinate unit, the
// map's mapw by maph pixels, centred inside the frame fx, fy, fw, fh.
struct Frame {
  double umin, vmax, du, dv, span, scale, mapw, maph, width, height, x0, y0;
  double fx, fy, fw, fh;
  double px(double u) const { return x0 + (u - umin) * scale; }
  double py(double v) const { return y0 + (vmax - v) * scale; }  // north up
};

Frame frame(const Extent &e) {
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
  f.width = kLeft + f.mapw + 2 * kPad + kLegend;
  f.height = std::max(kTop + f.maph + 2 * kPad + kBottom, kTop + 380);
  f.x0 = kLeft + kPad + (f.mapw - du * f.scale) / 2;  // u = umin
  f.y0 = kTop + kPad + (f.maph - dv * f.scale) / 2;   // v = vmax
  f.fx = kLeft;
  f.fy = kTop;
  f.fw = f.mapw + 2 * kPad;
  f.fh = f.maph + 2 * kPad;
  return f;
}

// The colours: values a .. b along one of the five-stop scales.
struct Colours {
  bool diverging;
  double a, b;
  const Rgb (*stops)[5];
  // The colour at s in [0, 1] along the scale, and that of value v.
  std::string at(double s) const { return colour(*stops, s); }
  std::string of(double v) const { return at((v - a) / (b - a)); }
};

Colours colours(const Extent &e, bool diverging_allowed) {
  const double lo = e.lo, hi = e.hi;
  const bool diverging = diverging_allowed && lo < 0 && hi > 0;
  double a = 0, b = 1;
  if (diverging) {
    const double r = std::max(std::fabs(lo), std::fabs(hi));
    a = -r;
    b = r;
  } else if (hi > lo) {
    a = lo;
    b = hi;
  } else {
    a = lo - 0.5;
    b = lo + 0.5;
  }
  return {diverging, a, b, diverging ? &kDiverging : &kSequential};
}

std::string head(const Frame &f, const Extent &e, const std::string &title,
                 const std::string &subtitle, std::ptrdiff_t n) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         fixed(f.width, 0) + "\" height=\"" + fixed(f.height, 0) +
         "\" viewBox=\"0 0 " + fixed(f.width, 0) + " " + fixed(f.height, 0) +
         "\" font-family=\"sans-serif\">\n";
  out += "<title>" + escape(title) + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + fixed(kMargin) + "\" y=\"34\" font-size=\"20\">" +
         escape(title) + "</text>\n";
  out += "<text x=\"" + fixed(kMargin) +
         "\" y=\"56\" font-size=\"12\" fill=\"#555\">" + escape(subtitle) +
         "; " + std::to_string(n) + " observations, values " +
         escape(label(e.lo)) + " to " + escape(label(e.hi)) + "</text>\n";
  return out;
}

// The frame, the axes' ticks and labels.
void axes(std::string &out, const Frame &f, const Extent &e) {
  const double fx = f.fx, fy = f.fy, fw = f.fw, fh = f.fh;
  out += "<rect x=\"" + fixed(fx) + "\" y=\"" + fixed(fy) + "\" width=\"" +
         fixed(fw) + "\" height=\"" + fixed(fh) +
         "\" fill=\"none\" stroke=\"#888\" stroke-width=\"0.8\"/>\n";
  out += "<g font-size=\"11\" fill=\"#333\" stroke=\"#888\">\n";
  const double su = nice_step(f.du > 0 ? f.du : 1, 5),
               sv = nice_step(f.dv > 0 ? f.dv : 1, 5);
  const double ulo = (e.umin - kPad / f.scale),
               uhi = (e.umax + kPad / f.scale);
  const double vlo = (e.vmin - kPad / f.scale),
               vhi = (e.vmax + kPad / f.scale);
  for (double t = std::ceil(ulo / su) * su; t <= uhi + su * 1e-9; t += su) {
    const double x = f.px(t);
    if (x < fx - 0.01 || x > fx + fw + 0.01) continue;
    out += "<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(fy + fh) +
           "\" x2=\"" + fixed(x) + "\" y2=\"" + fixed(fy + fh + 5) + "\"/>\n";
    out += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(fy + fh + 18) +
           "\" text-anchor=\"middle\" stroke=\"none\">" + tick_label(t, su) +
           "</text>\n";
  }
  for (double t = std::ceil(vlo / sv) * sv; t <= vhi + sv * 1e-9; t += sv) {
    const double y = f.py(t);
    if (y < fy - 0.01 || y > fy + fh + 0.01) continue;
    out += "<line x1=\"" + fixed(fx - 5) + "\" y1=\"" + fixed(y) +
           "\" x2=\"" + fixed(fx) + "\" y2=\"" + fixed(y) + "\"/>\n";
    out += "<text x=\"" + fixed(fx - 8) + "\" y=\"" + fixed(y + 4) +
           "\" text-anchor=\"end\" stroke=\"none\">" + tick_label(t, sv) +
           "</text>\n";
  }
  out += "</g>\n";
  out += "<text x=\"" + fixed(fx + fw / 2) + "\" y=\"" + fixed(fy + fh + 34) +
         "\" font-size=\"12\" text-anchor=\"middle\">u</text>\n";
  out += "<text x=\"" + fixed(fx - 52) + "\" y=\"" + fixed(fy + fh / 2) +
         "\" font-size=\"12\" text-anchor=\"middle\">v</text>\n";
}

// A scale bar of a round length, at most a quarter of the map's width.
void scale_bar(std::string &out, const Frame &f) {
  if (!(f.span > 0)) return;
  const double len = nice_below(0.25 * f.mapw / f.scale);
  const double bx = f.fx, by = f.fy + f.fh + 56, bw = len * f.scale;
  out += "<g class=\"scale-bar\" stroke=\"#222\" stroke-width=\"1.5\">\n";
  out += "<line x1=\"" + fixed(bx) + "\" y1=\"" + fixed(by) + "\" x2=\"" +
         fixed(bx + bw) + "\" y2=\"" + fixed(by) + "\"/>\n";
  for (double e : {bx, bx + bw})
    out += "<line x1=\"" + fixed(e) + "\" y1=\"" + fixed(by - 4) +
           "\" x2=\"" + fixed(e) + "\" y2=\"" + fixed(by + 4) + "\"/>\n";
  out += "</g>\n";
  out += "<text x=\"" + fixed(bx + bw + 8) + "\" y=\"" + fixed(by + 4) +
         "\" font-size=\"11\">" + tick_label(len, len) +
         " (coordinate units)</text>\n";
}

// Each area takes the colour of the observation in it; an area with none,
// or an observation in none, is grey. The outlines of the significant
// locations' areas go on top, so no neighbour covers them.
void area_layer(std::string &out, const Data &data,
                const std::vector<double> &value, const MapStyle &style,
                const Frame &f, const Colours &c, bool outline) {
  const std::vector<Area> &areas = *style.areas;
  std::vector<std::ptrdiff_t> first(areas.size(), -1);
  for (std::ptrdiff_t i = 0; i < data.n; ++i) {
    const std::ptrdiff_t k = (*style.area_of)[i];
    if (k >= 0 && first[k] < 0) first[k] = i;
  }
  std::vector<std::string> paths(areas.size());
  for (std::size_t k = 0; k < areas.size(); ++k)
    for (const Polygon &r : areas[k].rings) {
      for (std::size_t v = 0; v < r.x.size(); ++v) {
        paths[k] += v ? 'L' : 'M';
        paths[k] += fixed(f.px(r.x[v]));
        paths[k] += ' ';
        paths[k] += fixed(f.py(r.y[v]));
      }
      paths[k] += 'Z';
    }
  out += "<g stroke=\"#444\" stroke-width=\"0.5\" fill-rule=\"evenodd\">\n";
  for (std::size_t k = 0; k < areas.size(); ++k) {
    const std::ptrdiff_t i = first[k];
    out += "<path d=\"" + paths[k] + "\" fill=\"" +
           (i >= 0 ? c.of(value[i]) : std::string("#dddddd")) + "\"><title>" +
           escape(areas[k].name) +
           (i >= 0 ? ": " + escape(label(value[i]))
                   : std::string(": no observation")) +
           "</title></path>\n";
  }
  out += "</g>\n";
  if (!outline) return;
  out +=
      "<g class=\"outline\" fill=\"none\" stroke=\"#000\" "
      "stroke-width=\"2\">\n";
  for (std::size_t k = 0; k < areas.size(); ++k)
    if (first[k] >= 0 && style.outline[first[k]])
      out += "<path d=\"" + paths[k] + "\"/>\n";
  out += "</g>\n";
}

// One circle per observation, the significant ones outlined. The typical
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
  out += "<g stroke=\"#444\" stroke-width=\"0.3\">\n";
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

// Legend: a vertical bar, largest value on top, and the count of the
// outlined locations.
void legend(std::string &out, const Frame &f, const Colours &c,
            const MapStyle &style, std::ptrdiff_t n, bool outline) {
  const double a = c.a, b = c.b;
  const double lx = f.width - kLegend + 16, ly = kTop + 10, lh = 260, lw = 22;
  out +=
      "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" "
      "y2=\"0\">\n";
  for (int s = 0; s <= 4; ++s)
    out += "<stop offset=\"" + fixed(s / 4.0) + "\" stop-color=\"" +
           c.at(s / 4.0) + "\"/>\n";
  out += "</linearGradient></defs>\n";
  out += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(ly) + "\" width=\"" +
         fixed(lw) + "\" height=\"" + fixed(lh) +
         "\" fill=\"url(#scale)\" stroke=\"#444\" stroke-width=\"0.5\"/>\n";
  for (int s = 0; s <= 4; ++s) {
    const double v = a + (b - a) * s / 4.0;
    const double y = ly + lh - lh * s / 4.0;
    out += "<line x1=\"" + fixed(lx + lw) + "\" y1=\"" + fixed(y) +
           "\" x2=\"" + fixed(lx + lw + 5) + "\" y2=\"" + fixed(y) +
           "\" stroke=\"#444\"/>\n";
    out += "<text x=\"" + fixed(lx + lw + 8) + "\" y=\"" + fixed(y + 4) +
           "\" font-size=\"12\">" + escape(label(v)) + "</text>\n";
  }
  out += "<text x=\"" + fixed(lx) + "\" y=\"" + fixed(ly + lh + 22) +
         "\" font-size=\"11\" fill=\"#555\">" +
         (c.diverging ? "centred on zero" : "smallest to largest") +
         "</text>\n";
  if (!outline) return;
  std::ptrdiff_t count = 0;
  for (bool o : style.outline) count += o;
  const double oy = ly + lh + 44;
  out += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(oy - 10) +
         "\" width=\"12\" height=\"12\" fill=\"#ccc\" stroke=\"#000\" "
         "stroke-width=\"2\"/>\n";
  out += "<text x=\"" + fixed(lx + 18) + "\" y=\"" + fixed(oy) +
         "\" font-size=\"11\">" + escape(style.outline_label) + "</text>\n";
  out += "<text x=\"" + fixed(lx + 18) + "\" y=\"" + fixed(oy + 15) +
         "\" font-size=\"11\" fill=\"#555\">" + std::to_string(count) +
         " of " + std::to_string(n) + "</text>\n";
}

}  // namespace

std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging) {
  return svg_map(data, value, title, subtitle, diverging, MapStyle{});
}

// The canvas takes the data's aspect ratio: the map's longer side is 560
// pixels, the other in proportion (at least 60), with axes on the left and
// below, a scale bar under the u axis and the legend on the right. The
// colours diverge about zero only when the values straddle it (and the
// caller allows it), else run sequentially from the smallest to the largest.
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging_allowed, const MapStyle &style) {
  const bool areas = style.areas != nullptr && style.area_of != nullptr;
  const bool outline =
      style.outline.size() == static_cast<std::size_t>(data.n);
  const Extent e = extent(data, value, style, areas);
  const Frame f = frame(e);
  const Colours c = colours(e, diverging_allowed);
  std::string out = head(f, e, title, subtitle, data.n);
  axes(out, f, e);
  scale_bar(out, f);
  if (areas)
    area_layer(out, data, value, style, f, c, outline);
  else
    point_layer(out, data, value, style, f, c, outline);
  legend(out, f, c, style, data.n, outline);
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

std::vector<MapFile> maps(const Data &data, const Local &local,
                          const MapStyle &style) {
  const std::vector<std::string> files = map_files(data);
  const std::ptrdiff_t n = data.n;
  std::vector<MapFile> out;
  MapStyle plain = style;
  plain.outline.clear();
  const std::string by = "bi-square kernel, " + describe(local.bandwidth);
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    const auto col = [&](const std::vector<double> &a) {
      return std::vector<double>(a.begin() + k * n, a.begin() + (k + 1) * n);
    };
    const std::string &name = data.names[k];
    MapStyle sig = plain;
    double crit = 0;
    sig.outline = significant_locations(col(local.t), local.tr_s, local.df,
                                        data.m, crit);
    sig.outline_label = "|t| > " + fixed(crit, 3);
    out.push_back({files[2 * k],
                   svg_map(data, col(local.b), "Local coefficient of " + name,
                           by, true, plain)});
    out.push_back({files[2 * k + 1],
                   svg_map(data, col(local.t), "Local t-value of " + name, by,
                           true, sig)});
  }
  out.push_back({files.back(), svg_map(data, local.local_r2, "Local R\u00b2",
                                       by, false, plain)});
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
