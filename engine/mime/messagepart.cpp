// The part tree: nodes, children, walking, locating, header fields and
// content of a part.
#include "mime/messagepart.h"

#include <string.h>

#include <memory>
#include <vector>

#include "foundation/asciitext.h"
#include "foundation/errorroad.h"
#include "foundation/exception.h"
#include "foundation/globalmem.h"
#include "foundation/hglobalstream.h"
#include "foundation/throwcode.h"
#include "mime/bodypart.h"
#include "mime/message.h"
#include "mime/rfc822parser.h"

namespace telsor {

// A new part starts as a root: number 0, no parent, depth 0, structure parse scope. Its first
// child will get number 1.
CRfc822Part::CRfc822Part()
    : m_dwParseStatus(0),
      m_dwAnomalyFlags(0),
      m_nPartNumber(0),
      m_nNextChildNumber(1),
      m_bAttachment(0),
      m_pParent(nullptr),
      m_nParseScope(PARSE_SCOPE_STRUCTURE),
      m_nDepth(0) {}

// The argument is never read. A copy-constructed part starts as empty as a default one. Data moves
// only through operator= or Clone.
CRfc822Part::CRfc822Part(const CRfc822Part&) : CRfc822Part() {}

// Clear deletes every child, so destroying a part destroys its whole subtree.
CRfc822Part::~CRfc822Part() { Clear(); }

// Returns the part's own child list, not a copy, so changes through it change the tree. err, when
// given, is set to 0.
CRfc822Parts* CRfc822Part::GetParts(DWORD* err) {
  if (err != nullptr) *err = 0;
  return &m_Parts;
}

// The class is chosen by dynamic type, with message tested first. A type derived from neither
// gives CONTENT_CLASS_OTHER, and CloneChildren skips that class.
int CRfc822Part::GetContentClass() const {
  if (dynamic_cast<const CRfc822Message*>(this) != nullptr) return CONTENT_CLASS_MESSAGE;
  if (dynamic_cast<const CRfc822BodyPart*>(this) != nullptr) return CONTENT_CLASS_BODY_PART;
  return CONTENT_CLASS_OTHER;
}

void CRfc822Part::Adopt(CRfc822Part* child) {
  // The holder deletes child if AddTail throws, so a failed insertion loses nothing. Once the
  // child is in the list, the tree owns it and the holder lets go.
  std::unique_ptr<CRfc822Part> holder(child);
  m_Parts.AddTail(child);
  holder.release();
  // The counter only grows, and neither DeletePart nor Clear resets it. After children 1, 2, 3 and
  // deleting 2, the next child is 4, so the remaining siblings keep their locators.
  child->m_nPartNumber = m_nNextChildNumber++;
  child->m_nDepth = m_nDepth + 1;
  child->m_pParent = this;
  // The child takes the parent's temporary directory for its content.
  child->m_Content.PutTempDir(m_Content.GetTempDir());
}

CRfc822Message* CRfc822Part::AddMessage(LONG) {
  // The new message is empty, is appended as the last child, and is owned by this part.
  CRfc822Message* child = new CRfc822Message;
  Adopt(child);
  return child;
}

CRfc822BodyPart* CRfc822Part::AddBodyPart(LONG) {
  CRfc822BodyPart* child = new CRfc822BodyPart;
  Adopt(child);
  return child;
}

CRfc822BodyPart* CRfc822Part::AddAttachment(CSharedObjPtr<CSharedTmpFile>& file) {
  // The attachment is the last child. Its content is the shared file and its attachment flag is 1.
  CRfc822BodyPart* child = AddBodyPart(-1);
  child->PutContentAsFile(file);
  child->PutAttachment(1);
  return child;
}

void CRfc822Part::DeletePart(CRfc822Part* part) {
  // Only a part that has a parent and is found in that parent's list is deleted. A root or an
  // unlisted part is left alive.
  if (part == nullptr || part->m_pParent == nullptr) return;
  CRfc822Parts& siblings = part->m_pParent->m_Parts;
  void* node = siblings.Find(part);
  if (node == nullptr) return;
  siblings.RemoveAt(node);
  delete part;
}

void CRfc822Part::RemoveParts() {
  // Each child leaves the list before it is deleted, so a child's
  // destructor never sees itself among its parent's children.
  while (!m_Parts.IsEmpty()) {
    void* node = m_Parts.GetHeadPosition();
    CRfc822Part* child = m_Parts.GetAt(node);
    m_Parts.RemoveAt(node);
    delete child;
  }
}

// The walk goes up to the root and skips number 0, the root's. The numbers are then written root
// first, each followed by a dot. Part 1 under part 2 under the root appends "2.1." to whatever
// locator already holds.
void CRfc822Part::GetPartLocator(TSTRING& locator) const {
  std::vector<ULONG> numbers;
  for (const CRfc822Part* part = this; part != nullptr; part = part->m_pParent) {
    if (part->m_nPartNumber != 0) numbers.push_back(part->m_nPartNumber);
  }
  char digits[16];
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    snprintf(digits, sizeof digits, "%u.", *it);
    locator.ConcatInPlace(static_cast<int>(strlen(digits)), digits);
  }
}

