// The mail feature extractor: the part-tree walk, the text and HTML
// exploration, links, and the n-gram vector of the clean text.
#include "classify/mailfeatures.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include "classify/mailmatchers.h"
#include "foundation/asciitext.h"
#include "foundation/errorroad.h"
#include "foundation/logsystem.h"
#include "html/html2cleantext.h"
#include "mime/mimehelpers.h"
#include "mime/rfc2047text.h"
#include "mime/transferencoding.h"

namespace telsor {

namespace {

// One feature's index and its description, as logged and printed.
struct FeatureRow {
  DWORD feature;
  const char* text;
};

// Row k describes feature k: GetFeatureText indexes this table by the feature number itself, and
// the log and print loops walk it in this order, so a new feature needs its row at its own
// position.
const FeatureRow kFeatures[MAIL_FEATURE_COUNT] = {
    {0, "Has invalid EOL sequence ?"},
    {1, "Has invalid characters in the body ?"},
    {2, "Has invalid header field ?"},
    {3, "Has invalid header name ?"},
    {4, "Has text hidden attachment ?"},
    {5, "Has invalid boundary ?"},
    {6, "Has invalid formated date ?"},
    {7, "Is plain/text or plain/html encoded in form other then quoted-printable ?"},
    {8, "Is text/html only present ?"},
    {9, "Has any attachement ?"},
    {10, "Character @ in URL found"},
    {11, "Obfuscated URL found"},
    {12, "Obfuscated MIME format found"},
    {13, "A lot of space in the subject"},
    {14, "A lot of comments"},
    {15, "A lot of image and other content URL"},
    {16, "A lot of SCRIPTS in HTML part"},
    {17, "Some script inject HTML text into body"},
    {18, "Used invisible ink in HTML content"},
    {19, "HTML text detected in the preambule or epilog for MIME parts"},
    {20, "Write HTML text after </HTML> or </BODY>"},
    {21, "Used embedded content"},
    {22, "Unknown or illformed character set"},
    {23, "Unknown or illformed HTML tag"},
    {24, "Has a long unknown word"},
};

// The anomaly-flag bits that raise features 0 to 6.
struct FlagRow {
  DWORD mask;
  DWORD feature;
};
// Each mask is tested against a part's anomaly flags in SetMetricFeature; the 0x0C row raises the
// invalid-field feature when either of its two bits is set.
const FlagRow kFlagFeatures[] = {
    {0x01, MAIL_FEATURE_INVALID_EOL},        {0x80, MAIL_FEATURE_INVALID_DATE},
    {0x02, MAIL_FEATURE_INVALID_BODY_CHARS}, {0x0C, MAIL_FEATURE_INVALID_FIELD},
    {0x10, MAIL_FEATURE_INVALID_FIELD_NAME}, {0x20, MAIL_FEATURE_HIDDEN_TEXT_PART},
    {0x40, MAIL_FEATURE_INVALID_BOUNDARY},
};

// A counter of the HTML converter and the feature it raises.
struct CounterFeature {
  // value holds a converter flag or a length: a nonzero flag raises its feature directly, a length
  // raises it only through the ratio test in SetMetricHTML.
  DWORD value;
  DWORD feature;
};

// The link schemes followed.
struct SchemeRow {
  const char* text;
  int length;
};
// The null text ends the table; length is the scheme's own length, used to step past it to the
// host. Only these two schemes get the at-sign and host tests.
const SchemeRow kSchemes[] = {{"http://", 7}, {"https://", 8}, {nullptr, 0}};

// The n-gram length of a new extractor; later builds reuse whatever length the vector already has.
const WORD kGramLength = 5;
// When an alternative's current plain part has fewer words than this, a later plain part takes its
// place.
const ULONG kMinPlainWords = 5;
// A comment, script or URL length raises its feature at this fraction of the rest of the clean
// text: of 100 characters, 26 gives 26/74 = 0.351 and raises, 25 gives 25/75 = 0.333 and does not.
const double kRatioLimit = 0.35;
// In-memory content limit of the parser session the extractor opens itself when none is given.
const ULONG kOwnParserMemory = 10 * 1024 * 1024;
const DWORD kLogInfo = 8;
// Marks in the text the place of an attached message.
const char kAttachedMessage[] = "<ATTMSG>";

// Compares the whole value, not a prefix.
bool EqualsNoCase(const TSTRING& text, const char* value) { return AsciiCompareNoCase(text.c_str(), value) == 0; }

// The Content-Disposition value holds "inline" in any case.
bool IsInline(const CRfc822Part* part) {
  // The test is a substring search in the lowered copy, so any disposition containing "inline"
  // counts.
  TSTRING disposition = part->GetContentDisposition();
  AsciiMakeLower(disposition);
  return disposition.Find("inline") >= 0;
}

// A message attached to a multipart/report that is not shown inline.
bool IsReportedMessage(const CRfc822Part* part) {
  // The root has no parent and so is never taken as a reported message.
  const CRfc822Part* parent = part->GetParent();
  return parent != nullptr && BeginsWithNoCase(parent->GetContentMediaType(), "multipart/report") &&
         !IsInline(part);
}

// The converter's option bits for a version of the extractor.
ULONG ConverterOptions(ULONG version) { return version != 0 ? 3 : 0; }

// Stops at the terminating NUL as well as at the first non-space.
const char* SkipSpace(const char* p) {
  while (*p != 0 && AsciiIsSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The texts grow part by part: by doubling, so that many parts cost time
// linear in the text.
void Append(TSTRING& to, const char* what, int length) { to.ConcatGrowing(length, what); }
void Append(TSTRING& to, const char* what) { Append(to, what, static_cast<int>(strlen(what))); }
void Append(TSTRING& to, const TSTRING& what) { Append(to, what.c_str(), what.GetLength()); }

}  // namespace

// No index root yet, so FindContentID scans the parts until ExtractFeatures sets one.
CMailFeatureExtractor::CMailFeatureExtractor(const char* tmpDirectory)
    : features(MAIL_FEATURE_COUNT),
      ngrams(kGramLength),
      tmpDirectory(tmpDirectory),
      version(0),
      m_pIndexRoot(nullptr),
      m_bIndexBuilt(false) {}

// The Content-ID index and the linked-part set are not copied: the copy starts with no index root,
// and each extraction rebuilds both.
CMailFeatureExtractor::CMailFeatureExtractor(const CMailFeatureExtractor& other)
    : CObj(),
      features(other.features),
      ngrams(other.ngrams),
      subject(other.subject),
      text(other.text),
      htmlText(other.htmlText),
      tmpDirectory(other.tmpDirectory),
      version(other.version),
      m_pIndexRoot(nullptr),
      m_bIndexBuilt(false) {}

// Leaves this object's Content-ID index and linked-part set as they were; ExtractFeatures resets
// both before using them.
CMailFeatureExtractor& CMailFeatureExtractor::operator=(const CMailFeatureExtractor& other) {
  features = other.features;
  ngrams = other.ngrams;
  subject = other.subject;
  text = other.text;
  htmlText = other.htmlText;
  tmpDirectory = other.tmpDirectory;
  version = other.version;
  return *this;
}

CMailFeatureExtractor::~CMailFeatureExtractor() {}

void CMailFeatureExtractor::ResetTmpDirectory(const char* directory) { tmpDirectory = directory; }

// Drops the results and the per-message lookup state but keeps the n-gram length, the temporary
// folder and the version.
void CMailFeatureExtractor::Empty() {
  features = CRealVector(MAIL_FEATURE_COUNT);
  ngrams.Empty();
  subject.Release();
  text.Release();
  htmlText.Release();
  m_linkedParts.clear();
  m_cidIndex.clear();
  m_bIndexBuilt = false;
}

// A feature number past the table gives an empty string instead of a read beyond it.
const char* CMailFeatureExtractor::GetFeatureText(DWORD feature) {
  return feature < MAIL_FEATURE_COUNT ? kFeatures[feature].text : "";
}

// One log line per feature, in table order, with its current value.
void CMailFeatureExtractor::LogMetricData() const {
  for (const FeatureRow& row : kFeatures) LogMessage(kLogInfo, "'%s'  %G", row.text, features.GetAt(row.feature));
}

void CMailFeatureExtractor::PrintMetricData(FILE* file) const {
  CCLocaleScope cLocale;  // as the log line has them
  for (const FeatureRow& row : kFeatures) fprintf(file, "'%s'  %G\n", row.text, features.GetAt(row.feature));
}

// Order matters: the index is scoped to this message before any part is searched, the features are
// cleared before the HTML-only test raises one, and the text is built as Organization, decoded
// subject, CRLF and then the parts, before armoured blocks are cut out of it and its n-grams are
// taken.
HRESULT CMailFeatureExtractor::ExtractFeatures(CRfc822Message& message) {
  // The Content-ID index serves this extraction only, however it ends.
  struct IndexScope {
    CMailFeatureExtractor& x;
    // The destructor clears the index again, so no part pointer outlives the message, also when an
    // exception leaves ExtractFeatures.
    IndexScope(CMailFeatureExtractor& extractor, CRfc822Part* root) : x(extractor) { Reset(root); }
    ~IndexScope() { Reset(nullptr); }
    void Reset(CRfc822Part* root) {
      x.m_cidIndex.clear();
      x.m_bIndexBuilt = false;
      x.m_pIndexRoot = root;
    }
  } index(*this, &message);
  features = CRealVector(MAIL_FEATURE_COUNT);
  m_linkedParts.clear();
  if (IsHTMLOnlyMessage(message)) Raise(MAIL_FEATURE_HTML_ONLY);
  subject.Release();
  text.Release();
  htmlText.Release();
  AddOrganization(message, text);
  subject = message.Subject();
  ExploreSubject(message);
  Append(text, subject);
  Append(text, "\r\n", 2);
  ExplorePart(&message);
  RemoveEncryptedPart(text);
  RemoveEncryptedPart(htmlText);
  // The n-grams come from the clean text only; htmlText keeps the raw markup and is not used for
  // them.
  ngrams.Create(ngrams.GetLenNGrams(), text.c_str(), static_cast<DWORD>(text.GetLength()), DefaultNextStopWord);
  // Scales to unit Euclidean length: a squared norm of 4 multiplies every weight by 0.5. An empty
  // text gives 0 and leaves the vector unscaled instead of dividing by zero.
  double squared = ngrams.DotProduct();
  if (squared > 0) ngrams *= 1 / sqrt(squared);
  return S_OK;
}

HRESULT CMailFeatureExtractor::ExtractFeatures(const TSTRING& fileName, CRfc822Parser* parser) {
  return ResultOfCall([&]() -> HRESULT {
    CRfc822Message message;
    CSharedObjPtr<CSharedTmpFile> file = new CSharedTmpFile(fileName.c_str(), FALSE);
    return ParseAndExtract(message, parser, &file);
  });
}

// The bytes become the message content first; a failure to load them is returned without parsing.
HRESULT CMailFeatureExtractor::ExtractFeatures(const char* bytes, ULONG length, CRfc822Parser* parser) {
  return ResultOfCall([&]() -> HRESULT {
    CRfc822Message message;
    HRESULT hr = message.PutContentAsString(reinterpret_cast<const unsigned char*>(bytes), length);
    if (hr != S_OK) return hr;
    return ParseAndExtract(message, parser, nullptr);
  });
}

// With no parser given, a session is opened here with the 10 MiB limit and the extractor's
// temporary folder, or nullptr when that is empty. Any parse result other than S_OK is returned
// and no feature is extracted.
HRESULT CMailFeatureExtractor::ParseAndExtract(CRfc822Message& message, CRfc822Parser* parser,
                                               const CSharedObjPtr<CSharedTmpFile>* file) {
  CSharedObjPtr<CRfc822Parser> session = parser;
  if (parser == nullptr) {
    session = new CRfc822Parser;
    session->PutMaxContentSizeInMemory(kOwnParserMemory);
    HRESULT hr = session->OpenSession(tmpDirectory.IsEmpty() ? nullptr : tmpDirectory.c_str());
    if (hr != S_OK) return hr;
  }
  HRESULT hr = S_OK;
  if (file != nullptr) {
    CSharedObjPtr<CSharedTmpFile> held = *file;
    hr = message.Parse(held, session, PARSE_SCOPE_FULL);
  } else {
    // Content already put into the message is parsed by the session directly, so the message is
    // told its parser first.
    message.SetParser(session);
    hr = session->ParseMessage(PARSE_SCOPE_FULL, message);
  }
  if (hr != S_OK) return hr;
  return ExtractFeatures(message);
}

// The subject is decoded only when an "=?" is followed later by "?="; the blank test then runs on
// the decoded text and raises the feature at 7 consecutive whitespace or NUL characters.
void CMailFeatureExtractor::ExploreSubject(CRfc822Message&) {
  int open = subject.Find("=?");
  if (open >= 0 && subject.Find("?=", open + 2) >= 0) {
    CRfc2047Text words(subject);
    words.Parse();
    subject = words.GetDecodedText();
  }
  if (ManySpaceInSubject(subject, 7)) Raise(MAIL_FEATURE_SUBJECT_BLANKS);
}

// Recursive walk: every visited part adds its anomaly features, multipart/alternative goes to
// ExploreAlternativePart, non-message parts of empty, text (text/html included) or delivery-status
// type go to ExploreTextPart, and all others descend into their children. A nested message adds a
// marker; a non-inline one under multipart/report then adds nothing more.
void CMailFeatureExtractor::ExplorePart(CRfc822Part* part) {
  SetMetricFeature(part);
  const TSTRING& type = part->GetContentMediaType();
  bool message = part->GetContentClass() == CRfc822Part::CONTENT_CLASS_MESSAGE;
  if (BeginsWithNoCase(type, "multipart/alternative")) {
    if (!(message && IsReportedMessage(part))) ExploreAlternativePart(part);
    return;
  }
  if (message) {
    if (part->GetParent() != nullptr) {
      Append(text, kAttachedMessage);
      if (IsReportedMessage(part)) return;
    }
  } else if (type.IsEmpty() || BeginsWithNoCase(type, "text") || BeginsWithNoCase(type, "message/delivery-status")) {
    ExploreTextPart(part);
    return;
  }
  // Children are explored in list order, so the text follows the order of the parts.
  CRfc822Parts& children = *part->GetParts(nullptr);
  for (void* p = children.GetHeadPosition(); p != nullptr;) ExplorePart(children.GetNext(p));
}

void CMailFeatureExtractor::ExploreAlternativePart(CRfc822Part* part) {
  CRfc822Parts& children = *part->GetParts(nullptr);
  if (children.GetCount() == 0) {
    Raise(MAIL_FEATURE_OBFUSCATED_MIME);
    SetMetricFeature(part);
    // With no children, the alternative's own content is appended as it is, without a part marker.
    Append(text, ExtractUtf8Text(part));
    return;
  }
  CRfc822Part* html = nullptr;
  CRfc822Part* plain = nullptr;
  CRfc822Part* other = nullptr;
  for (void* p = children.GetHeadPosition(); p != nullptr;) {
    CRfc822Part* child = children.GetNext(p);
    const TSTRING& type = child->GetContentMediaType();
    if (BeginsWithNoCase(type, "text/html")) {
      if (html == nullptr) {
        html = child;
      } else {
        Raise(MAIL_FEATURE_OBFUSCATED_MIME);
      }
    } else if (BeginsWithNoCase(type, "text") || (type.IsEmpty() && !child->IsAttachment())) {
      if (plain == nullptr) {
        plain = child;
      } else {
        Raise(MAIL_FEATURE_OBFUSCATED_MIME);
        // The kept plain part is replaced only while it has fewer than five words; a third plain
        // part is compared with whichever one was kept.
        if (IsWordsCountLess(ExtractUtf8Text(plain), kMinPlainWords)) plain = child;
      }
    } else if (BeginsWithNoCase(type, "message/rfc822") && part->GetParent() != nullptr) {
      Append(text, kAttachedMessage);
    } else if (BeginsWithNoCase(type, "multipart/alternative")) {
      Raise(MAIL_FEATURE_OBFUSCATED_MIME);
      // A nested alternative is explored at once, in addition to the child chosen below.
      ExploreAlternativePart(child);
    } else {
      other = child;
    }
  }
  CRfc822Part* chosen = html != nullptr ? html : plain != nullptr ? plain : other;
  if (chosen == nullptr) return;
  // A chosen leaf is explored as text; a chosen multipart is walked child by child.
  SetMetricFeature(chosen);
  CRfc822Parts& inner = *chosen->GetParts(nullptr);
  if (inner.GetCount() == 0) {
    ExploreTextPart(chosen);
    return;
  }
  for (void* p = inner.GetHeadPosition(); p != nullptr;) ExplorePart(inner.GetNext(p));
}

// Anomaly flags raise features 0 to 6. An attachment raises the attachment feature only when it
// has neither Content-ID nor Content-Location, the fields a link can name. A preamble or epilogue
// holding any of the detector's HTML words raises the outside-parts feature.
void CMailFeatureExtractor::SetMetricFeature(CRfc822Part* part) {
  DWORD flags = part->GetAnomalyFlags();
  for (const FlagRow& row : kFlagFeatures) {
    if (flags & row.mask) Raise(row.feature);
  }
  if (part->IsAttachment()) {
    CRfc822Fields& fields = part->GetFields(CRfc822Fields::ORDER_BY_NAME);
    if (fields.FindFirst("Content-ID") < 0 && fields.FindFirst("Content-Location") < 0) Raise(MAIL_FEATURE_ATTACHMENT);
  }
  const TSTRING& preamble = part->GetMimePreambule();
  if (!preamble.IsEmpty() && IsHTMLText(preamble.c_str())) Raise(MAIL_FEATURE_HTML_OUTSIDE_PARTS);
  const TSTRING& epilogue = part->GetMimeEpilog();
  if (!epilogue.IsEmpty() && IsHTMLText(epilogue.c_str())) Raise(MAIL_FEATURE_HTML_OUTSIDE_PARTS);
}

// Separates parts in the text by their charset and transfer encoding: with both empty the marker
// is "\r\n;\r\n", as in "hi\r\n\r\n;\r\nbody\r\n".
void CMailFeatureExtractor::AppendPartMarker(CRfc822Part* part) {
  TSTRING marker;
  marker.Format("\r\n%s;%s\r\n", part->GetCharset().c_str(), part->GetContentTransferEncoding().c_str());
  Append(text, marker);
}

// The raw markup goes to htmlText before the converter rewrites html in place; the HTML features
// and the appended text then come from the converted result.
void CMailFeatureExtractor::ConvertHtml(CHtml2CleanText& converter, TSTRING& html) {
  Append(htmlText, html);
  // A conversion that fails (no memory for its tokenizer) leaves the HTML
  // as it was: the features are then read from the markup itself.
  (void)converter.Execute(html, 0, nullptr);
  SetMetricHTML(converter, html);
  Append(text, html);
}

// A fresh converter per part, so one part's counters never raise another part's features. The
// encoding test runs for every part reaching here, also those of other types that append nothing;
// an encoding outside the range from 7bit to quoted-printable raises the feature.
void CMailFeatureExtractor::ExploreTextPart(CRfc822Part* part) {
  CHtml2CleanText converter(ConverterOptions(version));
  const TSTRING& type = part->GetContentMediaType();
  if (BeginsWithNoCase(type, "text/html")) {
    AppendPartMarker(part);
    TSTRING html = ExtractUtf8Text(part);
    ConvertHtml(converter, html);
    // Links are followed only for HTML parts reached in the walk, not for HTML reached through a
    // Content-ID.
    ExploreHtmlRefs(part, converter.GetUrls());
  } else if (BeginsWithNoCase(type, "text") || BeginsWithNoCase(type, "message/delivery-status") ||
             (type.IsEmpty() && !part->IsAttachment())) {
    AppendPartMarker(part);
    Append(text, ExtractUtf8Text(part));
  }
  if (IsObscureEncoding(GetEncodingType(part->GetContentTransferEncoding().c_str()))) {
    Raise(MAIL_FEATURE_OBSCURE_ENCODING);
  }
}

// Flags raise their features whatever the text length; the ratio and script-write tests need a
// non-empty clean text.
void CMailFeatureExtractor::SetMetricHTML(CHtml2CleanText& converter, const TSTRING& cleanText) {
  const CounterFeature marks[] = {
      {converter.m_bInvisibleText, MAIL_FEATURE_INVISIBLE_INK},
      {converter.m_bTextAfterHtmlEnd, MAIL_FEATURE_TEXT_AFTER_HTML},
      {converter.m_bEmbeddedContent, MAIL_FEATURE_EMBEDDED_CONTENT},
      {converter.m_bBadTag, MAIL_FEATURE_BAD_TAG},
      {converter.m_bLongWord, MAIL_FEATURE_LONG_WORD},
      {converter.m_bBadCharset, MAIL_FEATURE_BAD_CHARSET},
  };
  for (const auto& mark : marks) {
    if (mark.value != 0) Raise(mark.feature);
  }
  DWORD length = static_cast<DWORD>(cleanText.GetLength());
  if (length == 0) return;
  const CounterFeature ratios[] = {
      {converter.m_dwCommentLength, MAIL_FEATURE_MANY_COMMENTS},
      {converter.m_dwScriptLength, MAIL_FEATURE_MANY_SCRIPTS},
      {converter.m_dwUrlLength, MAIL_FEATURE_MANY_URLS},
  };
  for (const auto& ratio : ratios) {
    DWORD c = ratio.value;
    // c > length and c == length are tested first so that length - c neither wraps as an unsigned
    // value nor reaches zero in the division.
    if (c > length || (c > 0 && (c == length || static_cast<double>(c) / (length - c) >= kRatioLimit))) {
      Raise(ratio.feature);
    }
  }
  if (converter.m_bScriptWrites != 0) Raise(MAIL_FEATURE_SCRIPT_WRITES);
}

// A URL beginning with "cid" loses that prefix, spaces and one colon, and the rest is looked up as
// a Content-ID; one holding a colon is checked only for http and https; one without a colon is
// taken as a bare Content-ID.
void CMailFeatureExtractor::ExploreHtmlRefs(CRfc822Part* part, CPList<TSTRING, TSTRING&>& urls) {
  for (void* p = urls.GetHeadPosition(); p != nullptr;) {
    const TSTRING& url = urls.GetNext(p);
    const char* start = url.c_str();
    const char* end = start + url.GetLength();
    if (strncmp(start, "cid", 3) == 0) {
      const char* id = SkipSpace(start + 3);
      if (*id == ':') ++id;
      ExploreCIDRef(part, SkipSpace(id), end);
    } else if (url.Find(':') >= 0) {
      TSTRING lower = url;
      AsciiMakeLower(lower);
      for (const SchemeRow* scheme = kSchemes; scheme->text != nullptr; ++scheme) {
        // The scheme is found in the lowered copy, but its offset is applied to the original,
        // which has the same length.
        int at = lower.Find(scheme->text);
        if (at >= 0) {
          ExploreHttpRef(part, start + at + scheme->length, end);
          break;
        }
      }
    } else {
      ExploreCIDRef(part, SkipSpace(start), end);
    }
  }
}

// ForEachPart callback: true goes on, false stops at the first part whose Content-ID equals the
// searched one exactly, case included.
bool CMailFeatureExtractor::IterFindContentID(CRfc822Part* part, void* context) {
  tag_CID_SEARCH* search = static_cast<tag_CID_SEARCH*>(context);
  if (strcmp(part->GetContentID().c_str(), search->cid) != 0) return true;
  search->found = part;
  return false;
}

// For the root of the message being extracted, a map from Content-ID to part is built on the first
// lookup and reused by later links; any other root is scanned part by part on every call.
CRfc822Part* CMailFeatureExtractor::FindContentID(CRfc822Part* root, const char* cid) {
  if (root != m_pIndexRoot) {
    tag_CID_SEARCH search = {nullptr, cid};
    ForEachPart(root, IterFindContentID, &search);
    return search.found;
  }
  CRfc822Part* found = nullptr;
  WithMemoryException([&] {
    if (!m_bIndexBuilt) {
      // emplace keeps the first part of each identifier.
      ForEachPart(
          root,
          [](CRfc822Part* p, void* index) {
            static_cast<std::map<std::string, CRfc822Part*>*>(index)->emplace(p->GetContentID().c_str(), p);
            return true;
          },
          &m_cidIndex);
      m_bIndexBuilt = true;
    }
    auto at = m_cidIndex.find(cid);
    if (at != m_cidIndex.end()) found = at->second;
  });
  return found;
}

// Climbs to the root so a link can reach any part of the message. The end pointer is unused: the
// identifier runs to the string's NUL. m_linkedParts lets each referenced part add its text once
// per extraction, however many links name it.
void CMailFeatureExtractor::ExploreCIDRef(CRfc822Part* part, const char* cid, const char*) {
  CRfc822Part* root = part;
  while (root->GetParent() != nullptr) root = root->GetParent();
  CRfc822Part* found = FindContentID(root, cid);
  if (found == nullptr) return;
  bool first = false;
  WithMemoryException([&] { first = m_linkedParts.insert(found).second; });
  if (first) ExploreCidPart(found);
}

// Dispatch on type and on the extension after the last dot: HTML is converted, plain text appended
// as it is, anything else leaves only a marker. Text markers hold extension, charset and encoding;
// other markers hold type (empty for octet-stream), extension and encoding: image/png named
// "a.png" in base64 gives "\r\n<CID:image/png;png;base64>\r\n".
void CMailFeatureExtractor::ExploreCidPart(CRfc822Part* part) {
  const TSTRING& type = part->GetContentMediaType();
  const TSTRING& name = part->GetName();
  int dot = name.ReverseFind('.');
  TSTRING extension = dot >= 0 ? name.Mid(dot + 1) : TSTRING();
  bool octet = EqualsNoCase(type, "application/octet-stream");
  const char* charset = part->GetCharset().c_str();
  const char* encoding = part->GetContentTransferEncoding().c_str();
  const auto mark = [this](const char* first, const char* second, const char* third) {
    TSTRING marker;
    marker.Format("\r\n<CID:%s;%s;%s>\r\n", first, second, third);
    Append(text, marker);
  };
  if ((octet && BeginsWithNoCase(extension, "htm")) || EqualsNoCase(type, "text/html")) {
    CHtml2CleanText converter(ConverterOptions(version));
    mark(extension.c_str(), charset, encoding);
    TSTRING html = ExtractUtf8Text(part);
    ConvertHtml(converter, html);
  } else if ((octet && EqualsNoCase(extension, "txt")) || (!octet && EqualsNoCase(type, "text/plain"))) {
    mark(extension.c_str(), charset, encoding);
    Append(text, ExtractUtf8Text(part));
  } else {
    mark(octet ? "" : type.c_str(), extension.c_str(), encoding);
  }
}

void CMailFeatureExtractor::ExploreHttpRef(CRfc822Part*, const char* start, const char* end) {
  const char* hash = strchr(start, '#');
  if (hash != nullptr && hash < end) end = hash;
  const char* at = strchr(start, '@');
  if (at != nullptr) {
    const char* slash = strchr(start, '/');
    if (slash == nullptr || slash > at) {
      Raise(MAIL_FEATURE_AT_IN_URL);
      start = at + 1;
      if (start >= end) return;
    }
  }
  for (const char* p = start; p < end && *p != '/'; ++p) {
    if (*p == '%' || (p == start && AsciiIsDigit(static_cast<unsigned char>(*p)))) {
      Raise(MAIL_FEATURE_OBFUSCATED_URL);
      return;
    }
  }
}

TSTRING CMailFeatureExtractor::ExtractUtf8Text(CRfc822Part* part) { return part->GetContent().GetAsString(); }

}  // namespace telsor
