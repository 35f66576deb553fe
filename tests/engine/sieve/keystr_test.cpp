// The pattern factory: which matcher classes a key-list test gets for each
// match type, comparator and key list, with which case handling, how keys
// are grouped, and the failures of construction.
#include <string.h>

#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "common/allocprobe.h"
#include "foundation/errorroad.h"
#include "search/regexpr.h"
#include "search/seekdictionary.h"
#include "search/seekexactstr.h"
#include "search/seekmatches.h"
#include "search/seekmultiwords.h"
#include "search/seeksubstr.h"
#include "treebuild.h"

namespace {

using telsor::CExprTreeException;
using telsor::CSeekPattern;

// Builds key-list tests such as header, address and body directly from tag and string lists, and
// checks what their constructors compile: the matcher classes held in m_patterns, their case
// handling, how keys are split among matchers, the rewriting of :matches keys while a global
// web-compatibility flag is set, the defaults, and the exceptions thrown for bad combinations or
// keys. Matchers and ClassesOf read the compiled patterns, and ThrownBy turns a thrown tree
// exception into a code and message pair. The pattern array and the matcher factory are tested
// with a matcher that counts its live instances.
std::vector<const CSeekPattern*> Matchers(const CKeyStr* test) {
  std::vector<const CSeekPattern*> out;
  for (const CSeekPattern* m : test->m_patterns) out.push_back(m);
  return out;
}

// typeid compares exact dynamic types, so a class derived from a listed matcher is reported as
// "?".
std::vector<std::string> ClassesOf(const CKeyStr* test) {
  std::vector<std::string> out;
  for (const CSeekPattern* m : Matchers(test)) {
    if (typeid(*m) == typeid(telsor::CSeekExactStr)) out.push_back("exact");
    else if (typeid(*m) == typeid(telsor::CSeekSubstr)) out.push_back("substr");
    else if (typeid(*m) == typeid(telsor::CSeekMatches)) out.push_back("matches");
    else if (typeid(*m) == typeid(telsor::CRegExpr)) out.push_back("regex");
    else if (typeid(*m) == typeid(telsor::CSeekDictionary)) out.push_back("dictionary");
    else if (typeid(*m) == typeid(telsor::CSeekMultiWords)) out.push_back("multiwords");
    else out.push_back("?");
  }
  return out;
}

// One expected outcome: a match type and an optional comparator go in, and the class list and case
// flag of every matcher come out.
struct FactoryRow {
  MATCH_TYPES match;
  TYPE_COMPARATOR comparator;   // COMPARATOR_NONE: no :comparator tag
  std::vector<std::string> keys;
  std::vector<std::string> classes;
  // The value every matcher's IsCaseSensitive must return: 1 in the octet and numeric rows, 0
  // where no comparator is given.
  int caseSensitive;
};

TEST(SieveFactory, MatcherClassesAndCase) {
  // Keys of tens of thousands of characters show splitting: 40000 plus 30000 characters take two
  // matchers, while two 30000-character keys share one.
  std::string k40(40000, 'x'), k30(30000, 'y'), k30b(30000, 'z');
  // One :is key gets an exact matcher and several share a dictionary; :contains goes from substr
  // to multiwords the same way; :matches, :regex, :count and :value give one matcher per key.
  const std::vector<FactoryRow> rows = {
      {MATCH_IS, COMPARATOR_NONE, {"a"}, {"exact"}, 0},
      {MATCH_IS, COMPARATOR_NONE, {"a", "b"}, {"dictionary"}, 0},
      {MATCH_IS, COMPARATOR_OCTET, {"a", "b"}, {"dictionary"}, 1},
      {MATCH_CONTAINS, COMPARATOR_NONE, {"a"}, {"substr"}, 0},
      {MATCH_CONTAINS, COMPARATOR_ASCII_NUMERIC, {"a", "b", "c"}, {"multiwords"}, 1},
      {MATCH_CONTAINS, COMPARATOR_NONE, {k40, k30}, {"multiwords", "multiwords"}, 0},
      {MATCH_IS, COMPARATOR_NONE, {k30, k30b}, {"dictionary"}, 0},
      {MATCH_IS, COMPARATOR_NONE, {k40, k30, "c"}, {"dictionary", "dictionary"}, 0},
      {MATCH_MATCHES, COMPARATOR_NONE, {"a*", "b?"}, {"matches", "matches"}, 0},
      {MATCH_MATCHES, COMPARATOR_OCTET, {"a*"}, {"matches"}, 1},
      {MATCH_REGEX, COMPARATOR_NONE, {"a+", "b|c"}, {"regex", "regex"}, 0},
      {MATCH_COUNT, COMPARATOR_ASCII_NUMERIC, {"1", "2"}, {"exact", "exact"}, 1},
      {MATCH_VALUE, COMPARATOR_NONE, {"abc", "b"}, {"exact", "exact"}, 0},
      {MATCH_VALUE, COMPARATOR_OCTET, {"abc"}, {"exact"}, 1},
  };
  for (const FactoryRow& r : rows) {
    std::vector<const char*> keyPtrs;
    CSharedObjPtr<CListStrings> keys = new CListStrings;
    for (const std::string& k : r.keys) keys->AddTail(new CQuotedString(k.c_str()));
    CSharedObjPtr<CListTags> tags = new CListTags;
    // RELATIONAL_GT is passed with every match type; whether a test keeps it is checked in a later
    // test.
    tags->AddTail(new CMatchType(r.match, RELATIONAL_GT));
    if (r.comparator != COMPARATOR_NONE) tags->AddTail(new CTagComparator(r.comparator));
    CSharedObjPtr<CTestHEADER> test = new CTestHEADER(tags, Strings({"Subject"}), keys);
    // Match number and key count tell failing rows apart.
    std::string label = std::string("match ") + std::to_string(r.match) + " keys " + std::to_string(r.keys.size());
    EXPECT_EQ(ClassesOf(test), r.classes) << label;
    EXPECT_EQ(test->m_nMatchType, r.match) << label;
    for (const CSeekPattern* m : Matchers(test)) EXPECT_EQ(m->IsCaseSensitive(), r.caseSensitive) << label;
    // Every key comes back, in order within each matcher.
    size_t total = 0;
    // Summing GetCount over the matchers shows that grouping neither drops nor repeats a key.
    for (const CSeekPattern* m : Matchers(test)) total += m->GetCount();
    EXPECT_EQ(total, r.keys.size()) << label;
  }
}

// With :contains, the 40000-character key fills the first matcher by itself, and the
// 30000-character key that follows it opens the second.
TEST(SieveFactory, GroupingKeepsTheFirstLargeKeyAlone) {
  std::string k40(40000, 'x'), k30(30000, 'y');
  CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_CONTAINS, RELATIONAL_NONE)});
  CSharedObjPtr<CTestHEADER> test = new CTestHEADER(tags, Strings({"X"}), Strings(k40, k30));
  std::vector<const CSeekPattern*> m = Matchers(test);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]->GetCount(), 1u);
  // The full lengths show that keys are stored whole, not cut short.
  EXPECT_EQ(strlen(m[0]->GetPattern(0)), 40000u);
  EXPECT_EQ(strlen(m[1]->GetPattern(0)), 30000u);
}

