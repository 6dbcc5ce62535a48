/* A program of its own linking the installed module: inverts a 2 by 2
   matrix with minv_ and prints the inverse and the determinant. */
#include <stdio.h>

#include "zelvan.h"

int main(void) {
  double a[4] = {4, 2, 7, 6}; /* column-major: [[4, 7], [2, 6]] */
  int n = 2, l[2], m[2];
  float d = 0;
  minv_(a, &n, &d, l, m);
  printf("%.17g %.17g %.17g %.17g %.9g\n", a[0], a[1], a[2], a[3], d);
  /* The inverse of [[4, 7], [2, 6]] is [[0.6, -0.7], [-0.2, 0.4]]. */
  return d == 10.0f && a[0] > 0.59 && a[0] < 0.61 ? 0 : 1;
}
