// The report, the listwise table, and writing files whole.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "text.h"
#include "zelvan_gwr.h"
#include "zelvan_gwr_io.h"

namespace zelvan::gwr {

namespace {

using detail::csv_field;
using detail::format;

}  // namespace

// Gives the shortest decimal text that reads back as the same double, so 0.1 comes out as 0.1.
// to_chars ignores the locale, so no decimal comma can split a CSV field.
std::string number(double value) {
  // The longest such text takes 24 characters, as in -2.2250738585072014e-308, so 32 is enough and
  // r.ec needs no test.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Writes to a temporary file beside the target and renames it over the target only once it is
// complete, so a failed write leaves the old file as it was. Throws Error on failure.
void write_file(const std::string &path, const std::string &contents) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes what is still buffered, so a full disk can show up here, before the rename;
    // the destructor would hide the failure.
    if (out) out.close();
    if (!out) {
      // errno is saved first because the removal may overwrite it. The error_code overload of
      // remove reports through its argument, so the write failure stays the one thrown.
      const int err = errno;
      std::error_code ignore;
      std::filesystem::remove(tmp, ignore);
      throw Error("cannot write " + path + ": " + std::strerror(err));
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignore;
    std::filesystem::remove(tmp, ignore);
    throw Error("cannot write " + path + ": " + ec.message());
  }
}

std::string describe(const Bandwidth &bw) {
  if (bw.kind == Kind::adaptive)
    return "adaptive bandwidth K = " + std::to_string(bw.neighbours) +
           " nearest neighbours";
  // number keeps every digit needed, so a distance copied from the report reads back as the same
  // bandwidth.
  return "fixed bandwidth " + number(bw.distance);
}

std::string report(const Data &data, const Global &g, const Local &r) {
  const std::ptrdiff_t n = data.n, m = data.m;
  std::size_t w = 12;
  for (const std::string &s : data.names) w = std::max(w, s.size() + 2);
  const int iw = static_cast<int>(w);
  std::string out;

  out += format("Global regression (weighted least squares), %td observations\n\n", n);
  out += format("  %-*s %14s %14s %10s\n", iw, "column", "estimate",
                "std. error", "t");
  for (std::ptrdiff_t k = 0; k < m; ++k)
    out += format("  %-*s %14.6g %14.6g %10.4g\n", iw, data.names[k].c_str(),
                  g.b[k], g.se[k], g.t[k]);
  out += "\n";
  out += format("  %-28s %14.8g\n", "residual sum of squares", g.rss);
  out += format("  %-28s %14.8g\n", "sigma", g.sigma);
  out += format("  %-28s %14.8g\n", "R-squared", g.r2);
  out += format("  %-28s %14.8g\n", "adjusted R-squared", g.adj_r2);
  out += format("  %-28s %14.8g\n", "AICc", g.aicc);

  out += format("\nGeographically weighted regression, bi-square kernel, %s\n\n",
                describe(r.bandwidth).c_str());
  const auto line = [&](const char *label, double v) {
    out += format("  %-36s %16.10g\n", label, v);
  };
  line("residual sum of squares", r.rss);
  line("tr(S)", r.tr_s);
  line("tr(S'S)", r.tr_sts);
  line("residual df n - 2 tr(S) + tr(S'S)", r.df);
  line("sigma", r.sigma);
  line("-2 log-likelihood", r.neg2_loglik);
  line("AIC", r.aic);
  line("AICc", r.aicc);
  line("BIC", r.bic);
  line("R-squared", r.r2);
  line("adjusted R-squared", r.adj_r2);
  line("CV", r.cv);

  out += "\n  Local coefficients\n";
  out += format("  %-*s %12s %12s %12s %12s %12s\n", iw, "column", "min", "Q1",
                "median", "Q3", "max");
  for (std::ptrdiff_t k = 0; k < m; ++k) {
    // summarise takes its vector by value and sorts it, so the slice is a copy and r.b stays in
    // location order.
    const Summary s = summarise(
        std::vector<double>(r.b.begin() + k * n, r.b.begin() + (k + 1) * n));
    out += format("  %-*s %12.6g %12.6g %12.6g %12.6g %12.6g\n", iw,
                  data.names[k].c_str(), s.min, s.q1, s.median, s.q3, s.max);
  }
  return out;
}

std::string listwise(const Data &data, const Local &r) {
  const std::ptrdiff_t n = data.n, m = data.m;
  std::string out = "u,v,y,yhat,residual,std_residual,influence,cooks_d,"
                    "local_r2,bandwidth";
  for (std::ptrdiff_t k = 0; k < m; ++k)
    for (const char *p : {"est_", "se_", "t_"}) {
      out += ',';
      out += csv_field(p + data.names[k]);
    }
  out += "\n";
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // These ten values must follow the order of the ten fixed header names, or the columns would
    // be mislabelled.
    const double row[] = {data.u[i],        data.v[i],          data.y[i],
                          r.yhat[i],        r.residual[i],      r.std_residual[i],
                          r.influence[i],   r.cooks[i],         r.local_r2[i],
                          r.bw[i]};
    bool first = true;
    for (double v : row) {
      if (!first) out += ',';
      first = false;
      out += number(v);
    }
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const std::ptrdiff_t e = k * n + i;
      // Same order as the est_, se_ and t_ prefixes in the header; with n = 100, the row for i = 3
      // takes column 2 from index 203.
      for (double v : {r.b[e], r.se[e], r.t[e]}) {
        out += ',';
        out += number(v);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace zelvan::gwr
