// The compiled filter script: parse entry points, assignment and printing.
#include "sieve/sievescript.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "foundation/errorroad.h"
#include "foundation/regularfile.h"
#include "sieve/sievegrammar.h"
#include "sieve/sievelex.h"

namespace telsor {

namespace {

// Appends what fd holds from its position to its end to text; false when a
// read fails. The string's growth throws std::bad_alloc.
bool ReadWhole(int fd, std::string& text) {
  // The text is read in 16 KiB pieces until read returns 0, so the string grows by at most one
  // piece per call.
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

CSieveScript::CSieveScript() : m_pszErrorDescription(nullptr), m_nErrorColumn(0), m_nErrorLine(0) {}

// The fields start null by delegation, so Empty inside the assignment has nothing stale to free.
CSieveScript::CSieveScript(const CSieveScript& other) : CSieveScript() { *this = other; }

CSieveScript::~CSieveScript() { Empty(); }

CSieveScript& CSieveScript::operator=(const CSieveScript& other) {
  // Without this check Empty would free the description before it is copied from itself.
  if (this == &other) return *this;
  Empty();
  // The tree was released by Empty already, so a copy that throws here leaves this script empty.
  SetErrorDescription(other.m_pszErrorDescription);
  m_nErrorColumn = other.m_nErrorColumn;
  m_nErrorLine = other.m_nErrorLine;
  // The tree is shared through the reference-counted pointer, not copied.
  m_pRoot = other.m_pRoot;
  return *this;
}

void CSieveScript::Empty() {
  m_pRoot = nullptr;
  free(m_pszErrorDescription);
  m_pszErrorDescription = nullptr;
  m_nErrorColumn = 0;
  m_nErrorLine = 0;
}

void CSieveScript::SetErrorDescription(const char* text) {
  // The copy is made before the old text is freed, so text may point at the current description.
  char* copy = nullptr;
  if (text != nullptr) {
    copy = strdup(text);
    if (copy == nullptr) AfxThrowMemoryException();
  }
  free(m_pszErrorDescription);
  m_pszErrorDescription = copy;
}

void CSieveScript::MakeQuorMailWebCompatible() { g_bQuorMailWebCompatible = 1; }

HRESULT CSieveScript::Parse(const char* path, const char* logPath) {
  if (path == nullptr) return E_SIEVE_OPEN_FAILED;
  // Only a regular file is read: a FIFO or a device at the path is refused
  // at once, never waited on. The text is read whole, then compiled.
  const int fd = OpenRegularFile(path);
  if (fd < 0) return E_SIEVE_OPEN_FAILED;
  std::string text;
  bool read = false;
  // ResultOf turns an exception from the string's growth into a code; the descriptor is closed
  // before either outcome is checked.
  const HRESULT hr = ResultOf([&] { read = ReadWhole(fd, text); });
  close(fd);
  if (hr != S_OK) return hr;
  if (!read) return E_SIEVE_OPEN_FAILED;
  return ResultOfCall([&] {
    // The text is moved into the stream, so the file's bytes are not held twice.
    std::istringstream in(std::move(text));
    return Compile(in, logPath);
  });
}

HRESULT CSieveScript::ParseString(const char* text, const char* logPath) {
  return ResultOfCall([&] {
    std::istringstream in(std::string(text != nullptr ? text : ""));
    return Compile(in, logPath);
  });
}

HRESULT CSieveScript::Compile(std::istream& in, const char* logPath) {
  std::unique_ptr<std::ofstream> log;
  // The log is opened before Empty, so a log that cannot be created leaves the previous tree and
  // error fields in place.
  if (logPath != nullptr && *logPath != '\0') {
    log.reset(new std::ofstream(logPath, std::ios::out | std::ios::trunc | std::ios::binary));
    if (!log->is_open()) return E_SIEVE_OPEN_FAILED;
  }
  // From here on the previous tree is gone, whatever the outcome.
  Empty();
  return ResultOfCall([&] {
    CSieveLex lexer;
    CSieveGrammar grammar;
    lexer.switch_streams(&in, log.get());
    int rc = grammar.yyparse(&lexer);
    if (rc == 0) {
      m_pRoot = grammar.GetExpressionTree();
      return S_OK;
    }
    SetErrorDescription(grammar.GetErrorDescription());
    m_nErrorColumn = static_cast<DWORD>(lexer.GetColumn());
    m_nErrorLine = static_cast<DWORD>(lexer.GetLine());
    // Parser results 1 and 2 become E_SIEVE_SYNTAX; any other non-zero value is passed on as the
    // result code itself.
    return (rc == 1 || rc == 2) ? E_SIEVE_SYNTAX : static_cast<HRESULT>(rc);
  });
}

HRESULT CSieveScript::PrintContext(tag_PRINT_CTXT& ctx) const {
  if (m_pRoot == nullptr) return S_OK;
  HRESULT hr = ResultOf([&] { m_pRoot->Print(&ctx); });
  // Any failure while printing, whatever its code, is reported as E_SIEVE_EXCEPTION.
  return FAILED(hr) ? E_SIEVE_EXCEPTION : S_OK;
}

HRESULT CSieveScript::Print(const char* path) const {
  (void)path;
  return PrintTo(stdout);
}

HRESULT CSieveScript::PrintTo(FILE* stream) const {
  tag_PRINT_CTXT ctx = {stream, 0, 0, nullptr};
  return PrintContext(ctx);
}

HRESULT CSieveScript::PrintToString(TSTRING& text) const {
  // The text is emptied first; if the writer throws, it stays empty instead of keeping older
  // content.
  text.Release();
  return ResultOfCall([&] {
    CBufferedWriter out(4096);
    // With a null stream and a writer given, the printed text goes to the buffer, which is copied
    // out even when printing failed.
    tag_PRINT_CTXT ctx = {nullptr, 0, 0, &out};
    HRESULT hr = PrintContext(ctx);
    text = out.ToString();
    return hr;
  });
}

}  // namespace telsor
