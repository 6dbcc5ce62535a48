// The kernels for processors with AVX2: four lanes, chosen at run time.
#include <cstddef>

#include "kernels/isa_avx2.h"
#include "kernels/kernels.h"
#include "kernels/with_cols.h"

namespace zelvan::kernels {
namespace {
#include "kernels/fit_impl.h"
#include "kernels/local_impl.h"
}  // namespace

const Kernels kAvx2 = {W,           fit_cross_products,   fit_response_matrix,
                       scan_finite, local_cross_products, variance_factors,
                       hat_rows};

}  // namespace zelvan::kernels
