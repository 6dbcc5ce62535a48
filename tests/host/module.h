// The test host's view of the module: the library loaded with dlopen and
// every entry point resolved with dlsym, as an outside host would.
#ifndef ZELVAN_TESTS_HOST_MODULE_H
#define ZELVAN_TESTS_HOST_MODULE_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "zelvan.h"

namespace host {

struct Module {
  void *handle = nullptr;
  decltype(&::minv_) minv = nullptr;
  decltype(&::fitreg_) fitreg = nullptr;
  decltype(&::fitse_) fitse = nullptr;
  decltype(&::gwreg_) gwreg = nullptr;
  decltype(&::gwregse_) gwregse = nullptr;
  decltype(&::trhat_) trhat = nullptr;
  decltype(&::hatmat_) hatmat = nullptr;
  decltype(&::psort_) psort = nullptr;
  decltype(&::adapt_) adapt = nullptr;
  decltype(&::mpip_) mpip = nullptr;
};

inline const char *library_path() {
  const char *env = std::getenv("ZELVAN_LIBRARY");
  return env && *env ? env : ZELVAN_LIBRARY;
}

template <class F>
inline void resolve(void *handle, const char *name, F &slot) {
  void *p = dlsym(handle, name);
  if (!p) {
    std::fprintf(stderr, "zelvan test host: %s not found: %s\n", name,
                 dlerror());
    std::abort();
  }
  slot = reinterpret_cast<F>(p);
}

// Loaded once per process; the module keeps no state, so sharing is safe.
inline const Module &lib() {
  static const Module mod = [] {
    Module m;
    m.handle = dlopen(library_path(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
      std::fprintf(stderr, "zelvan test host: cannot load %s: %s\n",
                   library_path(), dlerror());
      std::abort();
    }
    resolve(m.handle, "minv_", m.minv);
    resolve(m.handle, "fitreg_", m.fitreg);
    resolve(m.handle, "fitse_", m.fitse);
    resolve(m.handle, "gwreg_", m.gwreg);
    resolve(m.handle, "gwregse_", m.gwregse);
    resolve(m.handle, "trhat_", m.trhat);
    resolve(m.handle, "hatmat_", m.hatmat);
    resolve(m.handle, "psort_", m.psort);
    resolve(m.handle, "adapt_", m.adapt);
    resolve(m.handle, "mpip_", m.mpip);
    return m;
  }();
  return mod;
}

}  // namespace host

#endif
