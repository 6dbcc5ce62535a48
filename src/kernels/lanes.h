// The lane operations every instruction set shares, written once on the
// compiler's vector type: the including per-ISA header has defined the lane
// count W, the vector vd of W doubles and its mask type vm, inside the
// namespace of the kernels. Each operation acts on every lane on its own, so
// a lane rounds exactly as scalar code does.
#ifndef ZELVAN_KERNELS_LANES_H
#define ZELVAN_KERNELS_LANES_H

using idx = std::ptrdiff_t;

inline vd load(const double *p) {
  vd r;
  __builtin_memcpy(&r, p, sizeof r);
  return r;
}
inline void store(double *p, vd a) { __builtin_memcpy(p, &a, sizeof a); }

inline vd splat(double a) {
  vd r;
  for (int l = 0; l < W; ++l) r[l] = a;
  return r;
}

// m ? a : b, bit for bit.
inline vd select(vm m, vd a, vd b) {
  return reinterpret_cast<vd>((m & reinterpret_cast<vm>(a)) |
                              (~m & reinterpret_cast<vm>(b)));
}

#endif
