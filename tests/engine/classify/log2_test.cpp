// Log2 against the C library's long double log2l (64-bit mantissa on x86:
// a finer oracle than any double), exact at powers of two, and the same
// bits in every build: a digest of its results over a fixed range, recorded
// once in the x86-64 build, that the i386 build gives too.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "classify/log2.h"

using telsor::Log2;

namespace {

// Units in the last place of want between got and want.
double Ulps(double got, long double want) {
  const double w = static_cast<double>(want);
  return static_cast<double>(fabsl(static_cast<long double>(got) - want)) / (nextafter(fabs(w), INFINITY) - fabs(w));
}

TEST(Log2, WithinThreeUnitsInTheLastPlace) {
  double worst = 0;
  for (double x = 1e-300; x < 1e300; x *= 1.37) worst = fmax(worst, Ulps(Log2(x), log2l(static_cast<long double>(x))));
  for (uint32_t c = 1; c < 200000; ++c) {
    worst = fmax(worst, Ulps(Log2(c), log2l(static_cast<long double>(c))));
    const double ratio = 200000.0 / c;
    worst = fmax(worst, Ulps(Log2(ratio), log2l(static_cast<long double>(ratio))));
  }
  EXPECT_LE(worst, 3.0);
}

TEST(Log2, PowersOfTwoAreExact) {
  for (int e = -1000; e <= 1000; ++e) EXPECT_EQ(Log2(ldexp(1.0, e)), e);
}

TEST(Log2, TheSameBitsInEveryBuild) {
  uint64_t digest = 0xcbf29ce484222325ull;  // FNV-1a
  for (uint32_t c = 1; c < 1000000; c += 7) {
    const double v = Log2(c * 0.37 + 0.001);
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) digest = (digest ^ ((bits >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
  }
  EXPECT_EQ(digest, 0xd85606708428b663ull) << std::hex << digest;
}

}  // namespace
