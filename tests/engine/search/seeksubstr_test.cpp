// Boyer-Moore substring matcher: examples, buffer and stream searches
// against std::string::find and strcasestr, records.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "search/seeksubstr.h"
#include "common/teststream.h"

using namespace telsor;

namespace {
// Offset of the first occurrence by the C library / std::string.
DWORD Oracle(const std::string& text, const std::string& pat, bool caseSensitive) {
  // Case-sensitive uses std::string::find. Otherwise strcasestr is used, which stops at the first
  // NUL; the random texts here contain none.
  if (caseSensitive) {
    size_t at = text.find(pat);
    return at == std::string::npos ? SEEK_NOT_FOUND : static_cast<DWORD>(at);
  }
  const char* hit = strcasestr(text.c_str(), pat.c_str());
  return hit ? static_cast<DWORD>(hit - text.c_str()) : SEEK_NOT_FOUND;
}

std::string RandomText(std::mt19937& rng, const char* alphabet, size_t len) {
  size_t k = strlen(alphabet);
  std::string s;
  for (size_t i = 0; i < len; ++i) s.push_back(alphabet[rng() % k]);
  return s;
}
}  // namespace

TEST(SeekSubstrTest, Examples) {
  CSeekSubstr m;
  ASSERT_EQ(0, m.Compile("abcab", 1, 0));
  DWORD len = 0;
  // On a hit len is the pattern length; on a miss it is 0. A length of 0 searches the whole
  // NUL-terminated text.
  EXPECT_EQ(2u, m.Search("xxabcabyy", 0, &len));
  EXPECT_EQ(5u, len);
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search("xxABCAByy", 0, &len));
  EXPECT_EQ(0u, len);
  ASSERT_EQ(0, m.Compile("abcab", 0, 0));
  EXPECT_EQ(2u, m.Search("xxABCAByy", 0, &len));

  ASSERT_EQ(0, m.Compile("q", 0, 0));
  EXPECT_EQ(3u, m.Search("abcQ", 0, &len));
  EXPECT_EQ(1u, len);
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search("", 0, &len));

  // Only the first len bytes are searched.
  ASSERT_EQ(0, m.Compile("cd", 1, 0));
  // "cd" ends at byte 4, so a 3-byte limit cuts it off.
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search("abcd", 3, nullptr));
  EXPECT_EQ(2u, m.Search("abcd", 4, nullptr));
  // Embedded NUL bytes of the text are searched through.
  EXPECT_EQ(3u, m.Search("a\0bcd", 5, nullptr));

  // An empty pattern matches at 0 of a non-empty text.
  ASSERT_EQ(0, m.Compile("", 1, 0));
  EXPECT_EQ(0u, m.Search("xyz", 0, &len));
  EXPECT_EQ(1u, len);
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search("", 0, &len));
}

TEST(SeekSubstrTest, PatternLengthLimits) {
  CSeekSubstr m;
  std::string limit(65534, 'a');
  std::string over(65535, 'a');
  EXPECT_EQ(0, m.Compile(limit.c_str(), 1, 0));
  std::string text = "b" + limit;
  EXPECT_EQ(1u, m.Search(text.c_str(), 0, nullptr));
  // A failed compile clears the count and length, so no tables from the 65534-byte pattern remain.
  EXPECT_EQ(E_SEEK_PATTERN_TOO_LONG, m.Compile(over.c_str(), 1, 0));
  EXPECT_EQ(0u, m.GetCount());  // left empty, no stale tables
  EXPECT_EQ(0u, m.GetLength());
}

TEST(SeekSubstrTest, PatternStartingWithNulHasNoTablesAndMatchesNothing) {
  CSeekSubstr m;
  // The explicit length 3 keeps the bytes after the leading NUL. Even three NULs in the text give
  // no match, in a buffer or in a stream.
  ASSERT_EQ(0, m.Compile("\0ab", 1, 3));
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search("x\0\0\0y", 5, nullptr));
  CTestStream s(std::string("x\0\0\0y", 5));
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search(&s, 5, nullptr));
}

