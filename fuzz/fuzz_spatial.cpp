// psort_, adapt_ and mpip_ against the literal model. Wherever the model's
// unguarded sort stays inside its array (always without NaN) the library
// must arrange the values exactly as it does; otherwise the library must
// still only move values, and stay inside the array (ASan).
#include <algorithm>
#include <cmath>

#include "host/module.h"
#include "input.h"
#include "models/literal_spatial.h"

namespace {

std::vector<std::uint64_t> sorted_bits(const std::vector<double> &a) {
  std::vector<std::uint64_t> b(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    b[i] = std::bit_cast<std::uint64_t>(a[i]);
  std::sort(b.begin(), b.end());
  return b;
}

bool has_nan(const std::vector<double> &a) {
  return std::any_of(a.begin(), a.end(),
                     [](double e) { return std::isnan(e); });
}

void fuzz_psort(fuzz::Input &in) {
  const int n = in.count(-1, 64);
  std::vector<double> a = in.reals(n > 0 ? n : 0);
  const int ni = in.count(0, 6);
  std::vector<int> ind(ni);
  for (int &t : ind) t = in.count(-1, n + 2);
  std::sort(ind.begin(), ind.end());
  const std::vector<int> ind0 = ind;

  std::vector<double> got = a;
  host::lib().psort(got.data(), &n, ind.data(), &ni);
  fuzz::check(ind == ind0, "psort_ target list");
  fuzz::check(sorted_bits(got) == sorted_bits(a), "psort_ multiset");
  const literal::LiteralRun want = literal::literal_psort(a, ind);
  fuzz::check(!want.left_array || has_nan(a),
              "the model's psort left its array on NaN-free input");
  if (!want.left_array)
    fuzz::check(fuzz::same_bits(want.a.data(), got.data(), want.a.size()),
                "psort_");
}

void fuzz_adapt(fuzz::Input &in) {
  const int n1 = in.count(-1, 24), n2 = in.count(-1, 8);
  const std::size_t nn1 = n1 > 0 ? n1 : 0, nn2 = n2 > 0 ? n2 : 0;
  const std::vector<double> u = in.reals(nn1), v = in.reals(nn1),
                            uout = in.reals(nn2), vout = in.reals(nn2);
  const double q = in.flag() ? in.count(0, 8) / 8.0 : in.real();
  std::vector<double> bw = host::sentinels(nn2), d = host::sentinels(nn1);
  host::lib().adapt(u.data(), v.data(), uout.data(), vout.data(), bw.data(),
                    d.data(), &q, &n1, &n2);
  std::vector<double> bwr = host::sentinels(nn2), dr = host::sentinels(nn1);
  // Where a sort of the model left its array the arrangement is the
  // library's own.
  if (!literal::adapt(u.data(), v.data(), uout.data(), vout.data(),
                      bwr.data(), dr.data(), q, n1, n2))
    return;
  // NaN distances may carry either operand's NaN (IEEE leaves it open);
  // the sort moves them to the same places all the same.
  fuzz::check(fuzz::agree("bw", bwr, bw), "adapt_ bw");
  fuzz::check(fuzz::agree("d", dr, d), "adapt_ d");
}

void fuzz_mpip(fuzz::Input &in) {
  const int npol = in.count(-1, 12), npt = in.count(-1, 12);
  const std::size_t np = npol > 0 ? npol : 0, nt = npt > 0 ? npt : 0;
  const std::vector<double> xpol = in.reals(np), ypol = in.reals(np),
                            xpt = in.reals(nt), ypt = in.reals(nt);
  std::vector<int> got = host::int_sentinels(nt), want = got;
  host::lib().mpip(xpol.data(), ypol.data(), &npol, xpt.data(), ypt.data(),
                   &npt, got.data());
  literal::mpip(xpol.data(), ypol.data(), npol, xpt.data(), ypt.data(), npt,
                want.data());
  fuzz::check(got == want, "mpip_");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.count(0, 2)) {
    case 0: fuzz_psort(in); break;
    case 1: fuzz_adapt(in); break;
    default: fuzz_mpip(in); break;
  }
  return 0;
}
