// Multi-word matcher: the MIME parser's word lists, leftmost hits with their
// true offset and length against a naive all-words scan, streams across
// block seams, compile results, records and concurrent searches.
#include <gtest/gtest.h>
#include <strings.h>

#include <random>
#include <string>
#include <vector>

#include "search/seekmultiwords.h"
#include "common/teststream.h"

using namespace telsor;

namespace {
// The value Search returns when no word is found; Naive returns it too, so the oracle's results
// and the matcher's can be compared directly.
const DWORD kNone = SEEK_NOT_FOUND;

// Eleven words ending in a nullptr terminator, the form Compile takes and List counts up to; index
// 9 is "Content-Transfer-Encoding".
const char* kHeaderNames[] = {"Received:", "From:", "To:", "Cc:", "Bcc:", "Subject:", "Message-ID",
                              "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
                              "Return-Path", nullptr};
// The same header names in a different order, followed by four three-byte dot-line sequences:
// fifteen words in all.
const char* kMessageEnd[] = {"Received:", "From:", "To:", "Cc:", "Bcc:", "Message-ID", "Subject:",
                             "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
                             "Return-Path", "\n.\r", "\r.\r", "\n.\n", "\r.\n", nullptr};

// A hit as offset and length; when nothing is found the offset is kNone and the length is 0.
struct tag_HIT {
  DWORD at;
  DWORD len;
};

// Oracle: every word at every offset; the leftmost, then the longest.
tag_HIT Naive(const std::vector<std::string>& words, const std::string& text, bool caseSensitive) {
  // At each offset, keeps the longest word that matches there and returns at the first offset with
  // any match. For example, words {"ab","abc"} in "xabc" give no match at 0, then best 2 and then
  // 3 at offset 1, so the result is {1,3}.
  for (size_t i = 0; i < text.size(); ++i) {
    size_t best = 0;
    for (const std::string& w : words) {
      // Empty words never match. The size check keeps the compare inside the text; i <
      // text.size(), so the subtraction cannot wrap. Words no longer than the current best are
      // skipped, so a later word of equal length never replaces an earlier one.
      if (w.empty() || w.size() > text.size() - i || w.size() <= best) continue;
      int diff = caseSensitive ? text.compare(i, w.size(), w) : strncasecmp(text.data() + i, w.data(), w.size());
      if (diff == 0) best = w.size();
    }
    if (best) return {static_cast<DWORD>(i), static_cast<DWORD>(best)};
  }
  return {kNone, 0};
}

// len starts at 99 so the tests can see that Search writes the length on a miss as well as on a
// hit.
tag_HIT Find(const CSeekMultiWords& m, const std::string& text) {
  DWORD len = 99;
  DWORD at = m.Search(text.data(), static_cast<DWORD>(text.size()), &len);
  return {at, len};
}

// Starts the stream at from and caps each read at chunk bytes, so a word can straddle reads. The
// limit is the bytes left after from, and the returned offset counts from the stream's start
// rather than from from.
tag_HIT FindInStream(const CSeekMultiWords& m, const std::string& text, size_t from, ULONG chunk) {
  CTestStream s(text);
  s.pos = from;
  s.maxChunk = chunk;
  DWORD len = 99;
  DWORD at = m.Search(&s, static_cast<DWORD>(text.size() - from), &len);
  return {at, len};
}

// Copies words up to the nullptr terminator, so the result's size is the word count.
std::vector<std::string> List(const char** words) {
  std::vector<std::string> out;
  for (; *words; ++words) out.push_back(*words);
  return out;
}
}  // namespace

TEST(SeekMultiWordsTest, HeaderNameList) {
  CSeekMultiWords m;
  ASSERT_EQ(0, m.Compile(kHeaderNames, 0));
  const DWORD count = static_cast<DWORD>(List(kHeaderNames).size());
  EXPECT_EQ(count, m.GetCount());
  // Compiling with flag 0 stores the words folded to lower case, in list order.
  EXPECT_STREQ("content-transfer-encoding", m.GetPattern(9));
  // Indexes past the end and negative indexes both give nullptr.
  EXPECT_EQ(nullptr, m.GetPattern(static_cast<LONG>(count)));
  EXPECT_EQ(nullptr, m.GetPattern(-1));
  const struct {
    const char* text;
    DWORD at;
    DWORD len;
  } cases[] = {
      {"hello\r\nSUBJECT: hi\r\nfrom: x", 7, 8},
      {"xx content-type: text/plain", 3, 12},
      {"a Content-Transfer-Encoding: base64", 2, 25},  // not the shorter "Content-T..."
      {"Reply-To: a", 6, 3},                            // "To:" inside a longer name
      {"bcc: and cc:", 0, 4},
      {"nothing to see", kNone, 0},
      {"message-idx", 0, 10},
  };
  // Each case checks the leftmost start first and the longest word there second. "bcc:" wins over
  // "cc:" one byte later, and "message-idx" matches "Message-ID" with no word boundary required.
  for (const auto& c : cases) {
    tag_HIT h = Find(m, c.text);
    EXPECT_EQ(c.at, h.at) << c.text;
    EXPECT_EQ(c.len, h.len) << c.text;
  }
}

