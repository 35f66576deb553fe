// The compiled form of the patterns of the regular-expression tests stays
// byte for byte what it was: per pattern a digest of the table record that
// CDFA packs and of the class rows it hands the scanner, against a table
// written by an earlier build. Records of compiled patterns are stored
// (filter scripts keep them), so a change of the compiler that changes a
// digest changes what those records hold and must be deliberate; the row
// to put in the table is printed with the failure. The word-list matcher
// and tables built from plain transitions, which share the packing, are
// pinned the same way.
#include <gtest/gtest.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "common/teststream.h"
#include "search/dfa.h"
#include "search/seekmultiwords.h"

using namespace telsor;

namespace {

struct tag_DIGEST {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  void Add(const BYTE* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  void Add(const std::vector<BYTE>& bytes) { Add(bytes.data(), bytes.size()); }
  void Add32(DWORD v) {
    const BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    Add(b, 4);
  }
};

std::string Hex(uint64_t v) {
  char out[24];
  snprintf(out, sizeof out, "0x%016llxull", static_cast<unsigned long long>(v));
  return out;
}

// The pattern as a C++ literal, for the row printed with a failure.
std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x\" \"", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct tag_COMPILED {
  HRESULT result = S_OK;
  DWORD states = 0;
  uint64_t digest = 0;
};

// The table record and the class rows of one pattern, as CRegExpr
// compiles it (case folded after lexing when case is ignored).
tag_COMPILED CompilePattern(const std::string& pattern, int caseSensitive) {
  tag_COMPILED out;
  CDFA dfa;
  dfa.SetFoldCase(!caseSensitive);
  try {
    dfa.BuildFromRegExpr(pattern.c_str());
  } catch (CFAException* e) {
    out.result = static_cast<HRESULT>(e->GetResultCode());
    e->Delete();
    return out;
  }
  CTestStream record;
  EXPECT_EQ(S_OK, dfa.GetTable()->Serialize(&record, 1));
  const tag_CLASS_ROWS& rows = dfa.GetClassRows();
  tag_DIGEST d;
  d.Add(record.bytes);
  d.Add32(rows.states);
  d.Add32(rows.alphabet);
  d.Add32(rows.classes);
  d.Add(rows.classOf, sizeof rows.classOf);
  for (WORD v : rows.rows) {
    const BYTE b[2] = {BYTE(v), BYTE(v >> 8)};
    d.Add(b, 2);
  }
  out.states = dfa.GetTable()->GetStateCount();
  out.digest = d.h;
  return out;
}

struct tag_ROW {
  std::string pattern;
  int caseSensitive;
  HRESULT result;
  DWORD states;
  uint64_t digest;
};

// The patterns of regexpr_test.cpp, fa_test.cpp and the other search
// tests, the seeds of tests/fuzz/corpus/regex (with the case flag of their
// option byte), the engine's own script-method expression, and larger
// automata whose packing reaches the gap search's budget.
const std::vector<tag_ROW>& Corpus() {
  static const std::vector<tag_ROW> rows = {
      // regexpr_test.cpp
      {"abc", 1, S_OK, 4, 0x7c68ab319802348dull},
      {"^ab", 1, S_OK, 3, 0x606b22985bb59058ull},
      {"b$", 1, S_OK, 2, 0x2e0c095ef4e0f425ull},
      {"ab", 1, S_OK, 3, 0xd62e35aaecd66103ull},
      {"^a+", 1, S_OK, 2, 0x9de4938e5dd18de7ull},
      {"a+", 1, S_OK, 2, 0x2aec5128152bc857ull},
      {"ABC", 0, S_OK, 4, 0x7c68ab319802348dull},
      {"x\\.y", 1, S_OK, 4, 0xff4b828245c71a77ull},
      {"[[:digit:]]+", 1, S_OK, 2, 0x04dcf2b6e2cdf41bull},
      {"a$b", 1, S_OK, 4, 0x146290418caccc27ull},
      {"\\$$", 1, S_OK, 2, 0x4fd7b110f428871dull},
      {"a\\\\$", 1, S_OK, 3, 0x147eef98c3033003ull},
      {"(ab|cd)e", 1, S_OK, 5, 0x7289e8534a2b09eeull},
      {"^a$", 1, S_OK, 2, 0xe17112ac816459ffull},
      {"$", 1, S_OK, 1, 0x5c50d3807e32b7dfull},
      {"a b", 1, S_OK, 4, 0xa5dad02a8408e8e7ull},
      {" ", 1, S_OK, 2, 0x0582dfa1131a256dull},
      {"\\S+", 0, S_OK, 2, 0xb5a457542010089aull},
      {"\\W", 0, S_OK, 2, 0xb3ab7a76048de198ull},
      {"\\D", 0, S_OK, 2, 0x83eb4d879ee18afaull},
      {"[[:upper:]]", 0, S_OK, 2, 0x425da7b70fc17eb5ull},
      {"[^A]", 0, S_OK, 2, 0x7ed41bf3d4652cecull},
      {"HELLO", 0, S_OK, 6, 0xf7d3c257f1fd027cull},
      {"\\x41", 0, S_OK, 2, 0x2aec5128152bc857ull},
      {"A\\S[[:UPPER:]]", 0, S_OK, 8, 0x53a8963966c5ac54ull},
      {"x{2x}", 1, E_SEEK_SYNTAX, 0, 0},
      {"[a-]", 1, E_SEEK_SYNTAX, 0, 0},
      {"a" + std::string(2000, '?'), 1, S_OK, 1, 0x0e89c40ea547dbe6ull},
      {"[ab]*a[ab]{11}", 1, S_OK, 4096, 0x4ce6a3ed17d796e3ull},
      {"a[^x]*z", 0, S_OK, 3, 0x90a2d232c3be0afaull},
      {"a[^x]*z", 1, S_OK, 3, 0x90a2d232c3be0afaull},
      {"^q+", 0, S_OK, 2, 0x38e52ecc1fbe27c7ull},
      {"z+$", 1, S_OK, 2, 0xe4db42a8020ed045ull},
      {"(ab|ba)+c", 0, S_OK, 6, 0x8fa4732dd075889bull},
      {"\\d{3}-\\d{4}", 1, S_OK, 9, 0x0e662817c0e54f56ull},
      {"[[:upper:]]{3}", 0, S_OK, 4, 0x661767ec32c0f16full},
      {"[[:upper:]]{3}", 1, S_OK, 4, 0x9ee9c726dba6ad81ull},
      {"^From: .*@example\\.com$", 0, S_OK, 19, 0xeabf79bc68971365ull},
      {"a[bc]+d", 0, S_OK, 4, 0xaff6181ac22e0e63ull},
      {"x{2,3}", 0, S_OK, 3, 0x088f7896fc28ba04ull},
      {"", 0, S_OK, 1, 0x5c50d3807e32b7dfull},
      {".*a.{10}", 1, S_OK, 2048, 0xcf54483b2797bf0eull},
      {"\\w\\s*........." + std::string(20, '-'), 1, S_OK, 11264, 0xef4edacbc765288eull},
      {" :[[alph:blank:\x97" "a:I]{20 }2, }QQQ", 1, S_OK, 30, 0xd6748b8a984285c1ull},
      {"a.{1,60}z", 1, S_OK, 183, 0xe79bf02e1b589794ull},
      {"(x|b){300}", 1, S_OK, 301, 0xcd83ac24365f0af3ull},
      {"(xy|b){200}", 1, S_OK, 401, 0x38ac266da600fd50ull},
      {"(ab|b){1,100}", 1, S_OK, 4, 0xa8c1c924e9769ce9ull},
      {"x{0,200}", 1, S_OK, 1, 0x2d0ad2df04d21c70ull},
      {"\x84\x84\x84........\x84\x84\x84\x84\x84\x84\xff\xff\xff\xff\xff\\sTw", 1, S_OK, 642, 0x058d70b897629383ull},
      {"&..........\x0e" ".GGcr4", 1, S_OK, 5984, 0x539bb08eed1f6a07ull},
      // dfascan_test.cpp, corrupt_records_test.cpp, matchers_threads_test.cpp
      {"--[ab]+z", 1, S_OK, 5, 0xdbf02bcc5dea646bull},
      {"--=_NextPart_[0-9A-F]{4}\\.[0-9A-F]{8}", 1, S_OK, 27, 0x94c02ba1a197cde8ull},
      {"abcabd", 1, S_OK, 7, 0xfb5074d2f7ce1152ull},
      {"aaaaaaaaaaaaaaaaaaab", 1, S_OK, 21, 0x6ddc2cb8d1c64654ull},
      {"0123456789abcdefghij[xy]", 1, S_OK, 22, 0xb9e3db0909eb0a0dull},
      {"-(ab|ac)d", 1, S_OK, 5, 0xdca6ced85afba2dcull},
      {"xy?z+", 1, S_OK, 4, 0x2bc14e91a8ca122full},
      {"=[^=]{3}=", 1, S_OK, 6, 0xe098ff28ed0ea570ull},
      {"%boundary%", 0, S_OK, 11, 0xc14fd36d39818c39ull},
      {"ab+c+d", 1, S_OK, 5, 0x193bdb29dc5fc942ull},
      {"--end--$", 1, S_OK, 8, 0x5288c4537744971dull},
      {"^a[bc]+$", 0, S_OK, 3, 0xb08133c4dbb1faf8ull},
      {"boundary=\\\"?([-a-z0-9_]+)\\\"?", 0, S_OK, 21, 0x009897216027aba3ull},
      // tests/fuzz/corpus/regex
      {"^a[0-9]+(x|yz)*$", 1, S_OK, 5, 0x3dcc6c8649950ac2ull},
      {"[[:alpha:]]{2,4}z$", 0, S_OK, 4, 0x0c0ae55140c3b89cull},
      {"ab+c", 0, S_OK, 4, 0x9f4e579e942eb8dfull},
      {"\"q\\\"t\"|x{2}", 1, S_OK, 6, 0x1573d141c062eac1ull},
      {"\\w\\s*\\.\\s*((write)|(writeln))\\s*\\(", 1, S_OK, 11, 0xd04620d3ec1fe5b5ull},
      {"(a|b)*a(a|b){3}", 0, S_OK, 16, 0xc3a47bce08da1e03ull},
      // bench/search_bench.cpp
      {"(viagra|cialis|casino|lottery) (offer|winner)", 1, S_OK, 33, 0xcd813a5e8df167f4ull},
      {"[0-9]+% off", 1, S_OK, 7, 0x77fe3850b64fc541ull},
      {"-----=_NextPart_000_0012_01D2C3E4\\.5F6A7B80", 1, S_OK, 43, 0xa7fa6d6b0725ebb7ull},
      {"^begin [0-7]{3} ", 1, S_OK, 11, 0xa55faceb24cd4e8cull},
      {"(Received|From|To|Cc|Bcc|Subject|Message-ID|MIME-Version|Content-Type|Content-Transfer-Encoding|"
       "Return-Path|Date|Reply-To|Sender|Organization|X-Mailer|User-Agent|In-Reply-To|References|Delivered-To)",
       0, S_OK, 147, 0x7bf68e713b04442full},
  };
  return rows;
}

}  // namespace

TEST(DFARecordsTest, CorpusPatternsKeepTheirRecords) {
  for (const tag_ROW& row : Corpus()) {
    const tag_COMPILED c = CompilePattern(row.pattern, row.caseSensitive);
    const std::string line = "{" + Literal(row.pattern) + ", " + std::to_string(row.caseSensitive) + ", " +
                             (c.result == S_OK ? std::string("S_OK") : Hex(static_cast<DWORD>(c.result))) + ", " +
                             std::to_string(c.states) + ", " + Hex(c.digest) + "},";
    EXPECT_EQ(row.result, c.result) << line;
    EXPECT_EQ(row.states, c.states) << line;
    EXPECT_EQ(row.digest, c.digest) << line;
  }
}

namespace {

// A pattern from a grammar of the syntax the compiler reads: bytes,
// classes, escapes, quoted strings, groups, alternations, every quantifier
// and both anchors.
std::string RandomPattern(std::mt19937& rng, int depth) {
  static const char* atoms[] = {"a", "b", "c", "A", "x", "-", ".", "[ab]", "[^a]", "[a-f]", "[[:digit:]]",
                                "[[:alpha:]]", "[[:upper:]]", "\\w", "\\s", "\\d", "\\W", "\\.", "\\$",
                                "\"ab\"", "\\x41", "[\\t[=e=]]", "\xE9", " "};
  static const char* quantifiers[] = {"", "", "", "*", "+", "?", "{2}", "{1,3}", "{2,}", "{0,2}"};
  std::string p;
  for (size_t n = 1 + rng() % 4; n > 0; --n) {
    if (depth > 0 && rng() % 4 == 0) {
      p += "(" + RandomPattern(rng, depth - 1);
      while (rng() % 3 == 0) p += "|" + RandomPattern(rng, depth - 1);
      p += ")";
    } else {
      p += atoms[rng() % (sizeof atoms / sizeof atoms[0])];
    }
    p += quantifiers[rng() % (sizeof quantifiers / sizeof quantifiers[0])];
  }
  return p;
}

}  // namespace

// Patterns the corpus above does not hold, a fixed set: one digest over
// all of them (the failing pattern is found by bisecting the count).
TEST(DFARecordsTest, RandomPatternsKeepTheirRecords) {
  std::mt19937 rng(41);
  tag_DIGEST all;
  DWORD states = 0;
  for (int i = 0; i < 200; ++i) {
    std::string pattern = RandomPattern(rng, 2);
    if (rng() % 5 == 0) pattern = "^" + pattern;
    if (rng() % 5 == 0) pattern += "$";
    const int caseSensitive = static_cast<int>(rng() % 2);
    const tag_COMPILED c = CompilePattern(pattern, caseSensitive);
    ASSERT_EQ(S_OK, c.result) << pattern;
    all.Add32(static_cast<DWORD>(c.digest));
    all.Add32(static_cast<DWORD>(c.digest >> 32));
    states += c.states;
  }
  EXPECT_EQ(9728u, states);  // the set's states in all, pinned with its digest
  EXPECT_EQ(0x18e17b5255db19a6ull, all.h) << Hex(all.h);
}

// The word-list matcher packs its trie over its own classes of bytes.
TEST(DFARecordsTest, WordListRecordsStayTheSame) {
  const char* headers[] = {"Received:", "From:", "To:", "Cc:", "Bcc:", "Subject:", "Message-ID",
                           "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
                           "Return-Path", "\n.\r", "\r.\r", "\n.\n", "\r.\n", nullptr};
  std::mt19937 rng(7);
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    for (size_t n = 2 + rng() % 10; n > 0; --n) w += "abcdefghij-XYZ "[rng() % 15];
    words.push_back(w);
  }
  std::vector<const char*> many;
  for (const std::string& w : words) many.push_back(w.c_str());
  many.push_back(nullptr);
  const struct {
    const char** words;
    int caseSensitive;
    uint64_t digest;
  } cases[] = {{headers, 0, 0xd32f0c7c01a4c1a9ull},
                 {headers, 1, 0x116b65b0ed61844aull},
                 {many.data(), 1, 0x6648f378dd2ffb72ull},
                 {many.data(), 0, 0x6dd63549e93f94a1ull}};
  for (const auto& c : cases) {
    CSeekMultiWords m;
    ASSERT_EQ(S_OK, m.Compile(c.words, c.caseSensitive));
    CTestStream record;
    ASSERT_EQ(S_OK, m.Serialize(&record, 1));
    tag_DIGEST d;
    d.Add(record.bytes);
    EXPECT_EQ(c.digest, d.h) << Hex(d.h);
  }
}

