// The cost of a MIME field parse against the same bytes in pieces, for the
// tests that hold a parse to linear time.
#ifndef TELSOR_TESTS_ENGINE_MIME_PARSECOST_H
#define TELSOR_TESTS_ENGINE_MIME_PARSECOST_H

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/cputime.h"
#include "mimetestutil.h"

namespace mime_test {

// How many times parsing `value` into a new T (its Parse of bytes and
// length) costs what parsing 16 copies of `piece` does, each parse kept
// until the last (telsor_test::WholeAgainstPieces); printed on every run.
// With piece a sixteenth of value, a linear parse is about 1x and one that
// is quadratic in the value 16x.
template <class T>
double ParseCostAgainstPieces(const std::string& value, const std::string& piece) {
  const std::vector<std::string> pieces(16, piece);
  const double ratio = telsor_test::WholeAgainstPieces(value, pieces, [](const std::string& v) {
    ExactBytes bytes(v);
    auto parsed = std::make_unique<T>();
    EXPECT_EQ(parsed->Parse(bytes.data(), bytes.size()), S_OK);
    return parsed;
  });
  std::cout << value.size() << " bytes: " << ratio << " times the cost of 16 x " << piece.size() << "\n";
  return ratio;
}

}  // namespace mime_test

#endif  // TELSOR_TESTS_ENGINE_MIME_PARSECOST_H
