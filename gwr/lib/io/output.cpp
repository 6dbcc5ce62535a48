// The report, the listwise table, and writing files whole.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "fit/workspace.h"
#include "inference/significance.h"
#include "io/pieces.h"
#include "io/text.h"
#include "zelvan_gwr/blocks.h"
#include "zelvan_gwr/data.h"
#include "zelvan_gwr/fit.h"
#include "zelvan_gwr/inference.h"
#include "zelvan_gwr/io.h"
#include "zelvan_gwr/report.h"
#include "zelvan_gwr/search.h"

namespace zelvan::gwr {

namespace {

using detail::csv_field;
using detail::format;
using detail::table_number;

}  // namespace

// Gives the shortest text that reads back as exactly the same double, independent of the locale,
// so 0.1 prints as "0.1". The longest such text has 24 characters, which fits the buffer.
// to_chars() writes no terminating zero, so the end must be taken from r.ptr.
std::string number(double value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

namespace {

void write_all(int fd, const std::string &s) {
  const char *p = s.data();
  std::size_t left = s.size();
  // write() may accept only part of the data, so the loop moves on by what was taken until nothing
  // is left. A signal that interrupts the call before any byte is written gives EINTR, and the
  // same piece is tried again.
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace

// Opens path, lets produce write through a sink, and returns only after the data was flushed to
// the device and the file closed without error. The caller's flags decide about creating or
// truncating. Messages name target rather than path, so a caller writing to a temporary file can
// report the name the user knows.
void write_whole(const std::string &path, int flags,
                 const std::string &target,
                 const std::function<void(const Sink &)> &produce) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0666);
  try {
    // The check sits inside the try so that a failed open gets the same message as a failed write.
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    produce([fd](const std::string &piece) { write_all(fd, piece); });
    // Write errors can surface as late as fsync() or close(), so both results are checked before
    // the file counts as written.
    if (::fsync(fd) != 0)
      throw std::system_error(errno, std::generic_category());
    const int c = ::close(fd);
    // Cleared before the result is looked at: the descriptor must not be closed a second time by
    // the handlers, as its number may already belong to another file opened elsewhere in the
    // process.
    fd = -1;
    if (c != 0) throw std::system_error(errno, std::generic_category());
  } catch (const std::system_error &e) {
    if (fd >= 0) ::close(fd);
    throw Error("cannot write " + target + ": " +
                std::strerror(e.code().value()));
  } catch (...) {
    // An exception of another type, such as one raised inside produce, passes through unchanged
    // once the descriptor is closed.
    if (fd >= 0) ::close(fd);
    throw;
  }
}

// The contents go to a temporary file first and take the final name only when complete, so a
// failure on the way leaves an existing file at path as it was. For "a.csv" and process 4321 the
// temporary file is "a.csv.tmp.4321".
void write_file(const std::string &path, const std::string &contents) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  try {
    write_whole(tmp, O_CREAT | O_TRUNC, path,
                [&contents](const Sink &sink) { sink(contents); });
  } catch (...) {
    std::error_code ignore;
    // The variant with an error code does not throw, so a failed removal cannot replace the
    // exception that is about to be passed on.
    std::filesystem::remove(tmp, ignore);
    throw;
  }
  std::error_code ec;
  // The temporary file lies in the same directory as path, which lets rename() replace the old
  // file in one step instead of copying between file systems.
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
  return "fixed bandwidth " + number(bw.distance);
}

std::string report(const Data &data, const Global &g, const Local &r) {
  return report_global(data, g) +
         format(
             "\nGeographically weighted regression, bi-square kernel, "
             "%s\n\n",
             describe(r.bandwidth).c_str()) +
         report_local(data, r);
}

std::string report_global(const Data &data, const Global &g) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int iw = detail::name_width(data);
  std::string out;

  out += format(
      "Global regression (weighted least squares), %td observations\n\n", n);
  out += format("  %-*s %14s %14s %10s %10s\n", iw, "column", "estimate",
                "std. error", "t", "p");
  // The p-values may be fewer than the columns. A missing one is shown as NaN rather than read
  // past the end of the vector.
  for (std::ptrdiff_t k = 0; k < m; ++k)
    out += format("  %-*s %14.6g %14.6g %10.4g %10.4g\n", iw,
                  data.names[k].c_str(), g.b[k], g.se[k], g.t[k],
                  k < static_cast<std::ptrdiff_t>(g.p.size()) ? g.p[k] : NAN);
  out += "\n";
  out += format("  %-28s %14.8g\n", "residual sum of squares", g.rss);
  out += format("  %-28s %14.8g\n", "sigma", g.sigma);
  out += format("  %-28s %14.8g\n", "R-squared", g.r2);
  out += format("  %-28s %14.8g\n", "adjusted R-squared", g.adj_r2);
  out += format("  %-28s %14.8g\n", "-2 log-likelihood", g.neg2_loglik);
  out += format("  %-28s %14.8g\n", "AIC", g.aic);
  out += format("  %-28s %14.8g\n", "AICc", g.aicc);
  out += format("  %-28s %14.8g\n", "BIC", g.bic);
  return out;
}

