// Damaged records of the learning core: every truncation and every bad
// field of the real-vector, n-gram-vector, matrix and kernel records must
// fail with its code, cost no allocation of the claimed size, and leave an
// object that is safe to use.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classify/kernel.h"
#include "classify/matrix.h"
#include "classify/ngramsvector.h"
#include "classify/realvector.h"
#include "common/teststream.h"
#include "recordbytes.h"

using namespace telsor;

namespace {

// Nine record kinds under test; KindName indexes its names by these values and kAllKinds lists
// them, so a new kind needs a name at the same position.
enum Kind { REAL, NGRAMS, MATRIX, DENSE, SYMMETRIC, DOT, POLY, GAUSS, SIGMOID };

// Returns names[k] without a bounds check, so k must be one of the nine enumerators.
const char* KindName(Kind k) {
  static const char* names[] = {"real vector", "n-gram vector", "CMatrix", "CMemMatrix", "CSymMemMatrix",
                                "dot-product kernel", "polynomial kernel", "Gaussian kernel", "sigmoid kernel"};
  return names[k];
}

// Loads the bytes into a fresh object of the kind, checks what a failure
// leaves behind, and uses the object.
HRESULT Load(Kind kind, const std::string& bytes, CTestStream* stream = nullptr) {
  // Used only when no stream is passed; a caller that injects read failures passes its own stream,
  // which already holds the bytes.
  CTestStream own(bytes);
  CTestStream& s = stream ? *stream : own;
  HRESULT hr;
  switch (kind) {
    case REAL: {
      // The vector starts with two elements so that a failed load can be seen to empty it.
      double keep[2] = {1, 2};
      CRealVector v(keep, 2);
      hr = v.Serialize(&s, 0);
      // Emptiness is required only once the stream reached position 4, past the record's 4-byte
      // count; failing earlier does not demand it.
      if (hr != S_OK && s.pos >= 4) {
        EXPECT_TRUE(v.IsEmpty());
      }
      // Reads each of the GetSize elements, so a size that disagrees with what was loaded is
      // exercised rather than trusted.
      double sum = 0;
      for (DWORD i = 0; i < v.GetSize(); ++i) sum += v[i];
      (void)sum;
      return hr;
    }
    case NGRAMS: {
      // Starts with n-grams of 7 and content: a failed load must leave a count of 0 but keep the
      // length 7; other uses n-grams of 5, so the calls below mix lengths.
      CNGramsVector v(7, "some text to start with", 23, nullptr);
      CNGramsVector other(5, "the quick brown fox", 19, nullptr);
      hr = v.Serialize(&s, 0);
      if (hr != S_OK) {
        EXPECT_EQ(0u, v.GetCount());
        EXPECT_EQ(7, v.GetLenNGrams());
      }
      // Every operation below runs whatever the load gave, including the empty vector a failure
      // leaves.
      v.DotProduct();
      v.DotProduct(other);
      v.DotProductThisMinusVec(other);
      v.DotProduct(v);
      CNGramsVector copy = v;
      copy *= 0.5;
      v.InsertEntry(1.0, reinterpret_cast<const BYTE*>("abcdefghij"));
      return hr;
    }
    default:
      break;
  }
  // For CMemMatrix and CSymMemMatrix a failure must leave 0 x 0; a plain CMatrix is only loaded,
  // never checked or walked.
  if (kind == MATRIX || kind == DENSE || kind == SYMMETRIC) {
    std::unique_ptr<CMatrix> m(kind == MATRIX ? new CMatrix(2, 2)
                               : kind == DENSE ? static_cast<CMatrix*>(new CMemMatrix(2, 2))
                                               : new CSymMemMatrix(2));
    hr = m->Serialize(&s, 0);
    if (hr != S_OK && kind != MATRIX) {
      EXPECT_EQ(0u, m->GetRowCount());
      EXPECT_EQ(0u, m->GetColumnCount());
    }
    // Rows are read only below 4096 in each dimension; the buffer is one wider than the column
    // count.
    if (kind != MATRIX && m->GetRowCount() < 4096 && m->GetColumnCount() < 4096) {
      std::vector<double> row(m->GetColumnCount() + 1);
      for (DWORD i = 0; i < m->GetRowCount(); ++i) m->GetRow(i, row.data());
      m->InfinityNorm();
      m->Align();
    }
    return hr;
  }
  // Every remaining kind is a kernel: loaded, then evaluated on a 2-element vector whether or not
  // the load succeeded.
  std::unique_ptr<CKernel> k(kind == DOT    ? static_cast<CKernel*>(new CDotProductKernel)
                             : kind == POLY ? static_cast<CKernel*>(new CPolynomialKernel)
                             : kind == GAUSS ? static_cast<CKernel*>(new CGaussianKernel)
                                             : new CSigmoidKernel);
  hr = k->Serialize(&s, 0);
  double x[2] = {1, 2};
  k->Evaluate(CRealVector(x, 2), CRealVector(x, 2));
  return hr;
}

// All nine kinds in enum order, for the tests that walk every kind.
const Kind kAllKinds[] = {REAL, NGRAMS, MATRIX, DENSE, SYMMETRIC, DOT, POLY, GAUSS, SIGMOID};

// Writes a small sample object of the kind.
HRESULT StoreSample(Kind kind, CTestStream& s) {
  // StoreSample writes with 1 as the second argument, while Load reads with 0.
  double v[3] = {1, -2, 3};
  switch (kind) {
    case REAL: return CRealVector(v, 3).Serialize(&s, 1);
    case NGRAMS: return CNGramsVector(3, "catcat dog", 10, nullptr).Serialize(&s, 1);
    case MATRIX: return CMatrix(2, 5).Serialize(&s, 1);
    case DENSE: {
      CMemMatrix m(2, 3);
      m.SetAt(1, 2, 4.5);
      return m.Serialize(&s, 1);
    }
    // A 2 x 2 symmetric matrix from three values: packed storage holds n(n+1)/2 = 3, the count the
    // "symmetric: good" case uses.
    case SYMMETRIC: return CSymMemMatrix(v, 2).Serialize(&s, 1);
    case DOT: return CDotProductKernel(2.0).Serialize(&s, 1);
    case POLY: return CPolynomialKernel(3, 1.5, 0.5).Serialize(&s, 1);
    case GAUSS: return CGaussianKernel(3.0).Serialize(&s, 1);
    default: return CSigmoidKernel(0.5, 0.25).Serialize(&s, 1);
  }
}

// The n-gram vector header: a 16-bit n, a 32-bit entry size and a 32-bit entry count, 10 bytes in
// all.
std::string NGramsHeader(unsigned n, unsigned entrySize, unsigned count) {
  return U16(n) + U32(entrySize) + U32(count);
}

// A 4-byte float weight followed by the n-gram's bytes, so an entry of n = 3 is 7 bytes.
std::string Entry(float w, const std::string& gram) { return F32(w) + gram; }

// The matrix header: magic, rows, columns; the cases follow it with a 64-bit element count and the
// doubles.
std::string Matr(unsigned rows, unsigned columns) { return std::string("MATR") + U32(rows) + U32(columns); }

// Values 1, 2, ..., n as 8-byte doubles.
std::string Doubles(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += F64(static_cast<double>(i) + 1);
  return s;
}

}  // namespace