TEST(SeekSubstrTest, RandomBuffersAgainstFindAndStrcasestr) {
  std::mt19937 rng(1);
  const char* alphabets[] = {"ab", "abc", "aAbB", "abcd"};
  for (int round = 0; round < 20000; ++round) {
    const char* alphabet = alphabets[round % 4];
    bool caseSensitive = (round / 4) % 2 == 0;
    std::string pat = RandomText(rng, alphabet, 1 + rng() % 8);
    std::string text = RandomText(rng, alphabet, rng() % 60);
    CSeekSubstr m;
    ASSERT_EQ(0, m.Compile(pat.c_str(), caseSensitive, 0));
    DWORD len = 0;
    DWORD want = Oracle(text, pat, caseSensitive);
    // Empty texts are not passed, because a length of 0 means the whole NUL-terminated text.
    DWORD got = text.empty() ? SEEK_NOT_FOUND
                             : m.Search(text.data(), static_cast<DWORD>(text.size()), &len);
    ASSERT_EQ(want, got) << "pattern " << pat << " text " << text << " case " << caseSensitive;
    EXPECT_EQ(want == SEEK_NOT_FOUND ? 0u : pat.size(), len);
  }
}

TEST(SeekSubstrTest, LongTextsExerciseTheUnrolledSkip) {
  std::mt19937 rng(2);
  for (int round = 0; round < 200; ++round) {
    // Texts of 2000 to 5999 letters; two rounds in three plant the pattern, and the third leaves
    // it to chance.
    std::string pat = RandomText(rng, "abcdefgh", 2 + rng() % 40);
    std::string text = RandomText(rng, "abcdefghijklmnopqrstuvwxyz", 2000 + rng() % 4000);
    size_t at = rng() % (text.size() - pat.size());
    if (round % 3) text.replace(at, pat.size(), pat);
    CSeekSubstr m;
    ASSERT_EQ(0, m.Compile(pat.c_str(), 1, 0));
    ASSERT_EQ(Oracle(text, pat, true), m.Search(text.c_str(), 0, nullptr)) << pat;
  }
}

TEST(SeekSubstrTest, StreamFindsMatchAcrossBlockSeam) {
  std::string text(0x3000, '.');
  // "boundary" covers 0x1FFD to 0x2004, across offset 0x2000. It is found case-insensitively
  // against "BOUNDARY".
  text.replace(0x2000 - 3, 8, "boundary");
  CTestStream s(text);
  CSeekSubstr m;
  ASSERT_EQ(0, m.Compile("BOUNDARY", 0, 0));
  DWORD len = 0;
  EXPECT_EQ(0x2000u - 3, m.Search(&s, 0x3000, &len));
  EXPECT_EQ(8u, len);

  // From a later start the offset stays absolute; a limit before the match
  // end finds nothing.
  s.pos = 100;
  EXPECT_EQ(0x2000u - 3, m.Search(&s, 0x3000, &len));
  s.pos = 100;
  // The limit counts from the current position 100. It reaches up to 0x1FFD+7, one byte short of
  // the match end.
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search(&s, 0x2000 - 3 + 7 - 100, &len));
  EXPECT_EQ(0u, len);
}

