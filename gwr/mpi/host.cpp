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

enum Op : std::int32_t {
  kShare = 1,
  kFitsOk,
  kScore,
  kCalibrate,
  kCover,
  kQuit,
  kFitsOkAt
};

// What rank 0 broadcasts before each pass: the pass, its bandwidth, and
// for kShare the thread count, the full-call switch and the form, for
// kQuit the exit status (in value). kCover widens the halos for a
// bandwidth, as a pass does, without fitting.
struct Host::Command {
  std::int32_t op = 0, value = 0, kind = 0, full = 0, halo = 0, spare = 0;
  std::int64_t neighbours = 0;
  double distance = 0;

  Bandwidth bandwidth() const {
    return kind == 0 ? Bandwidth::adaptive(neighbours)
                     : Bandwidth::fixed(distance);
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
  const int cores =
      static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, cores / std::max(1, local));
}

constexpr const char *kSharingData = "sharing the data";
constexpr const char *kSendingParts = "sending the parts";

bool finite(const std::vector<double> &a) {
  for (double x : a)
    if (!std::isfinite(x)) return false;
  return true;
}

// Column k of the part's arrays, resized for len observations: the
// columns of x (m of them), then y, u, v and the prior weights.
double *part_column(Data &p, std::ptrdiff_t k, std::ptrdiff_t m,
                    std::ptrdiff_t len) {
  std::vector<double> &a = k < m        ? p.x
                           : k == m     ? p.y
                           : k == m + 1 ? p.u
                           : k == m + 2 ? p.v
                                        : p.wt2;
  a.resize(k < m ? len * m : len);
  return a.data() + (k < m ? k * len : 0);
}

// The same column of the whole data.
const double *whole_column(const Data &d, std::ptrdiff_t k,
                           std::ptrdiff_t m) {
  return k < m        ? d.x.data() + k * d.n
         : k == m     ? d.y.data()
         : k == m + 1 ? d.u.data()
         : k == m + 2 ? d.v.data()
                      : d.wt2.data();
}

}  // namespace

Host::Host(Comm &comm, Fault fault, Form form, bool holdings)
    : comm_(comm),
      fault_(std::move(fault)),
      form_(form),
      holdings_(holdings) {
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
  const bool wanted =
      form_ == Form::halo || (form_ == Form::automatic && comm_.size() > 1 &&
                              data.n > kWholeDataLimit);
  const bool gathered = !settings.full && finite(data.x) && finite(data.y) &&
                        finite(data.u) && finite(data.v) && finite(data.wt2);
  c.halo = wanted && gathered ? 1 : 0;
  if (form_ == Form::halo && !gathered)
    std::fprintf(stderr,
                 "zelvan-gwr-mpi: the halo form needs the gathered fits "
                 "(finite values, no --full); every rank holds all "
                 "observations\n");
  send(c);
  data_ = &data;
  const int threads =
      settings.threads > 0 ? settings.threads : settings_.threads;
  settings_ = settings;  // with the progress display of rank 0's block
  settings_.threads = threads;
  receive_data(c);
}

void Host::receive_data(Command &c) {
  const Data &from = comm_.rank() == 0 ? *data_ : own_;
  const std::string names = receive_head(c, from);
  if (comm_.rank() != 0) make_copy(names);
  drop_part();
  fits_.clear();
  known_ = 0;
  if (halo_)
    receive_parts();
  else
    receive_whole(from);
  at("share");
}

// Every rank: the sizes, the form, and on the other ranks rank 0's
// settings; returns the names of the columns, each ended by a NUL.
std::string Host::receive_head(const Command &c, const Data &from) {
  std::string names;
  for (const std::string &s : from.names) names += s + '\0';
  std::int64_t head[3] = {from.n, from.m,
                          static_cast<std::int64_t>(names.size())};
  comm_.bcast(head, 3, MPI_INT64_T, sizeof head[0], kSharingData);
  n_ = head[0];
  m_ = head[1];
  halo_ = c.halo != 0;
  if (comm_.rank() != 0) {
    if (c.value > 0) settings_.threads = c.value;
    settings_.full = c.full != 0;
    names.resize(head[2]);
  }
  comm_.bcast(names.data(), head[2], MPI_CHAR, 1, kSharingData);
  return names;
}

