// Maps of local results as SVG: one circle per observation at its
// coordinates, a colour legend and a title.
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
  const std::ptrdiff_t n = data.n;
  const bool areas = style.areas != nullptr && style.area_of != nullptr;
  double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
  double lo = INFINITY, hi = -INFINITY;
  auto extend = [&](double u, double v) {
    umin = std::min(umin, u);
    umax = std::max(umax, u);
    vmin = std::min(vmin, v);
    vmax = std::max(vmax, v);
  };
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    extend(data.u[i], data.v[i]);
    if (std::isfinite(value[i])) {
      lo = std::min(lo, value[i]);
      hi = std::max(hi, value[i]);
    }
  }
  if (areas)
    for (const Area &a : *style.areas)
      for (const Polygon &r : a.rings)
        for (std::size_t k = 0; k < r.x.size(); ++k) extend(r.x[k], r.y[k]);
  if (!(lo <= hi)) lo = hi = 0;
  const bool diverging = diverging_allowed && lo < 0 && hi > 0;

  const double du = umax - umin, dv = vmax - vmin;
  constexpr double side = 560, least = 60, pad = 14, left = 78, top = 70,
                   bottom = 84, legend = 170, margin = 24;
  double scale = 1;
  if (du > 0 || dv > 0) scale = side / std::max(du, dv);
  const double mapw = std::max(least, du * scale),
               maph = std::max(least, dv * scale);
  const double width = left + mapw + 2 * pad + legend;
  const double height = std::max(top + maph + 2 * pad + bottom, top + 380);
  const double x0 = left + pad + (mapw - du * scale) / 2;  // u = umin
  const double y0 = top + pad + (maph - dv * scale) / 2;   // v = vmax
  auto px = [&](double u) { return x0 + (u - umin) * scale; };
  auto py = [&](double v) { return y0 + (vmax - v) * scale; };  // north up

  // The typical spacing of the points sets the size of the circles; points
  // along a line are spaced along it.
  const double span = std::max(du, dv);
  const double spacing = du > 0 && dv > 0
                             ? std::sqrt(du * dv / static_cast<double>(n))
                             : span / static_cast<double>(n);
  const double radius =
      span > 0 ? std::clamp(0.5 * spacing * scale, 1.5, 14.0) : 6.0;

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
  const Rgb(&stops)[5] = diverging ? kDiverging : kSequential;
  auto at = [&](double v) { return (v - a) / (b - a); };
  const bool outline = style.outline.size() == static_cast<std::size_t>(n);

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         fixed(width, 0) + "\" height=\"" + fixed(height, 0) +
         "\" viewBox=\"0 0 " + fixed(width, 0) + " " + fixed(height, 0) +
         "\" font-family=\"sans-serif\">\n";
  out += "<title>" + escape(title) + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + fixed(margin) + "\" y=\"34\" font-size=\"20\">" +
         escape(title) + "</text>\n";
  out += "<text x=\"" + fixed(margin) +
         "\" y=\"56\" font-size=\"12\" fill=\"#555\">" + escape(subtitle) +
         "; " + std::to_string(n) + " observations, values " +
         escape(label(lo)) + " to " + escape(label(hi)) + "</text>\n";

  // The frame, the axes' ticks and labels.
  const double fx = left, fy = top, fw = mapw + 2 * pad, fh = maph + 2 * pad;
  out += "<rect x=\"" + fixed(fx) + "\" y=\"" + fixed(fy) + "\" width=\"" +
         fixed(fw) + "\" height=\"" + fixed(fh) +
         "\" fill=\"none\" stroke=\"#888\" stroke-width=\"0.8\"/>\n";
  out += "<g font-size=\"11\" fill=\"#333\" stroke=\"#888\">\n";
  const double su = nice_step(du > 0 ? du : 1, 5),
               sv = nice_step(dv > 0 ? dv : 1, 5);
  const double ulo = (umin - pad / scale), uhi = (umax + pad / scale);
  const double vlo = (vmin - pad / scale), vhi = (vmax + pad / scale);
  for (double t = std::ceil(ulo / su) * su; t <= uhi + su * 1e-9; t += su) {
    const double x = px(t);
    if (x < fx - 0.01 || x > fx + fw + 0.01) continue;
    out += "<line x1=\"" + fixed(x) + "\" y1=\"" + fixed(fy + fh) +
           "\" x2=\"" + fixed(x) + "\" y2=\"" + fixed(fy + fh + 5) + "\"/>\n";
    out += "<text x=\"" + fixed(x) + "\" y=\"" + fixed(fy + fh + 18) +
           "\" text-anchor=\"middle\" stroke=\"none\">" + tick_label(t, su) +
           "</text>\n";
  }
  for (double t = std::ceil(vlo / sv) * sv; t <= vhi + sv * 1e-9; t += sv) {
    const double y = py(t);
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

  // A scale bar of a round length, at most a quarter of the map's width.
  if (span > 0) {
    const double len = nice_below(0.25 * mapw / scale);
    const double bx = fx, by = fy + fh + 56, bw = len * scale;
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

  if (areas) {
    // Each area takes the colour of the observation in it; an area with
    // none, or an observation in none, is grey.
    std::vector<std::ptrdiff_t> first(style.areas->size(), -1);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::ptrdiff_t k = (*style.area_of)[i];
      if (k >= 0 && first[k] < 0) first[k] = i;
    }
    std::vector<std::string> paths(style.areas->size());
    for (std::size_t k = 0; k < style.areas->size(); ++k)
      for (const Polygon &r : (*style.areas)[k].rings) {
        for (std::size_t v = 0; v < r.x.size(); ++v) {
          paths[k] += v ? 'L' : 'M';
          paths[k] += fixed(px(r.x[v]));
          paths[k] += ' ';
          paths[k] += fixed(py(r.y[v]));
        }
        paths[k] += 'Z';
      }
    out += "<g stroke=\"#444\" stroke-width=\"0.5\" fill-rule=\"evenodd\">\n";
    for (std::size_t k = 0; k < style.areas->size(); ++k) {
      const std::ptrdiff_t i = first[k];
      out += "<path d=\"" + paths[k] + "\" fill=\"" +
             (i >= 0 ? colour(stops, at(value[i])) : std::string("#dddddd")) +
             "\"><title>" + escape((*style.areas)[k].name) +
             (i >= 0 ? ": " + escape(label(value[i]))
                     : std::string(": no observation")) +
             "</title></path>\n";
    }
    out += "</g>\n";
    // The outlines go on top, so no neighbour covers them.
    if (outline) {
      out +=
          "<g class=\"outline\" fill=\"none\" stroke=\"#000\" "
          "stroke-width=\"2\">\n";
      for (std::size_t k = 0; k < style.areas->size(); ++k)
        if (first[k] >= 0 && style.outline[first[k]])
          out += "<path d=\"" + paths[k] + "\"/>\n";
      out += "</g>\n";
    }
  } else {
    out += "<g stroke=\"#444\" stroke-width=\"0.3\">\n";
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const bool sig = outline && style.outline[i];
      out += "<circle cx=\"" + fixed(px(data.u[i])) + "\" cy=\"" +
             fixed(py(data.v[i])) + "\" r=\"" + fixed(radius) + "\" fill=\"" +
             colour(stops, at(value[i])) + "\"" +
             (sig ? " stroke=\"#000\" stroke-width=\"" +
                        fixed(std::clamp(0.2 * radius, 1.0, 2.5), 2) + "\""
                  : "") +
             "/>\n";
    }
    out += "</g>\n";
  }

  // Legend: a vertical bar, largest value on top.
  const double lx = width - legend + 16, ly = top + 10, lh = 260, lw = 22;
  out +=
      "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" "
      "y2=\"0\">\n";
  for (int s = 0; s <= 4; ++s)
    out += "<stop offset=\"" + fixed(s / 4.0) + "\" stop-color=\"" +
           colour(stops, s / 4.0) + "\"/>\n";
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
         (diverging ? "centred on zero" : "smallest to largest") +
         "</text>\n";
  if (outline) {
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
    sig.outline =
        significant_locations(col(local.t), local.tr_s, n, data.m, crit);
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
