// The baseline kernels, for every x86-64 processor: two lanes (SSE2).
#include <cstddef>

#include "kernels/isa_sse2.h"
#include "kernels/kernels.h"
#include "kernels/with_cols.h"

namespace zelvan::kernels {
namespace {
#include "kernels/fit_impl.h"
#include "kernels/local_impl.h"
}  // namespace

const Kernels kBaseline = {
    W,           fit_cross_products,   fit_response_matrix,
    scan_finite, local_cross_products, variance_factors,
    hat_rows};

}  // namespace zelvan::kernels
