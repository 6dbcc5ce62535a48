#include "host.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "blocks.h"
#include "zelvan_gwr_io.h"

namespace zelvan::gwr::mpi {

enum Op : std::int32_t { kShare = 1, kFitsOk, kFarthest, kScore, kCalibrate, kQuit };

struct Host::Command {
  std::int32_t op = 0, status = 0, kind = 0, criterion = 0;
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
// among the ranks on it.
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
    for (;;) pause();
  _exit(kFaultStatus);
}

void Host::send(Command &c) {
  if (released_) comm_.fatal("the other ranks have been released already");
  comm_.bcast(&c, sizeof c, MPI_BYTE, 1, "a command from rank 0");
}

// The data, and the thread count of every rank (as zelvan-gwr's when given).
void Host::share(const Data &data, const Settings &settings) {
  if (data_ == &data) return;
  Command c;
  c.op = kShare;
  c.status = settings.threads;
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
    if (c.status > 0) settings_.threads = c.status;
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
  at("share");
}

bool Host::fits_ok(const Bandwidth &bw) {
  at("search");
  const Data &d = *data_;
  const int r = comm_.rank();
  bool ok = false;
  try {
    ok = block_fits_ok(d, bw, comm_.begin(d.n, r), comm_.end(d.n, r), settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  return comm_.all(ok, "checking the local fits");
}

double Host::farthest() {
  const Data &d = *data_;
  const int r = comm_.rank();
  double far = 0;
  try {
    far = block_farthest(d, comm_.begin(d.n, r), comm_.end(d.n, r), settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  return comm_.max(far, "the diameter of the data");
}

Terms Host::pass(const Bandwidth &bw, bool full, const char *step) {
  at(full ? "calibrate" : "search");
  const Data &d = *data_;
  const std::ptrdiff_t n = d.n, m = d.m;
  const int r = comm_.rank();
  const std::ptrdiff_t begin = comm_.begin(n, r), end = comm_.end(n, r);
  const std::ptrdiff_t len = end - begin;
  Terms t;
  try {
    t = block_pass(d, bw, begin, end, full, settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  const long long failed =
      comm_.min(t.failed < 0 ? LLONG_MAX : t.failed, step);
  Terms all;
  const bool root = r == 0;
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
    gather(t.local_r2, all.local_r2, 1);
  }
  all.failed = failed == LLONG_MAX ? -1 : failed;
  return all;
}

double Host::score(const Bandwidth &bw, Criterion criterion) {
  Command c;
  c.op = kScore;
  c.set(bw);
  c.criterion = criterion == Criterion::aicc ? 0 : 1;
  send(c);
  return score_of(*data_, pass(bw, false, "a trial of the search"), criterion);
}

// The search of gwr::select, each pass split over the ranks; the bracket,
// every trial and the choice are rank 0's.
Selection Host::select(const Data &data, Kind kind, Criterion criterion,
                       const SearchHooks &hooks) {
  Selection sel;
  auto ok = [&](const Bandwidth &bw) {
    Command c;
    c.op = kFitsOk;
    c.set(bw);
    send(c);
    return fits_ok(bw);
  };
  auto trial = [&](const Bandwidth &bw) {
    const double s = score(bw, criterion);
    sel.trials.push_back({bw, s});
    if (hooks.trial) hooks.trial(sel.trials.back());
    return s;
  };
  if (kind == Kind::adaptive) {
    // As lowest_neighbours: a larger K never lowers a kernel weight.
    std::ptrdiff_t lo = 1, hi = data.n;
    if (!ok(Bandwidth::adaptive(hi)))
      throw Error("a local fit is singular even with every observation as "
                  "neighbour");
    while (hi - lo > 1) {
      const std::ptrdiff_t mid = lo + (hi - lo) / 2;
      if (ok(Bandwidth::adaptive(mid)))
        hi = mid;
      else
        lo = mid;
    }
    sel.lower = Bandwidth::adaptive(hi);
    sel.upper = Bandwidth::adaptive(data.n);
    if (hooks.range) hooks.range(sel.lower, sel.upper);
    const std::ptrdiff_t k = golden_integer(
        sel.lower.neighbours, sel.upper.neighbours,
        [&](std::ptrdiff_t k) { return trial(Bandwidth::adaptive(k)); });
    sel.best = Bandwidth::adaptive(k);
  } else {
    Command c;
    c.op = kFarthest;
    send(c);
    const double far = farthest();
    // As lowest_distance.
    if (!(far > 0) || !ok(Bandwidth::fixed(far)))
      throw Error("a local fit is singular even with the diameter of the "
                  "data as bandwidth");
    double lo = 0, hi = far;
    while (hi - lo > 1e-6 * far) {
      const double mid = lo + (hi - lo) / 2;
      if (mid > 0 && ok(Bandwidth::fixed(mid)))
        hi = mid;
      else
        lo = mid;
    }
    sel.lower = Bandwidth::fixed(hi);
    sel.upper = Bandwidth::fixed(far);
    if (hooks.range) hooks.range(sel.lower, sel.upper);
    const double a = sel.lower.distance, b = sel.upper.distance;
    const double d = golden_real(a, b, 1e-4 * (b - a), [&](double d) {
      return trial(Bandwidth::fixed(d));
    });
    sel.best = Bandwidth::fixed(d);
  }
  for (const Trial &t : sel.trials)
    if (t.bandwidth.kind == sel.best.kind &&
        t.bandwidth.neighbours == sel.best.neighbours &&
        t.bandwidth.distance == sel.best.distance) {
      sel.score = t.score;
      break;
    }
  return sel;
}

Local Host::calibrate(const Data &data, const Bandwidth &bw) {
  // The bandwidth's own errors, before any rank starts on it.
  block_bandwidths(data, bw, 0, 0, settings_);
  Command c;
  c.op = kCalibrate;
  c.set(bw);
  send(c);
  Terms all = pass(bw, true, "the calibration");
  release(0);
  return local_of(data, bw, std::move(all));
}

cli::Engine Host::engine() {
  cli::Engine e;
  e.program = "zelvan-gwr-mpi";
  e.select = [this](const Data &d, Kind k, Criterion c, const Settings &s,
                    const SearchHooks &h) {
    share(d, s);
    return select(d, k, c, h);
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
  c.status = status;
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
      case kFarthest:
        farthest();
        break;
      case kScore:
        pass(c.bandwidth(), false, "a trial of the search");
        break;
      case kCalibrate:
        pass(c.bandwidth(), true, "the calibration");
        break;
      case kQuit:
        return c.status;
      default:
        comm_.fatal("unknown command " + std::to_string(c.op) + " from rank 0");
    }
  }
}

}  // namespace zelvan::gwr::mpi