// The other ranks' copy, its arrays still to come: all observations in
// the whole form, none (the parts come apart) in the halo form.
void Host::make_copy(const std::string &names) {
  Data &d = own_;
  d = Data();
  d.n = halo_ ? 0 : n_;
  d.m = m_;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t z = names.find('\0', at);
    d.names.push_back(names.substr(at, z - at));
    at = z + 1;
  }
  d.x.resize(d.n * d.m);
  for (std::vector<double> *a : {&d.y, &d.u, &d.v, &d.wt2}) a->resize(d.n);
  data_ = &own_;
}

// The whole form: every observation on every rank, and this rank's block.
// Rank 0 sends from its own arrays, which the broadcast only reads.
void Host::receive_whole(const Data &from) {
  for (const std::vector<double> *a :
       {&from.x, &from.y, &from.u, &from.v, &from.wt2})
    comm_.bcast(const_cast<double *>(a->data()),
                static_cast<std::ptrdiff_t>(a->size()), MPI_DOUBLE,
                sizeof(double), kSharingData);
  index_ = std::make_unique<Index>(*data_);
  begin_ = comm_.begin(n_, comm_.rank());
  end_ = comm_.end(n_, comm_.rank());
}

// This rank's part, and the index over it, go.
void Host::drop_part() {
  index_.reset();
  part_ = Data();
  ids_.clear();
}

// ---- the halo form ----

// Every rank: the grid and the runs from rank 0, then each rank's part
// with no halo (its own cells), widened by the passes that follow.
void Host::receive_parts() {
  constexpr const char *step = "sharing the parts";
  const int ranks = comm_.size();
  if (comm_.rank() == 0) {
    grid_ = grid_of(*data_);
    Cut k = cut(*data_, grid_, ranks);
    runs_ = std::move(k.runs);
    order_ = std::move(k.order);
    cells_ = std::move(k.own);
  } else {
    runs_.assign(ranks + 1, 0);
  }
  double g[3] = {grid_.u0, grid_.v0, grid_.h};
  std::int64_t side[2] = {grid_.nx, grid_.ny};
  comm_.bcast(g, 3, MPI_DOUBLE, sizeof g[0], step);
  comm_.bcast(side, 2, MPI_INT64_T, sizeof side[0], step);
  comm_.bcast(runs_, MPI_LONG_LONG, step);
  grid_ = {g[0], g[1], g[2], side[0], side[1]};
  // Which cells hold an observation: one without any lies in every halo.
  occupied_.assign(grid_.nx * grid_.ny, 0);
  if (comm_.rank() == 0)
    for (const std::vector<std::uint8_t> &own : cells_)
      for (std::size_t c = 0; c < own.size(); ++c) occupied_[c] |= own[c];
  comm_.bcast(occupied_, MPI_BYTE, step);
  widths_.assign(ranks, -1);
  grow(std::vector<long long>(ranks, 0));
}

// The observations of rank r's part: those of its halo's cells, in
// increasing order (rank 0).
std::vector<std::int64_t> Host::part_ids(int r) const {
  const std::vector<std::uint8_t> cells = halo(grid_, cells_[r], widths_[r]);
  const Data &d = *data_;
  std::vector<std::int64_t> ids;
  for (std::ptrdiff_t i = 0; i < d.n; ++i)
    if (cells[grid_.cell(d.u[i], d.v[i])]) ids.push_back(i);
  return ids;
}

// Every rank: the halo widths become widths wherever they are larger, and
// the ranks whose halo grew get their new part.
void Host::grow(const std::vector<long long> &widths) {
  std::vector<int> grown;
  for (int r = 0; r < comm_.size(); ++r)
    if (widths[r] > widths_[r]) {
      widths_[r] = widths[r];
      grown.push_back(r);
    }
  for (int r : grown)
    if (comm_.rank() == 0 || comm_.rank() == r) send_part(r);
}

