// Message scan against the fake kavdaemon: when an alert replaces the
// message, what it holds, and the virus log record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "common/boundedwait.h"
#include "common/forkedchild.h"
#include "messagefixture.h"

using qstest::alert;
using qstest::kAllFlagged;
using qstest::kMarker;
using qstest::kMarkerBase64;
using qstest::kMessage;
using qstest::kPlainNotice;
using qstest::kWithoutAttachment;
using qstest::masked;
using qstest::warning;
using qstest::read_file;
using qstest::write_file;

namespace {

class AlertTest : public qstest::MessageFixture {
protected:
    void TearDown() override
    {
        MessageFixture::TearDown();
        daemon_.stop();
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void set_tz(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    void start(const std::vector<std::string> &rules)
    {
        ASSERT_TRUE(daemon_.start(paths_[1], dir_.file("kav.log"), rules));
    }
    HqMimeMessage &scan_message(const std::string &text, int *result)
    {
        HqMimeMessage &message = load(text);
        message.set_sender("alice@example.com");
        message.set_recipient("Bob <bob@example.org>");
        *result = message.vscan_email(conf_.get());
        return message;
    }
    std::vector<std::vector<std::string>> requests() { return qstest::daemon_requests(dir_.file("kav.log")); }
    qstest::FakeDaemon daemon_;
    const char *old_tz_ = getenv("TZ");
    bool had_tz_ = old_tz_ != nullptr;
    std::string saved_tz_ = old_tz_ ? old_tz_ : "";
};

struct AlertCase {
    const char *name;
    std::vector<std::string> rules;
    int result;
    std::string expected;   // masked alert; empty: no alert
};

const std::vector<AlertCase> kAlertCases = {
    {"clean", {}, 0, ""},
    {"infected_attachment",
     {std::string("content:") + kMarkerBase64, "infected:Whole.Name", std::string("content:") + kMarker,
      "infected:EICAR-Test-File extra words"},
     2, alert(warning("EICAR-Test-File"), kWithoutAttachment)},
    {"infected_without_name",
     {std::string("content:") + kMarkerBase64, "infected:Whole.Name", std::string("content:") + kMarker, "code:5"},
     2, alert(warning(""), kWithoutAttachment)},
    {"suspicious_attachment",
     {std::string("content:") + kMarkerBase64, "code:3", std::string("content:") + kMarker, "code:2"},
     2, alert(warning(""), kWithoutAttachment)},
    {"whole_infected_no_part", {"name:message", "code:6"}, 2,
     alert(warning(""), "Sorry, the whole message was infected.\n")},
    {"whole_suspicious_no_part", {"name:message", "code:2"}, 2, alert(warning(""), "")},
    {"every_part_infected", {"any", "infected:Worm.X"}, 2, alert(warning("Worm.X"), kAllFlagged)},
    {"scanner_trouble_parts_clean", {"name:message", "code:1"}, 0, ""},
    {"scanner_trouble_part_infected", {"name:message", "code:7", std::string("content:") + kMarker, "code:4"}, 2,
     alert(warning(""), kWithoutAttachment)},
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const AlertCase &c, std::ostream *os) { *os << c.name; }

class AlertCaseTest : public AlertTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertCaseTest, AlertReplacesAnInfectedMessage)
{
    const AlertCase &c = GetParam();
    start(c.rules);
    int result = -1;
    HqMimeMessage &message = scan_message(kMessage, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(message.alert() != nullptr, !c.expected.empty());
    std::string out = output();
    if (c.expected.empty())
        EXPECT_EQ(out, kMessage);
    else
        EXPECT_EQ(masked(out), c.expected);
    // The record waits until the alert has been queued.
    EXPECT_EQ(read_file(paths_[5]), "");
    auto reqs = requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0][2], dir_.file("message"));
    if (std::string(c.name) == "clean") {
        EXPECT_EQ(reqs.size(), 1u) << "a clean message is not taken apart";
    }
}

INSTANTIATE_TEST_SUITE_P(Scans, AlertCaseTest, ::testing::ValuesIn(kAlertCases),
                         [](const ::testing::TestParamInfo<AlertCase> &info) { return info.param.name; });

// A part whose decoded file cannot be written whole (here beyond the file
// size limit) is not scanned, nor is any part after it, and no alert is
// made: the alert would carry the unflagged, unscanned part to the
// recipient. The part scanned before it was found infected all the same.
TEST_F(AlertTest, APartNotDecodedWholeLeavesTheScanUnfinished)
{
    start({std::string("content:") + kMarkerBase64, "infected:Whole.Name", std::string("content:") + kMarker,
           "infected:EICAR-Test-File"});
    const std::string text = "Content-Type: text/plain\n\n" + std::string(256 * 1024, 't') + "\n";
    const std::string last = "Content-Type: text/plain\n\nlast\n";
    HqMimeMessage &message =
        load(qstest::kHead + "\n--XyZ\n" + qstest::kAttachment + "--XyZ\n" + text + "--XyZ\n" + last + "--XyZ--\n");
    message.set_sender("alice@example.com");
    message.set_recipient("Bob <bob@example.org>");
    const std::string said = telsor_test::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        const int result = message.vscan_email(conf_.get());
        int error = 0;
        const bool failed = message.decode_failed(&error);
        return std::to_string(result) + (message.alert() ? " alert" : " no alert") +
               (failed ? std::string(", not decoded: ") + strerror(error) : ", decoded");
    });
    EXPECT_EQ(said, std::string("0 no alert, not decoded: ") + strerror(EFBIG));
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u) << "the whole message and the attachment; no part after the one cut";
    EXPECT_EQ(reqs[0][2], dir_.file("message"));
    EXPECT_EQ(read_file(paths_[5]), "");
}