bool CRfc822Part::Holds(const CRfc822Part* part) const {
  // True when part is this part or lies anywhere below it, found by climbing part's parents.
  for (; part != nullptr; part = part->m_pParent) {
    if (part == this) return true;
  }
  return false;
}

void CRfc822Part::PutContentMediaType(const char* type, const char* subtype) {
  TSTRING text(type);
  // The slash is always added, so a null subtype gives "type/".
  text.ConcatInPlace(1, "/");
  if (subtype != nullptr) text.ConcatInPlace(static_cast<int>(strlen(subtype)), subtype);
  m_strContentMediaType = text;
}

void CRfc822Part::PutContentDisposition(const char* disposition) {
  m_strContentDisposition = disposition;
  // Only an "attachment" disposition, in any case, sets the flag. Any other disposition leaves the
  // flag as it was.
  if (disposition != nullptr && AsciiCompareNoCase(disposition, "attachment") == 0) m_bAttachment = 1;
}

HRESULT CRfc822Part::PutContentAsString(const unsigned char* data, ULONG length) {
  return m_Content.PutAsString(data, length);
}

HRESULT CRfc822Part::PutContentAsString(const char* text) {
  // A null text stores an empty content.
  ULONG length = text != nullptr ? static_cast<ULONG>(strlen(text)) : 0;
  return m_Content.PutAsString(reinterpret_cast<const unsigned char*>(text), length);
}

void CRfc822Part::PutContentAsFile(CSharedObjPtr<CSharedTmpFile>& file) { m_Content.PutAsFile(file); }

const unsigned char* CRfc822Part::GetContentAsString(ULONG& length) {
  const unsigned char* bytes = m_Content.GetAsString(length);
  // A file that vanished since it was set gives no bytes while the size
  // says there are some: that is a failure, not an empty content.
  if (length == 0 && m_Content.GetSize() != 0) ThrowCode(ERROR_FILE_NOT_FOUND);
  return bytes;
}

CSharedObjPtr<CSharedTmpFile> CRfc822Part::GetContentAsFile() { return m_Content.GetAsFile(); }

CRfc822Fields& CRfc822Part::GetFields(CRfc822Fields::FIELDS_ORDER order) {
  // Fields are parsed from the raw header text only once, when none exist yet. A memory failure
  // becomes the memory exception; any other failure is thrown as a DWORD code.
  if (m_Fields.GetCount() == 0 && !m_strHeaders.IsEmpty()) {
    HRESULT hr = CRfc822Parser::CreateFieldsCollection(m_strHeaders.c_str(), m_Fields, 0);
    if (hr == E_OUTOFMEMORY) AfxThrowMemoryException();
    if (FAILED(hr)) ThrowCode(static_cast<DWORD>(hr));
  }
  // A sort happens only for a specific order that differs from the current one.
  if (order != CRfc822Fields::ORDER_KEEP && order != m_Fields.GetOrder()) m_Fields.Sort(order);
  return m_Fields;
}

const char* CRfc822Part::GetHeaders() {
  // Raw text, when present, wins. With neither raw text nor fields the empty text is returned.
  // Otherwise the text is built from the fields in insertion order.
  if (!m_strHeaders.IsEmpty() || m_Fields.GetCount() == 0) return m_strHeaders.c_str();
  m_Fields.Sort(CRfc822Fields::ORDER_INSERTION);
  size_t size = 0;
  for (ULONG i = 0; i < m_Fields.GetCount(); ++i) {
    const CRfc822Field& field = m_Fields[static_cast<LONG>(i)];
    // The estimate only sizes the first block; the HGLOBAL stream grows as it is written.
    size += static_cast<size_t>(field.GetName().GetLength()) + static_cast<size_t>(field.GetContents().GetLength()) + 64;
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<UINT>(size));
  if (block == nullptr) return m_strHeaders.c_str();
  CStreamPtr stream;
  // With TRUE the stream frees the block when released, so the block is freed by hand only when
  // the stream could not be made.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, stream.Out()))) {
    GlobalFree(block);
    return m_strHeaders.c_str();
  }
  // A failing stream leaves the text empty; the fields stay.
  (void)ResultOf([&] {
    for (ULONG i = 0; i < m_Fields.GetCount(); ++i) m_Fields[static_cast<LONG>(i)].Compose(stream, 152);
    ULONGLONG written = 0;
    HRESULT hr = StreamPosition(stream, &written);
    if (FAILED(hr)) ThrowCode(static_cast<DWORD>(hr));
    // Fields that write nothing leave the header text empty.
    if (written == 0) return;
    HGLOBAL current = nullptr;
    ThrowIfFailed(GetHGlobalFromStream(stream, &current));
    const char* bytes = static_cast<const char*>(GlobalLock(current));
    // Only the written bytes are copied; the block can be larger than that.
    TSTRING text(bytes, static_cast<int>(written));
    GlobalUnlock(current);
    m_strHeaders = text;
  });
  return m_strHeaders.c_str();
}

