// Log2: the base-2 logarithm the learning core weighs with, the same bits
// in every build.
//
//   double w = Log2(8.0);        // == 3.0
//   double h = Log2(0.5);        // == -1.0
//   float c = static_cast<float>(Log2(3.0 + 1.0));   // == 2.0f; an n-gram seen 3 times
//
// The C library's log, log2 and log10 are not correctly rounded, and the
// i386 library (x87 code) and the x86-64 one (C code) round some results
// differently in the last bit, which a trained model would carry on. This one
// uses only frexp and the four basic operations in a fixed order, so every
// build that rounds each operation to double (x86-64, the SSE2 i386 build)
// gives the same bits: the mantissa m of x in [sqrt(1/2), sqrt(2)), then
// ln m = 2 atanh((m - 1) / (m + 1)) by its series. Within three units in the
// last place of the true value; exact for powers of two. Thread-safe.
#ifndef TELSOR_CLASSIFY_LOG2_H
#define TELSOR_CLASSIFY_LOG2_H

namespace telsor {

// The base-2 logarithm of x, for x finite and above 0.
double Log2(double x);

}  // namespace telsor

#endif  // TELSOR_CLASSIFY_LOG2_H
