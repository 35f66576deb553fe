// The front end's helpers: the integer score of a classifier value, path
// joining, the category record, and every kind of failure as it lands in the
// error record.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include "filter/scaerror.h"
#include "filter/scamisc.h"
#include "foundation/throwcode.h"

using namespace telsor;

namespace {

// Builds the string from the buffer and its stored length, not from the first NUL, so the
// comparisons below see the whole TSTRING content.
std::string Str(const TSTRING& s) { return std::string(s.c_str(), s.GetLength()); }

// The record as a failure of the kind thrown by throwIt leaves it.
template <class Fn>
SQorError Converted(Fn throwIt, DWORD* code) {
  SQorError record;
  // The 0x5A fill means any field the conversion skips keeps a nonzero pattern, and an
  // unterminated message fails EXPECT_STREQ instead of passing by accident.
  memset(&record, 0x5A, sizeof record);
  try {
    // If throwIt returns normally, code becomes 0xDEAD, which matches none of the expected codes
    // (4, 5, 9, 10, 11), so a missing throw fails the test.
    throwIt();
    *code = 0xDEAD;
  } catch (...) {
    *code = ConvertCurrentException(&record);
  }
  return record;
}

}  // namespace

TEST(Misc, ConvertScoreNoThrow) {
  const struct {
    double value;
    int32_t score;
  } cases[] = {
      {DBL_MAX, 2147483647}, {1.5, 1000},   {-3, -1000},     {0.0015, 1},  {-0.0019, -1},
      {0.9999, 999},         {-0.5005, -500}, {7.5, 1000},   {0.0, 0},     {1.0, 1000},
      {-1.0, -1000},         {-DBL_MAX, -1000}, {0.4567, 456}, {NAN, 2147483647},
  };
  // The scaled value truncates toward zero and clamps at ±1000, as the table shows: 0.4567 gives
  // 456, -0.5005 gives -500 and 7.5 gives 1000. DBL_MAX and NAN give 2147483647 instead of a
  // clamped value, while -DBL_MAX clamps to -1000.
  for (const auto& c : cases) EXPECT_EQ(Misc::ConvertScoreNoThrow(c.value), c.score) << c.value;
}

TEST(Misc, ConvertScoreThrowsForNoScore) {
  // The throwing variant scales the same way (-0.25 gives -250), but for DBL_MAX, the no-score
  // value above, it throws a classify error with detail 0 and a fixed message.
  EXPECT_EQ(Misc::ConvertScore(-0.25), -250);
  DWORD code = 0;
  SQorError record = Converted([] { Misc::ConvertScore(DBL_MAX); }, &code);
  EXPECT_EQ(code, QOR_ERROR_CLASSIFY);
  EXPECT_EQ(record.code, QOR_ERROR_CLASSIFY);
  EXPECT_EQ(record.detail, 0u);
  EXPECT_STREQ(record.message, "Score is invalid.");
}

TEST(Misc, CombinePathName) {
  const struct {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"/data/", "Qor.bin", "/data/Qor.bin"},
      {"/data", "Qor.bin", "/data/Qor.bin"},
      {"", "Qor.bin", "/Qor.bin"},
      {"/", "QorDat.bin", "/QorDat.bin"},
      {"rel//", "x", "rel//x"},
  };
  // A '/' is added only when dir does not end in one, so "" gives "/Qor.bin". Doubled slashes
  // already in dir ("rel//") are kept as they are.
  for (const auto& c : cases) {
    // Starting out as "old" shows that CombinePathName replaces the output instead of appending to
    // it.
    TSTRING out("old");
    Misc::CombinePathName(TSTRING(c.dir), TSTRING(c.name), out);
    EXPECT_EQ(Str(out), c.path) << c.dir;
  }
}

