#include "host.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace zelvan::gwr::mpi {

enum Op : std::int32_t { kShare = 1, kFitsOk, kScore, kCalibrate, kQuit };

// What rank 0 broadcasts before each pass: the pass, its bandwidth, and
// for kShare the thread count and the full-call switch, for kQuit the
// exit status (in value).
struct Host::Command {
  std::int32_t op = 0, value = 0, kind = 0, full = 0;
  std::int64_t neighbours = 0;
  double distance = 0;

  Bandwidth bandwidth() const {
    return kind == 0 ? Bandwidth::adaptive(neighbours) : Bandwidth::fixed(distance);
  }
  void set(const Bandwidth &bw) {
    kind = bw.kind == Kind::adaptive ? 0 : 1;
    neighbours = bw.neighbours;
    distance = bw.distance;
  }
};

namespace {

// Threads per rank when none are asked for: the cores of the node shared
// among the ranks on it. (Collective, at the start, on every rank.)
int default_threads() {
  MPI_Comm node;
  int local = 1;
  if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0,
                          MPI_INFO_NULL, &node) == MPI_SUCCESS) {
    MPI_Comm_size(node, &local);
    MPI_Comm_free(&node);
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, cores / std::max(1, local));
}

}  // namespace

Host::Host(Comm &comm, Fault fault) : comm_(comm), fault_(std::move(fault)) {
  settings_.threads = default_threads();
}

void Host::at(const char *step) const {
  if (fault_.rank != comm_.rank() || fault_.step != step) return;
  std::fprintf(stderr, "zelvan-gwr-mpi: rank %d: %s at %s (--test-%s)\n",
               comm_.rank(), fault_.hang ? "hangs" : "exits", step,
               fault_.hang ? "hang" : "exit");
  std::fflush(stderr);
  if (fault_.hang)
    for (;;) {
      pause();
      comm_.stop_if_asked(step);
    }
  _exit(kFaultStatus);
}

void Host::send(Command &c) {
  if (released_) comm_.fatal("the other ranks have been released already");
  comm_.bcast(&c, sizeof c, MPI_BYTE, 1, "a command from rank 0");
}

// The data, the thread count of every rank (as zelvan-gwr's when given)
// and whether fits run over all observations.
void Host::share(const Data &data, const Settings &settings) {
  if (data_ == &data) return;
  Command c;
  c.op = kShare;
  c.value = settings.threads;
  c.full = settings.full ? 1 : 0;
  send(c);
  data_ = &data;
  const int threads = settings.threads > 0 ? settings.threads : settings_.threads;
  settings_ = settings;  // with the progress display of rank 0's block
  settings_.threads = threads;
  receive_data(c);
}

void Host::receive_data(Command &c) {
  constexpr const char *step = "sharing the data";
  Data &d = own_;
  const Data &from = comm_.rank() == 0 ? *data_ : own_;
  std::string names;
  for (const std::string &s : from.names) names += s + '\0';
  std::int64_t head[3] = {from.n, from.m, static_cast<std::int64_t>(names.size())};
  comm_.bcast(head, 3, MPI_INT64_T, sizeof head[0], step);
  if (comm_.rank() != 0) {
    if (c.value > 0) settings_.threads = c.value;
    settings_.full = c.full != 0;
    d.n = head[0];
    d.m = head[1];
    names.resize(head[2]);
    d.x.resize(d.n * d.m);
    d.y.resize(d.n);
    d.u.resize(d.n);
    d.v.resize(d.n);
    d.wt2.resize(d.n);
  }
  comm_.bcast(names.data(), head[2], MPI_CHAR, 1, step);
  // Rank 0 sends from its own arrays, which the broadcast only reads.
  auto arrays = [&](const Data &s) {
    return std::vector<const std::vector<double> *>{&s.x, &s.y, &s.u, &s.v,
                                                    &s.wt2};
  };
  for (const std::vector<double> *a : arrays(from))
    comm_.bcast(const_cast<double *>(a->data()),
                static_cast<std::ptrdiff_t>(a->size()), MPI_DOUBLE,
                sizeof(double), step);
  if (comm_.rank() != 0) {
    d.names.clear();
    for (std::size_t at = 0; at < names.size();) {
      const std::size_t z = names.find('\0', at);
      d.names.push_back(names.substr(at, z - at));
      at = z + 1;
    }
    data_ = &own_;
  }
  index_ = std::make_unique<Index>(*data_);
  begin_ = comm_.begin(data_->n, comm_.rank());
  end_ = comm_.end(data_->n, comm_.rank());
  at("share");
}

