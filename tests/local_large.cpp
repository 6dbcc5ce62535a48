// hatmat_ with n1 = 46,342, where h has more than 2^31 elements and
// (j - 1) * n1 overflows a 32-bit int in the last column. Needs about 17 GB
// of memory and a few minutes, so it runs only when ZELVAN_LARGE_TESTS is
// set.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/module.h"

namespace {

using Vec = std::vector<double>;

long long available_bytes() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  long long kb = 0;
  while (f >> key >> kb) {
    if (key == "MemAvailable:") return kb * 1024;
    f.ignore(256, '\n');
  }
  return 0;
}

// Every observation at the origin with weight 1 and one column of ones:
// each fit has X'WX = n1 exactly and X'Wy = 1, so b = 1/n1 and every entry
// of h is 0 + (1/n1) * 1, the double nearest to 1/46342.
TEST(LocalLarge, HatmatBeyond32BitIndices) {
  if (!std::getenv("ZELVAN_LARGE_TESTS"))
    GTEST_SKIP() << "set ZELVAN_LARGE_TESTS to run";
  int n1 = 46342, m = 1;
  const std::size_t n = static_cast<std::size_t>(n1);
  const std::size_t hbytes = n * n * sizeof(double);
  ASSERT_GT(n * n, std::size_t{1} << 31);
  if (available_bytes() <
      static_cast<long long>(hbytes + (std::size_t{3} << 30)))
    GTEST_SKIP() << "not enough free memory";

  // h ends exactly where an inaccessible page begins, and another one lies
  // below its first element, so a stray index faults at once.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t pages = (hbytes + page - 1) / page;
  const std::size_t total = (pages + 2) * page;
  char *base = static_cast<char *>(
      mmap(nullptr, total, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  madvise(base + page, pages * page, MADV_HUGEPAGE);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + (pages + 1) * page, page, PROT_NONE), 0);
  double *h = reinterpret_cast<double *>(base + (pages + 1) * page - hbytes);

  const Vec x(n, 1.0), u(n, 0.0), v(n, 0.0), bw(n, 1.0), wt2(n, 1.0);
  Vec y = host::sentinels(n), wt = host::sentinels(n);
  Vec xtx(1), xty(1), rx(1), xtxinv(1), btmp(1);
  std::vector<int> lw(1), mw(1);
  int ok = -1;
  host::lib().hatmat(x.data(), y.data(), u.data(), v.data(), h, bw.data(),
                     wt.data(), wt2.data(), xtx.data(), xty.data(), rx.data(),
                     xtxinv.data(), btmp.data(), &n1, &m, lw.data(),
                     mw.data(), &ok);
  EXPECT_EQ(ok, 1);
  const std::uint64_t want = host::bits(1.0 / 46342.0);
  EXPECT_EQ(host::bits(btmp[0]), want);
  EXPECT_EQ(y[n - 1], 1.0);
  EXPECT_EQ(y[n - 2], 0.0);
  std::size_t wrong = 0, first = 0;
  for (std::size_t e = 0; e < n * n; ++e)
    if (host::bits(h[e]) != want && wrong++ == 0) first = e;
  EXPECT_EQ(wrong, 0u) << "first wrong element " << first << ": "
                       << host::hex(h[first]);
  munmap(base, total);
}

}  // namespace
