// Maps of local results as SVG: one circle per observation at its
// coordinates, a colour legend and a title.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"

namespace zelvan::gwr {

namespace {

// Draws local regression results as SVG documents built up in strings and writes them to a
// directory. write_maps gets the pictures from maps, which cuts each coefficient and t-value
// column out of the local results and hands it to svg_map. That scales coordinates and values,
// then takes the fill of circles and legend alike from one five-stop colour scale. File names come
// from map_files in a fixed order that maps relies on by position. Colour channels are held as
// reals from 0 to 255, so that they can be interpolated before rounding.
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
  // A missing value gets a grey that is on neither scale. An infinite one passes this test and is
  // clamped to an end colour.
  if (std::isnan(s)) return "#999999";
  s = std::clamp(s, 0.0, 1.0) * 4.0;
  // The cap at 3 keeps i + 1 within the five stops: s = 1 becomes 4.0, so i = 3 and f = 1, which
  // is exactly the last stop.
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

// Works character by character, so the ampersands it adds are never escaped again.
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

// Four significant digits, with an exponent for large or tiny values: 123456 becomes 1.235e+05.
std::string label(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// Replaces byte by byte, so different names may become equal: "a b" and "a/b" both give "a_b".
// map_files separates them afterwards.
std::string file_name(const std::string &s) {
  std::string out;
  for (char c : s)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
               ? c : '_';
  return out;
}

}  // namespace

// Expects one value per observation, in the order of data.u and data.v.
std::string svg_map(const Data &data, const std::vector<double> &value,
                    const std::string &title, const std::string &subtitle,
                    bool diverging) {
  const std::ptrdiff_t n = data.n;
  constexpr double width = 760, height = 640, top = 70, margin = 24,
                   legend = 150;
  // The circles' largest radius is kept clear of the edges.
  constexpr double pad = 14;
  const double mapw = width - legend - 2 * margin - 2 * pad,
               maph = height - top - margin - 2 * pad;

  double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
  double lo = INFINITY, hi = -INFINITY;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    umin = std::min(umin, data.u[i]);
    umax = std::max(umax, data.u[i]);
    vmin = std::min(vmin, data.v[i]);
    vmax = std::max(vmax, data.v[i]);
    // A single infinite or missing value would otherwise ruin the range for all the others.
    if (std::isfinite(value[i])) {
      lo = std::min(lo, value[i]);
      hi = std::max(hi, value[i]);
    }
  }
  // With no finite value lo is still above hi. Both become 0, and the range chosen below still has
  // a positive width.
  if (!(lo <= hi)) lo = hi = 0;
  const double du = umax - umin, dv = vmax - vmin;
  // One scale serves both axes, so distances keep their proportions. The map area is 534 by 518:
  // data 10 wide and 20 high get min(53.4, 25.9) = 25.9. An axis without extent is left out, as it
  // would divide by zero.
  double scale = 1;
  if (du > 0 && dv > 0)
    scale = std::min(mapw / du, maph / dv);
  else if (du > 0)
    scale = mapw / du;
  else if (dv > 0)
    scale = maph / dv;
  // The typical spacing of the points sets the size of the circles; points
  // along a line are spaced along it.
  const double span = std::max(du, dv);
  const double spacing =
      du > 0 && dv > 0 ? std::sqrt(du * dv / static_cast<double>(n))
                       : span / static_cast<double>(n);
  // Half the spacing makes neighbouring circles about touch. 10000 points on a 10 by 10 square
  // have spacing 0.1 and scale 51.8, hence radius 2.59. The upper limit must not exceed pad, or
  // circles at the border would leave the map area.
  const double radius =
      span > 0 ? std::clamp(0.5 * spacing * scale, 1.5, 14.0) : 6.0;
  // Half of the unused room goes on each side, which also centres data without extent on an axis.
  const double ox = margin + pad + (mapw - du * scale) / 2;
  const double oy = top + pad + (maph - dv * scale) / 2;

  // Diverging: symmetric about zero; sequential: lo .. hi.
  double a = 0, b = 1;
  if (diverging) {
    const double r = std::max(std::fabs(lo), std::fabs(hi));
    // Values from -1 to 3 give the range -3 to 3, so zero falls on the near-white middle stop. If
    // all are zero, -1 to 1 avoids a division by zero in at().
    a = r > 0 ? -r : -1;
    b = -a;
  } else if (hi > lo) {
    a = lo;
    b = hi;
  } else {
    // Equal values have no range of their own; half a unit either way puts them at the middle
    // colour.
    a = lo - 0.5;
    b = lo + 0.5;
  }
  const Rgb(&stops)[5] = diverging ? kDiverging : kSequential;
  auto at = [&](double v) { return (v - a) / (b - a); };

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(width, 0) +
         "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " +
         fixed(width, 0) + " " + fixed(height, 0) + "\" font-family=\"sans-serif\">\n";
  out += "<title>" + escape(title) + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + fixed(margin) + "\" y=\"34\" font-size=\"20\">" +
         escape(title) + "</text>\n";
  out += "<text x=\"" + fixed(margin) + "\" y=\"56\" font-size=\"12\" fill=\"#555\">" +
         escape(subtitle) + "; " + std::to_string(n) +
         " observations, values " + escape(label(lo)) + " to " +
         escape(label(hi)) + "</text>\n";