std::vector<double> Host::block_bw(const Bandwidth &bw) {
  try {
    return block_bandwidths(*data_, *index_, bw, begin_, end_, settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
}

bool Host::fits_ok(const Bandwidth &bw) {
  at("search");
  bool ok = false;
  try {
    ok = fits_ok_block(*data_, *index_, block_bw(bw), begin_, end_, settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  return comm_.all(ok, "checking the local fits");
}

// The fits of this rank's block; on rank 0, the terms of all of them. A
// score needs y-hat and S_ii only; a full pass also the bandwidths, the
// rows' sums of squares, the coefficients and their variance factors.
Terms Host::fit(const Bandwidth &bw, bool full) {
  at(full ? "calibrate" : "search");
  const char *step = full ? "the calibration" : "a trial of the search";
  const Data &d = *data_;
  const std::ptrdiff_t n = d.n, m = d.m, len = end_ - begin_;
  Terms t;
  try {
    bw_ = block_bw(bw);
    t = fit_block(d, *index_, bw_, begin_, end_, full, settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  // Every rank learns of a singular fit, so that all skip what follows.
  const long long failed =
      comm_.min_all(t.failed < 0 ? LLONG_MAX : t.failed, step);
  Terms all;
  const bool root = comm_.rank() == 0;
  all.end = root ? n : 0;
  all.m = m;
  all.failed = failed == LLONG_MAX ? -1 : failed;
  if (all.failed >= 0) return all;
  auto gather = [&](const std::vector<double> &block, std::vector<double> &to,
                    std::ptrdiff_t columns) {
    if (root) to.assign(n * columns, 0);
    for (std::ptrdiff_t k = 0; k < columns; ++k)
      comm_.gather(block.data() + k * len, n, root ? to.data() + k * n : nullptr,
                   step);
  };
  gather(t.yhat, all.yhat, 1);
  gather(t.sii, all.sii, 1);
  if (full) {
    gather(t.bw, all.bw, 1);
    gather(t.sts, all.sts, 1);
    gather(t.b, all.b, m);
    gather(t.seb, all.seb, m);
  }
  return all;
}

double Host::score(const Bandwidth &bw, Criterion criterion) {
  Command c;
  c.op = kScore;
  c.set(bw);
  send(c);
  return score_of(*data_, criterion, fit(bw, false));
}

// gwr::select, each pass split over the ranks; the bracket, every trial
// and the choice are rank 0's.
Selection Host::select(const Data &data, Kind kind, Criterion criterion,
                       const SearchHooks &hooks, const Bracket *bracket) {
  const std::ptrdiff_t n = data.n;
  const FitsOk ok = [&](const Bandwidth &bw) {
    Command c;
    c.op = kFitsOk;
    c.set(bw);
    send(c);
    return fits_ok(bw);
  };
  const Score sc = [&](const Bandwidth &bw) { return score(bw, criterion); };
  Range range;
  if (bracket) {
    const double lo = bracket->lo, hi = bracket->hi;
    if (!(lo > 0) || !(lo <= hi) || !std::isfinite(hi))
      throw Error("the bracket must be two positive finite numbers, the "
                  "lower first");
    if (kind == Kind::adaptive) {
      if (lo != std::floor(lo) || hi != std::floor(hi) || lo < 2 ||
          hi > static_cast<double>(n))
        throw Error("an adaptive bracket is two whole numbers of neighbours "
                    "between 2 and the " + std::to_string(n) +
                    " observations");
      range.lower = Bandwidth::adaptive(static_cast<std::ptrdiff_t>(lo));
      range.upper = Bandwidth::adaptive(static_cast<std::ptrdiff_t>(hi));
    } else {
      range.lower = Bandwidth::fixed(lo);
      range.upper = Bandwidth::fixed(hi);
    }
  } else {
    range = default_range(data, *index_, kind, ok, settings_);
  }
  return search(n, range, sc, hooks);
}

// As calibrate(): the fits, then, once every residual is known, the local
// R^2 of each block, then every figure on rank 0.
Local Host::calibrate(const Data &data, const Bandwidth &bw) {
  // The bandwidth's own errors, before any rank starts on it.
  block_bandwidths(data, *index_, bw, 0, 0, settings_);
  Command c;
  c.op = kCalibrate;
  c.set(bw);
  send(c);
  Terms all = fit(bw, true);
  std::vector<double> r2;
  if (all.failed < 0) r2 = local_r2(&all);
  release(0);
  return assemble(data, bw, std::move(all), std::move(r2));
}

// Every rank, after the fits: the residuals from rank 0, the local R^2 of
// the block, and on rank 0 all of them.
std::vector<double> Host::local_r2(const Terms *all) {
  constexpr const char *step = "the local R^2";
  const Data &d = *data_;
  const std::ptrdiff_t n = d.n;
  std::vector<double> residual(n);
  if (comm_.rank() == 0)
    for (std::ptrdiff_t i = 0; i < n; ++i) residual[i] = d.y[i] - all->yhat[i];
  comm_.bcast(residual, MPI_DOUBLE, step);
  std::vector<double> r2;
  try {
    r2 = local_r2_block(d, *index_, bw_, residual, begin_, end_,
                        settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  std::vector<double> out(comm_.rank() == 0 ? n : 0);
  comm_.gather(r2.data(), n, out.data(), step);
  return out;
}

cli::Engine Host::engine() {
  cli::Engine e;
  e.program = "zelvan-gwr-mpi";
  e.select = [this](const Data &d, Kind k, Criterion c, const Settings &s,
                    const SearchHooks &h, const Bracket *b) {
    share(d, s);
    return select(d, k, c, h, b);
  };
  e.calibrate = [this](const Data &d, const Bandwidth &bw, const Settings &s) {
    share(d, s);
    return calibrate(d, bw);
  };
  return e;
}

void Host::release(int status) {
  if (released_) return;
  Command c;
  c.op = kQuit;
  c.value = status;
  send(c);
  released_ = true;
}

int Host::serve() {
  for (;;) {
    Command c;
    comm_.bcast(&c, sizeof c, MPI_BYTE, 1, "a command from rank 0");
    switch (c.op) {
      case kShare:
        receive_data(c);
        break;
      case kFitsOk:
        fits_ok(c.bandwidth());
        break;
      case kScore:
        fit(c.bandwidth(), false);
        break;
      case kCalibrate:
        if (fit(c.bandwidth(), true).failed < 0) local_r2(nullptr);
        break;
      case kQuit:
        return c.value;
      default:
        comm_.fatal("unknown command " + std::to_string(c.op) + " from rank 0");
    }
  }
}

}  // namespace zelvan::gwr::mpi