// Rank r's part from rank 0: its observations, which of them it fits
// (positions in the part), and their columns x, y, u, v and prior weight,
// each array on its own so that no copy of the part is packed; rank 0
// keeps its own part at once. The old part goes first, so a rank never
// holds two.
void Host::send_part(int r) {
  const bool root = comm_.rank() == 0, mine = r == comm_.rank();
  std::vector<std::int64_t> ids, own;
  if (root) {
    ids = part_ids(r);
    own = fit_positions(r, ids);
  }
  if (mine) drop_part();
  send_part_ids(r, ids, own);
  if (static_cast<std::int64_t>(own.size()) != runs_[r + 1] - runs_[r])
    comm_.fatal("a part without all of its rank's fit points");
  if (mine) {
    part_.n = static_cast<std::ptrdiff_t>(ids.size());
    part_.m = m_;
    part_.names = (root ? *data_ : own_).names;
  }
  send_part_columns(r, ids);
  if (mine) keep_part(r, std::move(ids), own);
}

// The positions in ids, rank r's part, of the rank's fit points (rank 0).
std::vector<std::int64_t> Host::fit_positions(
    int r, const std::vector<std::int64_t> &ids) const {
  std::vector<std::int64_t> own;
  own.reserve(runs_[r + 1] - runs_[r]);
  for (long long a = 0, t = runs_[r];
       a < static_cast<long long>(ids.size()) && t < runs_[r + 1]; ++a)
    if (ids[a] == order_[t]) {
      own.push_back(static_cast<std::int64_t>(a));
      ++t;
    }
  return own;
}

// The part's observations and its fit points' positions, from rank 0 to
// rank r.
void Host::send_part_ids(int r, std::vector<std::int64_t> &ids,
                         std::vector<std::int64_t> &own) {
  if (r == 0) return;
  std::int64_t head[2] = {static_cast<std::int64_t>(ids.size()),
                          static_cast<std::int64_t>(own.size())};
  if (comm_.rank() == 0) {
    comm_.send(r, head, 2, MPI_INT64_T, sizeof head[0], kSendingParts);
    comm_.send(r, ids.data(), head[0], MPI_INT64_T, sizeof ids[0],
               kSendingParts);
    comm_.send(r, own.data(), head[1], MPI_INT64_T, sizeof own[0],
               kSendingParts);
  } else {
    comm_.receive(head, 2, MPI_INT64_T, sizeof head[0], kSendingParts);
    ids.resize(head[0]);
    own.resize(head[1]);
    comm_.receive(ids.data(), head[0], MPI_INT64_T, sizeof ids[0],
                  kSendingParts);
    comm_.receive(own.data(), head[1], MPI_INT64_T, sizeof own[0],
                  kSendingParts);
  }
}

// The columns of rank r's part, one after another: rank 0 picks the part's
// observations out of each column and sends them, or keeps them if the
// part is its own.
void Host::send_part_columns(int r, const std::vector<std::int64_t> &ids) {
  const bool root = comm_.rank() == 0;
  const std::ptrdiff_t m = m_, len = static_cast<std::ptrdiff_t>(ids.size());
  std::vector<double> column;
  for (std::ptrdiff_t k = 0; k < m + 4; ++k) {
    double *to = r == comm_.rank() ? part_column(part_, k, m, len) : nullptr;
    if (root) {
      const double *from = whole_column(*data_, k, m);
      if (r != 0) {
        column.resize(len);
        to = column.data();
      }
      for (std::ptrdiff_t a = 0; a < len; ++a) to[a] = from[ids[a]];
      if (r != 0)
        comm_.send(r, to, len, MPI_DOUBLE, sizeof(double), kSendingParts);
    } else {
      comm_.receive(to, len, MPI_DOUBLE, sizeof(double), kSendingParts);
    }
  }
}

// Rank r, its part arrived: the part's observations, its fit points, the
// index over it, and the cells whose every observation it holds.
void Host::keep_part(int r, std::vector<std::int64_t> ids,
                     const std::vector<std::int64_t> &own) {
  ids_ = std::move(ids);
  fits_.assign(own.begin(), own.end());
  index_ = std::make_unique<Index>(part_);
  std::vector<std::uint8_t> cells(grid_.nx * grid_.ny, 0);
  for (const std::ptrdiff_t i : fits_)
    cells[grid_.cell(part_.u[i], part_.v[i])] = 1;
  cells = halo(grid_, cells, widths_[r]);
  for (std::size_t c = 0; c < cells.size(); ++c) cells[c] |= !occupied_[c];
  inside_ = Inside(grid_, cells);
}

