// TSTRING: construction, sharing, clamps, searching, buffers, storage, files.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/tstring.h"
#include "common/allocprobe.h"
#include "common/emulator.h"
#include "common/teststream.h"

using telsor::TSTRING;

namespace {

// The buffer header in front of the characters: count, length, capacity.
const int32_t* Header(const TSTRING& s) { return reinterpret_cast<const int32_t*>(s.c_str()) - 3; }
// Slot 0 of the header is the reference count. The tests below expect 1 for a sole owner, 2 or
// more when shared, and -1 for a locked buffer or the shared empty buffer.
int Refs(const TSTRING& s) { return Header(s)[0]; }
// Slot 2 is the capacity in characters, not counting the terminating NUL.
int Capacity(const TSTRING& s) { return Header(s)[2]; }
// Every empty string is expected to point at the one shared empty buffer, so being nil is a
// pointer comparison rather than a length check.
bool IsNil(const TSTRING& s) { return s.c_str() == telsor::_tmpPchNil; }

// Built from GetLength rather than from c_str so that embedded NULs count; comparisons through
// c_str or EXPECT_STREQ stop at the first one.
std::string Bytes(const TSTRING& s) { return std::string(s.c_str(), static_cast<size_t>(s.GetLength())); }

// Every string keeps a NUL at its length and a length within its capacity.
void ExpectWellFormed(const TSTRING& s) {
  // Capacity may exceed the length, after reserve or an in-place shrink, but never the reverse.
  EXPECT_LE(s.GetLength(), Capacity(s));
  // The terminator sits at the stored length even when the contents hold earlier NULs.
  EXPECT_EQ(s.c_str()[s.GetLength()], '\0');
  // Slot 1 of the header must agree with what GetLength reports.
  EXPECT_EQ(Header(s)[1], s.GetLength());
}

// ---- construction and assignment ----

TEST(TstringConstruct, Table) {
  // Three bytes with a NUL in the middle; the counted std::string constructor keeps all three,
  // where a plain literal would stop at the NUL.
  const std::string withNul("a\0b", 3);
  struct Case {
    const char* name;
    // A factory rather than a value, so each string is built inside the loop under its own trace.
    std::function<TSTRING()> make;
    std::string bytes;
    bool nil;
  } cases[] = {
      {"default", [] { return TSTRING(); }, "", true},
      {"empty text", [] { return TSTRING(""); }, "", true},
      {"null text", [] { return TSTRING(static_cast<const char*>(nullptr)); }, "", true},
      {"resource id", [] { return TSTRING(reinterpret_cast<const char*>(0x1234)); }, "", true},
      {"text", [] { return TSTRING("abc"); }, "abc", false},
      {"char repeated", [] { return TSTRING('x', 3); }, "xxx", false},
      {"char zero times", [] { return TSTRING('x', 0); }, "", true},
      {"char negative times", [] { return TSTRING('x', -2); }, "", true},
      {"counted with NUL", [] { return TSTRING("a\0b", 3); }, withNul, false},
      {"counted zero", [] { return TSTRING("abc", 0); }, "", true},
      {"std::string with NUL", [&] { return TSTRING(withNul); }, withNul, false},
      {"empty std::string", [] { return TSTRING(std::string()); }, "", true},
      {"wide", [] {
         // Static so the pointer outlives the lambda; a wide text is expected to give the empty
         // nil string.
         static const unsigned short w[] = {'h', 'i', 0};
         return TSTRING(w);
       }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSTRING s = c.make();
    EXPECT_EQ(Bytes(s), c.bytes);
    EXPECT_EQ(IsNil(s), c.nil);
    EXPECT_EQ(s.IsEmpty(), c.bytes.empty());
    // The shared empty buffer's count is -1 and its capacity is not the content size, so only real
    // buffers are checked here.
    if (!c.nil) {
      EXPECT_EQ(Refs(s), 1);
      // Construction allocates no slack: "abc" gets capacity 3.
      EXPECT_EQ(Capacity(s), static_cast<int>(c.bytes.size()));  // exactly the size
    }
    ExpectWellFormed(s);
  }
}

TEST(TstringConstruct, CopySharesAndModifyingUnshares) {
  TSTRING a("abc");
  TSTRING b(a);
  // Copying shares the buffer; no characters are copied.
  EXPECT_EQ(a.c_str(), b.c_str());
  EXPECT_EQ(Refs(a), 2);
  // The write unshares first, so b gets its own buffer and a's count drops from 2 to 1.
  b.MakeUpper();
  EXPECT_STREQ(a.c_str(), "abc");
  EXPECT_STREQ(b.c_str(), "ABC");
  EXPECT_EQ(Refs(a), 1);
  EXPECT_EQ(Refs(b), 1);
}

TEST(TstringConstruct, CopyOfLockedStringCopiesStoredLength) {
  TSTRING a("ab\0cd", 5);
  // Locking sets the count to -1, which marks the buffer as not shareable.
  a.LockBuffer();
  EXPECT_EQ(Refs(a), -1);
  // A locked source cannot be shared, so the copy allocates and copies GetLength bytes, all five
  // of them.
  TSTRING b(a);
  EXPECT_NE(a.c_str(), b.c_str());
  EXPECT_EQ(Bytes(b), std::string("ab\0cd", 5));  // not cut at the NUL
  EXPECT_EQ(Refs(b), 1);
  EXPECT_EQ(Refs(a), -1);
}

TEST(TstringAssign, Table) {
  struct Case {
    const char* name;
    std::function<void(TSTRING&)> act;
    std::string bytes;
  } cases[] = {
      {"text", [](TSTRING& s) { s = "xyz"; }, "xyz"},
      {"null text", [](TSTRING& s) { s = static_cast<const char*>(nullptr); }, ""},
      {"NUL char has length 1", [](TSTRING& s) { s = '\0'; }, std::string(1, '\0')},
      {"char", [](TSTRING& s) { s = 'q'; }, "q"},
      {"wide leaves unchanged",
       [](TSTRING& s) {
         static const unsigned short w[] = {'h', 0};
         s = w;
       },
       "start"},
      {"string", [](TSTRING& s) { s = TSTRING("other"); }, "other"},
      {"empty string", [](TSTRING& s) { s = TSTRING(); }, ""},
      {"own substring", [](TSTRING& s) { s = s.c_str() + 2; }, "art"},
      {"AssignCopy with NUL", [](TSTRING& s) { s.AssignCopy(3, "a\0b"); }, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh, solely owned five-character buffer.
    TSTRING s("start");
    c.act(s);
    EXPECT_EQ(Bytes(s), c.bytes);
    ExpectWellFormed(s);
  }
}

TEST(TstringAssign, SharingAndCopyingRules) {
  TSTRING a("abc");
  TSTRING b;
  b = a;  // shares
  EXPECT_EQ(a.c_str(), b.c_str());
  EXPECT_EQ(Refs(a), 2);
  // Self-assignment must not drop the count and free the buffer before adding it back.
  b = b;  // self: nothing
  EXPECT_EQ(Refs(a), 2);

  // Into a locked buffer: copied in place, the lock kept.
  TSTRING locked("0123456789");
  const char* p = locked.LockBuffer();
  // The target keeps its locked buffer of capacity 10 and receives a copy of a's three characters,
  // so a gains no holder and its count stays 2.
  locked = a;
  EXPECT_EQ(locked.c_str(), p);
  EXPECT_STREQ(locked.c_str(), "abc");
  EXPECT_EQ(Refs(locked), -1);
  EXPECT_EQ(Refs(a), 2);

  // From a locked buffer: copied.
  TSTRING c;
  // From a locked source the target gets its own buffer with count 1.
  c = locked;
  EXPECT_NE(c.c_str(), locked.c_str());
  EXPECT_EQ(Refs(c), 1);

  // AssignCopy: in place when owned and large enough, new buffer when shared.
  TSTRING owned("longer text");
  const char* before = owned.c_str();
  // Five characters fit the owned capacity of 11, so the buffer is reused and the capacity stays
  // 11.
  owned = "short";
  EXPECT_EQ(owned.c_str(), before);
  EXPECT_EQ(Capacity(owned), 11);
  TSTRING shared(owned);
  // shared's buffer has count 2, so this assignment allocates instead of overwriting the text that
  // owned still shows.
  shared = "x";
  EXPECT_NE(shared.c_str(), owned.c_str());
  EXPECT_STREQ(owned.c_str(), "short");
}

TEST(TstringAssign, EmptyBufferIsNeverCountedOrFreed) {
  // Repeated three times: a stray decrement or free of the shared empty buffer in one round would
  // show up as a wrong count in the next.
  for (int i = 0; i < 3; ++i) {
    // Three routes to an empty string: empty text, a null pointer, and a small non-null value
    // taken as a resource id.
    TSTRING a(""), b(static_cast<const char*>(nullptr)), c(reinterpret_cast<const char*>(0x10));
    TSTRING d(a);
    d = b;
    // Releasing an empty string must leave it on the shared empty buffer.
    c.Release();
    EXPECT_TRUE(IsNil(a) && IsNil(b) && IsNil(c) && IsNil(d));
    EXPECT_EQ(Refs(a), -1);
  }
  // After all the copies and releases, the shared empty header still reads -1 and its first
  // character is still NUL.
  EXPECT_EQ(telsor::_tmpDataNil->nRefs, -1);
  EXPECT_EQ(telsor::_tmpPchNil[0], '\0');
}

// ---- concatenation ----

TEST(TstringConcat, OperatorsAgainstStdString) {
  // nul holds three bytes with an inner NUL; empty is the nil string.
  const TSTRING ab("ab"), nul("x\0y", 3), empty;
  struct Case {
    const char* name;
    TSTRING result;
    std::string expected;
  } cases[] = {
      {"str+str", ab + nul, std::string("abx\0y", 5)},
      {"str+empty", ab + empty, "ab"},
      {"empty+empty", empty + empty, ""},
      {"str+text", ab + "cd", "abcd"},
      {"str+null text", ab + static_cast<const char*>(nullptr), "ab"},
      {"text+str", "cd" + ab, "cdab"},
      {"str+char", ab + 'c', "abc"},
      {"str+NUL char", ab + '\0', std::string("ab\0", 3)},
      {"char+str", 'z' + ab, "zab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bytes(c.result), c.expected);
    // An empty result from any operator must be the shared nil buffer, not a fresh allocation.
    EXPECT_EQ(IsNil(c.result), c.expected.empty());
    if (!c.expected.empty()) {
      // Concatenation allocates exactly the result's length, so "ab" + "cd" has capacity 4.
      EXPECT_EQ(Capacity(c.result), static_cast<int>(c.expected.size()));
    }
  }
}

TEST(TstringConcat, ConcatInPlaceGrowsExactlyAndUnshares) {
  TSTRING s("ab");
  // 2 + 3 characters: the buffer grows to exactly 5 and keeps the NUL inside the appended bytes.
  s.ConcatInPlace(3, "c\0d");
  EXPECT_EQ(Bytes(s), std::string("abc\0d", 5));
  EXPECT_EQ(Capacity(s), 5);  // no slack

  // With capacity 20 the next 2 characters fit, so the pointer must not change.
  s.reserve(20);
  const char* p = s.c_str();
  s.ConcatInPlace(2, "ef");
  EXPECT_EQ(s.c_str(), p);  // fitted in place
  EXPECT_EQ(s.GetLength(), 7);

  TSTRING copy(s);
  // copy shares s's buffer, so appending gives copy its own buffer and leaves s at length 7.
  copy.ConcatInPlace(1, "g");
  EXPECT_EQ(s.GetLength(), 7);
  EXPECT_EQ(copy.GetLength(), 8);

  // Appending the string to itself, growing on the way.
  TSTRING self("xyz");
  // The source points into the buffer being replaced (capacity 3 to 6), so the appended text must
  // be read before the old buffer is released.
  self.ConcatInPlace(self.GetLength(), self.c_str());
  EXPECT_STREQ(self.c_str(), "xyzxyz");
  // A count of -1 takes the source's length from its NUL: 6 more characters, giving 12.
  self.append(self.c_str(), -1);
  EXPECT_STREQ(self.c_str(), "xyzxyzxyzxyz");
  self.append(2, '!');
  EXPECT_STREQ(self.c_str(), "xyzxyzxyzxyz!!");
  // Zero counts append nothing and leave the length at 14.
  self.append("abc", 0);
  self.append(0, 'q');
  EXPECT_EQ(self.GetLength(), 14);
}

TEST(TstringConcat, ConcatGrowingDoublesAndUnshares) {
  // Fitting: in place, as ConcatInPlace.
  TSTRING s;
  // reserve on the nil string creates an owned buffer of capacity 8 and length 0.
  s.reserve(8);
  const char* p = s.c_str();
  // 3 characters fit in 8, so no new buffer is made.
  s.ConcatGrowing(3, "a\0b");
  EXPECT_EQ(s.c_str(), p);
  EXPECT_EQ(Bytes(s), std::string("a\0b", 3));
  // Growing: to twice the capacity, or the length when that is more.
  s.ConcatGrowing(6, "cdefgh");
  EXPECT_EQ(Bytes(s), std::string("a\0bcdefgh", 9));
  EXPECT_EQ(Capacity(s), 16);
  // Length 49 exceeds 16; twice the capacity is 32, below 49, so the capacity becomes exactly 49.
  s.ConcatGrowing(40, std::string(40, 'z').c_str());
  EXPECT_EQ(s.GetLength(), 49);
  EXPECT_EQ(Capacity(s), 49);
  ExpectWellFormed(s);

  // A shared buffer is left to its other holders.
  TSTRING shared("abc");
  TSTRING copy(shared);
  // copy shares with shared; growing gives copy its own buffer and drops shared's count to 1.
  copy.ConcatGrowing(3, "def");
  EXPECT_STREQ(shared.c_str(), "abc");
  EXPECT_STREQ(copy.c_str(), "abcdef");
  EXPECT_EQ(Refs(shared), 1);

  // The string's own characters, growing on the way.
  TSTRING self("xyz");
  // Length 6 exceeds capacity 3, so the source is read out of the buffer being replaced.
  self.ConcatGrowing(self.GetLength(), self.c_str());
  EXPECT_STREQ(self.c_str(), "xyzxyz");
  // Zero and negative counts append nothing.
  self.ConcatGrowing(0, "q");
  self.ConcatGrowing(-1, "q");
  EXPECT_EQ(self.GetLength(), 6);
  ExpectWellFormed(self);
}

TEST(TstringConcat, ConcatGrowingCopiesLinearly) {
  // A 1 MiB text in 511-byte pieces: by doubling, the buffers allocated on
  // the way add up to at most four times its length (the last one may be
  // twice it); by exact steps (ConcatInPlace) to about a gigabyte.
  const int kPieces = 2052;
  const std::string piece(511, 'p');
  TSTRING grown, exact;
  size_t growing = 0, stepping = 0;
  {
    // The probe sums the bytes allocated while it lives, so each block measures only its own loop.
    telsor_test::CAllocProbe probe;
    for (int i = 0; i < kPieces; ++i) grown.ConcatGrowing(511, piece.c_str());
    growing = probe.Allocated();
  }
  {
    telsor_test::CAllocProbe probe;
    // 256 exact steps allocate 511 × (1 + 2 + … + 256) = 511 × 32,896 ≈ 16.8 MB, against under
    // about 5.2 MB for the whole doubling loop.
    for (int i = 0; i < kPieces / 8; ++i) exact.ConcatInPlace(511, piece.c_str());
    stepping = probe.Allocated();
  }
  EXPECT_EQ(grown.GetLength(), kPieces * 511);
  EXPECT_EQ(Bytes(grown), std::string(static_cast<size_t>(kPieces) * 511, 'p'));
  // Five times the text length leaves a margin above the four-times bound for the doubled buffers.
  EXPECT_LT(growing, 5u * kPieces * 511);
  // The probe sees the exact steps' cost: an eighth of the pieces already
  // allocate more than the whole text grown by doubling.
  EXPECT_GT(stepping, growing);
}

// ---- searching ----

TEST(TstringFind, Table) {
  // Two runs of "abc", so a search from start 1 skips the first match; nul has its NUL at index 2,
  // followed by "cab".
  const TSTRING t("abcabc");
  const TSTRING nul("ab\0cab", 6);
  struct Case {
    const char* name;
    int got, want;
  } cases[] = {
      {"char", t.Find('c'), 2},
      {"char absent", t.Find('z'), -1},
      {"NUL char is the length", t.Find('\0'), 6},
      {"char from start", t.Find('a', 1), 3},
      {"char start at length", t.Find('a', 6), -1},
      {"char start past length", t.Find('a', 7), -1},
      {"find alias", t.find('b'), 1},
      {"sub", t.Find("ca"), 2},
      {"empty sub", t.Find(""), 0},
      {"sub absent", t.Find("cb"), -1},
      {"sub from start", t.Find("abc", 1), 3},
      {"sub start past length", t.Find("a", 7), -1},
      {"reverse", t.ReverseFind('b'), 4},
      {"reverse NUL", t.ReverseFind('\0'), -1},
      {"reverse empty", TSTRING().ReverseFind('a'), -1},
      {"rfind alias", t.rfind('a'), 3},
      {"one of", t.FindOneOf("xc"), 2},
      {"one of empty set", t.FindOneOf(""), -1},
      {"one of none", t.FindOneOf("xyz"), -1},
      // Searches stop at the first embedded NUL...
      {"NUL: char after NUL", nul.Find('c'), -1},
      {"NUL: first NUL", nul.Find('\0'), 2},
      {"NUL: sub after NUL", nul.Find("ca"), -1},
      {"NUL: reverse", nul.ReverseFind('a'), 0},
      {"NUL: one of", nul.FindOneOf("c"), -1},
      // ...unless started past it.
      {"NUL: char from after NUL", nul.Find('a', 3), 4},
      {"NUL: sub from after NUL", nul.Find("ab", 3), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// ---- sub-strings ----

TEST(TstringSubstring, ClampTable) {
  // Clamping as traced by the table: a negative start becomes 0 without shortening the count, so
  // Mid(-3,2) is "ab"; a negative count means the rest, so Mid(1,-1) is "bcd"; counts past the end
  // are cut.
  const TSTRING s("abcd");
  struct Case {
    const char* name;
    TSTRING got;
    const char* want;
  } cases[] = {
      {"Mid(1,2)", s.Mid(1, 2), "bc"},
      {"Mid(-3,2)", s.Mid(-3, 2), "ab"},
      {"Mid(1,-1)", s.Mid(1, -1), "bcd"},
      {"Mid(2,99)", s.Mid(2, 99), "cd"},
      {"Mid(4,1)", s.Mid(4, 1), ""},
      {"Mid(10)", s.Mid(10), ""},
      {"Mid(1)", s.Mid(1), "bcd"},
      {"Mid(INT_MIN)", s.Mid(INT_MIN), "abcd"},
      {"Mid(1,INT_MAX)", s.Mid(1, INT_MAX), "bcd"},
      {"Mid(0,0)", s.Mid(0, 0), ""},
      {"substr(1)", s.substr(1), "bcd"},
      {"substr(1,2)", s.substr(1, 2), "bc"},
      {"Left(2)", s.Left(2), "ab"},
      {"Left(-1)", s.Left(-1), ""},
      {"Left(99)", s.Left(99), "abcd"},
      {"Right(3)", s.Right(3), "bcd"},
      {"Right(-1)", s.Right(-1), ""},
      {"Right(99)", s.Right(99), "abcd"},
      {"SpanIncluding", s.SpanIncluding("ba"), "ab"},
      {"SpanIncluding empty set", s.SpanIncluding(""), ""},
      {"SpanExcluding", s.SpanExcluding("dc"), "ab"},
      {"SpanExcluding empty set", s.SpanExcluding(""), "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.got.c_str(), c.want);
    // Every empty result, clamped ones such as Mid(4,1) and Left(-1) included, must be the shared
    // nil buffer.
    EXPECT_EQ(IsNil(c.got), *c.want == '\0');
  }
  // None of the sub-string calls may change their const source.
  EXPECT_STREQ(s.c_str(), "abcd");
}

// ---- in-place changes ----

TEST(TstringModify, DeleteInsertEraseClampTable) {
  struct Case {
    const char* name;
    std::function<int(TSTRING&)> act;
    int result;
    const char* want;
  } cases[] = {
      {"Delete(1,2)", [](TSTRING& s) { return s.Delete(1, 2); }, 3, "aev"},
      {"Delete(-2,3)", [](TSTRING& s) { return s.Delete(-2, 3); }, 2, "ev"},
      {"Delete(5,1)", [](TSTRING& s) { return s.Delete(5, 1); }, 5, "abcev"},
      {"Delete(1,0)", [](TSTRING& s) { return s.Delete(1, 0); }, 5, "abcev"},
      {"Delete(3,99)", [](TSTRING& s) { return s.Delete(3, 99); }, 3, "abc"},
      {"Delete(2,INT_MAX)", [](TSTRING& s) { return s.Delete(2, INT_MAX); }, 2, "ab"},
      {"Insert(0,c)", [](TSTRING& s) { return s.Insert(0, 'X'); }, 6, "Xabcev"},
      {"Insert(-5,c)", [](TSTRING& s) { return s.Insert(-5, 'X'); }, 6, "Xabcev"},
      {"Insert(99,c)", [](TSTRING& s) { return s.Insert(99, 'X'); }, 6, "abcevX"},
      {"Insert(2,s)", [](TSTRING& s) { return s.Insert(2, "XY"); }, 7, "abXYcev"},
      {"Insert(9,s)", [](TSTRING& s) { return s.Insert(9, "XY"); }, 7, "abcevXY"},
      {"Insert empty", [](TSTRING& s) { return s.Insert(1, ""); }, 5, "abcev"},
      {"Insert null", [](TSTRING& s) { return s.Insert(1, static_cast<const char*>(nullptr)); }, 5,
       "abcev"},
      {"Insert own text", [](TSTRING& s) { return s.Insert(1, s.c_str() + 3); }, 7, "aevbcev"},
      {"erase(2)", [](TSTRING& s) { s.erase(2); return s.GetLength(); }, 2, "ab"},
      {"erase(0,npos)", [](TSTRING& s) { s.erase(0, TSTRING::npos); return s.GetLength(); }, 0, ""},
      {"erase(1,2)", [](TSTRING& s) { s.erase(1, 2); return s.GetLength(); }, 3, "aev"},
      {"erase(-1)", [](TSTRING& s) { s.erase(-1); return s.GetLength(); }, 5, "abcev"},
      {"erase(5)", [](TSTRING& s) { s.erase(5); return s.GetLength(); }, 5, "abcev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case; s shares it, so every in-place change must unshare first.
    TSTRING original("abcev");
    TSTRING s(original);  // shared: the original must not change
    // Each action returns the new length. Delete(-2,3) clamps the start to 0 and removes three
    // characters of "abcev", leaving "ev" and 2; Insert(1, s.c_str()+3) inserts "ev" read out of
    // the buffer being changed, giving "aevbcev".
    EXPECT_EQ(c.act(s), c.result);
    EXPECT_STREQ(s.c_str(), c.want);
    EXPECT_STREQ(original.c_str(), "abcev");
    ExpectWellFormed(s);
  }
}

TEST(TstringModify, InsertGrowsToExactlyTheNewLength) {
  TSTRING s("abc");
  // Inserting two characters into "abc" allocates exactly 5, then the char insert exactly 6, with
  // no doubling.
  s.Insert(1, "xy");
  EXPECT_EQ(Capacity(s), 5);
  s.Insert(0, 'q');
  EXPECT_EQ(Capacity(s), 6);
}

TEST(TstringReplace, Examples) {
  TSTRING s("xabyab");
  // Both "ab" are removed, and the number of replacements is returned.
  EXPECT_EQ(s.Replace("ab", ""), 2);
  EXPECT_STREQ(s.c_str(), "xy");

  TSTRING a("aaa");
  // Matches come from the original text only: each of the three "a" becomes "aa", and the capacity
  // is exactly the new length 6.
  EXPECT_EQ(a.Replace("a", "aa"), 3);  // new text is not searched again
  EXPECT_STREQ(a.c_str(), "aaaaaa");
  EXPECT_EQ(Capacity(a), 6);

  TSTRING n("abc");
  // A null or empty search text, or one not present, replaces nothing and returns 0.
  EXPECT_EQ(n.Replace(static_cast<const char*>(nullptr), "x"), 0);
  EXPECT_EQ(n.Replace("", "x"), 0);
  EXPECT_EQ(n.Replace("zz", "x"), 0);
  // A null replacement deletes each match, so "abc" becomes "ac".
  EXPECT_EQ(n.Replace("b", static_cast<const char*>(nullptr)), 1);
  EXPECT_STREQ(n.c_str(), "ac");

  TSTRING overlap("aaaa");
  // Matches do not overlap and are taken left to right: "aa|aa" gives two replacements.
  EXPECT_EQ(overlap.Replace("aa", "b"), 2);
  EXPECT_STREQ(overlap.c_str(), "bb");
}

TEST(TstringReplace, ActsAfterEmbeddedNulAndKeepsSharingWhenNothingChanges) {
  TSTRING s("ab\0ab", 5);
  // Unlike the Find family, Replace covers the whole stored length, past the embedded NUL.
  EXPECT_EQ(s.Replace("ab", "XYZ"), 2);
  EXPECT_EQ(Bytes(s), std::string("XYZ\0XYZ", 7));

  TSTRING c("a\0a", 3);
  EXPECT_EQ(c.Replace('a', 'b'), 2);
  EXPECT_EQ(Bytes(c), std::string("b\0b", 3));
  // The inner NUL is one match and is replaced like any other character.
  EXPECT_EQ(c.Replace('\0', '-'), 1);
  EXPECT_STREQ(c.c_str(), "b-b");

  TSTRING base("xyz");
  TSTRING copy(base);
  // No change means no unsharing: both calls return 0, and copy still shares base's buffer with
  // count 2.
  EXPECT_EQ(copy.Replace('x', 'x'), 0);
  EXPECT_EQ(copy.Replace("q", "r"), 0);
  EXPECT_EQ(copy.c_str(), base.c_str());  // still shared
  EXPECT_EQ(Refs(base), 2);
}

TEST(TstringModify, RemoveTrimCaseTable) {
  const std::string nul("aB\0cD", 5);
  struct Case {
    const char* name;
    std::string input;
    std::function<void(TSTRING&)> act;
    std::string want;
  } cases[] = {
      {"Remove", "banana", [](TSTRING& s) { s.Remove('a'); }, "bnn"},
      {"Remove NUL", nul, [](TSTRING& s) { s.Remove('\0'); }, "aBcD"},
      {"Remove after NUL", nul, [](TSTRING& s) { s.Remove('c'); }, std::string("aB\0D", 4)},
      {"RemoveAny", "a-b_c-", [](TSTRING& s) { s.RemoveAny("-_"); }, "abc"},
      {"RemoveAny drops NUL", nul, [](TSTRING& s) { s.RemoveAny("B"); }, "acD"},
      {"TrimRight", "  ab \t\n", [](TSTRING& s) { s.TrimRight(); }, "  ab"},
      {"TrimRight keeps NUL", std::string("ab\0 ", 4), [](TSTRING& s) { s.TrimRight(); },
       std::string("ab\0", 3)},
      {"TrimRight set", "abxyx", [](TSTRING& s) { s.TrimRight("xy"); }, "ab"},
      {"TrimRight set takes NUL", std::string("ab\0x", 4), [](TSTRING& s) { s.TrimRight("x"); },
       "ab"},
      {"TrimLeft", " \t ab ", [](TSTRING& s) { s.TrimLeft(); }, "ab "},
      {"TrimLeft all", "   ", [](TSTRING& s) { s.TrimLeft(); }, ""},
      {"TrimLeft set", "xyxab", [](TSTRING& s) { s.TrimLeft("xy"); }, "ab"},
      {"AllTrim", " \tab c\t ", [](TSTRING& s) { telsor::AllTrim(s, " \t"); }, "ab c"},
      {"AllTrim nothing", "abc", [](TSTRING& s) { telsor::AllTrim(s, " "); }, "abc"},
      {"MakeUpper stops at NUL", nul, [](TSTRING& s) { s.MakeUpper(); }, std::string("AB\0cD", 5)},
      {"MakeLower", "AbC", [](TSTRING& s) { s.MakeLower(); }, "abc"},
      {"MakeReverse", "abc", [](TSTRING& s) { s.MakeReverse(); }, "cba"},
      {"MakeReverse before NUL", nul, [](TSTRING& s) { s.MakeReverse(); },
       std::string("Ba\0cD", 5)},
      {"SetAt", "abc", [](TSTRING& s) { s.SetAt(1, 'X'); }, "aXc"},
      {"SetAt NUL keeps length", "abc", [](TSTRING& s) { s.SetAt(1, '\0'); },
       std::string("a\0c", 3)},
      {"SetAt out of range ignored", "abc", [](TSTRING& s) { s.SetAt(3, 'X'); }, "abc"},
      {"Release", "abc", [](TSTRING& s) { s.Release(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSTRING original(c.input);
    TSTRING s(original);
    // The cases show how NULs are handled: TrimRight without a set stops at a NUL, TrimRight with
    // a set and RemoveAny also drop NULs, and MakeUpper and MakeReverse act only on the text
    // before the first NUL.
    c.act(s);
    EXPECT_EQ(Bytes(s), c.want);
    EXPECT_EQ(Bytes(original), c.input);  // other holders never see a change
    ExpectWellFormed(s);
  }
  // Operations on the nil string must neither allocate nor write into the shared empty buffer.
  TSTRING empty;
  empty.TrimLeft();
  empty.TrimRight();
  empty.MakeUpper();
  empty.Remove('a');
  EXPECT_TRUE(IsNil(empty));
}

// ---- direct buffer access ----

TEST(TstringBuffer, LockingStates) {
  TSTRING s("abc");
  TSTRING shared(s);

  // GetBuffer unshares and keeps the contents; ReleaseBuffer fixes the length.
  char* p = s.GetBuffer(10);
  // GetBuffer on a shared buffer unshares first, so shared still sees "abc".
  EXPECT_NE(p, shared.c_str());
  // The capacity becomes exactly the requested 10, while the length stays 3 until ReleaseBuffer.
  EXPECT_EQ(Capacity(s), 10);
  EXPECT_EQ(s.GetLength(), 3);
  memcpy(p, "hello\0world", 11);
  // -1 takes the length from the first NUL: "hello", 5 characters.
  s.ReleaseBuffer(-1);
  EXPECT_STREQ(s.c_str(), "hello");
  // Asking for 0 keeps the existing capacity of 10; ReleaseBuffer(3) then sets the length
  // directly, so the inner NUL is kept.
  p = s.GetBuffer(0);
  memcpy(p, "x\0y", 3);
  s.ReleaseBuffer(3);
  EXPECT_EQ(Bytes(s), std::string("x\0y", 3));
  EXPECT_STREQ(shared.c_str(), "abc");

  // GetBufferSetLength sets the length at once.
  TSTRING g;
  // The length is 4 at once, and a terminator at index 4 lets c_str read "zzzz".
  memset(g.GetBufferSetLength(4), 'z', 4);
  EXPECT_EQ(g.GetLength(), 4);
  EXPECT_STREQ(g.c_str(), "zzzz");

  // reserve keeps contents and length.
  TSTRING r("ab");
  r.reserve(50);
  EXPECT_EQ(Capacity(r), 50);
  EXPECT_STREQ(r.c_str(), "ab");
  // FreeExtra shrinks the capacity back to the length, 2.
  r.FreeExtra();
  EXPECT_EQ(Capacity(r), 2);
  EXPECT_STREQ(r.c_str(), "ab");

  // Locked: count -1, copies get their own buffer, unlock gives count 1.
  TSTRING l("locked");
  TSTRING other(l);
  // l was shared with other, so locking first gives l its own buffer and leaves other with count
  // 1.
  char* lp = l.LockBuffer();
  EXPECT_NE(lp, other.c_str());  // unshared first
  EXPECT_EQ(Refs(l), -1);
  EXPECT_EQ(Refs(other), 1);
  TSTRING copy(l);
  EXPECT_NE(copy.c_str(), l.c_str());
  // Unlocking a sole owner moves the count from -1 to 1, so the buffer can be shared again.
  l.UnlockBuffer();
  EXPECT_EQ(Refs(l), 1);
  TSTRING copy2(l);
  EXPECT_EQ(copy2.c_str(), l.c_str());  // shared again

  // UnlockBuffer on a shared buffer must not break the sharing.
  EXPECT_EQ(Refs(l), 2);
  // UnlockBuffer changes only a count of -1; a count of 2 is left as it is.
  l.UnlockBuffer();
  EXPECT_EQ(Refs(l), 2);

  // Releasing a locked buffer frees it (the sanitizer build checks for leaks).
  TSTRING freed("temp");
  freed.LockBuffer();
  // Release of a locked buffer frees it and puts the string back on the shared nil buffer.
  freed.Release();
  EXPECT_TRUE(IsNil(freed));
  TSTRING emptyLocked;
  // Locking the nil string must not change the shared empty header's count of -1.
  emptyLocked.LockBuffer();
  EXPECT_EQ(telsor::_tmpDataNil->nRefs, -1);
}

// ---- Format ----

template <class... A>
void ExpectFormat(const char* engineFormat, const char* cFormat, A... args) {
  SCOPED_TRACE(engineFormat);
  TSTRING s("old contents");
  // Format must replace "old contents" entirely; the reference text comes from snprintf with the C
  // spelling of the same format.
  s.Format(engineFormat, args...);
  char expected[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // The formats are not literals, so the format warnings are silenced around this one call.
  int n = snprintf(expected, sizeof expected, cFormat, args...);
#pragma GCC diagnostic pop
  // Both the text and snprintf's reported length must match.
  EXPECT_EQ(s.GetLength(), n);
  EXPECT_STREQ(s.c_str(), expected);
}

TEST(TstringFormat, AgainstSnprintf) {
  ExpectFormat("plain", "plain");
  ExpectFormat("%d|%5d|%-5d|%05d", "%d|%5d|%-5d|%05d", -12, 34, 56, -7);
  ExpectFormat("%X %x %08X", "%X %x %08X", 0xDEADBEEFu, 255u, 0xABu);
  // The engine's %I64 size prefix corresponds to C's %ll; INT64_MIN and UINT64_MAX check the sign
  // and the full width.
  ExpectFormat("%I64d", "%lld", static_cast<long long>(INT64_MIN));
  ExpectFormat("%I64u", "%llu", static_cast<unsigned long long>(UINT64_MAX));
  ExpectFormat("%I64x|%20I64d", "%llx|%20lld", 0x123456789ABCDEFull, 42ll);
  ExpectFormat("%s/%.2s/%10s", "%s/%.2s/%10s", "abc", "xyz", "r");
  ExpectFormat("%c%c%%", "%c%c%%", 'o', 'k');
  ExpectFormat("%.3f %e %g", "%.3f %e %g", 3.14159, 12345.678, 0.0001);
  // Width and precision come from the arguments: 6 pads 42 to "    42", and 2 cuts "abcdef" to
  // "ab".
  ExpectFormat("%*d|%.*s", "%*d|%.*s", 6, 42, 2, "abcdef");
  ExpectFormat("%lu %zu", "%lu %zu", 123456789012ul, static_cast<size_t>(77));
  // "I64" outside a conversion is ordinary text.
  ExpectFormat("I64 outside %d", "I64 outside %d", 5);
}

TEST(TstringFormat, ReplacesContentsAndAcceptsOwnText) {
  TSTRING s("abc");
  // Both arguments point into s's own buffer, so Format must read them before it overwrites the
  // contents.
  s.Format("[%s|%s]", s.c_str(), s.c_str());
  EXPECT_STREQ(s.c_str(), "[abc|abc]");
  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());
  TSTRING big;
  // Zero padding to 300 must give exactly 300 characters.
  big.Format("%0300d", 1);
  EXPECT_EQ(big.GetLength(), 300);
}

// ---- ordering ----

TEST(TstringOrder, LessUsesByteOrder) {
  std::less<TSTRING> less;
  // 'B' is 0x42 and 'a' is 0x61, so "B" comes first.
  EXPECT_TRUE(less(TSTRING("B"), TSTRING("a")));  // case-sensitive byte order
  EXPECT_FALSE(less(TSTRING("a"), TSTRING("a")));
  // The empty string sorts before any non-empty one.
  EXPECT_TRUE(less(TSTRING(), TSTRING("a")));
  std::map<TSTRING, int> m;
  m[TSTRING("b")] = 2;
  m[TSTRING("a")] = 1;
  m[TSTRING("B")] = 0;
  int expected = 0;
  // The map iterates "B", "a", "b", whose values were set to 0, 1, 2.
  for (const auto& kv : m) EXPECT_EQ(kv.second, expected++);
}

// ---- storage ----

TEST(TstringSerialize, RecordsAndRoundTrips) {
  {
    CTestStream st;
    TSTRING empty;
    EXPECT_EQ(empty.Serialize(&st, 1), S_OK);
    // An empty string writes a record of just the four-byte length 0.
    EXPECT_EQ(st.bytes, std::vector<BYTE>(4, 0));
  }
  // The 300-character value needs a second length byte; the value with NULs checks that the whole
  // stored length is written.
  const std::string values[] = {"", "abc", std::string("a\0b\0", 4), std::string(300, 'x')};
  for (const std::string& v : values) {
    CTestStream st;
    TSTRING s(v);
    ASSERT_EQ(s.Serialize(&st, 1), S_OK);
    ASSERT_EQ(st.bytes.size(), 4 + v.size());
    // Byte 3 is widened before the shift so that a high byte does not move into the sign bit of
    // int.
    DWORD n = st.bytes[0] | st.bytes[1] << 8 | st.bytes[2] << 16 | static_cast<DWORD>(st.bytes[3]) << 24;
    EXPECT_EQ(n, v.size());  // little-endian length
    EXPECT_EQ(std::string(st.bytes.begin() + 4, st.bytes.end()), v);
    // Rewinds the stream so the same record is read back; mode 0 reads what mode 1 wrote.
    st.pos = 0;
    TSTRING back("previous contents here");
    // holder shares back's buffer, so reading must unshare and leave the old contents with holder.
    TSTRING holder(back);
    ASSERT_EQ(back.Serialize(&st, 0), S_OK);
    EXPECT_EQ(Bytes(back), v);
    ExpectWellFormed(back);
    EXPECT_STREQ(holder.c_str(), "previous contents here");
  }
}

TEST(TstringSerialize, FailuresTable) {
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    HRESULT failRead;
    HRESULT want;
  } cases[] = {
      {"two bytes of length", {1, 0}, S_OK, E_FAIL},
      {"no bytes", {}, S_OK, E_FAIL},
      {"characters short", {5, 0, 0, 0, 'a', 'b'}, S_OK, E_FAIL},
      {"length 2^31", {0, 0, 0, 0x80}, S_OK, E_FAIL},
      {"length 2^32-1", {0xFF, 0xFF, 0xFF, 0xFF}, S_OK, E_FAIL},
      {"stream failure passes", {1, 0, 0, 0, 'a'}, E_ACCESSDENIED,
       E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestStream st;
    st.bytes = c.bytes;
    // Only the last case makes the stream's first read fail, with E_ACCESSDENIED, which Serialize
    // must return unchanged.
    if (c.failRead != S_OK) {
      st.failReadAt = 0;
      st.failure = c.failRead;
    }
    // Whatever fails, the string must stay well formed.
    TSTRING s("keep");
    EXPECT_EQ(s.Serialize(&st, 0), c.want);
    ExpectWellFormed(s);
  }
  TSTRING s("abc");
  // A null stream gives E_POINTER before anything else.
  EXPECT_EQ(s.Serialize(nullptr, 1), E_POINTER);
  CTestStream failing;
  failing.failWrite = E_FAIL;
  // A write error from the stream is passed back.
  EXPECT_EQ(s.Serialize(&failing, 1), E_FAIL);
  CTestStream shortWrite;
  // "abc" needs seven bytes (four of length, three of text), so a stream that accepts five makes
  // the write fail.
  shortWrite.writeLimit = 5;
  EXPECT_EQ(s.Serialize(&shortWrite, 1), E_FAIL);
}

// A length field is untrusted: a record that claims much and holds little
// fails having allocated little; a long record loads in full, into a
// buffer of exactly its length.
TEST(TstringSerialize, HugeLengthsGrowAsTheBytesArrive) {
  // Each record claims n characters but holds only "abcd".
  for (DWORD n : {0x7FFFFFFFu, 0x10000000u, 0x12345u}) {
    SCOPED_TRACE(n);
    // The four bytes are n in little-endian order.
    CTestStream st(std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                               static_cast<char>(n >> 24)} +
                   "abcd");
    TSTRING s("keep");
    telsor_test::CAllocProbe probe;
    EXPECT_EQ(s.Serialize(&st, 0), E_FAIL);
    // Peak allocation stays under 1 MiB even for a claim near 2 GiB, since the buffer grows only
    // as bytes arrive.
    EXPECT_LT(probe.Peak(), 1u << 20);
    ExpectWellFormed(s);
  }
  const std::string big(300000, 'q');
  // A four-byte length field, then the 300000 characters.
  CTestStream st(std::string("\xE0\x93\x04\x00", 4) + big);
  st.maxChunk = 70000;  // the stream hands out less than each step asks for
  TSTRING s("previous");
  EXPECT_EQ(s.Serialize(&st, 0), E_FAIL);  // every step needs all its bytes
  // Lifting the chunk limit and rewinding lets the same record load in one pass.
  st.maxChunk = 0xFFFFFFFFu;
  st.pos = 0;
  ASSERT_EQ(s.Serialize(&st, 0), S_OK);
  EXPECT_EQ(Bytes(s), big);
  // The final buffer has exactly the record's length, with no slack left from growing.
  EXPECT_EQ(Capacity(s), 300000);
  ExpectWellFormed(s);
}

// ---- files ----

class TstringFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp fills in the six X characters and creates the file; the pid keeps concurrent runs
    // apart.
    snprintf(path_, sizeof path_, "/tmp/tstring_test_%d_XXXXXX", static_cast<int>(getpid()));
    int fd = mkstemp(path_);
    ASSERT_GE(fd, 0);
    // Only the name is kept; each test rewrites or truncates the file by its path.
    close(fd);
  }
  // Removes the file even when a test fails partway.
  void TearDown() override { unlink(path_); }
  void Write(const std::string& content) {
    // "wb" truncates, so Write("") leaves an empty file.
    FILE* f = fopen(path_, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  char path_[64];
};

TEST_F(TstringFile, ReadsWholeFileAndRestoresPosition) {
  const std::string content("line1\nbin\0ary\n", 14);
  Write(content);
  TSTRING s("old");
  // A locked string must still receive the file's contents.
  s.LockBuffer();
  // 0 means success, with all 14 bytes read, the NUL included.
  EXPECT_EQ(s.ReadFile(path_), 0u);
  EXPECT_EQ(Bytes(s), content);

  FILE* f = fopen(path_, "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 3, SEEK_SET);
  TSTRING t;
  // ReadFile on an open FILE reads from the start whatever the current offset, then puts the
  // offset back to 3.
  EXPECT_EQ(t.ReadFile(f), 0u);
  EXPECT_EQ(Bytes(t), content);  // from the start of the file
  EXPECT_EQ(ftell(f), 3);
  fclose(f);

  Write("");
  EXPECT_EQ(t.ReadFile(path_), 0u);
  EXPECT_TRUE(t.IsEmpty());
}

TEST_F(TstringFile, ErrorsAreCodes) {
  TSTRING s("x");
  // Failures come back as codes rather than exceptions: here 2 for a missing path.
  EXPECT_EQ(s.ReadFile("/nonexistent-dir/none"), 2u);  // ENOENT
  EXPECT_EQ(s.ReadFile(static_cast<const char*>(nullptr)), static_cast<DWORD>(E_POINTER));
  // A file of INT_MAX bytes or more cannot be held: out of memory, no read.
  ASSERT_EQ(truncate(path_, static_cast<off_t>(INT_MAX)), 0);
  EXPECT_EQ(s.ReadFile(path_), static_cast<DWORD>(E_OUTOFMEMORY));
  // On that failure the string is left empty.
  EXPECT_TRUE(s.IsEmpty());
  ASSERT_EQ(truncate(path_, static_cast<off_t>(INT_MAX) + 10), 0);
  EXPECT_EQ(s.ReadFile(path_), static_cast<DWORD>(E_OUTOFMEMORY));
}

#if defined(__SANITIZE_ADDRESS__)
#define TELSOR_ASAN 1
#else
#define TELSOR_ASAN 0
#endif

// Out of memory inside a child whose address space is capped: string
// growth throws the engine's memory exception and ReadFile answers E_OUTOFMEMORY.
TEST_F(TstringFile, OutOfMemoryInCappedChild) {
  if (TELSOR_ASAN) GTEST_SKIP() << "the sanitizer runtime needs an uncapped address space";
  if (telsor_test::UnderUserModeEmulator()) GTEST_SKIP() << "qemu's user-mode emulator ignores an address-space cap";
  // The sparse 1 GiB file is what ReadFile reads in the child.
  ASSERT_EQ(truncate(path_, static_cast<off_t>(1) << 30), 0);  // 1 GiB, sparse
  // The address-space cap is set only in the child, so the parent test runner stays uncapped.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit lim = {static_cast<rlim_t>(512) << 20, static_cast<rlim_t>(512) << 20};
    long pages = 0;
    // The first field of /proc/self/statm is the process's total size in pages; if it cannot be
    // read, pages stays 0.
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
      if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
      fclose(statm);
    }
    // The cap is the current size, at 4096 bytes a page, plus 256 MiB of room, so a 900 MiB buffer
    // cannot fit.
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + (static_cast<rlim_t>(256) << 20);
    // Exit codes report to the parent: 10 when the cap is not set, 11 when no exception is thrown,
    // 12 for the wrong exception object, 13 for a wrong ReadFile result.
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(10);
    int code = 0;
    try {
      TSTRING s;
      s.GetBuffer(900 << 20);
      code = 11;
    } catch (telsor::CMemoryException* e) {
      // The thrown pointer must be the shared static exception object; Delete is called either
      // way.
      if (e != &telsor::_simpleMemoryException) code = 12;
      e->Delete();
    }
    // ReadFile of the 1 GiB file is tried only after the allocation failed as expected, and must
    // answer E_OUTOFMEMORY rather than throw.
    if (code == 0) {
      TSTRING f;
      DWORD r = f.ReadFile(path_);
      if (r != static_cast<DWORD>(E_OUTOFMEMORY)) code = 13;
    }
    // _exit skips atexit handlers and stdio flushing, so the child runs none of the test
    // framework's cleanup.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal fails here; a normal exit must carry code 0.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