TEST(SeekSubstrTest, RandomStreamsWithRandomSeamsAgreeWithFind) {
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    bool caseSensitive = round % 2 == 0;
    std::string pat = RandomText(rng, "abAB", 1 + rng() % (round % 5 == 0 ? 700 : 6));
    std::string text = RandomText(rng, "abAB", rng() % 30000);
    if (text.size() > pat.size() && round % 3 == 0) {
      // Plant the pattern right across a block seam.
      size_t block = std::max<size_t>(16 * pat.size(), 0x2000);
      size_t at = block - rng() % pat.size();
      if (at + pat.size() <= text.size()) text.replace(at, pat.size(), pat);
    }
    size_t start = text.empty() ? 0 : rng() % (text.size() / 2 + 1);
    // The limit can exceed the bytes left by one; substr clamps the window, and the search must
    // stop at the data end.
    DWORD limit = static_cast<DWORD>(rng() % (text.size() - start + 2));
    CTestStream s(text);
    s.pos = start;
    // Reads of 1 to 5000 bytes end at random places in the text.
    s.maxChunk = 1 + rng() % 5000;  // short reads at random places
    CSeekSubstr m;
    ASSERT_EQ(0, m.Compile(pat.c_str(), caseSensitive, 0));
    std::string window = text.substr(start, limit);
    DWORD want = Oracle(window, pat, caseSensitive);
    if (want != SEEK_NOT_FOUND) want += static_cast<DWORD>(start);
    DWORD len = 0;
    ASSERT_EQ(want, m.Search(&s, limit, &len)) << "round " << round;
    EXPECT_EQ(want == SEEK_NOT_FOUND ? 0u : pat.size(), len);
  }
}

namespace {
// The bytes of a test stream lent in place (IStreamWindow), in windows of at
// most `size` bytes; Read is counted, so a search in place shows it copied
// nothing.
class CWindowStream : public CTestStream, public IStreamWindow {
 public:
  CWindowStream(const std::string& s, ULONG size) : CTestStream(s), m_size(size) {}
  // Lends up to m_size bytes at pos, or null and 0 at the end with S_OK. Once pos reaches
  // failReadAt it returns failure instead.
  HRESULT Window(const BYTE** window, ULONG* count) override {
    *window = nullptr;
    *count = 0;
    if (failReadAt != NEVER && pos >= failReadAt) return failure;
    if (pos < bytes.size()) {
      *window = bytes.data() + pos;
      *count = static_cast<ULONG>(std::min<size_t>(m_size, bytes.size() - pos));
    }
    return S_OK;
  }
  // Counts calls, so a test can require that the search used only Window.
  HRESULT Read(void* buffer, ULONG count, ULONG* done) override {
    ++reads;
    return CTestStream::Read(buffer, count, done);
  }
  // Hands out the IStreamWindow face with a reference added; other interfaces go to the base
  // stream.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (IsEqualGUID(iid, IID_IStreamWindow)) {
      *out = static_cast<IStreamWindow*>(this);
      AddRef();
      return S_OK;
    }
    return CTestStream::QueryInterface(iid, out);
  }
  ULONG AddRef() override { return CTestStream::AddRef(); }
  ULONG Release() override { return CTestStream::Release(); }

  int reads = 0;

 private:
  ULONG m_size;
};
}  // namespace

// In place, window by window down to single bytes, with matches planted
// across the seams: the first match as the buffer search finds it, and no
// byte read through Read.
TEST(SeekSubstrTest, StreamsLentInPlaceAgreeWithFind) {
  std::mt19937 rng(5);
  for (int round = 0; round < 600; ++round) {
    const bool caseSensitive = round % 2 == 0;
    const std::string pat = RandomText(rng, "abAB", 1 + rng() % (round % 7 == 0 ? 300 : 8));
    std::string text = RandomText(rng, "abAB", rng() % 5000);
    // Every third round uses windows of 1 to 4 bytes; the others use windows of up to 3×length+8.
    const ULONG windowSize = 1 + rng() % (round % 3 == 0 ? 4 : 3 * pat.size() + 8);
    if (text.size() > 2 * pat.size() && round % 2 == 1) {
      // The plant starts half a pattern before a window boundary, so the match crosses it.
      const size_t at = (rng() % (text.size() / windowSize + 1)) * windowSize;
      const size_t from = at >= pat.size() / 2 ? at - pat.size() / 2 : 0;
      if (from + pat.size() <= text.size()) text.replace(from, pat.size(), pat);
    }
    const size_t start = text.empty() ? 0 : rng() % (text.size() / 2 + 1);
    const DWORD limit = static_cast<DWORD>(rng() % (text.size() - start + 2));
    CWindowStream s(text, windowSize);
    s.pos = start;
    CSeekSubstr m;
    ASSERT_EQ(0, m.Compile(pat.c_str(), caseSensitive, 0));
    DWORD want = Oracle(text.substr(start, limit), pat, caseSensitive);
    if (want != SEEK_NOT_FOUND) want += static_cast<DWORD>(start);
    DWORD len = 0;
    ASSERT_EQ(want, m.Search(&s, limit, &len)) << "round " << round << " window " << windowSize;
    EXPECT_EQ(want == SEEK_NOT_FOUND ? 0u : pat.size(), len);
    EXPECT_EQ(s.reads, 0);
  }
  // A window that cannot be had ends the data, as a failing read does.
  std::string text(0x500, 'x');
  text.replace(0x400, 3, "abc");
  CSeekSubstr m;
  ASSERT_EQ(0, m.Compile("abc", 1, 0));
  CWindowStream failing(text, 0x100);
  failing.failReadAt = 0x300;
  // The window fails at 0x300, before the match at 0x400, so nothing is found. The same text
  // without the failure finds 0x400.
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search(&failing, 0x500, nullptr));
  CWindowStream whole(text, 0x100);
  EXPECT_EQ(0x400u, m.Search(&whole, 0x500, nullptr));
}