std::string report_local(const Data &data, const Local &r) {
  const std::ptrdiff_t n = data.n, m = data.m;
  const int iw = detail::name_width(data);
  std::string out;
  const auto line = [&](const char *label, double v) {
    out += detail::figure_line(label, v);
  };
  line("residual sum of squares", r.rss);
  line("effective number of parameters tr(S)", r.tr_s);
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

  const auto table = [&](const char *title, const std::vector<double> &a) {
    out += format("\n  %s\n", title);
    out += format("  %-*s %12s %12s %12s %12s %12s\n", iw, "column", "min",
                  "Q1", "median", "Q3", "max");
    for (std::ptrdiff_t k = 0; k < m; ++k) {
      const Summary s = summarise(
          std::vector<double>(a.begin() + k * n, a.begin() + (k + 1) * n));
      out +=
          format("  %-*s %12.6g %12.6g %12.6g %12.6g %12.6g\n", iw,
                 data.names[k].c_str(), s.min, s.q1, s.median, s.q3, s.max);
    }
  };
  // With an adaptive bandwidth every location has its own distance, so their spread is worth
  // showing. A fixed one is a single distance, already named by describe() in the heading of
  // report().
  if (r.bandwidth.kind == Kind::adaptive) {
    const Summary s = summarise(r.bw);
    out += format(
        "\n  Bandwidth distances (K-th nearest observation)\n"
        "  %-*s %12.6g %12.6g %12.6g %12.6g %12.6g\n",
        iw, "distance", s.min, s.q1, s.median, s.q3, s.max);
  }
  table("Local coefficients", r.b);
  table("Local standard errors", r.se);
  table("Local t-values", r.t);

  out += format(
      "\n  Local tests allowing for multiple testing (da Silva and "
      "Fotheringham 2016):\n  adjusted level alpha m / tr(S), "
      "critical |t| with n - 2 tr(S) + tr(S'S) = %.6g df\n",
      r.df);
  // The tests use the residual degrees of freedom printed just above, unlike the Poisson and
  // binomial report, which refers t to the normal.
  std::vector<LocalTests> tests;
  for (double a : {0.1, 0.05, 0.01}) tests.push_back(local_tests(data, r, a));
  out += detail::local_tests_table(data, tests);
  return out;
}

// Sets the column order that ListwiseRows must follow field by field: id, the kept columns, the
// figures of the location, est_, se_ and t_ per coefficient, then all p_ and all sig_. The names
// are returned bare, and listwise_to() quotes them for CSV.
std::vector<std::string> listwise_header(const Data &data,
                                         const Passthrough *through) {
  std::vector<std::string> h{"id"};
  // The positions of the kept names are remembered because the clash check can run only once the
  // whole header is known. Two kept names take 1 and 2, so last_kept is 3, where "u" stands.
  const std::size_t first_kept = h.size();
  if (through)
    h.insert(h.end(), through->names.begin(), through->names.end());
  const std::size_t last_kept = h.size();
  for (const char *c : {"u", "v", "y", "yhat", "residual", "std_residual",
                        "influence", "cooks_d", "local_r2", "bandwidth"})
    h.push_back(c);
  for (std::ptrdiff_t k = 0; k < data.m; ++k)
    for (const char *p : {"est_", "se_", "t_"})
      h.push_back(p + data.names[k]);
  for (const char *p : {"p_", "sig_"})
    for (std::ptrdiff_t k = 0; k < data.m; ++k)
      h.push_back(p + data.names[k]);
  // Each kept name is compared with every other entry, itself excepted. This catches a kept "y" or
  // "est_a", a kept "id", and also the same name kept twice.
  for (std::size_t c = first_kept; c < last_kept; ++c)
    for (std::size_t e = 0; e < h.size(); ++e)
      if (e != c && h[e] == h[c])
        throw Error("--keep: column \"" + h[c] +
                    "\" would clash with the listwise column of that name");
  return h;
}

std::string with_passthrough(const std::string &table, const Data &data,
                             const Passthrough *through) {
  return detail::with_passthrough_rows(table, data.n, through);
}

