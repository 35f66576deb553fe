// Memory running short. One whole spam test (a catalogue carrying a script
// text, the model, the message) under an address-space cap walked up in
// small steps, each step in a child process of its own: wherever memory
// runs out (the XML library's set-up, the catalogue, the model, the
// message), the call answers with a code the host knows or with a score,
// and the host lives on (no exit from inside a library, no abort); with the
// cap lifted, the next call in the same process reads the catalogue again
// and scores. And the catalogue read in process, with the allocations of
// the XML library's memory manager and of the engine's strings refused
// after a point, the point walked through the whole read (the library's
// set-up, the parse, the records): want of memory, never anything else,
// and the next read succeeds.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "common/allocprobe.h"
#include "common/boundedwait.h"
#include "common/emulator.h"
#include "common/tempdir.h"
#include "engine/classify/classifierfiles.h"
#include "engine/filter/enginehost.h"
#include "filter/sievexml.h"
#include "foundation/results.h"

using namespace telsor;
using namespace enginehost;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

const char kSpamText[] = "buy cheap pills now the best offer of the year click here to order today";

// The process's address space now, in bytes.
rlim_t AddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    rlim_t kb = 0;
    if (key == "VmSize:" && status >> kb) return kb * 1024;
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// What the child reports: the capped call, then the call after the cap.
struct Report {
  uint32_t result = 0;
  uint32_t detail = 0;
  int32_t score = 0;
  bool hasText = false;
  uint32_t againResult = 0;
  int32_t againScore = 0;
};

// What the child's words begin with when a report follows.
constexpr char kReported[] = "report ";
constexpr size_t kReportedLength = sizeof kReported - 1;

// The codes of the error record a host is told of (include/qorengine.h).
const std::set<uint32_t> kDocumentedCodes = {QOR_ERROR_UNEXPECTED,  QOR_ERROR_EXCEPTION, QOR_ERROR_MESSAGE,
                                              QOR_ERROR_SCRIPT_LIST, QOR_ERROR_CLASSIFY,  QOR_ERROR_DATABASE};
// The walk ends after this many caps in a row that each gave the whole
// score: past the last cap at which anything ran short.
const int kScoredInARow = 32;

class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Ready()) << lib.path;
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    for (const std::string& folder : {data, bare}) {
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      WriteFileBytes(folder + "/SieveCatalog.xml", Catalogue({{"s1", "", 34, "if size :over 1M { discard; }"}}));
    }
    CNGramsTextClassifier c = classify_test::ClassifierOf(kSpamText, 0.1, 7);
    classify_test::WriteBytes(data + "/Qor.bin", classify_test::PlainRecord(c, false));
  }

  // One spam test in a child whose address space may grow by at most extra
  // bytes (negative: no cap), then one more with the cap lifted. The child
  // runs under the net of common/boundedwait.h: a call that waits for ever
  // (a lock that a shortage left taken) fails the step, naming the calls,
  // in place of holding the test. "" with the report, or why there is none:
  // the child crashed, exited from inside a call or waited.
  std::string Run(const std::string& folder, long extra, Report& report) {
    const std::string said = telsor_test::RunUnblocked("the spam test under the cap, or the one after it", [&] {
      rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
      if (extra >= 0) limit.rlim_cur = AddressSpace() + static_cast<rlim_t>(extra);
      if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("the cap could not be set");
      const Outcome first = TestMemory(lib, folder, temp, message, 0);
      limit.rlim_cur = RLIM_INFINITY;
      if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("the cap could not be lifted");
      const Outcome again = TestMemory(lib, folder, temp, message, 0);
      Report r;
      r.result = first.result;
      r.detail = first.error.detail;
      r.score = first.score;
      r.hasText = first.error.message[0] != '\0';
      r.againResult = again.result;
      r.againScore = again.score;
      return kReported + std::string(reinterpret_cast<const char*>(&r), sizeof r);
    });
    if (said.size() != kReportedLength + sizeof report || said.compare(0, kReportedLength, kReported) != 0)
      return said.empty() ? "no report" : said;
    memcpy(&report, said.data() + kReportedLength, sizeof report);
    return "";
  }

  CEngineLibrary lib;
  TempDir dir;
  const std::string data = dir / "data";
  const std::string bare = dir / "bare";  // the same without the model
  const std::string temp = dir / "tmp";
  const std::string message =
      std::string("From: Shop <shop@example.com>\r\nTo: bob@example.org\r\nSubject: offer\r\n\r\n") + kSpamText + "\r\n";
};

