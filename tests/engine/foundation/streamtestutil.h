// Helpers shared by the stream tests (with common/tempdir.h): stream positions and sizes.
#ifndef TELSOR_TESTS_STREAMTESTUTIL_H
#define TELSOR_TESTS_STREAMTESTUTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/tempdir.h"
#include "foundation/istream.h"

namespace telsor_test {

// The stream's current position, or ~0 when it cannot tell.
inline ULONGLONG PosOf(IStream* s) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULARGE_INTEGER at;
  at.QuadPart = ~0ull;
  if (FAILED(s->Seek(zero, STREAM_SEEK_CUR, &at))) return ~0ull;
  return at.QuadPart;
}

inline LARGE_INTEGER Move(LONGLONG v) {
  LARGE_INTEGER m;
  m.QuadPart = v;
  return m;
}

inline ULARGE_INTEGER Size(ULONGLONG v) {
  ULARGE_INTEGER m;
  m.QuadPart = v;
  return m;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_STREAMTESTUTIL_H