// Tables built from plain transitions over small and full alphabets (rows
// of fewer than eight classes are compared in a padded copy).
TEST(DFARecordsTest, TransitionTablesStayTheSame) {
  const struct {
    DWORD states;
    DWORD alphabet;
    int density;  // percent of the moves present
    uint64_t digest;
  } cases[] = {{1, 256, 0, 0xc9b2a65cc5d7f764ull},   {40, 3, 60, 0x546d8b4db5cf36f8ull},
                 {300, 7, 30, 0xf8b51069534e2f75ull}, {500, 20, 10, 0xdeecbd09a11c712dull},
                 {800, 256, 2, 0x56cee2d31fbf9026ull}, {200, 256, 50, 0x0ab0e24489a0576bull}};
  std::mt19937 rng(2110);
  for (const auto& c : cases) {
    std::vector<tag_TRANS_ENTRY> moves;
    CSetBits accepting;
    for (DWORD s = 0; s < c.states; ++s) {
      // Rows often repeat a few targets, so that classes and defaults form.
      const DWORD like = rng() % 4 == 0 && s > 0 ? rng() % s : s;
      for (DWORD k = 0; k < c.alphabet; ++k)
        if (static_cast<int>(rng() % 100) < c.density)
          moves.push_back({s, (like * 7 + k % 3) % c.states, static_cast<BYTE>(k)});
      if (rng() % 5 == 0) accepting.SetBitAt(s, 1);
    }
    CSharedObjPtr<CDFATransTable> table = new CDFATransTable;
    table->Build(moves, c.states, c.alphabet, accepting);
    CTestStream record;
    ASSERT_EQ(S_OK, table->Serialize(&record, 1));
    tag_DIGEST d;
    d.Add(record.bytes);
    EXPECT_EQ(c.digest, d.h) << c.states << "x" << c.alphabet << ": " << Hex(d.h);
  }
}