TEST_F(AlertTest, ScannerDownPassesTheMessageOn)
{
    int result = -1;
    HqMimeMessage &message = scan_message(kMessage, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.alert(), nullptr);
    EXPECT_EQ(output(), kMessage);
}

TEST_F(AlertTest, FailedTriesAreRepeatedUpToThree)
{
    // Each try is answered "interrupted".
    start({"name:message", "code:1"});
    HqMimeMessage &message = load(kMessage);
    HqString name;
    EXPECT_EQ(message.vscan_file(HqString(dir_.file("message")), &name, places_), -2);
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_FALSE(message.is_infected());
}

struct TroubleCase {
    const char *name;
    std::vector<std::string> rules;
    int result;
    size_t requests;         // tries of the whole message and of the parts
    bool attachment_decoded;
};

TEST_F(AlertTest, PartScansAfterScannerTroubleEndAtTroubleAgain)
{
    // The message has two leaves, the text part and the infected attachment.
    // After a whole-message scan that met scanner trouble (three tries), each
    // part has one try, and the first try that meets trouble again ends the
    // part scans. After a whole-message scan that got an answer the parts
    // have their three tries, as before.
    const std::string whole = "name:" + dir_.file("message");
    const std::string text = "content:Hello Bob";
    const std::string marker = std::string("content:") + kMarker;
    const std::vector<TroubleCase> cases = {
        {"down_throughout", {whole, "close", "any", "close"}, 0, 3 + 1, false},
        {"back_for_the_parts", {whole, "close", "any", "clean"}, 0, 3 + 2, true},
        {"back_and_infected", {whole, "code:7", marker, "infected:Worm.X"}, 2, 3 + 2, true},
        {"gone_again_at_the_attachment", {whole, "close", text, "clean", "any", "close"}, 0, 3 + 2, true},
        {"gone_again_before_the_attachment", {whole, "close", text, "close", marker, "infected:Worm.X"}, 0, 3 + 1,
         false},
        {"whole_answered_parts_in_trouble", {whole, "code:4", "any", "close"}, 2, 1 + 3 + 3, true},
    };
    for (const TroubleCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir_.file("kav.log").c_str());
        start(c.rules);
        int result = -1;
        HqMimeMessage &message = scan_message(kMessage, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(message.alert() != nullptr, c.result != 0);
        EXPECT_EQ(requests().size(), c.requests);
        ASSERT_EQ(message.children().size(), 2u);
        EXPECT_FALSE(message.children()[0]->decoded_path().isnull());
        EXPECT_EQ(!message.children()[1]->decoded_path().isnull(), c.attachment_decoded);
        if (c.result == 0) {
            EXPECT_EQ(output(), kMessage);
        }
        daemon_.stop();
    }
}