TEST(SeekMultiWordsTest, MessageEndListFindsDotLines) {
  CSeekMultiWords m;
  ASSERT_EQ(0, m.Compile(kMessageEnd, 0));
  EXPECT_EQ(List(kMessageEnd).size(), m.GetCount());
  tag_HIT h = Find(m, "body text\r\n.\r\nmore");
  EXPECT_EQ(10u, h.at);  // "\n.\r" after the CR
  EXPECT_EQ(3u, h.len);
  // "\r.\n" at 4 comes before "From:" at 7, so the dot line wins.
  h = Find(m, "line\r.\nFrom: a");
  EXPECT_EQ(4u, h.at);
  EXPECT_EQ(3u, h.len);
  h = Find(m, "a.b\n.x\n to: y");
  EXPECT_EQ(8u, h.at);  // "to:"; "\n.x" is no dot line
  EXPECT_EQ(3u, h.len);
}

// The fixed seed makes failures reproducible. Words of length 0 to 5 over "abcAB" include empty
// ones, which Naive skips and Compile must still accept. The text letter 'x' is in no word.
TEST(SeekMultiWordsTest, AgreesWithNaiveScan) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> words;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) {
      std::string w;
      const int len = static_cast<int>(rng() % 6);  // empty words too
      for (int k = 0; k < len; ++k) w += "abcAB"[rng() % 5];
      words.push_back(w);
    }
    // The pointers stay valid because words is not changed after this point; the trailing nullptr
    // ends the list for Compile.
    std::vector<const char*> list;
    for (const std::string& w : words) list.push_back(w.c_str());
    list.push_back(nullptr);
    const bool cs = rng() % 2 == 0;
    CSeekMultiWords m;
    ASSERT_EQ(0, m.Compile(list.data(), cs ? 1 : 0));
    for (int k = 0; k < 10; ++k) {
      std::string text;
      const int len = static_cast<int>(rng() % 40);
      for (int i = 0; i < len; ++i) text += "abcABx"[rng() % 6];
      tag_HIT want = Naive(words, text, cs);
      tag_HIT got = Find(m, text);
      EXPECT_EQ(want.at, got.at) << text;
      EXPECT_EQ(want.len, got.len) << text;
      // Empty texts skip the stream form. Reads of 1 to 5 bytes split most words across reads.
      if (!text.empty()) {
        tag_HIT s = FindInStream(m, text, 0, 1 + rng() % 5);
        EXPECT_EQ(want.at, s.at);
        EXPECT_EQ(want.len, s.len);
      }
    }
  }
}

TEST(SeekMultiWordsTest, StreamFindsWordsAcrossBlockSeams) {
  CSeekMultiWords m;
  ASSERT_EQ(0, m.Compile(kHeaderNames, 0));
  const std::vector<std::string> words = List(kHeaderNames);
  // The 25-byte word is planted starting 1 to 22 bytes before each offset, so it always straddles
  // that offset. Replacing 25 bytes with 25 bytes keeps the text length at seam+100.
  for (size_t seam : {4096u, 8192u}) {
    for (size_t back = 1; back < 25; back += 3) {
      std::string text(seam + 100, 'z');
      text.replace(seam - back, 25, "Content-Transfer-Encoding");
      for (size_t from : {0u, 17u}) {
        // A chunk of 0xFFFFFFFF puts no cap on reads. Naive runs on the suffix, so from is added
        // back to its offset.
        tag_HIT s = FindInStream(m, text, from, 0xFFFFFFFFu);
        tag_HIT want = Naive(words, text.substr(from), false);
        EXPECT_EQ(want.at + from, s.at);
        EXPECT_EQ(25u, s.len);
      }
    }
  }
  // "From:" starts at 5000, but reads fail from 4096 on, so the word is never reached. Search
  // reports not found and resets len from 5 to 0.
  CTestStream failing(std::string(5000, 'z') + "From:");
  failing.failReadAt = 4096;
  DWORD len = 5;
  EXPECT_EQ(kNone, m.Search(&failing, 5005, &len));
  EXPECT_EQ(0u, len);
}

