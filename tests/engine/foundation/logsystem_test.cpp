// The logger: line format and levels, batching, open failures (the
// threads are in logsystem_threads_test.cpp). Every test leaves the logger
// closed, with mask 0 and nothing set, as it is at load.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "logtest.h"

namespace {

using namespace telsor;
using namespace telsor_test;

// Every level bit: Error, CRITICAL, Warning, Info, Debug.
const DWORD kAllLevels = 1 | 2 | 4 | 8 | 16;

// Each case sets the mask, logs one message with one 64-bit argument, then compares only what the
// call appended to the stream. The cases expect a message only when its level shares a bit with
// the mask: level 1 under mask 2 is dropped, and so is level 0 under every bit. A kept level that
// is not exactly one named bit, such as 3 under mask 1 or 32 under mask 32, gets a blank name.
TEST_F(LogTest, LineFormatAndLevels) {
  struct Case {
    DWORD mask;
    DWORD level;
    std::string format;
    int64_t number;
    const char* namePart;  // null: the message is dropped
    std::string text;
  } cases[] = {
      {kAllLevels, 1, "disk %I64d", -5000000000LL, "(Error   :", "disk -5000000000"},
      {kAllLevels, 2, "x=%I64x", 0xABCDEF012LL, "(CRITICAL:", "x=abcdef012"},
      {kAllLevels, 4, "%I64u left", -1, "(Warning :", "18446744073709551615 left"},
      {kAllLevels, 8, "[%8I64d]", 77, "(Info    :", "[      77]"},
      {kAllLevels, 16, "100%% %%I64d", 0, "(Debug   :", "100% %I64d"},
      {1, 3, "two bits", 0, "(        :", "two bits"},
      {32, 32, "no name", 0, "(        :", "no name"},
      {8, 8, "", 0, "(Info    :", ""},
      {8, 8, std::string(255, 'a'), 0, "(Info    :", std::string(255, 'a')},
      {8, 8, std::string(256, 'b') + "%I64d", 9, "(Info    :", std::string(256, 'b') + "9"},
      {0, 1, "mask 0", 0, nullptr, ""},
      {0, kAllLevels, "mask 0", 0, nullptr, ""},
      {2, 1, "other bit", 0, nullptr, ""},
      {kAllLevels, 0, "level 0", 0, nullptr, ""},
  };
  Open(0, 0);
  SetExternReportEvent(Record);
  std::string all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.substr(0, 20));
    SetLogLevel(c.mask);
    // Earlier cases' reports are cleared, so the size check below sees only this message's report.
    g_reports.clear();
    size_t before = Stream().size();
    // t0 and t1 bracket the call, so the line's timestamp is one of the two even when the clock
    // ticks during the call.
    time_t t0 = time(nullptr);
    LogMessage(c.level, c.format.c_str(), c.number);
    time_t t1 = time(nullptr);
    std::string line = Stream().substr(before);
    // For a dropped message, nothing may reach the stream and the report callback must not be
    // called.
    if (c.namePart == nullptr) {
      EXPECT_EQ(line, "");
      EXPECT_TRUE(g_reports.empty());
      continue;
    }
    EXPECT_TRUE(line == Expected(c.namePart, ThisThread(), t0, c.text) ||
                line == Expected(c.namePart, ThisThread(), t1, c.text))
        << line;
    // Each kept message reaches the callback exactly once, with its level and the bare formatted
    // text, without the name, thread or time decoration.
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, c.level);
    EXPECT_EQ(g_reports[0].second, c.text);
    // all collects the kept lines in order, so the file must end up holding exactly what the
    // stream got, with nothing from the dropped cases.
    all += line;
  }
  EXPECT_EQ(ReadText(filePath_), all);
  // LogLvl2Str gives an empty name for a value that is not a single level bit and the unpadded
  // name for one that is.
  EXPECT_STREQ(LogLvl2Str(3), "");
  EXPECT_STREQ(LogLvl2Str(16), "Debug");
}