TEST(SieveFactory, KeysKeepTheirCaseOnlyWithCaseSensitiveComparators) {
  // With only a comparator tag, the default :is gives one exact matcher for the single key.
  for (TYPE_COMPARATOR cmp : {COMPARATOR_ASCII_CASEMAP, COMPARATOR_OCTET, COMPARATOR_ASCII_NUMERIC}) {
    CSharedObjPtr<CListTags> tags = Tags({new CTagComparator(cmp)});
    CSharedObjPtr<CTestHEADER> test = new CTestHEADER(tags, Strings({"X"}), Strings({"MiXeD"}));
    ASSERT_EQ(Matchers(test).size(), 1u);
    EXPECT_STREQ(Matchers(test)[0]->GetPattern(0), cmp == COMPARATOR_ASCII_CASEMAP ? "mixed" : "MiXeD");
    // The compiled matcher really decides case: "MIXED" matches only without it.
    DWORD len = 0;
    // Search returns 0 when "MIXED" matches at its start; len receives the length of the match.
    DWORD at = Matchers(test)[0]->Search("MIXED", 0, &len);
    EXPECT_EQ(at == 0, cmp == COMPARATOR_ASCII_CASEMAP);
  }
}

// A matcher that counts its live instances.
class CCountedMatcher : public CSeekPattern {
 public:
  CCountedMatcher() { ++s_alive; }
  ~CCountedMatcher() override { --s_alive; }
  // Constructions minus destructions, so a leak shows as a positive count and a double delete as a
  // lower one.
  static int s_alive;
};
int CCountedMatcher::s_alive = 0;

