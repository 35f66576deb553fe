// Wildcard matcher: examples, fnmatch(3) as the oracle where the languages
// agree, hostile patterns, records.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "search/seekmatches.h"
#include "common/cputime.h"
#include "common/teststream.h"

using namespace telsor;

namespace {
// Match runs Search over the whole string with its explicit length and counts a hit only at offset
// 0. The length out-parameter starts at 99, so it must be rewritten: the full text size on a hit
// and 0 on a miss.
bool Match(const CSeekMatches& m, const std::string& text) {
  DWORD len = 99;
  DWORD at = m.Search(text.data(), static_cast<DWORD>(text.size()), &len);
  EXPECT_EQ(at == 0 ? text.size() : 0u, len);
  return at == 0;
}
}  // namespace

// With the default capabilities, only * and ? are special. Brackets and backslashes are plain
// bytes, so "[ab]" matches only the literal "[ab]", and "a\*" matches "a\xyz".
TEST(SeekMatchesTest, StarAndQuestionMarkWithCapabilitiesZero) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},           {"*", "anything", true},      {"", "", true},
      {"", "a", false},          {"a?c", "abc", true},         {"a?c", "ac", false},
      {"*@example.??", "joe@example.de", true},               {"*@example.??", "joe@example.com", false},
      {"a*b*c", "aXXbYYc", true}, {"a*b*c", "aXXbYYcZ", false}, {"[ab]", "a", false},
      {"[ab]", "[ab]", true},    {"a\\*", "a\\xyz", true},     {"a\\*", "a*", false},
      {"**a**", "xa", true},     {"*a*a*b", "aaaab", true},    {"?", "", false},
  };
  for (const Case& c : cases) {
    CSeekMatches m;
    // The second argument 1 keeps case. The third argument 0 leaves the pattern's length to its
    // terminating NUL.
    ASSERT_EQ(0, m.Compile(c.pattern, 1, 0));
    EXPECT_EQ(c.match, Match(m, c.text)) << c.pattern << " / " << c.text;
  }
  CSeekMatches m;
  ASSERT_EQ(0, m.Compile("*@EXAMPLE.DE", 0, 0));
  // With case folding (second argument 0), the matcher stores the pattern lowercased and still
  // accepts mixed-case text.
  EXPECT_STREQ("*@example.de", m.GetPattern(0));
  EXPECT_TRUE(Match(m, "Joe@Example.De"));
  // A length of 0 makes Search measure the text up to its NUL.
  EXPECT_EQ(0u, m.Search("x@example.de", 0, nullptr));  // length 0: strlen
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search(static_cast<const char*>(nullptr), 3, nullptr));
  CTestStream s("x@example.de");
  // Search on a stream reports no match even though the stream holds a matching text.
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search(&s, 12, nullptr));  // whole-text matcher: buffers only
}

// With both bits set: a ] first in a set and a - at either end are literal, an unclosed [ is
// literal, a reversed range such as [c-a] matches nothing, and a trailing backslash is plain.
TEST(SeekMatchesTest, BracketsAndEscapesUnderTheirBits) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"[a-c]x", "bx", true},   {"[a-c]x", "dx", false},  {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false}, {"[]]", "]", true},       {"[^]]", "a", true},
      {"[a-]", "-", true},      {"[-a]", "-", true},      {"[ab", "[ab", true},
      {"[c-a]", "b", false},    {"[*?]", "?", true},      {"[*?]", "x", false},
      {"\\*", "*", true},       {"\\*", "x", false},      {"\\[a]", "[a]", true},
      {"[\\]]", "]", true},     {"a\\", "a\\", true},     {"\\n", "n", true},
  };
  tag_CAPABILITIES_BIT all = SEEK_CAPS_BRACKETS | SEEK_CAPS_ESCAPE;
  for (const Case& c : cases) {
    CSeekMatches m(all);
    ASSERT_EQ(0, m.Compile(c.pattern, 1, 0));
    EXPECT_EQ(c.match, Match(m, c.text)) << c.pattern << " / " << c.text;
  }
  // Brackets alone: the backslash is plain, so "\[a]" needs a backslash followed by a set holding
  // only 'a'.
  CSeekMatches brackets(SEEK_CAPS_BRACKETS);
  ASSERT_EQ(0, brackets.Compile("\\[a]", 1, 0));
  EXPECT_TRUE(Match(brackets, "\\a"));  // backslash plain, [a] a set
  // Escapes alone: \? is a literal ?, and [ stays a plain byte.
  CSeekMatches escapes(SEEK_CAPS_ESCAPE);
  ASSERT_EQ(0, escapes.Compile("\\?[a]", 1, 0));
  EXPECT_TRUE(Match(escapes, "?[a]"));  // [ plain
  CSeekMatches folded(all);
  // Folding also reaches sets: [A-C] accepts both B and b, but not d.
  ASSERT_EQ(0, folded.Compile("[A-C]*", 0, 0));
  EXPECT_TRUE(Match(folded, "Bx"));
  EXPECT_TRUE(Match(folded, "bx"));
  EXPECT_FALSE(Match(folded, "dx"));
}

