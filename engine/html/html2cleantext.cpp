// The HTML-to-clean-text converter: conversion entry, text between tags,
// COMMENT elements, script bodies and the output.
#include "html/html2cleantext.h"

#include <string.h>

#include <new>

#include "foundation/errorroad.h"
#include "foundation/exception.h"
#include "search/regexpr.h"

namespace telsor {

namespace {

// Finds calls of write or writeln on an object ("document.write(",
// "d . writeln (") in script bodies; case-sensitive.
class CSeekJScriptMethods : public CRegExpr {
 public:
  // The pattern is compiled once, when the constant below is built; Search in ProcessScriptBody
  // relies on that compile having succeeded.
  CSeekJScriptMethods() {
    // A fixed pattern: only want of memory while the library loads could fail it.
    (void)Compile("\\w\\s*\\.\\s*((write)|(writeln))\\s*\\(", 1, 0);
  }
  ~CSeekJScriptMethods() override {}
};

// Built when the library is loaded; only searched afterwards.
const CSeekJScriptMethods g_scriptMethods;

// This is white space as the clean text counts it: a blank or the control characters 9 to 13,
// which are tab, line feed, vertical tab, form feed and carriage return.
inline bool IsWhite(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Markers are written with sizeof minus 1, so the terminating zero never reaches the clean text.
const char kHtmEnd[] = "<HTMEND>";
const char kScriptOpen[] = "<SCRIPT>\r\n";
const char kScriptClose[] = "\r\n</SCRIPT>\r\n";

}  // namespace

CHtml2CleanText::CHtml2CleanText(ULONG options)
    : CStateMachine(3),
      m_nTextRoom(0),
      m_lstUrls(10),
      m_dwFlags(HTF_TEXT_VISIBLE),
      m_dwOptions(options) {
  ZeroCounters();
}

void CHtml2CleanText::ZeroCounters() {
  m_dwCommentCount = 0;
  m_dwCommentLength = 0;
  m_dwFrameCount = 0;
  m_dwUrlLength = 0;
  m_dwScriptLength = 0;
  m_bTextAfterHtmlEnd = 0;
  m_bTinyFont = 0;
  m_bScriptWrites = 0;
  m_bInvisibleText = 0;
  m_bEmbeddedContent = 0;
  m_bBadTag = 0;
  m_bBadCharset = 0;
  m_bLongWord = 0;
}

CHtml2CleanText::~CHtml2CleanText() = default;

// The order of the entries gives the state numbers: InternalEvent(0) waits for text, (1) reads a
// tag and (2) reads inside a COMMENT element. Reordering them would send the InternalEvent calls
// here and in htmltags.cpp to the wrong handler.
const StateFunc* CHtml2CleanText::GetStateMap() {
  static const StateFunc m_astStateMap[] = {
      static_cast<StateFunc>(&CHtml2CleanText::StateWaitHtmlTag),
      static_cast<StateFunc>(&CHtml2CleanText::StateReadHtmlTag),
      static_cast<StateFunc>(&CHtml2CleanText::StateReadComment),
  };
  return m_astStateMap;
}

void CHtml2CleanText::SetDefaultCharacterSet(const char*) {}

void CHtml2CleanText::SetCharacterSet(const char*) {}

HRESULT CHtml2CleanText::Execute(TSTRING& text, int, const char* defaultCharset) {
  // The old tokenizer is dropped first, so a failed make leaves none behind; the early return then
  // touches neither text nor counters.
  m_pTokenizer.reset();
  HRESULT hr = ResultOf([&] {
    m_pTokenizer = std::make_unique<CHTMLTokenizer>(reinterpret_cast<const unsigned char*>(text.c_str()),
                                                    static_cast<ULONG>(text.GetLength()));
  });
  if (FAILED(hr)) return E_OUTOFMEMORY;

  m_strTagName.AssignCopy(0, nullptr);
  m_strText.Release();
  // The input length is the starting room, because clean text rarely outgrows its HTML;
  // m_nTextRoom mirrors that reserve so SaveUtf8Text can tell when to grow.
  m_strText.reserve(text.GetLength());
  m_nTextRoom = static_cast<ULONG>(text.GetLength());

  ZeroCounters();
  m_lstUrls.RemoveAll();
  m_stkColors.clear();

  // HTF_ENDS_WITH_SPACE starts set, so leading white space and a leading block tag write no blank.
  m_dwFlags = HTF_TEXT_VISIBLE | HTF_ENDS_WITH_SPACE;
  m_stColor = tag_COLOR_ATTRIBUTE();
  SetDefaultCharacterSet(defaultCharset);

  // Runs from state 0. The handlers hand control to each other through InternalEvent and stop
  // raising events once the tokenizer has no more tokens.
  ExternalEvent(0, nullptr);

  if ((m_dwOptions & HTO_INLINE_URLS) == 0) SaveUrls();
  m_pTokenizer.reset();

  // The result is copied out and its spare room trimmed; the buffer is then released and its room
  // zeroed, so the next Execute starts from nothing.
  text = m_strText;
  text.FreeExtra();
  m_strText.Release();
  m_nTextRoom = 0;
  return S_OK;
}

// Markers pass checkVisible 0, so they are written whatever the colours; only text and blanks pass
// 1.
void CHtml2CleanText::SaveUtf8Text(const char* text, ULONG length, int checkVisible) {
  if (checkVisible && (m_dwFlags & HTF_TEXT_VISIBLE) == 0) {
    for (ULONG i = 0; i < length; ++i) {
      if (!IsWhite(static_cast<unsigned char>(text[i]))) {
        m_bInvisibleText = 1;
        break;
      }
    }
    // Hidden text changes neither the clean text nor HTF_ENDS_WITH_SPACE.
    return;
  }
  ULONG have = static_cast<ULONG>(m_strText.GetLength());
  // For example, with have 10, room 16 and length 20, want is 30 and room doubles to 32. The cap
  // keeps the reserve within int; anything needing more than that cap throws.
  if (length > m_nTextRoom - have) {
    // Doubling keeps the appends linear when the text outgrows its input.
    ULONGLONG want = static_cast<ULONGLONG>(have) + length;
    ULONGLONG room = 2ull * m_nTextRoom;
    if (room < want) room = want;
    if (room > 0x7FFFFFFFull) room = 0x7FFFFFFFull;
    if (want > room) AfxThrowMemoryException();
    m_strText.reserve(static_cast<int>(room));
    m_nTextRoom = static_cast<ULONG>(room);
  }
  m_strText.ConcatInPlace(static_cast<int>(length), text);
  int n = m_strText.GetLength();
  // The flag follows the last byte written, so HTML_SPACE tokens and block tags never write a
  // second blank.
  if (n != 0 && IsWhite(static_cast<unsigned char>(m_strText[n - 1]))) {
    m_dwFlags |= HTF_ENDS_WITH_SPACE;
  } else {
    m_dwFlags &= ~static_cast<DWORD>(HTF_ENDS_WITH_SPACE);
  }
}

bool CHtml2CleanText::IsEmptyToken() const {
  // Code 32 is also what LookupHtmlEntity gives an unknown name, so unknown entities count as
  // blanks here.
  return m_stToken.nKind == HTML_SPACE ||
         (m_stToken.nKind == HTML_ENTITY && (m_stToken.dwCode == 160 || m_stToken.dwCode == 32));
}

void CHtml2CleanText::SkipSpaces() {
  do {
    // At the end of the input m_stToken holds what the tokenizer last gave; callers test it for
    // HTML_EOF.
    if (!m_pTokenizer->GetNextToken(m_stToken)) return;
  } while (IsEmptyToken());
}

void CHtml2CleanText::ProcessScriptBody() {
  const TSTRING& body = m_stToken.strText;
  // An empty body writes no SCRIPT markers and counts nothing.
  if (body.IsEmpty()) return;
  SaveUtf8Text(kScriptOpen, sizeof kScriptOpen - 1, 0);
  SaveUtf8Text(body.c_str(), static_cast<ULONG>(body.GetLength()), 0);
  SaveUtf8Text(kScriptClose, sizeof kScriptClose - 1, 0);
  m_dwScriptLength += static_cast<DWORD>(body.GetLength());
  if (g_scriptMethods.Search(body.c_str(), static_cast<DWORD>(body.GetLength()), nullptr) !=
      SEEK_NOT_FOUND) {
    m_bScriptWrites = 1;
  }
}

void CHtml2CleanText::StateWaitHtmlTag(CEventData*) {
  while (m_pTokenizer->GetNextToken(m_stToken)) {
    const TSTRING& text = m_stToken.strText;
    switch (m_stToken.nKind) {
      case HTML_WORD: {
        const ULONG n = static_cast<ULONG>(text.GetLength());
        // For example, a 40-letter word sets the flag, but a 40-byte URL containing ':' or '.'
        // does not. The test runs even when the word is hidden.
        if (n > 32 && memchr(text.c_str(), '.', n) == nullptr &&
            memchr(text.c_str(), ':', n) == nullptr && memchr(text.c_str(), '-', n) == nullptr) {
          m_bLongWord = 1;
        }
        // HTF_HTMEND_WRITTEN is never cleared within a conversion, so "<HTMEND>" is written at
        // most once even if BODY reopens and closes again. A lone "." after the end writes no
        // marker.
        if (n != 0 && (m_dwFlags & (HTF_HTML_ENDED | HTF_HTMEND_WRITTEN)) == HTF_HTML_ENDED &&
            !(n == 1 && text[0] == '.')) {
          SaveUtf8Text(kHtmEnd, sizeof kHtmEnd - 1, 0);
          m_dwFlags |= HTF_HTMEND_WRITTEN;
          m_bTextAfterHtmlEnd = 1;
        }
        SaveText(text.c_str(), n, 1);
        break;
      }
      case HTML_SPACE:
        if ((m_dwFlags & HTF_ENDS_WITH_SPACE) == 0) SaveUtf8Text(" ", 1, 1);
        break;
      case HTML_ENTITY:
        // Blank entities, like HTML_SPACE, never trigger the end marker.
        if ((m_dwFlags & (HTF_HTML_ENDED | HTF_HTMEND_WRITTEN)) == HTF_HTML_ENDED &&
            !IsEmptyToken()) {
          m_bTextAfterHtmlEnd = 1;
          m_dwFlags |= HTF_HTMEND_WRITTEN;
          SaveUtf8Text(kHtmEnd, sizeof kHtmEnd - 1, 0);
        }
        SaveUtf8Text(text.c_str(), static_cast<ULONG>(text.GetLength()), 1);
        break;
      case HTML_TAG_OPEN:
        // The "<" hands over to the tag state; this handler runs again only when that state
        // returns to 0.
        InternalEvent(1);
        return;
      case HTML_COMMENT:
        ++m_dwCommentCount;
        m_dwCommentLength += static_cast<DWORD>(text.GetLength());
        break;
      case HTML_SCRIPT:
        ProcessScriptBody();
        break;
      default:  // style bodies, strings, names, ">" and "=" write nothing
        break;
    }
  }
}

void CHtml2CleanText::StateReadComment(CEventData*) {
  if (!m_pTokenizer->GetNextToken(m_stToken)) return;
  const TSTRING& text = m_stToken.strText;
  // The first two characters are checked before the full case-insensitive compare. Any other
  // token, a nested tag name included, counts as comment text.
  if (m_stToken.nKind == HTML_TAG_NAME && text.GetLength() >= 2 && text[0] == '/' &&
      (text[1] == 'C' || text[1] == 'c') && lstrcmpiA(text.c_str(), "/COMMENT") == 0) {
    // The end tag's rest up to its ">" is not counted.
    while (m_pTokenizer->GetNextToken(m_stToken) && m_stToken.nKind != HTML_TAG_CLOSE) {
    }
    InternalEvent(0);
    return;
  }
  m_dwCommentLength += static_cast<DWORD>(text.GetLength());
  // The handler reads one token per event and re-enters state 2 for the next; if the input ends
  // first, no event is raised and the conversion ends inside the comment.
  InternalEvent(2);
}

}  // namespace telsor
