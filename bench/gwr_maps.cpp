// The maps at scale: the time and the size of one map (svg_map) of n
// observations uniform in the unit square, a smooth surface plus noise,
// and whether two drawings give the same bytes. Where cairo is there, the
// same circles and title drawn through its SVG, PDF and image surfaces, for
// comparison (circles at every n, as cairo has no binning of its own).
//
// usage: zelvan_gwr_maps [N ...]   (default 10^4, 19,999, 10^5; with
//   ZELVAN_BENCH_LARGE=1 also 10^6); medians of 5 drawings (3 at 10^6).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gwr_data.h"
#include "zelvan_gwr/maps.h"

#ifdef ZELVAN_BENCH_CAIRO
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#endif

namespace {

namespace gwr = zelvan::gwr;
using zelvan::bench::Clock;
using zelvan::bench::since;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

#ifdef ZELVAN_BENCH_CAIRO
cairo_status_t count_bytes(void *closure, const unsigned char *data,
                           unsigned int length) {
  static_cast<std::string *>(closure)->append(
      reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// One circle per observation on the map's canvas, coloured along a grey
// ramp, and the title: the bytes of the SVG or PDF surface, or of the PNG.
std::string cairo_map(const gwr::Data &d, const std::vector<double> &value,
                      const char *kind) {
  std::string bytes;
  const double w = 860, h = 740;
  cairo_surface_t *s =
      kind[0] == 's'
          ? cairo_svg_surface_create_for_stream(count_bytes, &bytes, w, h)
      : kind[1] == 'd'
          ? cairo_pdf_surface_create_for_stream(count_bytes, &bytes, w, h)
          : cairo_image_surface_create(
                CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h));
  cairo_t *cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_line_width(cr, 0.3);
  for (std::ptrdiff_t i = 0; i < d.n; ++i) {
    cairo_arc(cr, 80 + 560 * d.u[i], 70 + 560 * (1 - d.v[i]), 1.5, 0,
              zelvan::bench::kTwoPi);
    const double g = std::clamp(0.5 + 0.25 * value[i], 0.0, 1.0);
    cairo_set_source_rgb(cr, g, g, 1 - g);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.27, 0.27, 0.27);
    cairo_stroke(cr);
  }
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 20);
  cairo_move_to(cr, 24, 34);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_show_text(cr, "Local coefficient of x1");
  cairo_destroy(cr);
  if (kind[1] == 'n')
    cairo_surface_write_to_png_stream(s, count_bytes, &bytes);
  cairo_surface_destroy(s);
  return bytes;
}
#endif

void run(std::ptrdiff_t n) {
  const gwr::Data d = zelvan::bench::make(n);
  std::vector<double> value(n);
  for (std::ptrdiff_t i = 0; i < n; ++i)
    value[i] = std::sin(6 * d.u[i]) + std::cos(4 * d.v[i]) + 0.2 * d.x[n + i];
  const int reps = n >= 1000000 ? 3 : 5;
  std::vector<double> t;
  std::string first, svg;
  for (int r = 0; r < reps; ++r) {
    const auto start = Clock::now();
    svg = gwr::svg_map(d, value, "Local coefficient of x1", "bench", true);
    t.push_back(since(start));
    if (r == 0) first = svg;
  }
  std::printf("%9td  svg_map %-8s %8.3f s %10.2f MB  %s\n", n,
              n >= gwr::kBinnedFrom ? "binned" : "circles", median(t),
              static_cast<double>(svg.size()) / 1e6,
              svg == first ? "same bytes" : "BYTES DIFFER");
#ifdef ZELVAN_BENCH_CAIRO
  for (const char *kind : {"svg", "pdf", "png"}) {
    std::vector<double> tc;
    std::string a, b;
    for (int r = 0; r < reps; ++r) {
      const auto start = Clock::now();
      b = cairo_map(d, value, kind);
      tc.push_back(since(start));
      if (r == 0) a = b;
    }
    std::printf("%9td  cairo   %-8s %8.3f s %10.2f MB  %s\n", n, kind,
                median(tc), static_cast<double>(b.size()) / 1e6,
                a == b ? "same bytes" : "bytes differ");
  }
#endif
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::ptrdiff_t> sizes;
  for (int k = 1; k < argc; ++k) sizes.push_back(std::atol(argv[k]));
  if (sizes.empty()) {
    sizes = {10000, gwr::kBinnedFrom - 1, 100000};
    if (const char *l = std::getenv("ZELVAN_BENCH_LARGE"); l && l[0] == '1')
      sizes.push_back(1000000);
  }
  for (std::ptrdiff_t n : sizes) run(n);
}