// The halo width this rank's fit points need at bw (0 if its halo holds
// them; its bandwidths then in bw_, found over the part). A fit point
// needs every cell of the square around its bandwidth: it is inside the
// halo already, or the halo must reach out that far from the point's own
// cell. An adaptive bandwidth over more neighbours than the part holds
// needs all. One found inside the halo it was found in is the true one and
// stays so as the halo grows: only the others are found again.
long long Host::need(const Bandwidth &bw) {
  if (fits_.empty()) {
    bw_.clear();
    return 0;
  }
  if (bw.kind == Kind::fixed) return need_fixed(bw.distance);
  if (bw.neighbours > part_.n) {
    known_ = 0;
    return grid_.all();
  }
  return need_adaptive(bw);
}

// Whether the square of side 2 r about the part's observation i lies in
// the halo (always, if the part holds every observation).
bool Host::in_halo(std::ptrdiff_t i, double r) const {
  std::int64_t c0, c1, k0, k1;
  grid_.square(part_.u[i], part_.v[i], r, c0, c1, k0, k1);
  return part_.n == n_ || inside_.all(c0, c1, k0, k1);
}

long long Host::need_fixed(double distance) {
  known_ = 0;
  bw_.assign(fits_.size(), distance);
  long long width = 0;
  for (const std::ptrdiff_t i : fits_)
    if (!in_halo(i, distance))
      width = std::max<long long>(
          width, grid_.reach(part_.u[i], part_.v[i], distance));
  return width;
}

