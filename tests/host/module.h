// The test host's view of the module: the library loaded with dlopen and
// every entry point resolved with dlsym, as an outside host would.
#ifndef ZELVAN_TESTS_HOST_MODULE_H
#define ZELVAN_TESTS_HOST_MODULE_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

// The library loaded and every entry point looked up by name, without
// stopping on a failure: error is dlopen's message when the library did not
// load, missing the names dlsym did not find.
struct Loaded {
  Module mod;
  std::vector<std::string> missing;
  std::string error;
};

template <class F>
inline void resolve(Loaded &l, const char *name, F &slot) {
  void *p = dlsym(l.mod.handle, name);
  if (!p) l.missing.push_back(name);
  slot = reinterpret_cast<F>(p);
}

inline Loaded load(const char *path) {
  Loaded l;
  l.mod.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!l.mod.handle) {
    const char *e = dlerror();
    l.error = e ? e : "dlopen failed";
    return l;
  }
  resolve(l, "minv_", l.mod.minv);
  resolve(l, "fitreg_", l.mod.fitreg);
  resolve(l, "fitse_", l.mod.fitse);
  resolve(l, "gwreg_", l.mod.gwreg);
  resolve(l, "gwregse_", l.mod.gwregse);
  resolve(l, "trhat_", l.mod.trhat);
  resolve(l, "hatmat_", l.mod.hatmat);
  resolve(l, "psort_", l.mod.psort);
  resolve(l, "adapt_", l.mod.adapt);
  resolve(l, "mpip_", l.mod.mpip);
  return l;
}

// Each entry point's name and address.
inline std::vector<std::pair<const char *, void *>> entries(const Module &m) {
  auto p = [](auto f) { return reinterpret_cast<void *>(f); };
  return {{"minv_", p(m.minv)},       {"fitreg_", p(m.fitreg)},
          {"fitse_", p(m.fitse)},     {"gwreg_", p(m.gwreg)},
          {"gwregse_", p(m.gwregse)}, {"trhat_", p(m.trhat)},
          {"hatmat_", p(m.hatmat)},   {"psort_", p(m.psort)},
          {"adapt_", p(m.adapt)},     {"mpip_", p(m.mpip)}};
}

// Loaded once per process; the module keeps no state, so sharing is safe.
// A host that cannot load it cannot test anything: it says why and stops.
inline const Module &lib() {
  static const Module mod = [] {
    const Loaded l = load(library_path());
    if (!l.error.empty()) {
      std::fprintf(stderr, "zelvan test host: cannot load %s: %s\n",
                   library_path(), l.error.c_str());
      std::abort();
    }
    for (const std::string &name : l.missing) {
      std::fprintf(stderr, "zelvan test host: %s not found in %s\n",
                   name.c_str(), library_path());
    }
    if (!l.missing.empty()) std::abort();
    return l.mod;
  }();
  return mod;
}

}  // namespace host

#endif
