// Exception classes: preallocated exceptions, file exception tables and
// messages, the detailed exception and the structured-exception hooks.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "foundation/exception.h"
#include "foundation/results.h"
#include "foundation/throwcode.h"

using namespace telsor;

namespace {

// Both throws must give the address of _simpleMemoryException, whether caught as the derived type
// or as CException*.
TEST(MemoryException, ThrownAsTheOneStaticInstance) {
  CMemoryException* first = nullptr;
  CMemoryException* second = nullptr;
  try {
    AfxThrowMemoryException();
  } catch (CMemoryException* e) {
    first = e;
    e->Delete();  // a static object: left alone
  }
  try {
    AfxThrowMemoryException();
  } catch (CException* e) {
    // The handler catches the base pointer; dynamic_cast recovers the derived type.
    second = dynamic_cast<CMemoryException*>(e);
    e->Delete();
  }
  EXPECT_EQ(first, &_simpleMemoryException);
  EXPECT_EQ(second, first);
  // 32 bytes hold the 17-character message and its NUL.
  char text[32];
  EXPECT_EQ(_simpleMemoryException.GetErrorMessage(text, sizeof text, nullptr), 1);
  EXPECT_STREQ(text, "Not enough memory");

  try {
    AfxThrowNotSupportedException();
  } catch (CNotSupportedException* e) {
    EXPECT_EQ(e, &_simpleNotSupportedException);
    e->Delete();
  }
}

TEST(MemoryException, MessageIsCutAndPadded) {
  // size counts the NUL: size 5 gives the 4 characters "Not " and size 1 gives an empty string.
  struct Case {
    CException* e;
    UINT size;
    const char* want;
  } cases[] = {
      {&_simpleMemoryException, 5, "Not "},
      {&_simpleMemoryException, 1, ""},
      {&_simpleMemoryException, 18, "Not enough memory"},
      {&_simpleNotSupportedException, 40, "Does not supported"},
      {&_simpleNotSupportedException, 4, "Doe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char buffer[64];
    // Filling with '#' exposes any write past the given size.
    memset(buffer, '#', sizeof buffer);
    UINT help = 77;
    EXPECT_EQ(c.e->GetErrorMessage(buffer, c.size, &help), 1);
    EXPECT_STREQ(buffer, c.want);
    // Every byte after the text, up to size, must be zero.
    for (UINT i = static_cast<UINT>(strlen(c.want)); i < c.size; ++i) EXPECT_EQ(buffer[i], '\0');
    EXPECT_EQ(buffer[c.size], '#');  // nothing past the given size
    EXPECT_EQ(help, 77u);            // left untouched
  }
  // With size 0 nothing is written, yet the call still returns 1.
  char untouched[4] = {'a', 'b', 'c', 0};
  EXPECT_EQ(_simpleMemoryException.GetErrorMessage(untouched, 0, nullptr), 1);
  EXPECT_STREQ(untouched, "abc");
  // A null buffer still returns 1.
  EXPECT_EQ(_simpleMemoryException.GetErrorMessage(nullptr, 10, nullptr), 1);
}

TEST(BaseException, HasNoMessageAndReportsErrorNumber) {
  CException* e = new CException;
  char buffer[8] = "stale";
  UINT help = 5;
  // The base class has no message: it returns 0, empties the buffer and sets help to 0.
  EXPECT_EQ(e->GetErrorMessage(buffer, sizeof buffer, &help), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(help, 0u);

  testing::internal::CaptureStderr();
  errno = ENOENT;
  // The 7 shows up in the output as "Error: 7: ", followed by strerror of the current errno.
  e->ReportError(0, 7);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::string("Error: 7: ") + strerror(ENOENT) + "\n");
  e->Delete();  // heap: freed (the sanitizer build checks)

  CFileException* f = new CFileException(CFileException::fileNotFound, 2, "a.txt");
  testing::internal::CaptureStderr();
  errno = EACCES;
  f->ReportError(0, 1);
  out = testing::internal::GetCapturedStderr();
  // The file exception prints its own message instead of "Error: N", followed by strerror of errno
  // (EACCES), not of its stored 2.
  EXPECT_EQ(out, std::string("a.txt was not found.: ") + strerror(EACCES) + "\n");
  f->Delete();
}

TEST(FileException, MessagesForAllCauses) {
  // A few causes written out in full, with the name where each text puts it.
  struct Row {
    int cause;
    const char* name;
    const char* want;
  };
  // Cause 0 gives empty text, and a null name becomes "an unnamed file".
  const Row rows[] = {
      {0, "/var/x.dat", ""},
      {1, "/var/x.dat", "An unknown error occurred while accessing /var/x.dat."},
      {1, nullptr, "An unknown error occurred while accessing an unnamed file."},
      {2, "/var/x.dat", "/var/x.dat was not found."},
      {5, "/var/x.dat", "Access to /var/x.dat was denied."},
      {9, "/var/x.dat", "Seek failed on /var/x.dat"},
      {13, nullptr, "Disk full while accessing an unnamed file."},
      {14, "/var/x.dat", "An attempt was made to access /var/x.dat past its end."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    CFileException e(row.cause, 0, row.name);
    char buffer[256];
    memset(buffer, 'Z', sizeof buffer);  // stale bytes
    UINT help = 9;
    EXPECT_EQ(e.GetErrorMessage(buffer, sizeof buffer, &help), 1);
    EXPECT_EQ(std::string(buffer), row.want);
    EXPECT_EQ(help, 0u);
  }
  // Every cause with a text names the file once, followed by a blank, a
  // full stop or nothing.
  for (int cause = 1; cause <= 14; ++cause) {
    SCOPED_TRACE(cause);
    CFileException e(cause, 0, "/var/x.dat");
    char buffer[256];
    EXPECT_EQ(e.GetErrorMessage(buffer, sizeof buffer, nullptr), 1);
    std::string text(buffer);
    size_t at = text.find("/var/x.dat");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("/var/x.dat", at + 1), std::string::npos);
    // at + 10 skips the 10 characters of "/var/x.dat".
    std::string after = text.substr(at + 10);
    EXPECT_TRUE(after.empty() || after[0] == ' ' || after[0] == '.') << text;
  }
}

TEST(FileException, UnknownCauseAndSmallBuffers) {
  // Causes past the table, and negative ones, give empty text.
  for (int cause : {15, 100, -1}) {
    CFileException e(cause, 0, "f");
    char buffer[16];
    memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(e.GetErrorMessage(buffer, sizeof buffer, nullptr), 1);
    EXPECT_EQ(buffer[0], '\0');  // empty text, no stale bytes
  }
  CFileException e(CFileException::diskFull, 28, "disk.img");
  char buffer[16];
  memset(buffer, 'Z', sizeof buffer);
  // Size 10 fits "Disk full" (9 characters plus NUL), and byte 10 stays 'Z'.
  EXPECT_EQ(e.GetErrorMessage(buffer, 10, nullptr), 1);
  EXPECT_STREQ(buffer, "Disk full");
  EXPECT_EQ(buffer[10], 'Z');
  memset(buffer, 'Z', sizeof buffer);
  // Size 0 leaves the buffer untouched.
  EXPECT_EQ(e.GetErrorMessage(buffer, 0, nullptr), 1);
  EXPECT_EQ(buffer[0], 'Z');
}

TEST(FileException, ErrnoTable) {
  using F = CFileException;
  struct Case {
    int value, cause;
  } cases[] = {
      {EPERM, F::accessDenied},
      {EACCES, F::accessDenied},
      {ENOENT, F::fileNotFound},
      {ENFILE, F::fileNotFound},
      {EIO, F::hardIO},
      {EINVAL, F::hardIO},
      {EBADF, F::invalidFile},
      {EMFILE, F::tooManyOpenFiles},
      {ENOSPC, F::diskFull},
      {EDEADLK, F::sharingViolation},
      {0, F::genericException},
      {-1, F::genericException},
      {EEXIST, F::genericException},
      {ENOTDIR, F::genericException},
      {100000, F::genericException},
  };
  // Values the table does not list, such as 0, -1, EEXIST and 100000, fall to genericException.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CFileException::ErrnoToException(c.value), c.cause);
  }
}

// The inputs are Win32 error numbers, the platform's table of causes: those
// that foundation/results.h names appear by name, the others as numbers.
TEST(FileException, Win32Table) {
  using F = CFileException;
  // Each row gives a cause and every code expected to map to it.
  struct Row {
    int cause;
    std::initializer_list<LONG> codes;
  } rows[] = {
      {F::none, {0}},
      {F::fileNotFound, {ERROR_FILE_NOT_FOUND, 6, ERROR_NO_MORE_FILES, 107}},
      {F::badPath, {ERROR_PATH_NOT_FOUND, 15, 17, 34, 52, 53, 55, 67, 70, 85, 111, 123, 124, 125, 144, 154, 161,
                    ERROR_FILENAME_EXCED_RANGE, 208, 267}},
      {F::tooManyOpenFiles, {4, 36, 68, 113}},
      {F::accessDenied, {5, 12, 19, 29, 54, 58, 64, 65, 71, 80, 82, 86, 170, 183, 999}},
      {F::invalidFile, {11, 26, 60, 66, 114, 182, 191, 193}},
      {F::removeCurrentDir, {16, 145}},
      {F::directoryFull, {62}},
      {F::badSeek, {24, 25, 27, 30, 131, 132}},
      {F::hardIO, {20, 21, 22, 23, 57, 59, 88, 117, 995, 996, 997}},
      {F::sharingViolation, {32}},
      {F::lockViolation, {33, 108, 167}},
      {F::diskFull, {39, 112}},
      {F::endOfFile, {38}},
      {F::genericException,
       {1, 7, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_DATA, ERROR_OUTOFMEMORY, ERROR_INVALID_PARAMETER,
        ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_DATA_RECORD, 65536 + ERROR_FILE_NOT_FOUND, -1, -2}},
  };
  // 65536 plus a listed code is generic, so a value above the table is not mapped by its low bits.
  for (const Row& row : rows)
    for (LONG code : row.codes) {
      SCOPED_TRACE(code);
      EXPECT_EQ(CFileException::OsErrorToException(code), row.cause);
    }
}

TEST(FileException, ThrowHelpers) {
  // A value of 0 throws nothing.
  EXPECT_NO_THROW(CFileException::ThrowErrno(0, "x"));
  EXPECT_NO_THROW(CFileException::ThrowOsError(0, "x"));
  try {
    CFileException::ThrowErrno(2, "x");
    ADD_FAILURE() << "not thrown";
  } catch (CFileException* e) {
    // m_cause 2 is the not-found cause, as the message shows, and m_lOsError keeps the raw value.
    EXPECT_EQ(e->m_cause, 2);
    EXPECT_EQ(e->m_lOsError, 2);
    EXPECT_STREQ(e->m_strFileName.c_str(), "x");
    char text[64];
    EXPECT_EQ(e->GetErrorMessage(text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "x was not found.");
    e->Delete();  // heap: freed
  }
  const LONG kAlreadyExists = 183;  // ERROR_ALREADY_EXISTS, a Win32 error number
  try {
    // A null name leaves m_strFileName empty.
    CFileException::ThrowOsError(kAlreadyExists, nullptr);
    ADD_FAILURE() << "not thrown";
  } catch (CException* e) {
    CFileException* f = dynamic_cast<CFileException*>(e);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_cause, CFileException::accessDenied);
    EXPECT_EQ(f->m_lOsError, kAlreadyExists);
    EXPECT_TRUE(f->m_strFileName.IsEmpty());
    e->Delete();
  }
  try {
    // An empty name reads as "an unnamed file"; the seek text has no full stop.
    AfxThrowFileException(CFileException::badSeek, -1, "");
  } catch (CFileException* e) {
    char text[64];
    e->GetErrorMessage(text, sizeof text, nullptr);
    EXPECT_STREQ(text, "Seek failed on an unnamed file");
    e->Delete();
  }
}

// An exception that counts its destructions, to watch ownership.
int g_destroyed = 0;
// Counts destructions, so the test can see when a nested exception is freed.
class CCountedException : public CException {
 public:
  ~CCountedException() override { ++g_destroyed; }
};

TEST(DetailedException, FieldsAndOwnedNestedException) {
  g_destroyed = 0;
  CDException* e = new CDException(1);
  EXPECT_EQ(e->GetNestedException(), nullptr);
  e->PutFacility(0x0A);
  e->PutCode(0xE00A0001u);
  e->PutDetails("script not found");
  EXPECT_EQ(e->GetFacility(), 0x0Au);
  EXPECT_EQ(e->GetCode(), 0xE00A0001u);
  EXPECT_STREQ(e->GetDetails().c_str(), "script not found");

  CCountedException* first = new CCountedException;
  e->PutNestedException(first);
  EXPECT_EQ(e->GetNestedException(), first);
  e->PutNestedException(first);  // the same one again: kept
  EXPECT_EQ(g_destroyed, 0);
  e->PutNestedException(new CCountedException);  // replaces: the first is released
  EXPECT_EQ(g_destroyed, 1);

  char text[8];
  // The message is the details, cut to 7 characters plus the NUL.
  EXPECT_EQ(e->GetErrorMessage(text, sizeof text, nullptr), 1);
  EXPECT_STREQ(text, "script ");  // cut to the buffer
  e->Delete();
  EXPECT_EQ(g_destroyed, 2);  // the nested one went with it

  // A static exception nested inside survives.
  CDException* s = new CDException;
  // The next line checks that the static exception is still usable after s is deleted.
  s->PutNestedException(&_simpleMemoryException);
  s->Delete();
  EXPECT_EQ(_simpleMemoryException.GetErrorMessage(text, sizeof text, nullptr), 1);

  // With no details, the call returns 0 and empties the buffer.
  CDException empty(0);
  text[0] = 'x';
  EXPECT_EQ(empty.GetErrorMessage(text, sizeof text, nullptr), 0);
  EXPECT_EQ(text[0], '\0');
}

// Handler order decides: the CDException* handler, listed first, must catch it.
TEST(DetailedException, CaughtBeforeThePlainHandler) {
  int which = 0;
  try {
    CDException* e = new CDException;
    e->PutCode(9);
    throw e;
  } catch (CDException* e) {
    which = 1;
    EXPECT_EQ(e->GetCode(), 9u);
    e->Delete();
  } catch (CException* e) {
    which = 2;
    e->Delete();
  }
  EXPECT_EQ(which, 1);

  // ThrowCode throws the DWORD by value, not a pointer.
  try {
    ThrowCode(static_cast<DWORD>(E_FAIL));
  } catch (DWORD code) {
    EXPECT_EQ(code, static_cast<DWORD>(E_FAIL));
  }
}

int g_hookCalls = 0;
_EXCEPTION_POINTERS* g_hookInfo = nullptr;
// Records each call and the pointer it was given, and returns 1.
int Hook(_EXCEPTION_POINTERS* info) {
  ++g_hookCalls;
  g_hookInfo = info;
  return 1;
}

TEST(StructuredExceptionHooks, HookTranslatorAndFlag) {
  // Installing a hook returns the previous one, which is none at first.
  EXPECT_EQ(SetLogSE(&Hook), nullptr);
  // Only this address is compared, against what the hook receives.
  _EXCEPTION_POINTERS* info = reinterpret_cast<_EXCEPTION_POINTERS*>(0x1234);
  try {
    // The translator calls the hook with info, then throws a CSEH_Exception carrying the code.
    SEH_Translator(0xC0000005u, info);
  } catch (const CSEH_Exception& e) {
    EXPECT_EQ(e.GetCode(), 0xC0000005u);
  }
  EXPECT_EQ(g_hookCalls, 1);
  EXPECT_EQ(g_hookInfo, info);
  // Clearing returns the previous hook; afterwards the translator skips it, so the count stays 1.
  EXPECT_EQ(SetLogSE(nullptr), &Hook);
  try {
    SEH_Translator(5, nullptr);
  } catch (const CSEH_Exception& e) {
    EXPECT_EQ(e.GetCode(), 5u);
  }
  EXPECT_EQ(g_hookCalls, 1);

  // SetSEH_Translator returns 0 and sets g_nSEHTranslatorEnabled to 1; DisableSEH_Translator sets
  // it back to 0.
  EXPECT_EQ(SetSEH_Translator(), 0);
  EXPECT_EQ(g_nSEHTranslatorEnabled, 1);
  DisableSEH_Translator();
  EXPECT_EQ(g_nSEHTranslatorEnabled, 0);
}

}  // namespace