TEST_F(LogTest, ThresholdBatchesMessagesInOrder) {
  // Going by the checks below, nine messages stay queued with neither the file nor the stream
  // touched, and the tenth writes all ten at once.
  Open(10, 8);
  for (int i = 1; i <= 9; ++i) LogMessage(8, "message %d", i);
  FILE* probe = fopen(filePath_.c_str(), "r");
  EXPECT_EQ(probe, nullptr);  // no flush has touched the file yet
  if (probe != nullptr) fclose(probe);
  EXPECT_EQ(Stream(), "");
  LogMessage(8, "message %d", 10);
  std::string out = Stream();
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  // Each line must parse and carry the padded Info name and its own number, so the running n also
  // proves the batch keeps logging order.
  while (std::getline(lines, line)) {
    ++n;
    Parsed p = ParseLine(line);
    EXPECT_TRUE(p.ok && p.name == "Info    " && p.text == "message " + std::to_string(n)) << line;
  }
  EXPECT_EQ(n, 10);
  EXPECT_EQ(ReadText(filePath_), out);
  // An empty queue writes nothing; the eleventh waits for the close.
  FlushLogSystem();
  LogMessage(8, "message 11");
  EXPECT_EQ(Stream(), out);
  // Closing writes what is still queued, so message 11 ends both the file and the stream.
  CloseLogSystem();
  out = Stream();
  EXPECT_EQ(ReadText(filePath_), out);
  EXPECT_EQ(out.substr(out.size() - 12), "message 11 \n");
}

// Calls made before OpenLogSystem are checked one by one. The callback set while closed is not
// stored, and the message is not queued. The level mask set while closed is kept, as SetLogLevel
// returns it at the end.
TEST_F(LogTest, ClosedLoggerTakesNothing) {
  SetLogLevel(kAllLevels);
  SetOutLogStream(stream_);
  SetOutLogFile(filePath_.c_str());
  EXPECT_EQ(SetExternReportEvent(Record), nullptr);
  LogMessage(1, "while closed");
  // OpenLogSystem returns 1 for the first open and 0 for a repeat.
  ASSERT_EQ(OpenLogSystem(3), 1);
  EXPECT_EQ(SetExternReportEvent(Record), nullptr);  // the earlier call did nothing
  SetOutLogStream(stream_);
  FlushLogSystem();
  EXPECT_TRUE(g_reports.size() == 0 && Stream().empty());  // nothing was queued
  EXPECT_EQ(OpenLogSystem(1), 0);  // keeps threshold 3
  // With threshold 3, two messages leave the stream empty and the third writes the batch.
  LogMessage(1, "one");
  LogMessage(1, "two");
  EXPECT_EQ(Stream(), "");
  LogMessage(1, "three");
  EXPECT_NE(Stream().find("three \n"), std::string::npos);
  // Removing the callback returns Record. The three reports are "one", "two" and "three", none
  // from before the open.
  EXPECT_EQ(SetExternReportEvent(nullptr), &Record);
  EXPECT_EQ(SetLogLevel(0), kAllLevels);
  ASSERT_EQ(g_reports.size(), 3u);
}

// A path in a missing directory yields one Error-level report, with the path and the strerror text
// for ENOENT. That report comes after the first message's own report, and none follows the second
// message.
TEST_F(LogTest, UnopenableLogFileIsReportedOnce) {
  std::string missing = dir_ + "/no-such-dir/engine.log";
  Open(0, kAllLevels);
  SetOutLogFile(missing.c_str());
  SetExternReportEvent(Record);
  LogMessage(4, "first");
  LogMessage(4, "second");
  std::string cannot = "Cannot open log file \"" + missing + "\" [" + strerror(ENOENT) + "].";
  std::vector<std::pair<DWORD, std::string>> expected = {
      {4, "first"}, {1, cannot}, {4, "second"}};
  EXPECT_EQ(g_reports, expected);
  std::string out = Stream();  // the stream still gets both
  EXPECT_NE(out.find("first \n"), std::string::npos);
  EXPECT_NE(out.find("second \n"), std::string::npos);
}

}  // namespace