TEST_F(AlertTest, SilentScannerCountsAsTrouble)
{
    // Each request is read and never answered: every try ends at the reply
    // bound, and the message is passed on as with a scanner that is down.
    // The scan runs in a child under the net (common/boundedwait.h): one
    // that waited for a reply beyond its bound fails the test with a line
    // that names it. Its time comes back on a line of its own.
    places_.scan_reply_ms = 200;
    start({"any", "silent"});
    const std::string said = telsor_test::RunUnblocked("the scan by a scanner that never answers", [&] {
        auto begin = std::chrono::steady_clock::now();
        int result = -1;
        HqMimeMessage &message = scan_message(kMessage, &result);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::string words = "result " + std::to_string(result) + (message.alert() ? ", an alert" : ", no alert");
        words += output() == kMessage ? ", passed on unchanged" : ", changed";
        return words + "\n" + std::to_string(seconds);
    });
    const size_t end = said.find('\n');
    EXPECT_EQ(said.substr(0, end), "result 0, no alert, passed on unchanged");
    // The last request may still wait to be read when its client has gone:
    // the daemon logs all it got before it ends.
    daemon_.stop();
    EXPECT_EQ(requests().size(), 3u + 1u);
    ASSERT_NE(end, std::string::npos) << said;
    EXPECT_GE(atof(said.c_str() + end + 1), 4 * 0.2 * 0.9);
}

TEST_F(AlertTest, VirusLogRecordShowsTheZoneOffsetInverted)
{
    start({"any", "infected:EICAR-Test-File"});
    struct Zone {
        const char *tz;
        const char *record;   // as the log shows it
        const char *date;     // as the alert's date shows it
    };
    const std::vector<Zone> zones = {{"UTC-1", "-0100", "+0100"}, {"UTC+5", "+0500", "-0500"}, {"UTC0", "-0000", "+0000"}};
    std::string before;
    for (const auto &z : zones) {
        set_tz(z.tz);
        int result = -1;
        scan_message(kMessage, &result).write_virus_log();
        ASSERT_EQ(result, 2);
        std::string log = read_file(paths_[5]);
        ASSERT_GT(log.size(), before.size());
        std::string record = log.substr(before.size());
        std::string head = "alice@example.com\nBob <bob@example.org>\nEICAR-Test-File\n";
        EXPECT_EQ(record.substr(0, head.size()), head);
        EXPECT_TRUE(qstest::has_shape(record.substr(head.size()), std::string(qstest::kDateShape) + "\n")) << record;
        EXPECT_EQ(record.substr(record.size() - 6), std::string(z.record) + "\n") << z.tz;
        EXPECT_NE(output().find(std::string(z.date) + "\nFrom: Virus Scanner"), std::string::npos) << z.tz;
        before = log;
    }
    struct stat st;
    ASSERT_EQ(stat(paths_[5].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(AlertTest, VirusLogIsNeverWrittenThroughALink)
{
    start({"any", "infected:EICAR-Test-File"});
    std::string target = dir_.file("elsewhere");
    write_file(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), paths_[5].c_str()), 0);
    int result = -1;
    HqMimeMessage &message = scan_message(kMessage, &result);
    message.write_virus_log();
    EXPECT_EQ(result, 2);
    EXPECT_NE(message.alert(), nullptr) << "the alert is built all the same";
    EXPECT_EQ(read_file(target), "keep\n");
}

TEST_F(AlertTest, AVirusLogThatIsNoFileLosesTheRecordNotTheAlert)
{
    // A FIFO nobody reads: opening it to write would wait for ever. The
    // record is written in a child under the net (common/boundedwait.h): a
    // write that waits fails the test with a line that names it.
    start({"any", "infected:EICAR-Test-File"});
    ASSERT_EQ(mkfifo(paths_[5].c_str(), 0644), 0);
    int result = -1;
    HqMimeMessage &message = scan_message(kMessage, &result);
    EXPECT_EQ(telsor_test::RunUnblocked("the virus log's write to a FIFO",
                                        [&] {
                                            message.write_virus_log();
                                            return std::string("written");
                                        }),
              "written");
    EXPECT_EQ(result, 2);
    EXPECT_NE(message.alert(), nullptr);
    struct stat st;
    ASSERT_EQ(lstat(paths_[5].c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(AlertTest, LoggedAlertHasTheHeaderAfterItsTypeAndOneNotice)
{
    write_file(paths_[4], "feed\n");
    start({"any", "infected:Worm.X"});
    int result = -1;
    HqMimeMessage &message = scan_message(kMessage, &result);
    ASSERT_EQ(result, 2);
    EXPECT_TRUE(message.log_message());
    EXPECT_EQ(masked(output()), alert(warning("Worm.X"), kAllFlagged, header("feed"), kPlainNotice));
}

}  // namespace
