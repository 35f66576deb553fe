// The words of an engine result code for the messages of the command-line
// tools: a person reads the cause, not only the number.
//
//   HRESULT hr = E_SIEVE_KEEP_CONFLICT;             // what a script's run gave
//   fprintf(stderr, "sievetool: %s\n", qortools::ResultText(hr).c_str());
//   // "sievetool: 0xE00A0067 keep after reject"; a system error, such as
//   // 0x80070002, reads "0x80070002 No such file or directory"
//
// The common engine codes, those a filter script's run gives and the two
// system results whose numbers are Win32's alone (E_NOT_ENOUGH_MEMORY,
// E_INVALID_DATA_RECORD) have their own words; any other system error
// (0x80070000 plus the number) reads as the system's text; any other code
// is its number alone.
#ifndef QOR_TOOLS_COMMON_RESULTTEXT_H
#define QOR_TOOLS_COMMON_RESULTTEXT_H

#include <stdio.h>
#include <string.h>

#include <string>

#include "foundation/results.h"
#include "foundation/wintypes.h"
#include "mime/mimeresults.h"
#include "sieve/sieveresults.h"

namespace qortools {

inline const char* ResultWords(HRESULT hr) {
  switch (hr) {
    case E_NOTIMPL: return "not supported";
    case E_OUTOFMEMORY: return "out of memory";
    case E_INVALIDARG: return "invalid argument";
    case E_POINTER: return "a required pointer is missing";
    case E_FAIL: return "failure or bad data";
    case E_ACCESSDENIED: return "access denied";
    case TYPE_E_CANTLOADLIBRARY: return "gzlib.so or one of its functions is missing";
    case E_UNKNOWN_EXCEPTION: return "an unexpected exception";
    case E_NOT_ENOUGH_MEMORY: return "out of memory";
    case E_INVALID_DATA_RECORD: return "a stored record that is not one";
    case E_SIEVE_SYNTAX: return "syntax error";
    case E_SIEVE_NO_ACTION_CALLBACK:
    case E_SIEVE_NO_STRING_TEST_CALLBACK:
    case E_SIEVE_NO_VALUE_TEST_CALLBACK: return "the host gives no callback for it";
    case E_SIEVE_TOO_DEEP: return "nested too deep";
    case E_SIEVE_OPEN_FAILED: return "cannot be opened or read";
    case E_SIEVE_EXCEPTION: return "a test or an action failed";
    case E_SIEVE_REGEX_BUDGET: return "the script's regular expressions outgrew their budget";
    case E_SIEVE_REJECT_CONFLICT: return "reject after fileinto, redirect or keep";
    case E_SIEVE_FILEINTO_CONFLICT: return "fileinto after reject";
    case E_SIEVE_REDIRECT_CONFLICT: return "redirect after reject";
    case E_SIEVE_KEEP_CONFLICT: return "keep after reject";
    case E_MIME_TOO_DEEP: return "MIME parts nested too deep";
    case E_MIME_TOO_MANY_PARTS: return "too many MIME parts";
    default: return nullptr;
  }
}

inline std::string ResultText(HRESULT hr) {
  char number[16];
  snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
  const char* words = ResultWords(hr);
  if (words != nullptr) return std::string(number) + " " + words;
  const unsigned code = static_cast<unsigned>(hr);
  const unsigned base = static_cast<unsigned>(E_SYSTEM_ERROR_BASE);
  if ((code & 0xFFFF0000u) == base && code != base)
    return std::string(number) + " " + strerror(static_cast<int>(code & 0xFFFF));
  return std::string(number);
}

}  // namespace qortools

#endif  // QOR_TOOLS_COMMON_RESULTTEXT_H