TEST(SeekSubstrTest, StreamReadFailureEndsTheData) {
  std::string text(0x5000, 'x');
  text.replace(0x4000, 3, "abc");
  CSeekSubstr m;
  ASSERT_EQ(0, m.Compile("abc", 1, 0));
  CTestStream s(text);
  s.maxChunk = 0x1000;
  // With 0x1000-byte reads, the failure at 0x3000 ends the data before the match at 0x4000.
  s.failReadAt = 0x3000;
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search(&s, 0x5000, nullptr));
  CTestStream unseekable(text);
  // A stream whose seeks fail at once also yields no match.
  unseekable.seeksUntilFailure = 0;
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search(&unseekable, 0x5000, nullptr));
  CTestStream ok(text);
  EXPECT_EQ(0x4000u, m.Search(&ok, 0x5000, nullptr));
}

TEST(SeekSubstrTest, RecordRoundTripKeepsMatchesAndExactSize) {
  std::mt19937 rng(4);
  for (int round = 0; round < 200; ++round) {
    bool caseSensitive = round % 2 == 0;
    std::string pat = RandomText(rng, "aAbc", 1 + rng() % 10);
    CSeekSubstr m;
    ASSERT_EQ(0, m.Compile(pat.c_str(), caseSensitive, 0));
    CTestStream s;
    ASSERT_EQ(0, m.Serialize(&s, 1));
    // The record size is the base record (5 bytes plus the pattern), a four-byte table size, and
    // 256 + 2×length table bytes.
    ASSERT_EQ(5 + pat.size() + 4 + 256 + 2 * pat.size(), s.bytes.size());
    s.pos = 0;
    CSeekSubstr r;
    ASSERT_EQ(0, r.Serialize(&s, 0));
    for (int probe = 0; probe < 10; ++probe) {
      std::string text = RandomText(rng, "aAbBc", 1 + rng() % 40);
      EXPECT_EQ(m.Search(text.c_str(), 0, nullptr), r.Search(text.c_str(), 0, nullptr));
    }
  }

  // A larger table block than needed still loads; the excess is ignored.
  CSeekSubstr m;
  ASSERT_EQ(0, m.Compile("abc", 1, 0));
  CTestStream s;
  ASSERT_EQ(0, m.Serialize(&s, 1));
  std::string bytes = s.str();
  // The size field sits right after the 8-byte base record for "abc", little-endian. It is raised
  // by 10, and 10 filler bytes are appended.
  DWORD size = 256 + 6 + 10;
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(size >> (8 * i));
  bytes.append(10, '\x07');
  CTestStream bigger(bytes);
  CSeekSubstr r;
  ASSERT_EQ(0, r.Serialize(&bigger, 0));
  EXPECT_EQ(3u, r.Search("xxxabc", 0, nullptr));
}
