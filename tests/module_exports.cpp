// The module's boundary: exactly the ten entry points are exported, and the
// library's internal calls cannot be captured by a host's own symbols.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "host/module.h"

namespace {

// Defined names in the dynamic symbol table of an ELF64 shared object.
std::set<std::string> exported_names(const char *path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> img((std::istreambuf_iterator<char>(f)),
                        std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (img.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, img.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  std::memcpy(sh.data(), img.data() + eh.e_shoff,
              sizeof(Elf64_Shdr) * eh.e_shnum);
  for (const Elf64_Shdr &s : sh) {
    if (s.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr &strtab = sh[s.sh_link];
    const std::size_t count = s.sh_size / sizeof(Elf64_Sym);
    for (std::size_t i = 1; i < count; ++i) {
      Elf64_Sym sym;
      std::memcpy(&sym, img.data() + s.sh_offset + i * sizeof sym,
                  sizeof sym);
      if (sym.st_shndx == SHN_UNDEF) continue;
      const int bind = ELF64_ST_BIND(sym.st_info);
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      names.insert(img.data() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

TEST(Module, ExportsExactlyTheTenEntryPoints) {
  const std::set<std::string> want = {
      "minv_",  "fitreg_", "fitse_", "gwreg_", "gwregse_",
      "trhat_", "hatmat_", "psort_", "adapt_", "mpip_"};
  EXPECT_EQ(exported_names(host::library_path()), want);
}

// Each name resolves, by the host's own loader, to a symbol of that name in
// the library itself; the same loader reports every name missing from a
// library that lacks them, so a missing entry point would fail here rather
// than stop the host.
TEST(Module, EveryEntryPointResolves) {
  const host::Loaded l = host::load(host::library_path());
  ASSERT_TRUE(l.error.empty()) << l.error;
  EXPECT_TRUE(l.missing.empty()) << l.missing.size() << " missing";
  char *lib_path = realpath(host::library_path(), nullptr);
  ASSERT_NE(lib_path, nullptr);
  for (const auto &[name, address] : host::entries(l.mod)) {
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0) << name;
    char *found = realpath(info.dli_fname, nullptr);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_STREQ(lib_path, found) << name << " resolves outside the library";
    EXPECT_STREQ(name, info.dli_sname);
    std::free(found);
  }
  std::free(lib_path);

  const host::Loaded other = host::load("libm.so.6");
  ASSERT_TRUE(other.error.empty()) << other.error;
  EXPECT_EQ(other.missing.size(), 10u);

  // Resolution by name must not find a decorated or mangled variant.
  EXPECT_EQ(dlsym(l.mod.handle, "_ZN6zelvan4minvEPdPKiPfPiS4_"), nullptr);
  EXPECT_EQ(dlsym(l.mod.handle, "minv"), nullptr);
}

}  // namespace

// This executable exports entry-point names of its own. If the library bound
// its internal calls through the dynamic symbol table, fitreg_ would call
// this minv_ instead of its own.
static int host_minv_calls = 0, host_psort_calls = 0, host_fitreg_calls = 0;
extern "C" __attribute__((visibility("default"))) void minv_(double *,
                                                             const int *,
                                                             float *d, int *,
                                                             int *) {
  ++host_minv_calls;
  *d = 0.0f;
}
extern "C" __attribute__((visibility("default"))) void psort_(double *,
                                                              const int *,
                                                              const int *,
                                                              const int *) {
  ++host_psort_calls;
}
extern "C" __attribute__((visibility("default"))) void fitreg_(
    const double *, const double *, const double *, double *, double *,
    double *, double *, double *, const int *, const int *, int *, int *,
    int *ifail) {
  ++host_fitreg_calls;
  *ifail = 1;
}

namespace {

TEST(Module, InternalCallsBindInsideTheLibrary) {
  const host::Module &z = host::lib();
  // 1 observation, 1 column: x = 2, y = 5, wt = 4 gives b = 2.5.
  double x = 2, y = 5, wt = 4, xtx, xty, rx, xtxinv = 0, b = 0;
  int n = 1, m = 1, lw, mw, ifail = -1;
  z.fitreg(&x, &y, &wt, &xtx, &xty, &rx, &xtxinv, &b, &n, &m, &lw, &mw,
           &ifail);
  EXPECT_EQ(host_minv_calls, 0);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(b, 2.5);

  // adapt_ sorts with the library's own partial sort: observations at
  // squared distances 9, 1, 4 from the fit point, the middle one wanted.
  double u[3] = {3, 1, 2}, v[3] = {0, 0, 0}, uo = 0, vo = 0, bw = 0, d[3];
  const double q = 0.5;
  const int n1 = 3, n2 = 1;
  z.adapt(u, v, &uo, &vo, &bw, d, &q, &n1, &n2);
  EXPECT_EQ(host_psort_calls, 0);
  EXPECT_EQ(bw, 2.0);

  // gwreg_ fits with the library's own fitreg_: one observation on the fit
  // point, x = 2, y = 5, prior weight 4.
  double wtk, b2 = 0, btmp = 0, inf = std::numeric_limits<double>::infinity();
  int ok = -1;
  z.gwreg(&x, &y, &uo, &vo, &uo, &vo, &inf, &wtk, &wt, &xtx, &xty, &rx,
          &xtxinv, &b2, &btmp, &n, &n, &m, &lw, &mw, &ok);
  EXPECT_EQ(host_fitreg_calls, 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(b2, 2.5);

  // The name the library exports is still its own.
  EXPECT_NE(reinterpret_cast<void *>(z.minv),
            reinterpret_cast<void *>(&::minv_));
}

}  // namespace