// The adaptive bandwidths not yet known to be true are found (again) over
// the part.
long long Host::need_adaptive(const Bandwidth &bw) {
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(fits_.size());
  std::vector<std::ptrdiff_t> again, at;  // positions in fits_ and in part_
  const bool known = known_ == bw.neighbours &&
                     static_cast<std::ptrdiff_t>(exact_.size()) == count;
  for (std::ptrdiff_t a = 0; a < count; ++a)
    if (!known || !exact_[a]) {
      again.push_back(a);
      at.push_back(fits_[a]);
    }
  if (!known) {
    bw_.assign(count, 0);
    exact_.assign(count, 0);
  }
  std::vector<double> found;
  try {
    found = block_bandwidths(part_, *index_, bw, at, settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  long long width = 0;
  for (std::size_t t = 0; t < again.size(); ++t) {
    const std::ptrdiff_t a = again[t], i = at[t];
    bw_[a] = found[t];
    exact_[a] = in_halo(i, found[t]);
    if (!exact_[a])
      width = std::max<long long>(
          width, grid_.reach(part_.u[i], part_.v[i], found[t]));
  }
  known_ = bw.neighbours;
  return width;
}

// Every rank: widens the halos until every fit point's bandwidth at bw
// lies inside its rank's halo; bw_ then holds the true bandwidths. A fixed
// bandwidth gives the width at once. An adaptive one found over a part
// that falls short can be far too large (a fit point at the edge of its
// rank's cells finds its K-th neighbour over only one side), so the halo
// doubles towards it, one cell at first, until the bandwidths it gives fit:
// at most twice as wide as the true bandwidths need.
void Host::cover(const Bandwidth &bw) {
  constexpr const char *step = "widening the halos";
  for (;;) {
    const std::vector<long long> needs = comm_.gather_each(need(bw), step);
    std::vector<long long> widths(comm_.size());
    if (comm_.rank() == 0)
      for (int r = 0; r < comm_.size(); ++r) {
        widths[r] = needs[r];
        if (bw.kind == Kind::adaptive && needs[r] > widths_[r])
          widths[r] = std::min(needs[r], std::max(1LL, 2 * widths_[r]));
      }
    comm_.bcast(widths, MPI_LONG_LONG, step);
    bool short_ = false;
    for (int r = 0; r < comm_.size(); ++r)
      short_ = short_ || widths[r] > widths_[r];
    if (!short_) return;
    grow(widths);
  }
}

// Rank 0: the terms of every rank's fit points (columns of them, rank
// after rank), each put at its observation; columns of n. The other ranks
// send theirs and receive nothing.
std::vector<double> Host::place(const std::vector<double> &block,
                                std::ptrdiff_t columns, const char *step) {
  const std::ptrdiff_t n = n_,
                       len = static_cast<std::ptrdiff_t>(fits_.size());
  const bool root = comm_.rank() == 0;
  std::vector<double> all(root ? n * columns : 0), run(root ? n : 0);
  for (std::ptrdiff_t k = 0; k < columns; ++k) {
    comm_.gather(block.data() + k * len, runs_, run.data(), step);
    if (root)
      for (std::ptrdiff_t t = 0; t < n; ++t) all[k * n + order_[t]] = run[t];
  }
  return all;
}

void Host::report_holdings() {
  constexpr const char *step = "counting the observations";
  const bool whole = !halo_;
  const long long held = whole ? (data_ ? data_->n : 0) : part_.n;
  const long long fits =
      whole ? end_ - begin_ : static_cast<long long>(fits_.size());
  const std::vector<long long> h = comm_.gather_each(held, step),
                               f = comm_.gather_each(fits, step);
  if (comm_.rank() == 0)
    for (int r = 0; r < comm_.size(); ++r)
      std::fprintf(stderr,
                   "zelvan-gwr-mpi: rank %d holds %lld of the %lld "
                   "observations and fits %lld (%s form)\n",
                   r, h[r], static_cast<long long>(n_), f[r],
                   whole ? "whole" : "halo");
}

// Every rank: its fit points' bandwidths; in the halo form after the
// halos have been widened for them.
std::vector<double> Host::block_bw(const Bandwidth &bw) {
  if (halo_) {
    cover(bw);
    return bw_;
  }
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
    const std::vector<double> b = block_bw(bw);
    if (!halo_)
      ok = fits_ok_block(*data_, *index_, b, begin_, end_, settings_);
    else
      ok =
          fits_.empty() || fits_ok_block(part_, *index_, b, fits_, settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  return comm_.all(ok, "checking the local fits");
}

// Every rank: whether every fit holds at each of rank 0's c.value fixed
// distances, from one visit of this rank's fit points.
std::vector<char> Host::fits_ok_at(const Command &c, std::vector<double> ds) {
  at("search");
  ds.resize(c.value);
  comm_.bcast(ds, MPI_DOUBLE, "the distances of a check");
  std::vector<char> ok(ds.size(), 1);
  try {
    if (!halo_) {
      ok = fits_ok_distances_block(*data_, *index_, ds, begin_, end_,
                                   settings_);
    } else if (!ds.empty()) {
      cover(Bandwidth::fixed(*std::max_element(ds.begin(), ds.end())));
      if (!fits_.empty())
        ok = fits_ok_distances_block(part_, *index_, ds, fits_, settings_);
    }
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  for (char &o : ok) o = comm_.all(o != 0, "checking the local fits");
  return ok;
}

// The fits of this rank's block; on rank 0, the terms of all of them. A
// score needs y-hat and S_ii only; a full pass also the bandwidths, the
// rows' sums of squares, the coefficients and their variance factors.
Terms Host::fit(const Bandwidth &bw, bool full) {
  at(full ? "calibrate" : "search");
  const char *step = full ? "the calibration" : "a trial of the search";
  const std::ptrdiff_t n = n_, m = m_,
                       len = halo_ ? static_cast<std::ptrdiff_t>(fits_.size())
                                   : end_ - begin_;
  Terms t;
  try {
    bw_ = block_bw(bw);
    if (!halo_)
      t = fit_block(*data_, *index_, bw_, begin_, end_, full, settings_);
    else if (!fits_.empty())
      t = fit_block(part_, *index_, bw_, fits_, full, settings_);
  } catch (const std::exception &e) {
    comm_.fatal(e.what());
  }
  // The first singular observation, by its number in the whole data.
  long long first = LLONG_MAX;
  if (t.failed >= 0) first = halo_ ? ids_[t.failed] : t.failed;
  // Every rank learns of a singular fit, so that all skip what follows.
  const long long failed = comm_.min_all(first, step);
  Terms all;
  const bool root = comm_.rank() == 0;
  all.end = root ? n : 0;
  all.m = m;
  all.failed = failed == LLONG_MAX ? -1 : failed;
  if (all.failed >= 0) return all;
  auto gather = [&](const std::vector<double> &block, std::vector<double> &to,
                    std::ptrdiff_t columns) {
    if (halo_) {
      to = place(block, columns, step);
      return;
    }
    if (root) to.assign(n * columns, 0);
    for (std::ptrdiff_t k = 0; k < columns; ++k)
      comm_.gather(block.data() + k * len, n,
                   root ? to.data() + k * n : nullptr, step);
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
  // The halos for the bracket's upper end, which no trial passes, before
  // the trials start.
  const auto widen = [&](const Bandwidth &bw) {
    if (!halo_) return;
    Command c;
    c.op = kCover;
    c.set(bw);
    send(c);
    cover(bw);
  };
  Range range;
  if (bracket) {
    range = bracket_range(*bracket, kind, n);
  } else {
    if (kind == Kind::adaptive)
      widen(Bandwidth::adaptive(
          n > kWholeDataLimit ? std::min(n, kCappedNeighbours) : n));
    // The capped distance and the check below rank neighbours over all
    // observations: in the halo form rank 0 indexes them for a fixed
    // bracket, and only for it.
    std::unique_ptr<Index> whole;
    if (halo_ && kind == Kind::fixed) whole = std::make_unique<Index>(data);
    const Index &all = whole ? *whole : *index_;
    // Rank 0 refuses most distances of the bisection on its own, with the
    // answers the ranks would give; the others go to the ranks together.
    FitsCheck check(data, all, settings_);
    FitsQuestions q;
    q.ok = ok;
    q.refused = [&](const Bandwidth &bw) { return check.refused(bw); };
    q.holds = [&](const std::vector<double> &ds) {
      Command c;
      c.op = kFitsOkAt;
      c.value = static_cast<std::int32_t>(ds.size());
      send(c);
      return fits_ok_at(c, ds);
    };
    range = default_range(data, all, kind, q, settings_);
  }
  widen(range.upper);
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
  const std::ptrdiff_t n = n_;
  if (halo_) {
    // Each rank gets the residuals of its part.
    std::vector<double> e;
    if (comm_.rank() == 0) {
      for (int r = 1; r < comm_.size(); ++r) {
        const std::vector<std::int64_t> ids = part_ids(r);
        e.resize(ids.size());
        for (std::size_t a = 0; a < ids.size(); ++a)
          e[a] = d.y[ids[a]] - all->yhat[ids[a]];
        comm_.send(r, e.data(), static_cast<std::ptrdiff_t>(e.size()),
                   MPI_DOUBLE, sizeof e[0], step);
      }
      e.resize(ids_.size());
      for (std::size_t a = 0; a < ids_.size(); ++a)
        e[a] = d.y[ids_[a]] - all->yhat[ids_[a]];
    } else {
      e.resize(part_.n);
      comm_.receive(e.data(), part_.n, MPI_DOUBLE, sizeof e[0], step);
    }
    std::vector<double> r2;
    try {
      if (!fits_.empty())
        r2 = local_r2_block(part_, *index_, bw_, e, fits_, settings_);
    } catch (const std::exception &ex) {
      comm_.fatal(ex.what());
    }
    return place(r2, 1, step);
  }
  std::vector<double> residual(n);
  if (comm_.rank() == 0)
    for (std::ptrdiff_t i = 0; i < n; ++i)
      residual[i] = d.y[i] - all->yhat[i];
  comm_.bcast(residual, MPI_DOUBLE, step);
  std::vector<double> r2;
  try {
    r2 = local_r2_block(d, *index_, bw_, residual, begin_, end_, settings_);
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
  e.calibrate = [this](const Data &d, const Bandwidth &bw,
                       const Settings &s) {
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
  if (holdings_) report_holdings();
}

int Host::serve() {
  for (;;) {
    Command c;
    comm_.bcast(&c, sizeof c, MPI_BYTE, 1, "a command from rank 0");
    switch (c.op) {
      case kShare: receive_data(c); break;
      case kFitsOk: fits_ok(c.bandwidth()); break;
      case kScore: fit(c.bandwidth(), false); break;
      case kCalibrate:
        if (fit(c.bandwidth(), true).failed < 0) local_r2(nullptr);
        break;
      case kCover: cover(c.bandwidth()); break;
      case kFitsOkAt: fits_ok_at(c, {}); break;
      case kQuit:
        if (holdings_) report_holdings();
        return c.value;
      default:
        comm_.fatal("unknown command " + std::to_string(c.op) +
                    " from rank 0");
    }
  }
}

}  // namespace zelvan::gwr::mpi
