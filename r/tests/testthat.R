library(testthat)
library(zelvan)
test_check("zelvan")