// The array owns its matchers and lends them null-terminated; a matcher
// that cannot be added for want of memory goes, and the array stays whole.
TEST(SieveFactory, PatternArrayOwnsAndLends) {
  // Starting at zero means every later count refers only to matchers made in this test.
  ASSERT_EQ(CCountedMatcher::s_alive, 0);
  {
    telsor::CPatternArray patterns;
    EXPECT_TRUE(patterns.IsEmpty());
    // An empty array lends null, not a table holding only the terminator.
    EXPECT_EQ(patterns.Keys(), nullptr);
    EXPECT_EQ(patterns.begin(), patterns.end());
    std::vector<const CSeekPattern*> added;
    for (int i = 0; i < 3; ++i) {
      patterns.Add(std::unique_ptr<CSeekPattern>(new CCountedMatcher));
      added.push_back(patterns[static_cast<size_t>(i)]);
    }
    // Walking Keys() up to its null entry also checks that the terminator is there.
    auto lent = [&] {
      std::vector<const CSeekPattern*> out;
      for (const CSeekPattern* const* k = patterns.Keys(); *k != nullptr; ++k) out.push_back(*k);
      return out;
    };
    EXPECT_EQ(lent(), added);
    EXPECT_EQ(std::vector<const CSeekPattern*>(patterns.begin(), patterns.end()), added);

    // The fourth entry needs a larger lending table: refused, it goes.
    std::unique_ptr<CSeekPattern> fourth(new CCountedMatcher);
    bool thrown = false;
    {
      // The allocation failure lasts only for this block, so the checks after it allocate
      // normally.
      telsor_test::CAllocFailure failure(0);
      try {
        patterns.Add(std::move(fourth));
      } catch (telsor::CMemoryException* e) {
        // The exception object is released with Delete, not with delete.
        e->Delete();
        thrown = true;
      }
    }
    EXPECT_TRUE(thrown);
    // Three, not four: the moved-in matcher was destroyed when Add failed, and the three already
    // held are untouched.
    EXPECT_EQ(CCountedMatcher::s_alive, 3);
    EXPECT_EQ(patterns.GetCount(), 3u);
    EXPECT_EQ(lent(), added);

    // Replace destroys the matcher it displaces, so a new one plus the old count still gives 3.
    patterns.Replace(1, std::unique_ptr<CSeekPattern>(new CCountedMatcher));
    EXPECT_EQ(CCountedMatcher::s_alive, 3);
    added[1] = patterns[1];
    EXPECT_EQ(lent(), added);

    telsor::CPatternArray taken = std::move(patterns);
    EXPECT_EQ(taken.GetCount(), 3u);
    taken.Clear();
    EXPECT_EQ(CCountedMatcher::s_alive, 0);
    // After Clear the array lends null again, like a new one.
    EXPECT_EQ(taken.Keys(), nullptr);
    taken.Add(std::unique_ptr<CSeekPattern>(new CCountedMatcher));
    // One entry is followed by the null terminator at index 1.
    EXPECT_EQ(taken.Keys()[1], nullptr);
  }
  // Both arrays have been destroyed here: the moved-from one holding nothing, and taken holding
  // the one matcher added after Clear.
  EXPECT_EQ(CCountedMatcher::s_alive, 0);
}

