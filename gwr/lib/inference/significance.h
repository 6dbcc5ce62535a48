// The local tests cell by cell, for passes that take the table in pieces.
#ifndef ZELVAN_GWR_SIGNIFICANCE_H
#define ZELVAN_GWR_SIGNIFICANCE_H

#include "zelvan_gwr/inference.h"

namespace zelvan::gwr::detail {

// The sign significance() gives one local t-value at the level of tests.
class Significance {
 public:
  explicit Significance(const LocalTests &tests);
  int operator()(double t) const;

 private:
  LocalTests tests_;
  double below_ = 0, above_ = 0;
};

}  // namespace zelvan::gwr::detail

#endif