  out += "<g stroke=\"#444\" stroke-width=\"0.3\">\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double x = ox + (data.u[i] - umin) * scale;
    const double y = oy + (vmax - data.v[i]) * scale;  // north up
    out += "<circle cx=\"" + fixed(x) + "\" cy=\"" + fixed(y) + "\" r=\"" +
           fixed(radius) + "\" fill=\"" + colour(stops, at(value[i])) + "\"/>\n";
  }
  out += "</g>\n";

  // Legend: a vertical bar, largest value on top.
  const double lx = width - legend + 10, ly = top + 10, lh = 260, lw = 22;
  // The gradient runs from bottom to top, so offset 0 lies at the foot of the bar, where the ticks
  // below place the value a.
  out += "<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">\n";
  for (int s = 0; s <= 4; ++s)
    out += "<stop offset=\"" + fixed(s / 4.0) + "\" stop-color=\"" +
           colour(stops, s / 4.0) + "\"/>\n";
  out += "</linearGradient></defs>\n";
  out += "<rect x=\"" + fixed(lx) + "\" y=\"" + fixed(ly) + "\" width=\"" +
         fixed(lw) + "\" height=\"" + fixed(lh) +
         "\" fill=\"url(#scale)\" stroke=\"#444\" stroke-width=\"0.5\"/>\n";
  // The ticks fall on the five colour stops: s = 0 is at y = 340 with value a, s = 4 at y = 80
  // with value b.
  for (int s = 0; s <= 4; ++s) {
    const double v = a + (b - a) * s / 4.0;
    const double y = ly + lh - lh * s / 4.0;
    out += "<line x1=\"" + fixed(lx + lw) + "\" y1=\"" + fixed(y) + "\" x2=\"" +
           fixed(lx + lw + 5) + "\" y2=\"" + fixed(y) + "\" stroke=\"#444\"/>\n";
    out += "<text x=\"" + fixed(lx + lw + 8) + "\" y=\"" + fixed(y + 4) +
           "\" font-size=\"12\">" + escape(label(v)) + "</text>\n";
  }
  out += "<text x=\"" + fixed(lx) + "\" y=\"" + fixed(ly + lh + 22) +
         "\" font-size=\"11\" fill=\"#555\">" +
         (diverging ? "centred on zero" : "smallest to largest") + "</text>\n";
  out += "</svg>\n";
  return out;
}

// The order is a contract with maps: entries 2k and 2k + 1 belong to variable k, and the last is
// the local R2.
std::vector<std::string> map_files(const Data &data) {
  std::vector<std::string> files;
  for (const std::string &name : data.names) {
    files.push_back("est_" + file_name(name) + ".svg");
    files.push_back("t_" + file_name(name) + ".svg");
  }
  files.push_back("local_r2.svg");
  // Distinct also on a file system that ignores letter case.
  const auto folded = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::set<std::string> taken;
  for (std::string &f : files) {
    // The stem is taken before any suffix is added, so a third clash yields "_3" and not "_2_3".
    // With variables "Pop" and "pop" the second estimate file becomes est_pop_2.svg.
    const std::string stem = f.substr(0, f.size() - 4);
    for (int k = 2; !taken.insert(folded(f)).second; ++k)
      f = stem + "_" + std::to_string(k) + ".svg";
  }
  return files;
}

std::vector<MapFile> maps(const Data &data, const Local &local) {
  const std::vector<std::string> files = map_files(data);
  const std::ptrdiff_t n = data.n;
  std::vector<MapFile> out;
  const std::string by = "bi-square kernel, " + describe(local.bandwidth);
  for (std::ptrdiff_t k = 0; k < data.m; ++k) {
    // The results are stored column after column, n values to a variable: with n = 100, k = 1
    // copies entries 100 to 199.
    const auto col = [&](const std::vector<double> &a) {
      return std::vector<double>(a.begin() + k * n, a.begin() + (k + 1) * n);
    };
    const std::string &name = data.names[k];
    out.push_back({files[2 * k],
                   svg_map(data, col(local.b), "Local coefficient of " + name, by, true)});
    out.push_back({files[2 * k + 1],
                   svg_map(data, col(local.t), "Local t-value of " + name, by, true)});
  }
  out.push_back({files.back(),
                 svg_map(data, local.local_r2, "Local R\u00b2", by, false)});
  return out;
}

std::vector<std::string> write_maps(const std::string &dir, const Data &data,
                                    const Local &local) {
  std::error_code ec;
  // With ec the call reports a failure there instead of throwing, and a directory that already
  // exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("cannot create " + dir + ": " + ec.message());
  std::vector<std::string> written;
  for (const MapFile &f : maps(data, local)) {
    const std::string path = (std::filesystem::path(dir) / f.file).string();
    write_file(path, f.svg);
    written.push_back(path);
  }
  return written;
}

}  // namespace zelvan::gwr