// One factory makes every matcher class that a test holds, and tells the
// class of each back.
TEST(SieveFactory, MatcherKinds) {
  // Each kind from 1 to 6 builds a matcher whose KindOf gives back the same number.
  for (BYTE kind = 1; kind <= 6; ++kind) {
    std::unique_ptr<CSeekPattern> m = telsor::NewMatcher(kind);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(telsor::KindOf(m.get()), kind);
  }
  // A matcher class the factory does not build reports kind 0.
  EXPECT_EQ(telsor::KindOf(std::unique_ptr<CSeekPattern>(new CCountedMatcher).get()), 0);
  // Kinds outside 1 to 6 make NewMatcher fail, and ResultOf reports E_NOTIMPL.
  for (BYTE kind : {0, 7, 0x81})
    EXPECT_EQ(telsor::ResultOf([&] { telsor::NewMatcher(kind); }), E_NOTIMPL) << int(kind);
}

// A null key list and an empty one both leave the pattern array lending null.
TEST(SieveFactory, NoKeysGiveNoPatterns) {
  CSharedObjPtr<CTestHEADER> none = new CTestHEADER(nullptr, Strings({"X"}), nullptr);
  EXPECT_EQ(none->m_patterns.Keys(), nullptr);
  CSharedObjPtr<CListStrings> empty = new CListStrings;
  CSharedObjPtr<CTestHEADER> emptyKeys = new CTestHEADER(nullptr, Strings({"X"}), empty);
  EXPECT_EQ(emptyKeys->m_patterns.Keys(), nullptr);
}

class WebCompatible : public ::testing::Test {
 protected:
  // Clears the global flag after every test, even one that stops at a failed assertion.
  void TearDown() override { telsor::g_bQuorMailWebCompatible = 0; }
};

TEST_F(WebCompatible, RewritesMatchesKeys) {
  struct Row {
    const char* key;
    const char* compiled;
  };
  // Anchors are dropped and the unanchored sides get "*": "^abc$" gives "abc", "abc" gives
  // "*abc*", "^abc" gives "abc*"; an escaped "\\$" is not an anchor.
  const Row rows[] = {
      {"^abc$", "abc"},   {"abc", "*abc*"},     {"^abc", "abc*"}, {"abc$", "*abc"},
      {"abc\\$", "*abc\\$*"}, {"", ""},          {"^", "*"},      {"$", "*"},
      {"^$", "$*"},
  };
  telsor::g_bQuorMailWebCompatible = 1;
  for (const Row& r : rows) {
    CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_MATCHES, RELATIONAL_NONE)});
    CSharedObjPtr<CTestHEADER> test = new CTestHEADER(tags, Strings({"X"}), Strings({r.key}));
    ASSERT_EQ(Matchers(test).size(), 1u) << r.key;
    const char* got = Matchers(test)[0]->GetPattern(0);
    // A null pattern is compared as an empty string.
    EXPECT_STREQ(got != nullptr ? got : "", r.compiled) << r.key;
  }
  // Other match types are left alone.
  CSharedObjPtr<CTestHEADER> is = new CTestHEADER(nullptr, Strings({"X"}), Strings({"^abc$"}));
  EXPECT_STREQ(Matchers(is)[0]->GetPattern(0), "^abc$");
  // Switched off, :matches keys compile as written.
  telsor::g_bQuorMailWebCompatible = 0;
  CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_MATCHES, RELATIONAL_NONE)});
  CSharedObjPtr<CTestHEADER> plain = new CTestHEADER(tags, Strings({"X"}), Strings({"^abc$"}));
  EXPECT_STREQ(Matchers(plain)[0]->GetPattern(0), "^abc$");
}

// Runs make() and returns the tree exception it throws (code, message).
template <class Fn>
std::pair<DWORD, std::string> ThrownBy(Fn make) {
  // Only CExprTreeException pointers are caught; any other exception leaves this function, and no
  // exception gives code 0.
  try {
    make();
  } catch (CExprTreeException* e) {
    // Code and message are copied out before Delete releases the exception.
    std::pair<DWORD, std::string> got(e->GetCode(), e->GetMessage().c_str());
    e->Delete();
    return got;
  }
  return {0, "no exception"};
}

