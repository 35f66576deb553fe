// Composition: a part tree written back out as RFC 822 / MIME text.
#include <string.h>

#include "foundation/asciitext.h"
#include "foundation/errorroad.h"
#include "foundation/exception.h"
#include "foundation/fileasistream.h"
#include "foundation/throwcode.h"
#include "foundation/win32.h"
#include "mime/bodypart.h"
#include "mime/message.h"
#include "mime/mimehelpers.h"
#include "mime/mimeresults.h"
#include "mime/rfc822date.h"
#include "mime/streamencoder.h"
#include "mime/transferencoding.h"
#include "mime/uuencode.h"

namespace telsor {

namespace {

// The process-wide boundary counter.
LONG volatile g_nBoundaryCounter = 0;

// Fold width passed to every CRfc822Field::ComposeHeader call here; the Content-Type lines built
// by hand in this file are written as they are and are not folded against it.
const ULONG kLineLimit = 76;

// Case-insensitive prefix test. The length check runs first, so a text shorter than the prefix is
// never compared past its end; "Multipart/Mixed" matches "multipart/" on its first ten characters.
bool BeginsWith(const TSTRING& text, const char* prefix) {
  size_t n = strlen(prefix);
  return static_cast<size_t>(text.GetLength()) >= n && AsciiCompareNoCaseN(text.c_str(), prefix, n) == 0;
}

// Empty text is skipped, so callers may pass an empty string without causing a zero-length write.
void WriteText(IStream* stream, const TSTRING& text) {
  if (!text.IsEmpty()) WriteString(stream, text.c_str(), static_cast<ULONG>(text.GetLength()));
}

void Append(TSTRING& text, const char* more) { text.ConcatInPlace(static_cast<int>(strlen(more)), more); }

void Append(TSTRING& text, const TSTRING& more) { text.ConcatInPlace(more.GetLength(), more.c_str()); }

// "; name=" or ";" CR LF TAB "name=", then the value in double quotes.
void AppendParameter(TSTRING& line, const char* lead, const TSTRING& value) {
  Append(line, lead);
  Append(line, "\"");
  Append(line, value);
  Append(line, "\"");
}

// The header of a message ended with its own blank line: a body part that
// follows it directly writes its content without another one.
void WriteChildContent(CRfc822Part* child, IStream* stream, BOOL blankLine) {
  // Only a CRfc822BodyPart can be told to leave out its blank line; any other part falls back to
  // its own EncodeContent.
  CRfc822BodyPart* body = dynamic_cast<CRfc822BodyPart*>(child);
  if (body != nullptr)
    body->WriteContent(stream, blankLine);
  else
    child->EncodeContent(stream);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parts and children.

bool CRfc822Part::IsMultipart() const { return BeginsWith(m_strContentMediaType, "multipart/"); }

// The boundary joins the current UTC time, as both FILETIME halves, with a process-wide counter
// that is incremented atomically. Two boundaries made in the same clock tick still differ by the
// counter, which is printed in hex, so the 26th call ends in "_1A".
TSTRING CRfc822Part::CreateBoundary() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME time;
  SystemTimeToFileTime(&now, &time);
  DWORD counter = static_cast<DWORD>(InterlockedIncrement(&g_nBoundaryCounter));
  TSTRING boundary;
  boundary.Format("=_Part_%X_%X_%X", time.dwHighDateTime, time.dwLowDateTime, counter);
  return boundary;
}

// With no encoding set, one is picked from the media type and stored on the part, so later
// composes reuse it. The tests run in order: "text/plain" gets quoted-printable, and anything
// unmatched, such as "image/png", gets base64.
void CRfc822Part::ComposeContentTransferEncoding(IStream* stream) {
  if (m_strContentTransferEncoding.IsEmpty()) {
    const char* encoding;
    if (BeginsWith(m_strContentMediaType, "message/rfc822"))
      encoding = "8bit";
    else if (BeginsWith(m_strContentMediaType, "text/"))
      encoding = "quoted-printable";
    else if (BeginsWith(m_strContentMediaType, "multipart/"))
      encoding = "7bit";
    else if (AsciiCompareNoCase(m_strContentMediaType.c_str(), "application/mac-binhex40") == 0)
      encoding = "binary";
    else
      encoding = "base64";
    PutContentTransferEncoding(encoding);
  }
  // The comparison ignores case, so a stored "7BIT" also leaves the header out; 7bit is the
  // default and is never written.
  if (AsciiCompareNoCase(m_strContentTransferEncoding.c_str(), "7bit") != 0)
    CRfc822Field::ComposeHeader("Content-Transfer-Encoding", m_strContentTransferEncoding.c_str(), stream,
                                kLineLimit);
}

// Under a multipart parent, each child is preceded by CRLF "--" boundary CRLF, and the list ends
// with CRLF "--" boundary "--" CRLF. Under any other parent, children are written back to back
// with no delimiters.
void CRfc822Parts::Compose(IStream* stream) const {
  if (IsEmpty()) return;
  // The parent is read from the first child only, and all siblings are treated as sharing it.
  CRfc822Part* parent = GetAt(GetHeadPosition())->GetParent();
  const bool multipart = parent != nullptr && parent->IsMultipart();
  TSTRING delimiter;
  if (multipart) {
    // The delimiter is built once. The copy written here precedes the first child, and later
    // children reuse the same string.
    delimiter = "\r\n--";
    Append(delimiter, parent->GetBoundary());
    Append(delimiter, "\r\n");
    WriteText(stream, delimiter);
  }
  // A message's header ends with its own blank line.
  const BOOL blankLine = parent == nullptr || parent->GetContentClass() != CRfc822Part::CONTENT_CLASS_MESSAGE;
  // In a multipart/digest, message children get only a blank line instead of explicit Content-Type
  // and encoding lines.
  const bool digest = multipart && BeginsWith(parent->GetContentMediaType(), "multipart/digest");
  bool first = true;
  for (void* pos = GetHeadPosition(); pos != nullptr;) {
    CRfc822Part* child = GetNext(pos);
    // A multipart child with no children is skipped entirely, with no delimiter and no content.
    // Because `first` is not cleared, the next child still uses the delimiter already written
    // before the loop.
    if (child->IsMultipart() && child->GetParts(nullptr)->IsEmpty()) continue;
    const bool message = child->GetContentClass() == CRfc822Part::CONTENT_CLASS_MESSAGE;
    // Outside a multipart parent, a message child writes its full header and body. Every other
    // child writes content only, with no header lines.
    if (!multipart) {
      if (message)
        child->Compose(stream);
      else
        WriteChildContent(child, stream, blankLine);
      continue;
    }
    if (!first) WriteText(stream, delimiter);
    first = false;
    // A non-digest message child gets a fixed message/rfc822 and 8bit header plus a blank line,
    // written ahead of the child's own message header.
    if (message) {
      if (digest)
        WriteString(stream, "\r\n", 2);
      else
        WriteString(stream, "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: 8bit\r\n\r\n", 0);
    }
    child->Compose(stream);
  }
  // The closing delimiter is written even when every child was skipped.
  if (multipart) {
    TSTRING closing("\r\n--");
    Append(closing, parent->GetBoundary());
    Append(closing, "--\r\n");
    WriteText(stream, closing);
  }
}

// ---------------------------------------------------------------------------
// Body parts.

void CRfc822BodyPart::Compose(IStream* stream) {
  // The header comes first, then EncodeContent, which writes content preceded by a blank line.
  ComposeHeader(stream);
  EncodeContent(stream);
}

// Header order: Content-ID, Content-Type, Content-Transfer-Encoding, then Content-Disposition and
// Content-Description for attachments only, and last the extension fields in name order.
void CRfc822BodyPart::ComposeHeader(IStream* stream) {
  const TSTRING& id = GetContentID();
  if (!id.IsEmpty()) {
    // The identifier is stored without its angle brackets.
    TSTRING value;
    // Only the first character is checked: "abc" becomes "<abc>", while "<abc>" is written
    // unchanged.
    if (id[0] != '<') Append(value, "<");
    Append(value, id);
    if (id[0] != '<') Append(value, ">");
    CRfc822Field::ComposeHeader("Content-ID", value.c_str(), stream, kLineLimit);
  }
  ComposeContentType(stream);
  ComposeContentTransferEncoding(stream);
  if (IsAttachment()) {
    TSTRING value("attachment");
    // The filename parameter goes on a CRLF TAB continuation line, so the disposition header
    // breaks before it.
    if (!GetAttachmentName().IsEmpty()) AppendParameter(value, ";\r\n\tfilename=", GetAttachmentName());
    CRfc822Field::ComposeHeader("Content-Disposition", value.c_str(), stream, kLineLimit);
    if (!GetContentDescription().IsEmpty())
      CRfc822Field::ComposeHeader("Content-Description", GetContentDescription().c_str(), stream, kLineLimit);
  }
  GetFields(CRfc822Fields::ORDER_BY_NAME).ComposeExtensionHeaders(stream);
}

// An empty media type writes no Content-Type at all. The charset parameter is added only for text/
// types.
void CRfc822BodyPart::ComposeContentType(IStream* stream) {
  if (GetContentMediaType().IsEmpty()) return;
  TSTRING line("Content-Type: ");
  Append(line, GetContentMediaType());
  if (BeginsWith(GetContentMediaType(), "text/") && !GetCharset().IsEmpty())
    AppendParameter(line, "; charset=", GetCharset());
  if (IsMultipart()) {
    // The boundary is created on first compose and stored on the part, so CRfc822Parts::Compose,
    // which reads parent->GetBoundary(), delimits the children with the same string.
    if (GetBoundary().IsEmpty()) PutBoundary(CreateBoundary().c_str());
    AppendParameter(line, ";\r\n\tboundary=", GetBoundary());
  }
  Append(line, "\r\n");
  WriteText(stream, line);
}

void CRfc822BodyPart::EncodeContent(IStream* stream) { WriteContent(stream, TRUE); }

// A part with no stored content writes its children instead, and then no blank line is written
// here even when blankLine is TRUE.
void CRfc822BodyPart::WriteContent(IStream* stream, BOOL blankLine) {
  if (GetContent().IsEmpty()) {
    GetParts(nullptr)->Compose(stream);
    return;
  }
  CStreamPtr content = CStreamPtr::Adopt(GetContent().GetAsStream());
  // This blank line separates header from body. It is left out when the enclosing message header
  // has already supplied it.
  if (blankLine) WriteString(stream, "\r\n", 2);
  tag_CONTENT_ENCODING encoding = GetEncodingType(GetContentTransferEncoding().c_str());
  ULONGLONG length = ~0ull;
  // For an embedded message/rfc822, the length comes from GetStreamLenghWithoutEndDot; for other
  // types it keeps its all-ones starting value.
  if (BeginsWith(GetContentMediaType(), "message/rfc822")) GetStreamLenghWithoutEndDot(content, length);
  HRESULT hr;
  // There are three paths: uuencode with a named begin line; the Apple file encoder for the two
  // Apple media types when an Apple file object is attached; and otherwise EncodeStream with the
  // part's encoding.
  if (encoding == CONTENT_ENCODING_UUENCODE) {
    CUUencodedFile file;
    // A "begin" line needs a name: the attachment's when the type has none.
    file.PutName(!GetName().IsEmpty() ? GetName() : GetAttachmentName());
    hr = file.Encode(stream, content, length);
  } else if (m_pAppleFile != nullptr &&
             (AsciiCompareNoCase(GetContentMediaType().c_str(), "application/mac-binhex40") == 0 ||
              AsciiCompareNoCase(GetContentMediaType().c_str(), "application/applefile") == 0)) {
    // The adopted content stream is released before the Apple file encoder writes, because that
    // path does not read it.
    content = nullptr;
    hr = m_pAppleFile->EncodeWithMIME(stream, encoding);
  } else {
    hr = EncodeStream(stream, content, encoding, length);
  }
  // A failing HRESULT from any of the three paths becomes an exception here rather than a return
  // value.
  ThrowIfFailed(hr);
}

// ---------------------------------------------------------------------------
// Messages.

void CRfc822Message::EncodeContent(IStream*) {}

void CRfc822Message::Compose(IStream* stream) {
  // Stored bytes are written as 8bit with the length from GetStreamLenghWithoutEndDot, skipping
  // header composition and the part tree entirely.
  if (!GetContent().IsEmpty()) {
    // A message that holds its bytes is written as stored.
    CStreamPtr content = CStreamPtr::Adopt(GetContent().GetAsStream());
    ULONGLONG length = 0;
    GetStreamLenghWithoutEndDot(content, length);
    ThrowIfFailed(EncodeStream(stream, content, CONTENT_ENCODING_8BIT, length));
    return;
  }
  // Otherwise the header, which ends with its blank line, comes first, followed by either the MIME
  // part tree or the plain layout.
  ComposeMessageHeader(stream);
  CRfc822Parts* parts = GetParts(nullptr);
  if (m_bMimeFormatted) {
    // The preamble text, written before the first delimiter, appears only for multipart messages.
    if (IsMultipart()) WriteString(stream, "This is a multi-part message in MIME format.\r\n", 0);
    parts->Compose(stream);
    return;
  }
  // A plain RFC 822 message: the first plain child is the body, the
  // attachments follow it uuencoded.
  for (void* pos = parts->GetHeadPosition(); pos != nullptr;) {
    CRfc822Part* child = parts->GetNext(pos);
    // The body is the first child that is not an attachment, not a message, and not of a
    // multipart/ or message/ type. Forcing 7bit leaves any stored transfer encoding unused, and
    // the break means at most one such child is written.
    if (child->IsAttachment() || child->GetContentClass() == CONTENT_CLASS_MESSAGE) continue;
    if (BeginsWith(child->GetContentMediaType(), "multipart/") || BeginsWith(child->GetContentMediaType(), "message/"))
      continue;
    child->PutContentTransferEncoding("7bit");
    // FALSE because ComposeMessageHeader already ended the header with a blank line.
    WriteChildContent(child, stream, FALSE);
    break;
  }
  for (void* pos = parts->GetHeadPosition(); pos != nullptr;) {
    CRfc822Part* child = parts->GetNext(pos);
    // Every non-message attachment follows the body. For a body part, EncodeContent writes a blank
    // line and then takes the uuencode branch of WriteContent.
    if (!child->IsAttachment() || child->GetContentClass() == CONTENT_CLASS_MESSAGE) continue;
    // The encoding is stored on the child, so it remains uuencode after this call.
    child->PutContentTransferEncoding("uuencode");
    child->EncodeContent(stream);
  }
}

HRESULT CRfc822Message::ComposeToFile(const char* path) {
  // A null path returns E_POINTER before any file is touched.
  if (path == nullptr) return E_POINTER;
  CStreamPtr file;
  HRESULT hr = CFileAsIStream::CreateStreamOnFile(path, GENERIC_WRITE, 0, OPEN_ALWAYS, file.Out());
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  // OPEN_ALWAYS keeps an existing file's bytes, so truncating to zero stops old content from
  // trailing the new output.
  hr = file->SetSize(zero);
  if (FAILED(hr)) return hr;
  // This boundary keeps more than a result code: the system error of a
  // file exception, and its own code for any other failure.
  try {
    Compose(file);
    return S_OK;
  } catch (CFileException* e) {
    // The exception is thrown by pointer; its OS error is read before the object is released with
    // Delete.
    LONG error = e->m_lOsError;
    e->Delete();
    // A zero OS error maps to E_COMPOSE_FILE_FAILED, and a nonzero one is converted through
    // ResultFromSystemError.
    return error != 0 ? ResultFromSystemError(static_cast<DWORD>(error)) : E_COMPOSE_FILE_FAILED;
  } catch (DWORD code) {
    return code != 0 ? ResultFromSystemError(code) : E_COMPOSE_FILE_FAILED;
  } catch (...) {
    const HRESULT hr = ResultOfCurrentException();
    // Out-of-memory is reported as such; every other unrecognized failure collapses into
    // E_COMPOSE_FILE_FAILED.
    return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_COMPOSE_FILE_FAILED;
  }
}

void CRfc822Message::ComposeMessageHeader(IStream* stream) {
  // Fields are kept in their stored order, so repeated Received fields are written in the order
  // they were stored.
  CRfc822Fields& fields = GetFields(CRfc822Fields::ORDER_KEEP);
  fields.ComposeHeadersByName("Return-Path", stream, kLineLimit);
  fields.ComposeHeadersByName("Received", stream, kLineLimit);
  // Resent-Message-ID is written only when the message has its own ID, and it is placed just
  // before Message-ID.
  if (!m_strMessageID.IsEmpty()) {
    fields.ComposeHeadersByName("Resent-Message-ID", stream, kLineLimit);
    TSTRING id("<");
    Append(id, m_strMessageID);
    Append(id, ">");
    CRfc822Field::ComposeHeader("Message-ID", id.c_str(), stream, kLineLimit);
  }
  fields.ComposeHeadersByName("Resent-Date", stream, kLineLimit);
  // An existing Date field is reused. Otherwise the current UTC time is formatted by CRfc822Date
  // into an 80-byte buffer.
  LONG date = fields.FindFirst("Date");
  if (date >= 0) {
    CRfc822Field::ComposeHeader("Date", fields[date].GetContents().c_str(), stream, kLineLimit);
  } else {
    SYSTEMTIME now;
    GetSystemTime(&now);
    CRfc822Date composer;
    composer.SetDate(now);
    char text[80];
    composer.Compose(text, sizeof text);
    CRfc822Field::ComposeHeader("Date", text, stream, kLineLimit);
  }
  // An address list as one field, when it holds an address.
  auto addressLine = [stream](const char* name, const CRfc822Addresses& list) {
    TSTRING assembled = list.Assemble();
    if (!assembled.IsEmpty()) CRfc822Field::ComposeHeader(name, assembled.c_str(), stream, kLineLimit);
  };
  fields.ComposeHeadersByName("Resent-From", stream, kLineLimit);
  addressLine("From", m_From);
  // Subject goes to the field writer unconditionally, unlike the address fields and Priority.
  CRfc822Field::ComposeHeader("Subject", m_strSubject.c_str(), stream, kLineLimit);
  fields.ComposeHeadersByName("Resent-Sender", stream, kLineLimit);
  fields.ComposeHeadersByName("Sender", stream, kLineLimit);
  fields.ComposeHeadersByName("Resent-To", stream, kLineLimit);
  addressLine("To", m_To);
  fields.ComposeHeadersByName("Resent-Cc", stream, kLineLimit);
  addressLine("Cc", m_Cc);
  fields.ComposeHeadersByName("Resent-Bcc", stream, kLineLimit);
  addressLine("Bcc", m_Bcc);
  addressLine("Reply-To", m_ReplyTo);
  if (!m_strPriority.IsEmpty()) CRfc822Field::ComposeHeader("Priority", m_strPriority.c_str(), stream, kLineLimit);
  // Written by name above although the known-header table lacks them.
  static const char* const written[] = {"Resent-Sender", "Resent-Bcc"};
  // The two names are passed with their count of 2, so the extension pass does not write them a
  // second time.
  fields.ComposeExtensionHeaders(stream, written, 2);
  // MIME-Version and the content lines appear only for MIME-formatted messages. The final CRLF
  // ends the header for every message.
  if (m_bMimeFormatted) {
    CRfc822Field::ComposeHeader("MIME-Version", "1.0", stream, kLineLimit);
    ComposeContentType(stream);
  }
  WriteString(stream, "\r\n", 2);
}

// The content lines are chosen from the children. Two or more children, or one multipart child,
// give a multipart message with a boundary. One message/ child gives message/rfc822 with encoding,
// description and disposition cleared. One child of another type copies that child's lines. Zero
// children, or one child with the same type, fall through to the message's own values.
void CRfc822Message::ComposeContentType(IStream* stream) {
  if (!m_bMimeFormatted) return;
  CRfc822Parts* parts = GetParts(nullptr);
  const int count = parts->GetCount();
  CRfc822Part* only = count == 1 ? parts->GetAt(parts->GetHeadPosition()) : nullptr;
  bool multipart = IsMultipart();
  if (count >= 2 || (only != nullptr && only->IsMultipart())) {
    // An existing multipart subtype, such as multipart/alternative, is kept; only a non-multipart
    // type is replaced with multipart/mixed.
    if (!multipart) PutContentMediaType("multipart/mixed");
    multipart = true;
  } else if (only != nullptr && BeginsWith(only->GetContentMediaType(), "message/")) {
    PutContentMediaType("message/rfc822");
    PutContentTransferEncoding("");
    PutContentDescription("");
    PutContentDisposition("");
  } else if (only != nullptr &&
             AsciiCompareNoCase(GetContentMediaType().c_str(), only->GetContentMediaType().c_str()) != 0) {
    // The one child's content lines stand for the message's.
    PutContentMediaType(only->GetContentMediaType().c_str());
    PutName(only->GetName().c_str());
    PutContentDescription(only->GetContentDescription().c_str());
    PutContentDisposition(only->GetContentDisposition().c_str());
    PutContentTransferEncoding(only->GetContentTransferEncoding().c_str());
    // The child's own header is written as the message's content header, so the lines below would
    // only duplicate it, and the method returns.
    only->ComposeHeader(stream);
    return;
  }
  if (multipart && GetBoundary().IsEmpty()) PutBoundary(CreateBoundary().c_str());
  if (!GetContentMediaType().IsEmpty()) {
    // Built in one growable line, not folded by the field writer.
    TSTRING line("Content-Type: ");
    Append(line, GetContentMediaType());
    if (multipart) {
      AppendParameter(line, ";\r\n\tboundary=", GetBoundary());
    } else if (BeginsWith(GetContentMediaType(), "text/") && !GetCharset().IsEmpty() &&
               AsciiCompareNoCase(GetCharset().c_str(), "US-ASCII") != 0) {
      AppendParameter(line, ";\r\n\tcharset=", GetCharset());
    } else if (!GetName().IsEmpty()) {
      AppendParameter(line, ";\r\n\tname=", GetName());
    }
    Append(line, "\r\n");
    WriteText(stream, line);
  }
  // A multipart message writes only Content-Type; description, disposition and encoding belong to
  // leaf content.
  if (multipart) return;
  if (!GetContentDescription().IsEmpty())
    CRfc822Field::ComposeHeader("Content-Description", GetContentDescription().c_str(), stream, kLineLimit);
  if (!GetContentDisposition().IsEmpty())
    CRfc822Field::ComposeHeader("Content-Disposition", GetContentDisposition().c_str(), stream, kLineLimit);
  // 7bit is the default and is not written.
  if (!GetContentTransferEncoding().IsEmpty() &&
      GetEncodingType(GetContentTransferEncoding().c_str()) != CONTENT_ENCODING_7BIT)
    CRfc822Field::ComposeHeader("Content-Transfer-Encoding", GetContentTransferEncoding().c_str(), stream,
                                kLineLimit);
}

// These are message/rfc822 wrapper header lines. A 7bit, 8bit or binary encoding keeps its name,
// and any other encoding, such as base64, is written as 8bit.
void CRfc822Message::ComposeHeader(IStream* stream) {
  CRfc822Field::ComposeHeader("Content-Type", "message/rfc822", stream, kLineLimit);
  tag_CONTENT_ENCODING encoding = GetEncodingType(GetContentTransferEncoding().c_str());
  const char* name = encoding == CONTENT_ENCODING_7BIT || encoding == CONTENT_ENCODING_8BIT ||
                             encoding == CONTENT_ENCODING_BINARY
                         ? GetEncodingTypeAsString(encoding)
                         : "8bit";
  CRfc822Field::ComposeHeader("Content-Transfer-Encoding", name, stream, kLineLimit);
}

}  // namespace telsor