TEST(SeekMultiWordsTest, CompileResults) {
  CSeekMultiWords m;
  EXPECT_EQ(E_POINTER, m.Compile(static_cast<const char**>(nullptr), 1));
  const char* none[] = {"", "", nullptr};
  // A list holding only empty words compiles to zero words, and that matcher finds nothing.
  EXPECT_EQ(0, m.Compile(none, 1));
  EXPECT_EQ(0u, m.GetCount());
  EXPECT_EQ(kNone, m.Search("anything", 0, nullptr));
  // A word of 65535 bytes is too long; 65534 bytes is the longest that compiles.
  std::string big(65535, 'a');
  std::string fine(65534, 'b');
  const char* tooLong[] = {"x", big.c_str(), nullptr};
  ASSERT_EQ(0, m.Compile(kHeaderNames, 1));
  EXPECT_EQ(E_SEEK_WORD_TOO_LONG, m.Compile(tooLong, 1));
  // A failed compile also discards the header list compiled before it.
  EXPECT_EQ(0u, m.GetCount());  // nothing left from before
  EXPECT_EQ(kNone, m.Search("From:", 0, nullptr));
  const char* longest[] = {fine.c_str(), nullptr};
  ASSERT_EQ(0, m.Compile(longest, 1));
  std::string text = "a" + fine;
  EXPECT_EQ(1u, m.Search(text.c_str(), 0, nullptr));
  // Over the state limit: more than 65535 trie states.
  std::string a(40000, 'c'), b(30000, 'd');
  const char* many[] = {a.c_str(), b.c_str(), nullptr};
  EXPECT_EQ(E_SEEK_TOO_MANY_STATES, m.Compile(many, 1));
  EXPECT_EQ(0u, m.GetCount());
  // The single-pattern form compiles one word.
  ASSERT_EQ(0, m.Compile("Word", 0, 0));
  EXPECT_EQ(1u, m.GetCount());
  EXPECT_EQ(2u, m.Search("a WORD", 0, nullptr));
}

TEST(SeekMultiWordsTest, RecordRoundTrip) {
  CSeekMultiWords m;
  ASSERT_EQ(0, m.Compile(kMessageEnd, 0));
  CTestStream s;
  // Serialize writes with 1 and reads with 0. Loading must consume exactly the bytes written.
  ASSERT_EQ(0, m.Serialize(&s, 1));
  s.pos = 0;
  CSeekMultiWords back;
  ASSERT_EQ(0, back.Serialize(&s, 0));
  EXPECT_EQ(s.bytes.size(), s.pos);
  ASSERT_EQ(List(kMessageEnd).size(), back.GetCount());
  for (DWORD i = 0; i < back.GetCount(); ++i) EXPECT_STREQ(m.GetPattern(i), back.GetPattern(i));
  EXPECT_EQ(0, back.IsCaseSensitive());
  const char* texts[] = {"x\r\n.\r\n", "MIME-VERSION: 1.0", "none"};
  for (const char* t : texts) {
    EXPECT_EQ(Find(m, t).at, Find(back, t).at);
    EXPECT_EQ(Find(m, t).len, Find(back, t).len);
  }
  // Truncated and damaged records fail; another version is refused.
  std::string bytes = s.str();
  // Every strict prefix of the record, including the empty one, must fail to load.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CTestStream shortRecord(bytes.substr(0, cut));
    CSeekMultiWords broken;
    EXPECT_NE(0, broken.Serialize(&shortRecord, 0)) << cut;
  }
  // The empty base record takes five bytes, as the SeekPatternTest record bytes show, so the next
  // byte is at index 5.
  const size_t version = 3 + 2;  // after the empty base record
  std::string v2 = bytes;
  v2[version] = 2;
  CTestStream v2s(v2);
  EXPECT_EQ(E_RECORD_VERSION, back.Serialize(&v2s, 0));
  std::string nul = bytes;
  nul[version + 7] = '\0';  // inside the first word
  CTestStream nuls(nul);
  EXPECT_EQ(E_FAIL, back.Serialize(&nuls, 0));
}