TEST(SeekMatchesTest, RandomPatternsAgainstFnmatch) {
  // A fixed seed makes any failing pattern reproducible.
  std::mt19937 rng(12);
  const char* specials[] = {"*", "?", "[", "]", "^", "-", "\\"};
  struct Mode {
    tag_CAPABILITIES_BIT caps;
    int flags;
    bool brackets;
  } modes[] = {
      {SEEK_CAPS_NONE, FNM_NOESCAPE, false},
      {SEEK_CAPS_BRACKETS, FNM_NOESCAPE, true},
      {SEEK_CAPS_ESCAPE, 0, false},
      {SEEK_CAPS_BRACKETS | SEEK_CAPS_ESCAPE, 0, true},
  };
  int compared = 0;
  for (int round = 0; round < 40000; ++round) {
    const Mode& mode = modes[round % 4];
    // The mode changes every round and case sensitivity every four rounds, so each mode meets both
    // settings.
    bool caseSensitive = (round / 4) % 2 == 0;
    std::string pat;
    // Patterns have 0 to 8 tokens, and 7 picks in 10 are specials.
    for (int k = rng() % 9; k > 0; --k) {
      int pick = rng() % 10;
      pat += pick < 7 ? specials[pick] : std::string(1, "cde"[rng() % 3]);
    }
    // Where the languages differ, skip: fnmatch treats [ as special always,
    // and fails on a trailing escape that we take as a plain backslash.
    if (!mode.brackets && pat.find('[') != std::string::npos) {
      // Under ESCAPE, a backslash skips the byte after it. escaped stays true only if every [ was
      // skipped that way.
      bool escaped = true;
      for (size_t i = 0; i < pat.size(); ++i) {
        if (pat[i] == '\\' && (mode.caps & SEEK_CAPS_ESCAPE)) {
          ++i;
        } else if (pat[i] == '[') {
          escaped = false;
        }
      }
      if (!escaped) continue;
    }
    // An odd run of trailing backslashes leaves a dangling escape. For example, "c\\\" has a run
    // of 3 and is skipped, while "c\\" has a run of 2 and is kept.
    if ((mode.caps & SEEK_CAPS_ESCAPE) && !pat.empty() && pat.back() == '\\') {
      size_t run = 0;
      while (run < pat.size() && pat[pat.size() - 1 - run] == '\\') ++run;
      if (run % 2) continue;
    }
    std::string text;
    // Case-sensitive texts include the specials. Folded texts mix upper and lower case instead.
    const char* alphabet = caseSensitive ? "cde[]^-\\*?" : "cdeCDE-*";
    for (int k = rng() % 8; k > 0; --k) text.push_back(alphabet[rng() % strlen(alphabet)]);
    // FNM_CASEFOLD is the GNU extension that makes fnmatch fold case.
    int flags = mode.flags | (caseSensitive ? 0 : FNM_CASEFOLD);
    bool want = fnmatch(pat.c_str(), text.c_str(), flags) == 0;
    CSeekMatches m(mode.caps);
    ASSERT_EQ(0, m.Compile(pat.c_str(), caseSensitive, 0));
    ASSERT_EQ(want, Match(m, text)) << "pattern '" << pat << "' text '" << text << "' caps "
                                    << mode.caps << " case " << caseSensitive;
    ++compared;
  }
  // At least half the rounds must survive the skips, so the comparison cannot pass vacuously.
  EXPECT_GT(compared, 20000);
}