// Puts an id and the kept columns in front of a finished CSV table, copying its lines unchanged.
// Rows are matched by position, so through must be in the table's order. A null through still adds
// the id column, filled with row numbers.
std::string detail::with_passthrough_rows(const std::string &table,
                                          std::ptrdiff_t rows,
                                          const Passthrough *through) {
  const bool ids = through && !through->id.empty();
  // The header is enclosed in commas so that only whole fields match. In ",u,v,yhat," a search for
  // ",y," finds nothing although "yhat" begins with y, while ",u," is found at the start.
  std::string header = ",";
  header.append(table, 0, table.find('\n'));
  header += ',';
  std::string out = "id";
  if (through)
    for (const std::string &name : through->names) {
      std::string field = ",";
      field += csv_field(name);
      field += ',';
      // "id" needs its own test because it is added here and is not part of the table's header.
      // The names are compared in their quoted form, as the header already holds them that way.
      if (name == "id" || header.find(field) != std::string::npos)
        throw Error("--keep: column \"" + name +
                    "\" would clash with the listwise column of that name");
      out += ',';
      out += csv_field(name);
    }
  out += ',';
  std::size_t pos = 0;
  // Line -1 copies the header behind the names already written; the others are data rows. Without
  // an id, row 0 is numbered 1.
  for (std::ptrdiff_t line = -1; line < rows; ++line) {
    const std::size_t eol = table.find('\n', pos);
    if (eol == std::string::npos) throw Error("the listwise table is short");
    if (line >= 0) {
      const auto i = static_cast<std::size_t>(line);
      out += ids ? csv_field(through->id.at(i)) : std::to_string(line + 1);
      // at() throws if a kept column has fewer values than the table has rows.
      if (through)
        for (const auto &col : through->values)
          out += ',' + csv_field(col.at(i));
      out += ',';
    }
    out.append(table, pos, eol + 1 - pos);
    pos = eol + 1;
  }
  return out;
}

// Collects the pieces from listwise_to() in one string, so the whole table is held in memory; a
// caller with a sink of its own avoids that.
std::string listwise(const Data &data, const Local &r,
                     const Passthrough *through) {
  std::string out;
  listwise_to(data, r, through, [&out](const std::string &s) { out += s; });
  return out;
}

namespace {

// Pieces each thread formats before the calling thread hands them over:
// enough that a thread rarely waits for the others, few enough that the
// text in flight stays a few pieces per thread.
constexpr std::size_t kPiecesInFlight = 2;

// Consecutive texts handed to a sink in pieces of at least piece bytes.
class Joiner {
 public:
  // Keeps only a reference to the sink, which must outlive the Joiner.
  Joiner(const Sink &sink, std::size_t piece) : sink_(sink), piece_(piece) {}
  void add(const std::string &text) {
    // A text that is large enough goes straight on without being copied, but only if nothing is
    // held, or it would overtake earlier text. With a piece of 100 bytes, texts of 60 and 70 are
    // joined and sent as one of 130.
    if (held_.empty() && text.size() >= piece_) {
      sink_(text);
      return;
    }
    held_ += text;
    if (held_.size() < piece_) return;
    sink_(held_);
    held_.clear();
  }
  // Must be called after the last add(), or the text still held is lost. This final piece may be
  // shorter than piece_, and an empty one is not sent.
  void finish() {
    if (!held_.empty()) sink_(held_);
    held_.clear();
  }

 private:
  const Sink &sink_;
  std::size_t piece_;
  std::string held_;
};

// The rows of the listwise table.
struct ListwiseRows {
  const Data &data;
  const Local &r;
  const Passthrough *through;
  detail::Significance sig;

  // Appends the rows from begin up to, not including, end. It changes nothing but out, which is
  // why several threads may call it on one object, each with its own string. The indices are not
  // checked here; listwise_to() compares the sizes of the id and kept columns beforehand.
  void operator()(std::ptrdiff_t begin, std::ptrdiff_t end,
                  std::string &out) const {
    const std::ptrdiff_t n = data.n, m = data.m;
    const bool ids = through && !through->id.empty();
    for (std::ptrdiff_t i = begin; i < end; ++i) {
      out += ids ? csv_field(through->id[i]) : std::to_string(i + 1);
      if (through)
        for (const auto &col : through->values) {
          out += ',';
          out += csv_field(col[i]);
        }
      const double row[] = {data.u[i],      data.v[i],     data.y[i],
                            r.yhat[i],      r.residual[i], r.std_residual[i],
                            r.influence[i], r.cooks[i],    r.local_r2[i],
                            r.bw[i]};
      for (double v : row) {
        out += ',';
        // A NaN or an infinity leaves the field empty. The comma has already been written, so the
        // later columns keep their places.
        if (std::isfinite(v)) detail::append_number(out, v);
      }
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        const std::ptrdiff_t e = k * n + i;
        for (double v : {r.b[e], r.se[e], r.t[e]}) {
          out += ',';
          detail::append_number(out, v);
        }
      }
      // The p-value of each cell as local_p_values() has it.
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        out += ',';
        detail::append_number(out, t_p_value(r.t[k * n + i], r.df));
      }
      for (std::ptrdiff_t k = 0; k < m; ++k) {
        out += ',';
        out += std::to_string(sig(r.t[k * n + i]));
      }
      out += '\n';
    }
  }
};

}  // namespace

