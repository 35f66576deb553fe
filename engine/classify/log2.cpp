// The base-2 logarithm with the same bits in every build.
#include "classify/log2.h"

#include <math.h>

namespace telsor {

double Log2(double x) {
  int exponent = 0;
  double m = frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1): exact
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    --exponent;
  }
  // ln m = 2 atanh(t) = 2t + 2t (t^2/3 + t^4/5 + ...), |t| < 0.172: the
  // terms up to t^41 / 41 reach below a double's last place; the sum is
  // taken from the smallest term up (m - 1 is exact).
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  double p = 0.0;
  for (int k = 41; k >= 3; k -= 2) p = (p + 1.0 / k) * t2;
  const double ln = 2.0 * t + 2.0 * t * p;
  return exponent + ln * 1.4426950408889634;  // 1 / ln 2
}

}  // namespace telsor
