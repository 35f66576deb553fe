/*
 * Turns every failure into the front end's SQorError record, and a record back into an exception.
 * ThrowError throws a heap CDException built by CreateDException. ConvertCurrentException, called
 * inside a catch handler, rethrows the exception being handled, fills the record by the
 * exception's kind and releases an engine exception. ConvertErrorToCDException rebuilds such an
 * exception from a record for a host.
 */
#include "filter/scaerror.h"

#include <string.h>

#include "foundation/results.h"

// The exported header names the system errors' results by a value of its own.
static_assert(QOR_DETAIL_SYSTEM_ERROR == static_cast<uint32_t>(E_SYSTEM_ERROR_BASE),
              "QOR_DETAIL_SYSTEM_ERROR is the system errors' base");

namespace telsor {

DWORD CreateError(DWORD code, DWORD detail, const char* text, SQorError* record) {
  if (record == nullptr) return code;
  record->code = code;
  record->detail = detail;
  // An absent or empty text gets a fixed text, so a record never carries an empty message.
  if (text == nullptr || *text == '\0') text = "No details for this error.";
  // The copy stops one byte short of the buffer and the rest is zeroed, so the stored text is
  // always NUL-terminated; a 300-byte text keeps only its first bytes up to that limit.
  size_t n = strnlen(text, sizeof record->message - 1);
  memcpy(record->message, text, n);
  memset(record->message + n, 0, sizeof record->message - n);
  return code;
}

DWORD ConvertCDException(CDException* e, SQorError* record) {
  // The detail comes only from a nested CDException; none, or a nested exception of another kind,
  // gives 0.
  CDException* nested = dynamic_cast<CDException*>(e->GetNestedException());
  DWORD detail = nested != nullptr ? nested->GetCode() : 0;
  TSTRING details = e->GetDetails();
  return CreateError(e->GetCode(), detail, details.c_str(), record);
}

DWORD ConvertCException(CException* e, SQorError* record) {
  char buffer[1024];
  if (!e->GetErrorMessage(buffer, sizeof buffer, nullptr)) strcpy(buffer, "A CException error occured");
  return CreateError(QOR_ERROR_EXCEPTION, 0, buffer, record);
}

DWORD ConvertCurrentException(SQorError* record) noexcept {
  try {
    // Rethrowing lets the catch clauses below pick the conversion by the thrown type; anything
    // that is no engine exception pointer ends as code 4.
    throw;
  } catch (CDException* e) {
    DWORD code = ConvertCDException(e, record);
    e->Delete();
    return code;
  } catch (CException* e) {
    DWORD code = ConvertCException(e, record);
    e->Delete();
    return code;
  } catch (...) {
    return CreateError(QOR_ERROR_UNEXPECTED, 0, "An unexpected error occured.", record);
  }
}

CDException* CreateDException(DWORD code, DWORD nestedCode, const char* text) {
  CDException* e = new CDException(1);  // CObj's new throws the memory exception
  try {
    e->PutFacility(0);
    e->PutCode(code);
    e->PutDetails(TSTRING(text));
    if (nestedCode != 0) {
      CDException* nested = new CDException(1);
      nested->PutFacility(0);
      nested->PutCode(nestedCode);
      e->PutNestedException(nested);
    }
  } catch (...) {
    // A Put that throws would otherwise leak the new exception, so it is released before the
    // failure goes on.
    e->Delete();
    throw;
  }
  return e;
}

CDException* ConvertErrorToCDException(const SQorError* record) {
  // A record from a host may fill its message buffer without a terminator, so the copy goes into a
  // buffer one byte larger and is terminated there.
  char text[sizeof record->message + 1];
  memcpy(text, record->message, sizeof record->message);
  text[sizeof record->message] = '\0';
  return CreateDException(record->code, record->detail, text);
}

void ThrowError(DWORD code, DWORD nestedCode, const char* text) {
  throw CreateDException(code, nestedCode, text);
}

}  // namespace telsor