// Writes head and then rows 0 to n - 1 to the sink in order, while several threads format them.
// Each round fills a window of texts in parallel, and the calling thread then passes them on by
// index, so the order does not depend on which thread finished first.
void detail::rows_in_order(const std::string &head, std::ptrdiff_t n,
                           const Rows &rows, const Sink &sink,
                           std::size_t piece, const Settings &settings) {
  Joiner out(sink, piece);
  out.add(head);
  if (n > 0) {
    // The first row tells about how many rows fill a piece.
    std::string first;
    rows(0, 1, first);
    out.add(first);
    // At least 1, so that an empty first row cannot lead to a division by zero.
    const std::size_t per_row = std::max<std::size_t>(1, first.size());
    // With 10000 rows, a piece of 65536 bytes and a first row of 200 bytes, per is 65536 / 200 =
    // 327 rows. It stays between 1 and n, so a row longer than a piece still makes progress.
    const auto per = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>(static_cast<std::size_t>(n),
                              std::max<std::size_t>(1, piece / per_row)));
    // Only the thread count and the stop setting are taken over; the other settings keep their
    // defaults.
    Settings threads;
    threads.threads = settings.threads;
    threads.stop = settings.stop;
    const int count = thread_count(threads, n);
    std::vector<std::string> texts(count * kPiecesInFlight);
    // The number of rows formatted per round, which bounds the text in memory whatever n is. Four
    // threads give 8 texts, hence 8 * 327 = 2616 rows.
    const auto window = static_cast<std::ptrdiff_t>(texts.size()) * per;
    // Room for a piece's rows an eighth longer than the first, so that a
    // text seldom grows by doubling.
    const std::size_t room =
        static_cast<std::size_t>(per) * (per_row + per_row / 8 + 1);
    // Starts at 1 because row 0 was already written when it was measured.
    for (std::ptrdiff_t done = 1; done < n;) {
      const std::ptrdiff_t last = std::min(n, done + window);
      // Rounded up so that a shorter remainder gets a piece of its own. In the example the rounds
      // begin at rows 1, 2617, 5233 and 7849; the last has 2151 rows in 7 pieces, the seventh with
      // 189.
      const std::ptrdiff_t pieces = (last - done + per - 1) / per;
      run_blocks(pieces, count, threads,
                 [&](int, std::ptrdiff_t b, std::ptrdiff_t e,
                     std::atomic<std::ptrdiff_t> &) {
                   for (std::ptrdiff_t u = b; u < e; ++u) {
                     // Each piece has its own string, so the threads share no text. Clearing
                     // normally keeps the memory from the previous round, which makes the
                     // reserve() after it cheap.
                     texts[u].clear();
                     texts[u].reserve(room);
                     rows(done + u * per,
                          std::min(last, done + (u + 1) * per), texts[u]);
                   }
                 });
      for (std::ptrdiff_t u = 0; u < pieces; ++u) out.add(texts[u]);
      done = last;
    }
  }
  out.finish();
}

// Same table formatted on a single thread, for callers that have no settings to pass.
void listwise_to(const Data &data, const Local &r, const Passthrough *through,
                 const std::function<void(const std::string &)> &sink,
                 std::size_t piece) {
  Settings one;
  one.threads = 1;
  listwise_to(data, r, through, sink, one, piece);
}

void listwise_to(const Data &data, const Local &r, const Passthrough *through,
                 const std::function<void(const std::string &)> &sink,
                 const Settings &settings, std::size_t piece) {
  const std::ptrdiff_t n = data.n;
  const std::vector<std::string> header = listwise_header(data, through);
  const bool ids = through && !through->id.empty();
  // All size checks, and the clash check in listwise_header(), come before anything reaches the
  // sink, so bad input throws without leaving part of a table behind. A null through or an empty
  // id is accepted.
  if ((ids && through->id.size() != static_cast<std::size_t>(n)) ||
      (through && through->values.size() != through->names.size()))
    throw Error("the id and kept columns do not match the observations");
  if (through)
    for (const auto &col : through->values)
      if (col.size() != static_cast<std::size_t>(n))
        throw Error("the id and kept columns do not match the observations");
  std::string head;
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (c) head += ',';
    head += csv_field(header[c]);
  }
  head += "\n";
  // The tests at level 0.05 are run once here, and the resulting rule is shared by all rows and
  // threads.
  const ListwiseRows rows{data, r, through,
                          detail::Significance(local_tests(data, r, 0.05))};
  detail::rows_in_order(head, n, rows, sink, piece, settings);
}

}  // namespace zelvan::gwr