TEST_F(AddressSpaceTest, EveryCapGivesACodeOrAScore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory up front: an address-space cap cannot be walked under it";
#endif
  if (telsor_test::UnderUserModeEmulator()) GTEST_SKIP() << "qemu's user-mode emulator ignores an address-space cap";
  Report full, metric;
  ASSERT_EQ(Run(data, -1, full), "");
  ASSERT_EQ(full.result, 0u);
  ASSERT_EQ(Run(bare, -1, metric), "");
  ASSERT_EQ(metric.result, 0u);
  ASSERT_NE(full.score, metric.score);  // the model counts

  bool listFailedForMemory = false;
  int scoredInARow = 0;
  for (long extra = 0; scoredInARow < kScoredInARow && extra < (64L << 20); extra += 32 * 1024) {
    SCOPED_TRACE("a cap of " + std::to_string(extra) + " bytes more");
    Report r;
    // A crash, an exit from inside the call or a call that waits for ever.
    ASSERT_EQ(Run(data, extra, r), "");
    if (r.result == 0) {
      // A model that could not be read for want of memory fails the call:
      // a score is always the score with the model.
      EXPECT_EQ(r.score, full.score);
    } else {
      EXPECT_EQ(kDocumentedCodes.count(r.result), 1u) << r.result;
      EXPECT_TRUE(r.hasText) << r.result;
      if (r.result >= QOR_ERROR_MESSAGE && r.result <= QOR_ERROR_CLASSIFY) {  // a failing cause as detail
        EXPECT_TRUE(FAILED(static_cast<HRESULT>(r.detail))) << r.detail;
      }
      if (r.result == QOR_ERROR_SCRIPT_LIST && r.detail == static_cast<uint32_t>(E_OUTOFMEMORY)) listFailedForMemory = true;
    }
    // Nothing of the shortage stays: the catalogue and the model are read
    // again and the message scored with the model.
    EXPECT_EQ(r.againResult, 0u) << "after " << r.result << " (" << r.detail << ")";
    EXPECT_EQ(r.againScore, full.score) << "after " << r.result << " (" << r.detail << ")";
    scoredInARow = r.result == 0 && r.score == full.score ? scoredInARow + 1 : 0;
  }
  EXPECT_EQ(scoredInARow, kScoredInARow) << "the walk never reached a cap with room for the whole test";
  EXPECT_TRUE(listFailedForMemory) << "no cap fell inside the catalogue read";
}

// Allocations made while this lives are no leaks to the leak checker. The
// XML library leaks a grammar of its own when memory runs out as it files
// the grammar with its resolver (a scan's reset): what a run short of
// memory leaves is not counted; the runs with enough memory are.
class CLeaksOfShortRunsIgnored {
 public:
  CLeaksOfShortRunsIgnored() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
  }
  ~CLeaksOfShortRunsIgnored() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  CLeaksOfShortRunsIgnored(const CLeaksOfShortRunsIgnored&) = delete;
  CLeaksOfShortRunsIgnored& operator=(const CLeaksOfShortRunsIgnored&) = delete;
};

TEST(CatalogueShortageTest, EveryRefusedAllocationIsWantOfMemory) {
  TempDir dir;
  const std::string data = dir / "data";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  WriteFileBytes(data + "/SieveCatalog.xml", Catalogue({{"s1", "", 34, "if size :over 1M { discard; }"},
                                                        {"s2", "", 36, "if exists \"X-Spam\" { discard; }"}}));
  int shortages = 0;
  size_t needed = 0;
  std::unique_ptr<CSieveXML> store;
  CListSieveScriptInfo list;
  const HRESULT last = telsor_test::WalkAllocationFailures(
      [&] {
        store.reset(new CSieveXML);
        EXPECT_EQ(store->Initialize(data.c_str(), nullptr), 0u);
      },
      [&] {
        CLeaksOfShortRunsIgnored ignored;
        return store->GetListScriptInfo(list, nullptr, nullptr);
      },
      [&](HRESULT hr, size_t after) {
        if (hr == S_OK) return;
        ++shortages;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "memory ran out after " << after;
        CListSieveScriptInfo again;
        EXPECT_EQ(store->GetListScriptInfo(again, nullptr, nullptr), S_OK) << "memory ran out after " << after;
        EXPECT_EQ(again.GetCount(), 2);
      },
      true, &needed);
  EXPECT_EQ(last, S_OK);
  // The walk crossed the XML library's set-up (some thousands of blocks).
  EXPECT_GT(needed, 1000u);
  EXPECT_GT(shortages, 50);
}

}  // namespace