TEST(Misc, CategoryRecords) {
  SQorCategoryScore r;
  Misc::InitCategoryScore(QOR_NO_SCORE, &r);
  EXPECT_EQ(r.hoax, QOR_NO_SCORE);
  EXPECT_EQ(r.health, QOR_NO_SCORE);
  const struct {
    DWORD category;
    int32_t hoax, adult, money, goods, health;
  } cases[] = {
      {33, 1000, -1000, -1000, -1000, -1000}, {34, -1000, 1000, -1000, -1000, -1000},
      {35, -1000, -1000, -1000, -1000, -1000}, {36, -1000, -1000, 1000, -1000, -1000},
      {37, -1000, -1000, -1000, 1000, -1000}, {38, -1000, -1000, -1000, -1000, 1000},
      {0, -1000, -1000, -1000, -1000, -1000},
  };
  for (const auto& c : cases) {
    // Seeding every field with 7 shows that SetCategorySelectedBySieve writes all five fields.
    // Categories 33, 34, 36, 37 and 38 set hoax, adult, money, goods and health to 1000, and every
    // other field is set to -1000. Category 35 and category 0 set no field to 1000.
    Misc::InitCategoryScore(7, &r);
    Misc::SetCategorySelectedBySieve(&r, c.category);
    EXPECT_EQ(r.hoax, c.hoax) << c.category;
    EXPECT_EQ(r.adult, c.adult) << c.category;
    EXPECT_EQ(r.money, c.money) << c.category;
    EXPECT_EQ(r.goods, c.goods) << c.category;
    EXPECT_EQ(r.health, c.health) << c.category;
  }
}

// The codes hosts are told of are numbers in include/qorengine.h: the names
// the front end and these tests use must keep those numbers.
TEST(ErrorRecord, CodesAreThePublicNumbers) {
  // Each literal must stay equal to the number published to hosts. Renumbering a name changes what
  // hosts receive.
  EXPECT_EQ(QOR_ERROR_UNEXPECTED, 4u);
  EXPECT_EQ(QOR_ERROR_EXCEPTION, 5u);
  EXPECT_EQ(QOR_ERROR_MESSAGE, 8u);
  EXPECT_EQ(QOR_ERROR_SCRIPT_LIST, 9u);
  EXPECT_EQ(QOR_ERROR_CLASSIFY, 10u);
  EXPECT_EQ(QOR_ERROR_DATABASE, 11u);
}

TEST(ErrorRecord, CreateError) {
  // A null record is allowed: the code is still returned and nothing is written.
  EXPECT_EQ(CreateError(QOR_ERROR_SCRIPT_LIST, 2, "text", nullptr), QOR_ERROR_SCRIPT_LIST);
  SQorError r;
  memset(&r, 0x5A, sizeof r);
  EXPECT_EQ(CreateError(QOR_ERROR_MESSAGE, 3, "", &r), QOR_ERROR_MESSAGE);
  EXPECT_EQ(r.code, QOR_ERROR_MESSAGE);
  EXPECT_EQ(r.detail, 3u);
  // Both an empty text and a null text fall back to the same default message.
  EXPECT_STREQ(r.message, "No details for this error.");
  CreateError(QOR_ERROR_MESSAGE, 0, nullptr, &r);
  EXPECT_STREQ(r.message, "No details for this error.");
  // A text of 256 bytes or more keeps its first 255 and a NUL.
  for (size_t length : {254u, 255u, 256u, 300u}) {
    std::string text(length, 'x');
    memset(&r, 0x5A, sizeof r);
    CreateError(QOR_ERROR_UNEXPECTED, 0, text.c_str(), &r);
    // For example, 300 bytes are stored as 255 'x' characters followed by a NUL at index 255. For
    // 254 bytes, the message is the full 254 characters.
    EXPECT_EQ(strnlen(r.message, sizeof r.message), std::min<size_t>(length, 255)) << length;
    EXPECT_EQ(r.message[255], '\0');
  }
}