// The part's place in the tree (number, parent, depth, child counter) stays. So do the attachment
// flag, the parse status, and the charset, name, Content-ID, description and disposition strings.
void CRfc822Part::Clear() {
  RemoveParts();
  m_Fields.RemoveAll();
  m_strHeaders.Release();
  m_Content.Empty();
  m_strBoundary.Release();
  m_strContentMediaType.Release();
  m_strAttachmentName.Release();
  m_strContentTransferEncoding.Release();
  m_strMimePreambule.Release();
  m_strMimeEpilog.Release();
  m_nParseScope = PARSE_SCOPE_STRUCTURE;
  m_dwAnomalyFlags = 0;
}

CRfc822Part& CRfc822Part::operator=(const CRfc822Part& source) {
  if (&source == this) return *this;
  // This covers a parent being assigned from one of its own descendants.
  if (Holds(&source)) {
    // The source lies in the subtree that Clear deletes: copy it aside
    // first.
    CRfc822BodyPart aside;
    aside.CRfc822Part::operator=(source);
    // aside is outside this subtree, so this second assignment takes the plain path below.
    return *this = aside;
  }
  // The target's children are deleted and the source's are not copied. The target's own number,
  // parent and depth stay.
  Clear();
  m_Fields = source.m_Fields;
  m_bAttachment = source.m_bAttachment;
  m_nParseScope = source.m_nParseScope;
  m_dwParseStatus = source.m_dwParseStatus;
  m_Content = source.m_Content;
  m_strHeaders = source.m_strHeaders;
  m_strContentMediaType = source.m_strContentMediaType;
  m_strContentTransferEncoding = source.m_strContentTransferEncoding;
  m_strAttachmentName = source.m_strAttachmentName;
  m_strBoundary = source.m_strBoundary;
  m_strMimePreambule = source.m_strMimePreambule;
  m_strMimeEpilog = source.m_strMimeEpilog;
  m_strCharset = source.m_strCharset;
  m_strName = source.m_strName;
  m_strContentID = source.m_strContentID;
  m_strContentDescription = source.m_strContentDescription;
  m_strContentDisposition = source.m_strContentDisposition;
  return *this;
}

void CRfc822Part::CloneChildren(CRfc822Part& target) const {
  const CRfc822Parts& children = m_Parts;
  for (void* pos = children.GetHeadPosition(); pos != nullptr;) {
    // Each child is cloned into a new child added to target, so the copies are numbered from
    // target's counter.
    const CRfc822Part* child = children.GetNext(pos);
    switch (child->GetContentClass()) {
      case CONTENT_CLASS_MESSAGE:
        static_cast<const CRfc822Message*>(child)->Clone(*target.AddMessage(-1));
        break;
      case CONTENT_CLASS_BODY_PART:
        static_cast<const CRfc822BodyPart*>(child)->Clone(*target.AddBodyPart(-1));
        break;
      default:
        break;
    }
  }
}

// Walks the tree depth first, parent before children. The walk stops at the first false from
// callback and returns false. A null callback gives false and a null part gives true. The virtual
// GetParts lets a message supply its own children.
bool ForEachPart(CRfc822Part* part, bool (*callback)(CRfc822Part*, void*), void* context) {
  if (callback == nullptr) return false;
  if (part == nullptr) return true;
  if (!callback(part, context)) return false;
  const CRfc822Parts* children = part->GetParts(nullptr);
  for (void* pos = children->GetHeadPosition(); pos != nullptr;) {
    if (!ForEachPart(children->GetNext(pos), callback, context)) return false;
  }
  return true;
}

}  // namespace telsor