// The whole sample must load first, so each E_FAIL below comes from the cut alone; cut 0 tries the
// empty record.
TEST(CorruptClassifyRecordsTest, EveryTruncationFails) {
  for (Kind kind : kAllKinds) {
    const std::string bytes = Stored([&](CTestStream& s) { return StoreSample(kind, s); });
    ASSERT_EQ(S_OK, Load(kind, bytes)) << KindName(kind);
    for (size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_EQ(E_FAIL, Load(kind, bytes.substr(0, cut))) << KindName(kind) << " cut at " << cut;
  }
}

TEST(CorruptClassifyRecordsTest, BadFieldsFail) {
  // Baseline: n = 3, entry size 7 = 3 + 4, two entries in ascending order; the bad cases each
  // change one of these.
  const std::string goodGrams = NGramsHeader(3, 7, 2) + Entry(1, "abc") + Entry(2, "abd");
  struct Case {
    const char* name;
    Kind kind;
    std::string bytes;
    HRESULT want;
  } cases[] = {
      {"good n-gram record", NGRAMS, goodGrams, S_OK},
      {"real vector: huge count, short record", REAL, U32(0xFFFFFFFFu) + Doubles(3), E_FAIL},
      {"n-grams: entry size below n + 4", NGRAMS, NGramsHeader(3, 6, 1) + Entry(1, "ab"), E_FAIL},
      {"n-grams: entry size above n + 4", NGRAMS, NGramsHeader(3, 8, 1) + Entry(1, "abcd"), E_FAIL},
      {"n-grams: entries out of order", NGRAMS, NGramsHeader(3, 7, 2) + Entry(1, "abd") + Entry(2, "abc"), E_FAIL},
      {"n-grams: the same n-gram twice", NGRAMS, NGramsHeader(3, 7, 2) + Entry(1, "abc") + Entry(2, "abc"), E_FAIL},
      {"n-grams: bytes compare unsigned", NGRAMS, NGramsHeader(1, 5, 2) + Entry(1, "\x80") + Entry(1, "\x7f"), E_FAIL},
      {"n-grams: two entries of length 0", NGRAMS, NGramsHeader(0, 4, 2) + F32(1) + F32(2), E_FAIL},
      {"n-grams: one entry of length 0", NGRAMS, NGramsHeader(0, 4, 1) + F32(1), S_OK},
      {"n-grams: huge count, short record", NGRAMS, NGramsHeader(5, 9, 0xFFFFFFFFu) + Entry(1, "abcde"), E_FAIL},
      // count x (n + 4) = 0x100030000: a 32-bit product would be 0x30000.
      {"n-grams: size beyond 32 bits", NGRAMS, NGramsHeader(0xFFFF, 0x10003, 0x10000) + std::string(0x30000, 'a'), E_FAIL},
      {"n-grams: entry size wraps to n + 4", NGRAMS, NGramsHeader(0xFFFF, 3, 1) + F32(1), E_FAIL},
      // The same product over two good ascending entries and the rest of
      // 0x30000 bytes: a vector of 0x10000 entries holding three.
      {"n-grams: size wraps in 32 bits over ascending entries", NGRAMS,
       NGramsHeader(0xFFFF, 0x10003, 0x10000) + Entry(1, std::string(0xFFFF, 'a')) +
           Entry(1, std::string(0xFFFF, 'b')) + std::string(0x30000 - 2 * 0x10003, 'c'),
       E_FAIL},
      // 0x1C71C71D entries of 9 bytes: just over 4 GiB, more than a 32-bit
      // process can hold, with the first entries there.
      {"n-grams: a claim of 4 GiB", NGRAMS,
       NGramsHeader(5, 9, 0x1C71C71D) + Entry(1, "aaaaa") + Entry(1, "aaaab") + Entry(1, "aaaac"), E_FAIL},
      {"real vector: a claim of 4 GiB", REAL, U32(0x20000000) + Doubles(3), E_FAIL},
      {"matrix: wrong magic", DENSE, std::string("MATX") + U32(0) + U32(0) + U64(0), E_FAIL},
      {"CMatrix: wrong magic", MATRIX, std::string("matr") + U32(1) + U32(1), E_FAIL},
      {"matrix: count is not rows x columns", DENSE, Matr(2, 2) + U64(3) + Doubles(3), E_FAIL},
      {"matrix: count high half set", DENSE, Matr(0, 0) + U64(0x100000000ull), E_FAIL},
      {"matrix: rows x columns beyond 32 bits", DENSE, Matr(0x10000, 0x10000) + U64(0x100000000ull) + Doubles(4), E_FAIL},
      // 0x10000 x 0x10001 = 0x100010000: a 32-bit product would be 0x10000.
      {"matrix: product wraps in 32 bits", DENSE, Matr(0x10000, 0x10001) + U64(0x10000) + Doubles(0x10000), E_FAIL},
      {"matrix: huge count, short record", DENSE, Matr(0xFFFF, 0xFFFF) + U64(0xFFFE0001ull) + Doubles(5), E_FAIL},
      {"matrix: no elements", DENSE, Matr(5, 0) + U64(0), S_OK},
      {"symmetric: not square", SYMMETRIC, Matr(2, 3) + U64(3) + Doubles(3), E_FAIL},
      {"symmetric: dense count", SYMMETRIC, Matr(2, 2) + U64(4) + Doubles(4), E_FAIL},
      // n = 0x10000: n(n+1) = 0x100010000; halved in 32 bits it would be 0x8000.
      {"symmetric: packed size wraps in 32 bits", SYMMETRIC, Matr(0x10000, 0x10000) + U64(0x8000) + Doubles(0x8000), E_FAIL},
      {"symmetric: packed size beyond 32 bits", SYMMETRIC, Matr(0x20000, 0x20000) + U64(0x200010000ull) + Doubles(2), E_FAIL},
      {"symmetric: huge count, short record", SYMMETRIC, Matr(0xFFFF, 0xFFFF) + U64(0x7FFF8000ull) + Doubles(2), E_FAIL},
      {"symmetric: good", SYMMETRIC, Matr(2, 2) + U64(3) + Doubles(3), S_OK},
  };
  // Each case loads into a fresh object through Load, so the after-failure checks run for every
  // one.
  for (const Case& c : cases) EXPECT_EQ(c.want, Load(c.kind, c.bytes)) << c.name;
}

TEST(CorruptClassifyRecordsTest, StreamFailuresArePassedOn) {
  // A code no loader produces itself, so seeing it proves the stream's own failure was returned
  // rather than replaced by E_FAIL.
  const HRESULT error = static_cast<HRESULT>(0x8000ABCDu);
  for (Kind kind : kAllKinds) {
    const std::string bytes = Stored([&](CTestStream& s) { return StoreSample(kind, s); });
    // The read fails at each byte offset in turn, covering a failure inside every field.
    for (size_t at = 0; at < bytes.size(); ++at) {
      CTestStream s(bytes);
      s.failReadAt = at;
      s.failure = error;
      EXPECT_EQ(error, Load(kind, bytes, &s)) << KindName(kind) << " failing at " << at;
    }
    // A failing write must reach StoreSample's result too.
    CTestStream w;
    w.failWrite = error;
    EXPECT_EQ(error, StoreSample(kind, w)) << KindName(kind) << " writing";
  }
  // Default-constructed objects given a null stream must answer E_POINTER before reading anything.
  CRealVector real;
  CMemMatrix dense;
  CPolynomialKernel poly;
  EXPECT_EQ(E_POINTER, real.Serialize(nullptr, 0));
  EXPECT_EQ(E_POINTER, dense.Serialize(nullptr, 0));
  EXPECT_EQ(E_POINTER, poly.Serialize(nullptr, 0));
}
