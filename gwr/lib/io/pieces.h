// Tables of one row per observation, formatted on several threads and
// handed over in row order.
#ifndef ZELVAN_GWR_PIECES_H
#define ZELVAN_GWR_PIECES_H

#include <cstddef>
#include <functional>
#include <string>

#include "zelvan_gwr/data.h"
#include "zelvan_gwr/io.h"

namespace zelvan::gwr::detail {

// Appends the text of rows [begin, end) to out.
using Rows = std::function<void(std::ptrdiff_t begin, std::ptrdiff_t end,
                                std::string &out)>;

// Hands head and then rows 0 .. n - 1 to sink in order, in pieces of whole
// rows of at least piece bytes (the last may be shorter; head counts as a
// row). The rows are formatted on the threads of settings (Settings::stop
// polled, then Interrupted) a few pieces per thread at a time, so the
// table is never held whole.
void rows_in_order(const std::string &head, std::ptrdiff_t n,
                   const Rows &rows, const Sink &sink, std::size_t piece,
                   const Settings &settings);

}  // namespace zelvan::gwr::detail

#endif