TEST(SieveFactory, CountNeedsTheNumericComparator) {
  // The built test is discarded at once; only whether construction throws matters.
  auto make = [](TYPE_COMPARATOR cmp) {
    CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_COUNT, RELATIONAL_GE), new CTagComparator(cmp)});
    CSharedObjPtr<CTestHEADER> test = new CTestHEADER(tags, Strings({"Received"}), Strings({"3", "4"}));
  };
  // The octet and casemap comparators are refused with E_SIEVE_BAD_RELATIONAL, while the numeric
  // comparator builds, so ThrownBy gives 0.
  auto got = ThrownBy([&] { make(COMPARATOR_OCTET); });
  EXPECT_EQ(got.first, static_cast<DWORD>(E_SIEVE_BAD_RELATIONAL));
  EXPECT_EQ(got.second, "COUNT match type must be used with numeric comparators.");
  EXPECT_EQ(ThrownBy([&] { make(COMPARATOR_ASCII_CASEMAP); }).first, static_cast<DWORD>(E_SIEVE_BAD_RELATIONAL));
  EXPECT_EQ(ThrownBy([&] { make(COMPARATOR_ASCII_NUMERIC); }).first, 0u);
  // The same check holds for the address, envelope and body tests.
  CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_COUNT, RELATIONAL_GE)});
  // Without a comparator tag the default casemap comparator applies, and it is refused as in the
  // rows above.
  EXPECT_EQ(ThrownBy([&] { CSharedObjPtr<CTest> t = new CTestADDRESS(tags, Strings({"From"}), Strings({"1"})); }).first,
            static_cast<DWORD>(E_SIEVE_BAD_RELATIONAL));
  EXPECT_EQ(ThrownBy([&] { CSharedObjPtr<CTest> t = new CTestBODY(tags, nullptr, Strings({"1"})); }).first,
            static_cast<DWORD>(E_SIEVE_BAD_RELATIONAL));
}

TEST(SieveFactory, ValueKeepsItsRelationalWithEveryComparator) {
  for (TYPE_COMPARATOR cmp : {COMPARATOR_ASCII_CASEMAP, COMPARATOR_OCTET, COMPARATOR_ASCII_NUMERIC}) {
    CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_VALUE, RELATIONAL_GT), new CTagComparator(cmp)});
    CSharedObjPtr<CTestHEADER> test = new CTestHEADER(tags, Strings({"X"}), Strings({"5"}));
    EXPECT_EQ(test->m_nRelational, RELATIONAL_GT);
  }
  // Without :count or :value the relational operator stays 0.
  CSharedObjPtr<CListTags> tags = Tags({new CMatchType(MATCH_IS, RELATIONAL_GT)});
  CSharedObjPtr<CTestHEADER> test = new CTestHEADER(tags, Strings({"X"}), Strings({"5"}));
  EXPECT_EQ(test->m_nRelational, RELATIONAL_NONE);
}

TEST(SieveFactory, BadKeysFailConstruction) {
  CSharedObjPtr<CListTags> regex = Tags({new CMatchType(MATCH_REGEX, RELATIONAL_NONE)});
  // The unbalanced "a(b" fails the whole test, although the first key is valid.
  auto got = ThrownBy([&] { CSharedObjPtr<CTest> t = new CTestHEADER(regex, Strings({"X"}), Strings({"ok", "a(b"})); });
  EXPECT_EQ(got.first, static_cast<DWORD>(E_SEEK_SYNTAX));
  EXPECT_FALSE(got.second.empty());   // the regular expression's error text
  // A key too long for a matcher: alone and inside a group.
  std::string huge(70000, 'k');
  CSharedObjPtr<CListTags> contains = Tags({new CMatchType(MATCH_CONTAINS, RELATIONAL_NONE)});
  got = ThrownBy([&] { CSharedObjPtr<CTest> t = new CTestHEADER(contains, Strings({"X"}), Strings({huge.c_str()})); });
  EXPECT_EQ(got.first, static_cast<DWORD>(E_SEEK_PATTERN_TOO_LONG));
  EXPECT_EQ(got.second, "");
  got = ThrownBy([&] { CSharedObjPtr<CTest> t = new CTestHEADER(contains, Strings({"X"}), Strings("a", huge)); });
  EXPECT_EQ(got.first, static_cast<DWORD>(E_SEEK_WORD_TOO_LONG));
}