// A text costs at most 4 times what 16 texts a sixteenth as long do, all
// matched by the same matcher and timed in this run (CPU time,
// WholeAgainstPieces): the 16 hold the bytes of the one, so the two sides
// hold alike in memory, and a cost linear in the text is about 1x, where
// backtracking over the stars would grow with a power of the length (the
// square alone would be 16x).
TEST(SeekMatchesTest, HostilePatternsRunInPolynomialTime) {
  // Forty "*?" pairs then b: every ? needs one byte and the final b never appears in all-a text,
  // so a backtracking matcher would try every split among the stars.
  std::string pat;
  for (int i = 0; i < 40; ++i) pat += "*?";
  pat += "b";
  const struct {
    std::string pattern;
    size_t length;
    bool matches;
  } cases[] = {
      {"*a*a*a*a*a*a*a*a*b", 200000, false},
      {"*a*a*a*a*a*a*a*a*a", 200000, true},
      {pat, 20000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    CSeekMatches m;
    ASSERT_EQ(0, m.Compile(c.pattern.c_str(), 1, 0));
    // Each of the 16 pieces has length/16 bytes. For example, 200000/16 is 12500, so both sides
    // hold the same total.
    const std::vector<std::string> pieces(16, std::string(c.length / 16, 'a'));
    const std::string large(c.length, 'a');
    const double ratio = telsor_test::WholeAgainstPieces(
        large, pieces, [&](const std::string& text) { EXPECT_EQ(c.matches, Match(m, text)); });
    std::cout << c.pattern.substr(0, 18) << " over " << large.size() << " bytes: " << ratio
              << " times the cost of 16 x " << pieces[0].size() << "\n";
    EXPECT_LT(ratio, 4) << c.pattern << " over " << large.size() << " bytes costs " << ratio
                        << " times what 16 texts of " << pieces[0].size() << " bytes do";
  }
}

TEST(SeekMatchesTest, LengthLimitAndRecord) {
  // 0xFFFF bytes is rejected and 0xFFFE is accepted.
  std::string over(0xFFFF, '*');
  std::string limit(0xFFFE, '?');
  CSeekMatches m(SEEK_CAPS_BRACKETS);
  EXPECT_EQ(E_SEEK_PATTERN_TOO_LONG, m.Compile(over.c_str(), 1, 0));
  // A failed Compile leaves no pattern, and Search then finds nothing.
  EXPECT_EQ(0u, m.GetCount());
  EXPECT_EQ(SEEK_NOT_FOUND, m.Search("x", 0, nullptr));
  EXPECT_EQ(0, m.Compile(limit.c_str(), 1, 0));
  EXPECT_TRUE(Match(m, std::string(0xFFFE, 'z')));

  ASSERT_EQ(0, m.Compile("A[b-d]*", 0, 0));
  CTestStream s;
  // The second argument 1 writes the record. Below, 0 reads it back from the rewound stream.
  ASSERT_EQ(0, m.Serialize(&s, 1));
  // 7 is the length of "A[b-d]*". No capability bits are written.
  EXPECT_EQ(5u + 7u, s.bytes.size());  // the base record alone
  s.pos = 0;
  CSeekMatches back(SEEK_CAPS_BRACKETS);
  // The record keeps the folded pattern, so "AC" matches. The reading matcher's own brackets bit
  // makes [b-d] a set.
  ASSERT_EQ(0, back.Serialize(&s, 0));
  EXPECT_TRUE(Match(back, "acxyz"));
  EXPECT_TRUE(Match(back, "AC"));
  EXPECT_FALSE(Match(back, "ae"));
  s.pos = 0;
  // Read without capabilities, the same record treats brackets as plain. Only text starting with
  // the literal "a[b-d]" then matches.
  CSeekMatches plain;  // as the script loader makes them: capabilities 0
  ASSERT_EQ(0, plain.Serialize(&s, 0));
  EXPECT_TRUE(Match(plain, "a[b-d]"));
  EXPECT_FALSE(Match(plain, "ac"));
}