TEST(ErrorRecord, EveryKindOfFailure) {
  const struct {
    const char* what;
    void (*throwIt)();
    DWORD code;
    DWORD detail;
    const char* message;
  } cases[] = {
      {"ThrowError with a cause", [] { ThrowError(QOR_ERROR_DATABASE, 3, "Failed to initialize database."); }, QOR_ERROR_DATABASE, 3,
       "Failed to initialize database."},
      {"ThrowError without text", [] { ThrowError(QOR_ERROR_CLASSIFY, 0, nullptr); }, QOR_ERROR_CLASSIFY, 0, "No details for this error."},
      {"nested plain exception",
       [] {
         // The outer exception's code and text win. The nested file exception's 2 does not reach
         // detail, which stays 0.
         CDException* e = CreateDException(QOR_ERROR_SCRIPT_LIST, 0, "outer");
         e->PutNestedException(new CFileException(CFileException::fileNotFound, 2, "/x"));
         throw e;
       },
       QOR_ERROR_SCRIPT_LIST, 0, "outer"},
      {"engine exception", [] { CFileException::ThrowErrno(2, "/no/such"); }, QOR_ERROR_EXCEPTION, 0, "/no/such was not found."},
      {"exception without a message", [] { throw new CException(1); }, QOR_ERROR_EXCEPTION, 0, "A CException error occured"},
      {"bare code", [] { ThrowCode(0xE00A0003u); }, QOR_ERROR_UNEXPECTED, 0, "An unexpected error occured."},
      {"bare zero", [] { ThrowCode(0); }, QOR_ERROR_UNEXPECTED, 0, "An unexpected error occured."},
      {"standard exception", [] { throw std::runtime_error("x"); }, QOR_ERROR_UNEXPECTED, 0, "An unexpected error occured."},
  };
  // Each table row pins one path. Engine exceptions map to QOR_ERROR_EXCEPTION with their own
  // message. Bare codes, including zero, and standard exceptions map to QOR_ERROR_UNEXPECTED with
  // one fixed text.
  for (const auto& c : cases) {
    DWORD code = 0;
    SQorError r = Converted(c.throwIt, &code);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.detail, c.detail) << c.what;
    EXPECT_STREQ(r.message, c.message) << c.what;
  }
  // The out-of-memory exception is static: converting it leaves it usable.
  for (int i = 0; i < 2; ++i) {
    DWORD code = 0;
    SQorError r = Converted([] { AfxThrowMemoryException(); }, &code);
    EXPECT_EQ(code, QOR_ERROR_EXCEPTION);
    char expected[256];
    // The expected text is read from the same static object after the conversion. The second loop
    // pass also checks that a repeated throw still converts.
    ASSERT_TRUE(_simpleMemoryException.GetErrorMessage(expected, sizeof expected, nullptr));
    EXPECT_STREQ(r.message, expected);
  }
}

TEST(ErrorRecord, BackToAnException) {
  SQorError r;
  CreateError(QOR_ERROR_SCRIPT_LIST, 2, "Failed to get script list.", &r);
  // The record's detail 2 becomes the code of a nested exception. Converting back returns that 2
  // as detail again.
  CDException* e = ConvertErrorToCDException(&r);
  EXPECT_EQ(e->GetCode(), QOR_ERROR_SCRIPT_LIST);
  EXPECT_EQ(Str(e->GetDetails()), "Failed to get script list.");
  CDException* nested = dynamic_cast<CDException*>(e->GetNestedException());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->GetCode(), 2u);
  SQorError again;
  EXPECT_EQ(ConvertCDException(e, &again), QOR_ERROR_SCRIPT_LIST);
  EXPECT_EQ(again.detail, 2u);
  e->Delete();
  CreateError(QOR_ERROR_MESSAGE, 0, "x", &r);
  // With detail 0 no nested exception is made, so the round trip cannot bring back a detail.
  e = ConvertErrorToCDException(&r);
  EXPECT_EQ(e->GetNestedException(), nullptr);
  e->Delete();
}