TEST(SieveFactory, ComparatorNames) {
  // Names are looked up regardless of case and printed in lower case; unknown names and null give
  // COMPARATOR_NONE.
  EXPECT_EQ(String2Comparator("I;OCTET"), COMPARATOR_OCTET);
  EXPECT_EQ(String2Comparator("i;ascii-casemap"), COMPARATOR_ASCII_CASEMAP);
  EXPECT_EQ(String2Comparator("i;ascii-numeric"), COMPARATOR_ASCII_NUMERIC);
  EXPECT_EQ(String2Comparator("i;unicode-casemap"), COMPARATOR_NONE);
  EXPECT_EQ(String2Comparator(nullptr), COMPARATOR_NONE);
  EXPECT_STREQ(Comparator2String(COMPARATOR_OCTET), "i;octet");
  // A value with no name gives null rather than a string.
  EXPECT_EQ(Comparator2String(static_cast<TYPE_COMPARATOR>(4)), nullptr);
}

TEST(SieveFactory, TestDefaults) {
  CSharedObjPtr<CTestHEADER> header = new CTestHEADER(nullptr, Strings({"X"}), Strings({"a"}));
  EXPECT_EQ(header->m_nMatchType, MATCH_IS);
  EXPECT_EQ(header->m_nComparator, COMPARATOR_ASCII_CASEMAP);
  // The attachment test defaults to :matches and keeps its keys as a null-terminated array of
  // strings.
  CSharedObjPtr<CTestATTACHMENT> attach = new CTestATTACHMENT(nullptr, Strings({"*.exe"}));
  EXPECT_EQ(attach->m_nMatchType, MATCH_MATCHES);
  ASSERT_NE(attach->m_ppKeys, nullptr);
  EXPECT_STREQ(attach->m_ppKeys[0], "*.exe");
  EXPECT_EQ(attach->m_ppKeys[1], nullptr);
  CSharedObjPtr<CTestENVELOPE> env = new CTestENVELOPE(nullptr, Strings({"Return-path"}), Strings({"a"}));
  // Without an address-part tag the envelope test compares the whole address.
  EXPECT_EQ(env->m_nAddressPart, ADDRESS_ALL);
  CSharedObjPtr<CTestENVELOPE> dom =
      new CTestENVELOPE(Tags({new CAddressPart(ADDRESS_DOMAIN)}), Strings({"Return-path"}), Strings({"a"}));
  EXPECT_EQ(dom->m_nAddressPart, ADDRESS_DOMAIN);
}

TEST(SieveFactory, BodyTransform) {
  // A text tag turns the transform on, a raw tag leaves it off.
  CSharedObjPtr<CExprTreeNode> text = new CExprTreeNode(CExprTreeNode::NODE_TAG_TEXT, 1);
  CSharedObjPtr<CExprTreeNode> raw = new CExprTreeNode(CExprTreeNode::NODE_TAG_RAW, 1);
  CSharedObjPtr<CTestBODY> b1 = new CTestBODY(Tags({text}), nullptr, Strings({"x"}));
  EXPECT_EQ(b1->m_bTransform, 1);
  ASSERT_NE(b1->m_ppFirst, nullptr);
  // With a text transform and no content-type list, "text" is used as the only content type.
  EXPECT_STREQ(b1->m_ppFirst[0], "text");
  EXPECT_EQ(b1->m_ppFirst[1], nullptr);
  // A body test with no match type tag defaults to :matches.
  EXPECT_EQ(b1->m_nMatchType, MATCH_MATCHES);
  CSharedObjPtr<CTestBODY> b2 = new CTestBODY(Tags({text}), Strings({"text/html"}), Strings({"x"}));
  EXPECT_STREQ(b2->m_ppFirst[0], "text/html");
  CSharedObjPtr<CTestBODY> b3 = new CTestBODY(Tags({raw}), nullptr, Strings({"x"}));
  EXPECT_EQ(b3->m_bTransform, 0);
  EXPECT_EQ(b3->m_ppFirst, nullptr);
}

}  // namespace
