// The lexer of the regular-expression compiler and its exception.
//
// GetLexToken reads one token at the read position; bracket expressions and
// brace quantifiers have their own readers. Every syntax error names the
// byte offset (GetPos) at which it was noticed. Character classes are the
// C library's tests in the C locale over bytes 0..254, whatever the host's
// locale (asciitext.h).
#include "search/fa.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/asciitext.h"
#include "search/seekpattern.h"

namespace telsor {

namespace {
// Each entry pairs a class name, with both colons, with the byte test for it; length is the number
// of pattern bytes that ProcessCharacterClass compares against name, so ":xdigit:" needs 8 and the
// others 7.
struct tag_CHAR_CLASS {
  const char* name;
  size_t length;
  bool (*test)(int);
};

// The order is fixed: a class's index here is also its row in ClassMasks, and rows 4 and 9 are the
// ones that \d and \s use. ProcessCharacterClass takes the first name that matches.
const tag_CHAR_CLASS kClasses[12] = {
    {":alnum:", 7, AsciiIsAlnum}, {":alpha:", 7, AsciiIsAlpha}, {":blank:", 7, AsciiIsSpace},
    {":cntrl:", 7, AsciiIsCntrl}, {":digit:", 7, AsciiIsDigit}, {":graph:", 7, AsciiIsGraph},
    {":lower:", 7, AsciiIsLower}, {":print:", 7, AsciiIsPrint}, {":punct:", 7, AsciiIsPunct},
    {":space:", 7, AsciiIsSpace}, {":upper:", 7, AsciiIsUpper}, {":xdigit:", 8, AsciiIsXDigit},
};
const int kClassCount = static_cast<int>(sizeof kClasses / sizeof kClasses[0]);
// The rows behind \d and \s, and the word bytes of \w after the table's rows.
const int kDigitClass = 4;
const int kSpaceClass = 9;
// The word bytes get row 12, the one extra row that ClassMasks builds after the twelve table
// classes.
const int kWordClass = kClassCount;

// Latin-1 equivalence groups, searched in this order; 0 ends a group.
const BYTE kGroups[7][6] = {
    {'a', 0xE0, 0xE2, 0xE4, 0, 0},    {'e', 0xE9, 0xE8, 0xEA, 0xEB, 0},
    {'c', 0xE7, 0xA2, 0, 0, 0},       {'i', 0xEF, 0xEE, 0xEC, 0xED, 0},
    {'o', 0xF2, 0xF6, 0xF3, 0xF4, 0}, {'u', 0xFC, 0xFB, 0xF9, 0xFA, 0},
    {'n', 0xF1, 0, 0, 0, 0},
};

// The test behind \w and \W: ASCII letters, digits and underscore, through the C-locale test.
bool IsWordByte(int c) { return AsciiIsAlnum(c) || c == '_'; }

// The members of each class of kClasses, then of the word bytes, among
// bytes 0..254 (bit c in byte c / 8), read off the tests once.
typedef BYTE tag_CLASS_MASK[32];
// Builds all thirteen 32-byte masks once, on the first call, as a function-local static, and hands
// out the same array afterwards. Byte c is bit c & 7 of byte c >> 3; for example '5' (53) is bit 5
// of byte 6.
const tag_CLASS_MASK* ClassMasks() {
  static const struct CMasks {
    tag_CLASS_MASK masks[kClassCount + 1];
    CMasks() : masks() {
      for (int k = 0; k <= kClassCount; ++k) {
        bool (*test)(int) = k < kWordClass ? kClasses[k].test : IsWordByte;
        // The loop stops at 254, so byte 255 is never a member of any mask; \D, \S and \W
        // therefore always contain it.
        for (int c = 0; c < 255; ++c)
          if (test(c)) masks[k][c >> 3] = static_cast<BYTE>(masks[k][c >> 3] | (1u << (c & 7)));
      }
    }
  } all;
  return all.masks;
}

// Writes value into every member of class k (ClassMasks).
void WriteClass(CSetBits& set, int k, int value) { set.WriteMask(ClassMasks()[k], sizeof(tag_CLASS_MASK), value); }

// Set for \d \s \w, or their complements \D \S \W (all 256 bytes but the
// members of the lower-case escape).
CSetBits EscapeSet(char letter) {
  // 'w' and 'W' fall through to the default, which is already set to the word row.
  int k = kWordClass;
  switch (AsciiToLower(static_cast<unsigned char>(letter))) {
    case 'd': k = kDigitClass; break;
    case 's': k = kSpaceClass; break;
    default: break;
  }
  CSetBits set;
  // An upper-case letter means the complement: start with all 256 bytes and clear the class's
  // members. A lower-case letter sets only the members.
  if (AsciiIsUpper(static_cast<unsigned char>(letter))) {
    set.SetBits(0, 255, 1);
    WriteClass(set, k, 0);
  } else {
    WriteClass(set, k, 1);
  }
  return set;
}

// Positive set: gains the lower-case form of each upper-case member.
void FoldPositive(CSetBits& set) {
  // Adds each lower-case letter whose upper-case form is a member and removes nothing; for example
  // {'Q'} becomes {'Q', 'q'}.
  for (DWORD c = 'A'; c <= 'Z'; ++c)
    if (set.GetBitAt(c)) set.SetBitAt(c + 32, 1);
}

// Negated set (all bytes but some): the fold applies to the excluded
// members before the negation, so an excluded upper-case letter also
// excludes its lower-case form.
void FoldNegated(CSetBits& set) {
  // In a negated set an excluded byte is a cleared bit, so a cleared 'Q' also clears 'q'; for
  // example [^Q] under folding matches neither 'Q' nor 'q'.
  for (DWORD c = 'A'; c <= 'Z'; ++c)
    if (!set.GetBitAt(c)) set.SetBitAt(c + 32, 0);
}
}  // namespace

// ---- CFAException ----

CFAException::CFAException(DWORD code, const char* message)
    : CException(1), m_dwCode(code), m_strMessage(message != nullptr ? message : "") {}

CFAException::~CFAException() {}

// Zeroes the help context. With no buffer, or a size of 0, it only reports whether there is a
// message and writes nothing. Otherwise snprintf copies the message, truncated to size - 1 bytes
// and NUL-terminated, and an empty message leaves an empty string.
BOOL CFAException::GetErrorMessage(char* buffer, UINT size, UINT* helpContext) {
  if (helpContext != nullptr) *helpContext = 0;
  if (buffer == nullptr || size == 0) return !m_strMessage.IsEmpty();
  snprintf(buffer, size, "%s", m_strMessage.c_str());
  return !m_strMessage.IsEmpty();
}

// ---- lexer ----

void CFA::ThrowSyntax(const char* format, ...) const {
  // Longest message with a 10-digit position fits with room to spare.
  char text[128];
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format is a parameter rather than a literal, hence the silenced warning. vsnprintf
  // truncates anything longer than the 127 bytes the buffer holds.
  vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  // The exception is a heap object thrown by pointer; whoever catches it must release it with
  // Delete().
  throw new CFAException(static_cast<DWORD>(E_SEEK_SYNTAX), text);
}

DWORD CFA::GetPos() const {
  if (m_pPattern == nullptr || m_pRead == nullptr) return 0;
  // The offset of the read pointer from the start of the pattern, which is the position every
  // syntax message reports.
  return static_cast<DWORD>(m_pRead - m_pPattern.get());
}

// Only literals are folded here. Sets are folded where they are built (escapes and brackets)
// because folding a set depends on whether it is negated.
void CFA::FoldToken(tag_TOKEN_REGEXPR& token) const {
  if (!m_bFoldCase) return;
  if (token.kind == TOK_CHAR) {
    token.ch = FoldByte(static_cast<BYTE>(token.ch));
  } else if (token.kind == TOK_STRING) {
    TSTRING folded = token.text;
    for (int i = 0; i < folded.GetLength(); ++i)
      folded.SetAt(i, static_cast<char>(FoldByte(static_cast<BYTE>(folded[i]))));
    token.text = folded;
  }
}

// Records the position before consuming anything and notes whether the token starts at offset 0,
// which decides whether '^' is an anchor.
tag_TOKEN_REGEXPR CFA::GetLexToken() {
  if (m_pPattern == nullptr || m_pRead == nullptr)
    throw new CFAException(static_cast<DWORD>(E_POINTER), nullptr);
  tag_TOKEN_REGEXPR token;
  token.position = GetPos();
  const bool first = m_pRead == m_pPattern.get();
  const char c = *m_pRead;
  // A NUL is not consumed, so every call made after the end keeps returning TOK_END.
  if (c != '\0') ++m_pRead;
  switch (c) {
    case '\0': token.kind = TOK_END; break;
    case '(': token.kind = TOK_OPEN; break;
    case ')': token.kind = TOK_CLOSE; break;
    case '*': token.kind = TOK_STAR; break;
    case '+': token.kind = TOK_PLUS; break;
    case '?': token.kind = TOK_OPT; break;
    case '.': token.kind = TOK_ANY; break;
    case '|': token.kind = TOK_OR; break;
    // '$' is an anchor only as the pattern's last byte: in "a$" it is TOK_EOL, while in "a$b" it
    // is a literal.
    case '$':
      if (*m_pRead == '\0') {
        token.kind = TOK_EOL;
      } else {
        token.kind = TOK_CHAR;
        token.ch = '$';
      }
      break;
    case '^':
      if (first) {
        token.kind = TOK_BOL;
      } else {
        token.kind = TOK_CHAR;
        token.ch = '^';
      }
      break;
    // Fields are copied one by one so that the outer token keeps its own position; the bracket
    // reader's token carries position 0.
    case '[': {
      tag_TOKEN_REGEXPR bracket = ProcessBracketExpression();
      token.kind = bracket.kind;
      token.ch = bracket.ch;
      token.maximum = bracket.maximum;
      token.set = bracket.set;
      token.text = bracket.text;
      break;
    }
    case '{': {
      tag_TOKEN_REGEXPR repeat = ProcessQuantifier();
      token.kind = repeat.kind;
      token.ch = repeat.ch;
      token.maximum = repeat.maximum;
      break;
    }
    case '"': {
      token.kind = TOK_STRING;
      // The rest of the pattern bounds the string's length, so appending never reallocates.
      token.text.reserve(static_cast<int>(strlen(m_pRead)));
      for (;;) {
        char b = *m_pRead;
        // The check comes before the increment, so the read pointer never moves past the
        // terminator. A missing closing quote throws.
        if (b == '\0') ThrowSyntax("Unexpected EOS");
        ++m_pRead;
        if (b == '"') break;
        if (b == '\\') {
          if (*m_pRead == '\0') ThrowSyntax("Unexpected EOS");
          DWORD used = 0;
          // DecodeESC reports in used how many bytes the escape took; the read pointer skips
          // exactly those.
          b = static_cast<char>(CSeekPattern::DecodeESC(m_pRead, &used));
          m_pRead += used;
        }
        token.text.ConcatInPlace(1, &b);
      }
      break;
    }
    case '\\': {
      const char e = *m_pRead;
      if (e == '\0') ThrowSyntax("Unfinished \\ escape");
      // \d \s \w and their upper-case forms become sets. Any other escaped byte is decoded into
      // one literal byte, masked to 8 bits.
      if (strchr("dswDSW", e) != nullptr) {
        ++m_pRead;
        token.kind = TOK_SET;
        token.set = EscapeSet(e);
        // The set is folded here because FoldToken leaves TOK_SET alone; an upper-case escape is a
        // negated set.
        if (m_bFoldCase) {
          if (AsciiIsUpper(static_cast<unsigned char>(e))) {
            FoldNegated(token.set);
          } else {
            FoldPositive(token.set);
          }
        }
      } else {
        DWORD used = 0;
        token.kind = TOK_CHAR;
        token.ch = CSeekPattern::DecodeESC(m_pRead, &used) & 0xFF;
        m_pRead += used;
      }
      break;
    }
    default:
      token.kind = TOK_CHAR;
      token.ch = static_cast<BYTE>(c);
      break;
  }
  FoldToken(token);
  return token;
}

// With '^' the set starts full and members are written as 0, so everything that follows removes
// bytes instead of adding them.
tag_TOKEN_REGEXPR CFA::ProcessBracketExpression() {
  tag_TOKEN_REGEXPR token;
  token.kind = TOK_SET;
  CSetBits& set = token.set;
  int value = 1;
  if (*m_pRead == '^') {
    set.SetBits(0, 255, 1);
    ++m_pRead;
    value = 0;
  }
  // previous holds the last single byte, which a range may start from. After a range or a class it
  // is reset to 0, so "[a-c-e]" throws at the second '-'.
  BYTE previous = 0;  // 0: no byte a range could start from
  // A ']' or '-' right after the opening is an ordinary member, so "[]a]" is the set of ']' and
  // 'a'.
  if (*m_pRead == ']' || *m_pRead == '-') {
    previous = static_cast<BYTE>(*m_pRead++);
    set.SetBitAt(previous, value);
  }
  for (;;) {
    const char c = *m_pRead;
    if (c == ']') {
      ++m_pRead;
      break;
    }
    if (c == '\0') ThrowSyntax("Missing ']' when process bracket expression");
    ++m_pRead;
    if (c == '\\') {
      if (*m_pRead == '\0') ThrowSyntax("Missing ']' when process bracket expression");
      DWORD used = 0;
      previous = static_cast<BYTE>(CSeekPattern::DecodeESC(m_pRead, &used));
      m_pRead += used;
      set.SetBitAt(previous, value);
    } else if (c == '-') {
      const char u = *m_pRead;
      if (u == '\0') ThrowSyntax("Unexpected EOS");
      BYTE upper = static_cast<BYTE>(u);
      DWORD advance = 1;
      if (u == '\\') {
        if (m_pRead[1] == '\0') ThrowSyntax("Unexpected EOS");
        DWORD used = 0;
        upper = static_cast<BYTE>(CSeekPattern::DecodeESC(m_pRead + 1, &used));
        advance = 1 + used;
      }
      // The check comes after the upper bound has been read but before the read pointer advances,
      // so the reported position is the byte after the '-'.
      if (previous == 0) ThrowSyntax("Unexpected '-' at position %d", static_cast<int>(GetPos()));
      m_pRead += advance;
      set.SetBits(previous, upper, value);
      previous = 0;
    } else if (c == '[' && *m_pRead == '.') {
      ThrowSyntax("Collating element is not supported at position %d", static_cast<int>(GetPos()));
    } else if (c == '[' && *m_pRead == ':') {
      ProcessCharacterClass(set, value);
      previous = 0;
    } else if (c == '[' && *m_pRead == '=') {
      ProcessEquivalenceClass(set, value);
      previous = 0;
    } else {
      previous = static_cast<BYTE>(c);
      set.SetBitAt(previous, value);
    }
  }
  // Folding runs once, after every member is in place, and uses the negation flag to choose
  // between the two folds.
  if (m_bFoldCase) {
    if (value) {
      FoldPositive(set);
    } else {
      FoldNegated(set);
    }
  }
  return token;
}

void CFA::ProcessCharacterClass(CSetBits& set, int value) {
  const char* p = m_pRead;
  // strnlen reads at most 8 bytes, so a short pattern is never read past its end. The closing ':'
  // must sit at offset 6 or 7, which allows names of five or six letters.
  const size_t have = strnlen(p, 8);
  if (have < 7 || p[0] != ':' || (p[6] != ':' && (have < 8 || p[7] != ':')))
    ThrowSyntax("Unknown character class at position %d", static_cast<int>(GetPos()));
  int found = -1;
  for (int k = 0; k < kClassCount; ++k) {
    // The name is compared case-insensitively. For example ":DIGIT:]" matches row 4 with have ==
    // 8.
    if (have >= kClasses[k].length && AsciiCompareNoCaseN(p, kClasses[k].name, kClasses[k].length) == 0) {
      found = k;
      break;
    }
  }
  if (found < 0) ThrowSyntax("Unknown character class at position %d", static_cast<int>(GetPos()));
  WriteClass(set, found, value);
  // The first ':' after the opening one is the closing colon of the matched name. The ']' checked
  // next closes the class; the bracket loop consumes the outer ']' separately.
  m_pRead = strchr(p + 1, ':') + 1;  // present: checked above
  if (*m_pRead != ']')
    ThrowSyntax("Expected ']' to end character class at position %d", static_cast<int>(GetPos()));
  ++m_pRead;
}

void CFA::ProcessEquivalenceClass(CSetBits& set, int value) {
  ++m_pRead;  // '='
  // Each byte up to '=' is added, and a byte found in a Latin-1 group brings the whole group with
  // it; for example [=e=] adds 'e', 0xE9, 0xE8, 0xEA and 0xEB. The groups are searched in order
  // and the first one that holds the byte wins.
  for (; *m_pRead != '\0' && *m_pRead != '='; ++m_pRead) {
    const BYTE c = static_cast<BYTE>(*m_pRead);
    const BYTE* group = nullptr;
    for (const BYTE* g : kGroups) {
      if (memchr(g, c, 6) != nullptr && c != 0) {
        group = g;
        break;
      }
    }
    if (group == nullptr) {
      set.SetBitAt(c, value);
    } else {
      for (int i = 0; i < 6 && group[i] != 0; ++i) set.SetBitAt(group[i], value);
    }
  }
  // Anything other than "=]" here, including the end of the pattern, is a syntax error.
  if (m_pRead[0] != '=' || m_pRead[1] != ']')
    ThrowSyntax("Expected '=]' to end equivalence class express at position %d",
                static_cast<int>(GetPos()));
  m_pRead += 2;
}

tag_TOKEN_REGEXPR CFA::ProcessQuantifier() {
  auto skipBlanks = [this]() {
    while (*m_pRead == ' ' || *m_pRead == '\t') ++m_pRead;
  };
  // Digits with the count clamped to 0x7FFFFFFF, as a 32-bit strtol gives.
  auto number = [this]() {
    // v is clamped on every step, so v * 10 + 9 always fits in 64 bits; for example "99999999999"
    // gives 0x7FFFFFFF.
    uint64_t v = 0;
    for (; *m_pRead >= '0' && *m_pRead <= '9'; ++m_pRead) {
      v = v * 10 + static_cast<uint64_t>(*m_pRead - '0');
      if (v > 0x7FFFFFFFu) v = 0x7FFFFFFFu;
    }
    return static_cast<DWORD>(v);
  };
  tag_TOKEN_REGEXPR token;
  token.kind = TOK_REPEAT;
  skipBlanks();
  if (*m_pRead == '\0') ThrowSyntax("Unexpected EOS");
  // With no digits the lower bound is 0, so "{,3}" means {0,3} and "{}" means {0}. The upper bound
  // starts equal to the lower, which gives "{3}" its exact count.
  token.ch = number();
  token.maximum = token.ch;
  skipBlanks();
  if (*m_pRead == ',') {
    ++m_pRead;
    skipBlanks();
    if (*m_pRead >= '0' && *m_pRead <= '9') {
      token.maximum = number();
      skipBlanks();
    } else {
      // A ',' with no digits after it, as in "{2,}", leaves the upper bound open.
      token.maximum = REPEAT_UNBOUNDED;
    }
  }
  if (*m_pRead == '\0') ThrowSyntax("Unexpected EOS");
  if (*m_pRead != '}')
    ThrowSyntax("Unexpected character '%c' at position %d", *m_pRead, static_cast<int>(GetPos()));
  // A reversed pair collapses to the lower bound, so "{5,2}" becomes {5}. REPEAT_UNBOUNDED is
  // never below a clamped lower bound.
  if (token.maximum < token.ch) token.maximum = token.ch;
  ++m_pRead;
  return token;
}

}  // namespace telsor
