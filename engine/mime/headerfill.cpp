// Header filling: the header block of one entity turned into the header
// data of its part (fields, content fields) and, for a message, the
// message-level data (Subject, Priority, Message-ID, date, addresses).
//
// The filling from a structure-scan descriptor seeds the part from the
// descriptor, positions the stream at the entity and then runs the stream
// form below; everything it needs beyond that is the part's Put operations.
#include <string.h>

#include "foundation/asciitext.h"
#include "foundation/errorroad.h"
#include "foundation/bufferedfileasistream.h"
#include "foundation/win32.h"
#include "mime/anomalyflags.h"
#include "mime/disposition.h"
#include "mime/headerscanner.h"
#include "mime/mediatype.h"
#include "mime/message.h"
#include "mime/mimehelpers.h"
#include "mime/mimeresults.h"
#include "mime/rfc822date.h"
#include "mime/rfc822parser.h"

namespace telsor {

namespace {

// FIELD_KIND tells FillContentField which part data, if any, a header field sets.
enum FIELD_KIND {
  FIELD_OTHER,
  FIELD_CONTENT_TYPE,
  FIELD_CONTENT_ID,  // also Content-Location
  FIELD_CONTENT_DISPOSITION,
  FIELD_CONTENT_DESCRIPTION,
  FIELD_CONTENT_TRANSFER_ENCODING,
};

struct tag_FIELD_NAME {
  const char* name;
  int length;
  FIELD_KIND kind;
};

// Each length matches its name and is compared first in KindOf.
const tag_FIELD_NAME g_aContentFields[] = {
    {"Content-Type", 12, FIELD_CONTENT_TYPE},
    {"Content-ID", 10, FIELD_CONTENT_ID},
    {"Content-Location", 16, FIELD_CONTENT_ID},
    {"Content-Disposition", 19, FIELD_CONTENT_DISPOSITION},
    {"Content-Description", 19, FIELD_CONTENT_DESCRIPTION},
    {"Content-Transfer-Encoding", 25, FIELD_CONTENT_TRANSFER_ENCODING},
};

// An exact, case-insensitive match is needed; any other name is FIELD_OTHER.
FIELD_KIND KindOf(const TSTRING& name) {
  for (const tag_FIELD_NAME& entry : g_aContentFields) {
    if (name.GetLength() == entry.length && AsciiCompareNoCase(name.c_str(), entry.name) == 0) return entry.kind;
  }
  return FIELD_OTHER;
}

const unsigned char* Bytes(const TSTRING& text) { return reinterpret_cast<const unsigned char*>(text.c_str()); }

// Trims blanks and tabs, then removes a leading "<" and, after it, a
// trailing ">".
void StripAngleBrackets(TSTRING& text) {
  // Example: " <id@x> " becomes "id@x", and "<id" becomes "id".
  AllTrim(text, " \t");
  if (text.IsEmpty() || text[0] != '<') return;
  text.Delete(0, 1);
  int n = text.GetLength();
  if (n > 0 && text[n - 1] == '>') text.Delete(n - 1, 1);
}

// The content fields of one header field; encodingTaken: a transfer
// encoding was stored from an earlier field.
void FillContentField(CRfc822Part& part, FIELD_KIND kind, TSTRING value, bool& encodingTaken) {
  if (kind == FIELD_OTHER) return;
  // Only the first Content-Transfer-Encoding field is stored; later ones are ignored.
  if (kind == FIELD_CONTENT_TRANSFER_ENCODING && encodingTaken) return;
  // NULs are replaced by spaces so that c_str() passes the whole value to the Put calls.
  value.Replace('\0', ' ');
  switch (kind) {
    case FIELD_CONTENT_TYPE: {
      CRfc2045ContentMediaType type;
      // Always S_OK: what the parse cannot read is left out of the value.
      (void)type.Parse(Bytes(value), static_cast<ULONG>(value.GetLength()));
      // Boundary and media type are set for every Content-Type field, so a later one overrides an
      // earlier one; the charset is set only when present.
      part.PutBoundary(type.GetBoundary().c_str());
      part.PutContentMediaType(type.GetMediaType().c_str());
      const CRfc2045ParameterList& parameters = type.GetParameters();
      if (void* pos = FindAttribute("charset", parameters)) part.PutCharset(parameters.GetAt(pos).GetValue().c_str());
      if (void* pos = FindAttribute("name", parameters)) {
        part.PutName(parameters.GetAt(pos).GetValue().c_str());
        // A name parameter marks the part as an attachment.
        part.PutAttachment(1);
      }
      break;
    }
    case FIELD_CONTENT_ID:
      StripAngleBrackets(value);
      part.PutContentID(value.c_str());
      break;
    case FIELD_CONTENT_DISPOSITION: {
      value.TrimLeft();
      CRfc2045DispType disposition;
      (void)disposition.Parse(Bytes(value), static_cast<ULONG>(value.GetLength()));  // always S_OK, as above
      part.PutContentDisposition(disposition.GetDispositionType().c_str());
      part.PutAttachmentName(disposition.GetFilename().c_str());
      // Every Content-Disposition field marks the part as an attachment, whatever its disposition
      // type.
      part.PutAttachment(1);
      break;
    }
    case FIELD_CONTENT_DESCRIPTION:
      value.TrimLeft();
      part.PutContentDescription(value.c_str());
      break;
    case FIELD_CONTENT_TRANSFER_ENCODING:
      RemoveComments(value, 0);
      AllTrim(value, " \t\r\n");
      part.PutContentTransferEncoding(value.c_str());
      encodingTaken = true;
      break;
    default:
      break;
  }
}

// Calls fn(field) for each field named name of a collection sorted by
// name, first to last.
template <class Fn>
void ForEachNamed(CRfc822Fields& fields, const char* name, Fn&& fn) {
  // This relies on same-named fields being adjacent, as they are in name order; the loop stops at
  // the first field with another name.
  LONG count = static_cast<LONG>(fields.GetCount());
  for (LONG i = fields.FindFirst(name); i >= 0 && i < count; ++i) {
    CRfc822Field& field = fields[i];
    if (AsciiCompareNoCase(field.GetName().c_str(), name) != 0) break;
    fn(field);
  }
}

void FillMessageData(CRfc822Message& message) {
  // The fields are asked for in name order, which FindFirst's binary search and ForEachNamed need.
  CRfc822Fields& fields = message.GetFields(CRfc822Fields::ORDER_BY_NAME);
  // All message data is cleared first, so filling again does not accumulate values.
  message.Subject().Release();
  message.Priority().Release();
  message.MessageID().Release();
  memset(&message.ReceivedTime(), 0, sizeof(SYSTEMTIME));
  CRfc822Addresses* const lists[] = {&message.From(), &message.To(), &message.Cc(), &message.ReplyTo(),
                                     &message.Bcc()};
  static const char* const listNames[] = {"From", "To", "Cc", "Reply-To", "Bcc"};
  for (CRfc822Addresses* list : lists) list->RemoveAll();

  TSTRING& subject = message.Subject();
  ForEachNamed(fields, "Subject", [&subject](CRfc822Field& field) {
    // The contents of every Subject field are joined with no separator between them.
    subject.ConcatGrowing(field.GetContents().GetLength(), field.GetContents().c_str());
  });
  LONG priority = fields.FindFirst("Priority");
  // Only the first Priority field counts.
  if (priority >= 0) message.Priority() = fields[priority].GetContents();
  LONG id = fields.FindFirst("Message-ID");
  if (id >= 0) {
    TSTRING text = fields[id].GetContents();
    StripAngleBrackets(text);
    message.MessageID() = text;
    // The field is also rewritten without brackets, which drops its cached addresses.
    fields[id].PutContents(text.c_str());
  }
  LONG date = fields.FindFirst("Date");
  if (date >= 0) {
    const TSTRING& text = fields[date].GetContents();
    CRfc822Date parsed;
    SYSTEMTIME time;
    // An unreadable Date gives the current system time plus an anomaly flag. Either way the time
    // is converted to local time. With no Date field, ReceivedTime stays zeroed.
    if (parsed.SetDate(text.c_str(), static_cast<ULONG>(text.GetLength()))) {
      FileTimeToSystemTime(&parsed.GetInstant(), &time);
    } else {
      GetSystemTime(&time);
      message.AddAnomalyFlags(ANOMALY_BAD_DATE);
    }
    SystemTimeToTzSpecificLocalTime(nullptr, &time, &message.ReceivedTime());
  }
  // lists and listNames pair up by position; 5 is their length.
  for (int i = 0; i < 5; ++i) {
    CRfc822Addresses* list = lists[i];
    ForEachNamed(fields, listNames[i], [list](CRfc822Field& field) {
      // Each field's parsed list is appended as a whole; a field that gives no list is skipped.
      if (CRfc822Addresses* addresses = field.GetAddreses()) list->AddTail(addresses);
    });
  }
}

}  // namespace

HRESULT CRfc822Parser::FillRfc822PartHeaderInfo(IStream* stream, CRfc822Part& part, ULONG length) const {
  tag_PARSE_SCOPE scope = part.GetParseScope();
  // Parts already parsed at header level are returned as they are, with S_OK.
  if (scope == PARSE_SCOPE_HEADER_ONLY || scope == PARSE_SCOPE_FULL) return S_OK;
  if (stream == nullptr) return E_POINTER;
  // Headers and fields are cleared before reading, so a failure partway leaves only the fields
  // read so far.
  part.PutHeaders("");
  CRfc822Fields& fields = part.GetFields(CRfc822Fields::ORDER_KEEP);
  fields.RemoveAll();
  HRESULT hr = ResultOfCall([&]() -> HRESULT {
    CRfc822HeadersParser scanner(stream, length);
    bool encodingTaken = false;
    tag_HEADER_FIELD field;
    for (;;) {
      int got = ReadHeaderField(scanner, field);
      // A name that is too long aborts, and the fields added so far stay in the collection.
      if (got == HEADER_NAME_TOO_LONG) return E_MIME_NAME_TOO_LONG;
      if (got == HEADER_BLOCK_END) break;
      fields.Add(field.name, field.value);
      if (field.nameHadComment) part.AddAnomalyFlags(ANOMALY_NAME_COMMENT);
      // Every field goes into the collection; content fields also set part data.
      FillContentField(part, KindOf(field.name), field.value, encodingTaken);
    }
    // The scanner's anomaly flags are added once, after the whole block has been read.
    part.AddAnomalyFlags(scanner.GetAnomalyFlags());
    return S_OK;
  });
  // Any result other than S_OK, not only a failure, skips the message data.
  if (hr != S_OK) return hr;
  if (part.GetContentClass() != CRfc822Part::CONTENT_CLASS_MESSAGE) return S_OK;
  // The static_cast relies on the content class saying that the part is a CRfc822Message.
  return ResultOf([&] { FillMessageData(static_cast<CRfc822Message&>(part)); });
}

HRESULT CRfc822Parser::ParseHeader(const char* path, CRfc822Part& part) const {
  CStreamPtr stream;
  if (FAILED(CBufferedFileAsIStream::CreateStreamOnRegularFile(path, stream.Out())))
    return E_FILE_NOT_FOUND;
  HRESULT hr = FillRfc822PartHeaderInfo(stream, part, CStreamReader::NO_LIMIT);
  stream = nullptr;
  tag_PARSE_SCOPE scope = part.GetParseScope();
  // The scope advances even when filling failed: STRUCTURE becomes HEADER_ONLY and CONTENTS
  // becomes FULL; other scopes stay as they are.
  if (scope == PARSE_SCOPE_STRUCTURE)
    part.PutParseScope(PARSE_SCOPE_HEADER_ONLY);
  else if (scope == PARSE_SCOPE_CONTENTS)
    part.PutParseScope(PARSE_SCOPE_FULL);
  return hr;
}

}  // namespace telsor
