// Host threads in different locales spam-test at once: a process whose
// global locale is Turkish, threads that took their own locale with
// uselocale (Turkish, Azerbaijani, German, their 8-bit forms, C) and one
// that follows the global one all get the C locale's codes, scores and
// categories, an enabled script whose key holds an "I" included, and each
// thread's locale is its own after every call.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "common/tempdir.h"
#include "engine/classify/classifierfiles.h"
#include "engine/filter/capitalmail.h"
#include "engine/filter/enginehost.h"
#include "common/boundedthreads.h"
#include "filter/scamodule.h"

using namespace enginehost;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

std::string Described(const Outcome& o) {
  std::string text = std::to_string(o.result) + " " + std::to_string(o.error.detail) + " " + std::to_string(o.score);
  for (int32_t c : o.Categories()) text += " " + std::to_string(c);
  return text + " " + o.error.message;
}

struct ThreadRun {
  explicit ThreadRun(const std::string& name) : locale(name) {}
  std::string locale;                // "" follows the process's global locale
  std::vector<std::string> answers;  // of the first round
  int changed = 0;                   // later answers that were not the first round's
  bool kept = true;                  // the thread's locale after every call was its own
};

TEST(LocaleThreads, ThreadsInSixLocalesGetTheCLocalesAnswers) {
  const std::vector<std::string> own = {"C", "tr_TR.UTF-8", "az_AZ.UTF-8", "tr_TR.ISO-8859-9", "de_DE.UTF-8",
                                        "de_DE.ISO-8859-1"};
  for (const std::string& name : own) {
    locale_t l = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) GTEST_SKIP() << "the locale " << name << " is not installed";
    freelocale(l);
  }
  TempDir dir;
  const std::string data = dir / "data";
  const std::string tmp = dir / "tmp";
  ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  WriteFileBytes(data + "/SieveCatalog.xml",
                 Catalogue({{"i1", "", 36, "if header :contains \"Subject\" \"INVOICE\" { discard; }"}}));
  telsor::CNGramsTextClassifier spam = classify_test::ClassifierOf("claim your free prize money now", 0.2, 1);
  classify_test::WriteBytes(data + "/Qor.bin", classify_test::PlainRecord(spam, false));
  telsor::CNGramsTextClassifier money = classify_test::ClassifierOf("cheap pills and watches", 0.1, 1);
  classify_test::WriteBytes(data + "/Qor_36.bin", classify_test::PlainRecord(money, false));
  CEngineLibrary lib;
  ASSERT_TRUE(lib.Ready()) << lib.path;
  {
    // The instance and its records, the script enabled but not compiled
    // yet: a thread's first call compiles it.
    telsor::CScaModule module(data.c_str(), tmp.c_str(), nullptr);
    telsor::CListSieveScriptInfo scripts;
    ASSERT_EQ(module.GetSieveDataSource()->GetListScriptInfo(scripts, nullptr, nullptr), S_OK);
    for (void* pos = scripts.GetHeadPosition(); pos != nullptr;) scripts.GetNext(pos)->m_bEnabled = 1;
  }
  const std::vector<capitalmail::Message> messages = capitalmail::Messages();

  const std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  std::vector<ThreadRun> runs;
  for (const std::string& name : own) runs.emplace_back(name);
  runs.emplace_back("");
  telsor_test::CBoundedThreads threads("seven threads spam-testing in their locales");
  for (ThreadRun& run : runs) {
    threads.Start([&run, &lib, &messages, &data, &tmp] {
      locale_t mine = LC_GLOBAL_LOCALE;
      if (!run.locale.empty()) {
        mine = newlocale(LC_ALL_MASK, run.locale.c_str(), static_cast<locale_t>(0));
        uselocale(mine);
      }
      for (int round = 0; round < 10; ++round) {
        for (size_t i = 0; i < messages.size(); ++i) {
          const std::string got = Described(TestMemory(lib, data, tmp, messages[i].text, -1001));
          if (round == 0)
            run.answers.push_back(got);
          else
            run.changed += got != run.answers[i];
          run.kept = run.kept && uselocale(static_cast<locale_t>(0)) == mine;
        }
      }
      if (mine != LC_GLOBAL_LOCALE) {
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(mine);
      }
    });
  }
  threads.Join();
  const std::string global = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(global, "tr_TR.UTF-8");

  std::vector<std::string> inC;
  for (const capitalmail::Message& m : messages) inC.push_back(Described(TestMemory(lib, data, tmp, m.text, -1001)));
  EXPECT_EQ(inC[0].compare(0, 9, "0 0 1000 "), 0) << "the script discards the invoice: " << inC[0];
  for (const ThreadRun& run : runs) {
    SCOPED_TRACE(run.locale.empty() ? "the global locale" : run.locale);
    EXPECT_EQ(run.answers, inC);
    EXPECT_EQ(run.changed, 0);
    EXPECT_TRUE(run.kept);
  }
  lib.uninit(0);
}

}  // namespace
