// qortrain, the training program, run as the real program on small folders
// of messages: the files it writes load in the engine and score their own
// classes; folders it cannot use give its documented exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "classify/mailfeatures.h"
#include "classify/ngramsclassifier.h"
#include "common/emulator.h"
#include "common/forkedchild.h"
#include "common/runprogram.h"
#include "common/shimmedrun.h"
#include "common/tempdir.h"
#include "common/unprivileged.h"
#include "foundation/results.h"

#ifdef QOR_QORTRAIN

namespace {

int RunTrain(const std::string& args, std::string* err = nullptr) {
  telsor_test::ProgramRun run = telsor_test::RunProgram(std::string(QOR_QORTRAIN) + " --quiet " + args + " 2>&1");
  if (err != nullptr) *err = run.output;
  return run.status;
}

void Message(const std::string& path, const std::string& subject, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  telsor_test::WriteFileBytes(path, "From: someone@example.com\r\nSubject: " + subject +
                                        "\r\nX-Filler: header words that every message shares\r\n\r\n" + body);
}

const char* kHam[] = {"the quarterly budget review meeting", "project schedule for next week",
                      "minutes of the design review", "lunch with the team on friday"};
const char* kSpam[] = {"cheap pills without prescription", "you are the lottery winner claim your prize",
                       "casino bonus offer for new players", "lowest mortgage rates guaranteed now"};
const char* kNews[] = {"weekly newsletter from the garden club", "our monthly newsletter for subscribers"};

}  // namespace

TEST(QorTrainTool, WritesSpamAndCategoryFilesThatScoreTheirClasses) {
  telsor_test::TempDir dir;
  for (int i = 0; i < 12; ++i) {
    Message(dir / ("ham/a/" + std::to_string(i)), kHam[i % 4], std::string(kHam[(i + 1) % 4]) + " thanks");
    Message(dir / ("ham2/" + std::to_string(i)), kHam[(i + 2) % 4], "regards and see you");
    Message(dir / ("spam/" + std::to_string(i)), kSpam[i % 4], std::string(kSpam[(i + 3) % 4]) + " click here");
    Message(dir / ("news/" + std::to_string(i)), kNews[i % 2], "unsubscribe at any time from this newsletter");
  }
  std::filesystem::create_directories(dir / "out");
  std::string log;
  ASSERT_EQ(RunTrain("--update 7 " + (dir / "out") + " --ham " + (dir / "ham") + " " + (dir / "ham2") + " --spam " +
                         (dir / "spam") + " --category 33 " + (dir / "news"),
                     &log),
            0)
      << log;
  telsor::CExtNGramsTextClassifier spam, news;
  ASSERT_EQ(spam.LoadData((dir / "out/Qor.bin").c_str()), S_OK);
  ASSERT_EQ(news.LoadData((dir / "out/Qor_33.bin").c_str()), S_OK);
  EXPECT_EQ(spam.GetUpdateNumber(), 7u);
  EXPECT_GT(spam.EvaluateText("lottery winner claim your prize click here")[0], 0.0);
  EXPECT_LT(spam.EvaluateText("project schedule for the design review meeting")[0], 0.0);
  EXPECT_GT(news.EvaluateText("garden club newsletter unsubscribe")[0], 0.0);
  EXPECT_LT(news.EvaluateText("cheap casino bonus offer")[0], 0.0);
}

// One seed, one model: two trainings with the same options write the same
// bytes. The loose tolerance leaves the optimiser where its random start led
// it, so an optimiser that drew its start from the clock would not. --shift
// raises the threshold of the model that the seed gives unshifted by exactly
// the shift.
TEST(QorTrainTool, OneSeedWritesTheSameFileAndShiftMovesOnlyItsThreshold) {
  telsor_test::TempDir dir;
  for (int i = 0; i < 12; ++i) {
    Message(dir / ("ham/" + std::to_string(i)), kHam[i % 4], std::string(kHam[(i + 1) % 4]) + " thanks " + std::to_string(i));
    Message(dir / ("spam/" + std::to_string(i)), kSpam[i % 4], std::string(kSpam[(i + 3) % 4]) + " click " + std::to_string(i));
  }
  auto train = [&](const std::string& out, const std::string& options) {
    std::filesystem::create_directories(dir / out);
    std::string log;
    EXPECT_EQ(RunTrain(options + " --tolerance 0.5 " + (dir / out) + " --ham " + (dir / "ham") + " --spam " + (dir / "spam"),
                       &log),
              0)
        << log;
    return telsor_test::ReadFileBytes(dir / (out + "/Qor.bin"));
  };
  const std::string first = train("a", "--seed 3");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(train("b", "--seed 3"), first);

  train("shifted", "--seed 3 --shift 0.25");
  telsor::CExtNGramsTextClassifier plain, shifted;
  ASSERT_EQ(plain.LoadData((dir / "a/Qor.bin").c_str()), S_OK);
  ASSERT_EQ(shifted.LoadData((dir / "shifted/Qor.bin").c_str()), S_OK);
  EXPECT_DOUBLE_EQ(shifted.GetB(), plain.GetB() + 0.25);
  EXPECT_DOUBLE_EQ(shifted.EvaluateText("lunch with the team")[0], plain.EvaluateText("lunch with the team")[0] - 0.25);
}

// --balance trains on a subset of the ham: 12 ham and 4 spam with at most
// 1.5 ham per spam leave 6 ham.
TEST(QorTrainTool, BalanceThinsTheHam) {
  telsor_test::TempDir dir;
  for (int i = 0; i < 12; ++i) {
    Message(dir / ("ham/" + std::to_string(i)), kHam[i % 4], std::string(kHam[(i + 1) % 4]) + " thanks " + std::to_string(i));
    if (i < 4) Message(dir / ("spam/" + std::to_string(i)), kSpam[i], std::string(kSpam[(i + 3) % 4]) + " click");
  }
  const std::string args = (dir / "out") + " --ham " + (dir / "ham") + " --spam " + (dir / "spam");
  std::filesystem::create_directories(dir / "out");
  std::string log;
  ASSERT_EQ(RunTrain("--balance 1.5 " + args, &log), 0) << log;
  EXPECT_NE(log.find("10 messages (4 positive)"), std::string::npos) << log;
}

// The training set's composition: --min-words leaves out the messages whose
// text has fewer words, --distinct the repeats of a text in a class, and
// --ham-copies puts each ham message in the set that many times. 12 ham (4
// of them repeats of an earlier text; 2 more, alike, of three words) and 4
// spam.
TEST(QorTrainTool, SelectionAndCopiesShapeTheTrainingSet) {
  telsor_test::TempDir dir;
  for (int i = 0; i < 12; ++i) {
    const std::string body = i < 4 ? std::string(kHam[i]) + " thanks" : i < 8 ? std::string(kHam[i - 4]) + " thanks"
                                                                               : std::string(kHam[i % 4]) + " " + std::to_string(i);
    Message(dir / ("ham/" + std::to_string(i)), i >= 10 ? "hi" : "notes", i >= 10 ? "see you" : body);
    if (i < 4) Message(dir / ("spam/" + std::to_string(i)), kSpam[i], std::string(kSpam[(i + 3) % 4]) + " click");
  }
  const std::string args = (dir / "out") + " --ham " + (dir / "ham") + " --spam " + (dir / "spam");
  std::filesystem::create_directories(dir / "out");
  const struct {
    const char* options;
    const char* counts;
  } cases[] = {
      {"", "16 messages (4 positive)"},
      {"--min-words 5 ", "14 messages (4 positive)"},
      {"--distinct ", "11 messages (4 positive)"},
      {"--distinct --min-words 5 ", "10 messages (4 positive)"},
      {"--ham-copies 2 ", "28 messages (4 positive)"},
      {"--distinct --ham-copies 3 ", "25 messages (4 positive)"},
  };
  for (const auto& c : cases) {
    std::string log;
    ASSERT_EQ(RunTrain(std::string(c.options) + args, &log), 0) << c.options << log;
    EXPECT_NE(log.find(c.counts), std::string::npos) << c.options << log;
  }
  std::string stamp;
  ASSERT_EQ(RunTrain("--stamp --min-words 5 --distinct --ham-copies 2 --ham " + (dir / "ham") + " --spam " + (dir / "spam"),
                     &stamp),
            0);
  EXPECT_NE(stamp.find("--balance all --min-words 5 --distinct --ham-copies 2 --text extracted\n"), std::string::npos)
      << stamp;
  EXPECT_EQ(RunTrain("--ham-copies 0 " + args), 2);
  EXPECT_EQ(RunTrain("--min-words x " + args), 2);
}

// The training text that each choice gives, told by the n-grams its model
// weighs: "Garde" stands only in the ham's Organization field, which the
// clean text has and the raw body has not; "<font" only in the spam's HTML
// markup, which the raw body has and the clean text has not. --scored keeps
// only the n-grams of the training messages' clean texts, the ones that the
// mail classifier can meet in them, so each training message gets the same
// value, bit for bit, as from the model it was pruned from.
TEST(QorTrainTool, TrainingTextsAndTheWeightsScoredKeeps) {
  telsor_test::TempDir dir;
  std::filesystem::create_directories(dir / "ham");
  std::filesystem::create_directories(dir / "spam");
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(dir / ("ham/" + std::to_string(i)));
    telsor_test::WriteFileBytes(files.back(), "From: club@example.com\r\nOrganization: Garden Club\r\nSubject: " +
                                                  std::string(kHam[i % 4]) + "\r\n\r\n" + kHam[(i + 1) % 4] + " " +
                                                  std::to_string(i) + "\r\n");
    files.push_back(dir / ("spam/" + std::to_string(i)));
    telsor_test::WriteFileBytes(files.back(), "From: offers@example.com\r\nSubject: " + std::string(kSpam[i % 4]) +
                                                  "\r\nContent-Type: text/html\r\n\r\n<html><body><font color=red>" +
                                                  kSpam[(i + 3) % 4] + " " + std::to_string(i) +
                                                  "</font></body></html>\r\n");
  }
  auto weighs = [](const telsor::CNGramsVector& w, const char* gram) {
    for (DWORD i = 0; i < w.GetCount(); ++i)
      if (memcmp(w.GetEntry(i), gram, 5) == 0) return w.GetWeight(i) != 0.0;
    return false;
  };
  const struct {
    const char* options;
    bool organization, markup;
  } cases[] = {
      {"", true, false},
      {"--body", false, true},
      {"--both", true, true},
      {"--both --scored", true, false},
      {"--body --scored", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::string name = std::string("out") + c.options;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string out = dir / name;
    std::filesystem::create_directories(out);
    std::string log;
    ASSERT_EQ(RunTrain(std::string(c.options) + " " + out + " --ham " + (dir / "ham") + " --spam " + (dir / "spam"), &log),
              0)
        << log;
    telsor::CExtNGramsTextClassifier model;
    ASSERT_EQ(model.LoadData((out + "/Qor.bin").c_str()), S_OK);
    EXPECT_EQ(weighs(model.GetWeights(), "Garde"), c.organization);
    EXPECT_EQ(weighs(model.GetWeights(), "<font"), c.markup);
  }
  // The weights kept are fewer, and the engine's value of every training
  // message's clean text stays as it was.
  for (const char* text : {"--both", "--body"}) {
    SCOPED_TRACE(text);
    telsor::CExtNGramsTextClassifier all, scored;
    ASSERT_EQ(all.LoadData((dir / ("out" + std::string(text) + "/Qor.bin")).c_str()), S_OK);
    ASSERT_EQ(scored.LoadData((dir / ("out" + std::string(text) + "_--scored/Qor.bin")).c_str()), S_OK);
    EXPECT_LT(scored.GetWeights().GetCount(), all.GetWeights().GetCount());
    for (const std::string& f : files) {
      const std::string bytes = telsor_test::ReadFileBytes(f);
      telsor::CMailFeatureExtractor taken(nullptr);
      ASSERT_EQ(taken.ExtractFeatures(bytes.c_str(), static_cast<ULONG>(bytes.size()), nullptr), S_OK) << f;
      EXPECT_NE(all.EvaluateVector(taken.ngrams)[0], -all.GetB()) << f;
      EXPECT_EQ(scored.EvaluateVector(taken.ngrams)[0], all.EvaluateVector(taken.ngrams)[0]) << f;
    }
  }
}

// --cv scores each message as the engine scores mail: the mail classifier's
// value of its features and text with the fold's model loaded from its file.
// A text of fewer than five words never reaches the spam classifier, so a
// plain short message scores the metric of no features alone, -0.124, which
// the engine's integer score puts at -124: no spam.
TEST(QorTrainTool, CrossValidationScoresAsTheEngine) {
  telsor_test::TempDir dir;
  for (int i = 0; i < 8; ++i) {
    Message(dir / ("ham/" + std::to_string(i)), i == 0 ? "hi" : kHam[i % 4],
            i == 0 ? "ok" : std::string(kHam[(i + 1) % 4]) + " thanks");
    Message(dir / ("spam/" + std::to_string(i)), kSpam[i % 4], std::string(kSpam[(i + 3) % 4]) + " click here now");
  }
  std::string log;
  ASSERT_EQ(RunTrain("--cv 2 --scores " + (dir / "scores") + " --ham " + (dir / "ham") + " --spam " + (dir / "spam"), &log),
            0)
      << log;
  const std::string scores = telsor_test::ReadFileBytes(dir / "scores");
  size_t lines = 0, positive = 0;
  bool shortSeen = false;
  for (size_t at = 0; at < scores.size(); at = scores.find('\n', at) + 1) {
    char cls[8] = {0};
    double value = 0, metric = 0;
    int fold = -1;
    ASSERT_EQ(sscanf(scores.c_str() + at, "%d\t%7s\t%lf\t%lf", &fold, cls, &value, &metric), 4) << scores;
    // Plain messages without any feature: the metric of none.
    EXPECT_DOUBLE_EQ(metric, -0.124) << scores;
    const size_t end = scores.find('\n', at);
    const std::string path = scores.substr(scores.rfind('\t', end) + 1, end - scores.rfind('\t', end) - 1);
    ++lines;
    positive += (strcmp(cls, "spam") == 0) == (value > 0);
    if (path == dir / "ham/0") {
      shortSeen = true;
      EXPECT_DOUBLE_EQ(value, -0.124) << scores;
    }
  }
  EXPECT_EQ(lines, 16u);
  EXPECT_TRUE(shortSeen) << scores;
  EXPECT_GE(positive, 14u) << scores;
  EXPECT_NE(log.find(" all    8     8"), std::string::npos) << log;
}

// The stamp of a model: the options as taken (one value however it is
// spelled) and a digest of the training text, which a header that the
// feature extractor leaves out does not change and a word of a body does.
TEST(QorTrainTool, StampFollowsTheOptionsAsTakenAndTheTrainingText) {
  telsor_test::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    Message(dir / ("ham/" + std::to_string(i)), kHam[i], "see you there");
    Message(dir / ("spam/" + std::to_string(i)), kSpam[i], "click here");
  }
  const std::string folders = " --ham " + (dir / "ham") + " --spam " + (dir / "spam");
  std::string before, same, after;
  ASSERT_EQ(RunTrain("--stamp --c 3 --shift 0.2" + folders, &before), 0) << before;
  EXPECT_NE(before.find("qortrain stamp 1\noptions --c 3 --tolerance 0.001 --keep all --update none --seed 1 "
                        "--shift 0.2 --balance all --text extracted\nham 3 spam 3\ntext "),
            std::string::npos)
      << before;
  telsor_test::WriteFileBytes(dir / "spam/1", "Received: from elsewhere\r\nFrom: someone@example.com\r\nSubject: " +
                                                  std::string(kSpam[1]) +
                                                  "\r\nX-Filler: header words that every message shares\r\n\r\nclick here");
  ASSERT_EQ(RunTrain("--stamp --c 3.0 --shift 2e-1" + folders, &same), 0) << same;
  EXPECT_EQ(same, before);
  Message(dir / "spam/1", kSpam[1], "click there");
  ASSERT_EQ(RunTrain("--stamp --c 3 --shift 0.2" + folders, &after), 0) << after;
  EXPECT_NE(after, before);
  EXPECT_EQ(after.substr(0, after.find("text ")), before.substr(0, before.find("text ")));
}

TEST(QorTrainTool, UnusableFoldersGiveTheirExitStatus) {
  telsor_test::TempDir dir;
  Message(dir / "ham/1", "hello", "a message of some words");
  std::filesystem::create_directories(dir / "empty");
  std::filesystem::create_directories(dir / "out");
  std::string err;
  // A class without messages: the engine refuses (1) and says why.
  EXPECT_EQ(RunTrain((dir / "out") + " --ham " + (dir / "ham") + " --spam " + (dir / "empty"), &err), 1);
  EXPECT_NE(err.find("a class has no messages"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out/Qor.bin"));
  // A folder that does not exist, an output folder that cannot be made,
  // and usage faults: 2, each with its cause.
  EXPECT_EQ(RunTrain((dir / "out") + " --ham " + (dir / "ham") + " --spam " + (dir / "missing")), 2);
  telsor_test::WriteFileBytes(dir / "file", "");
  EXPECT_EQ(RunTrain((dir / "file/out") + " --ham " + (dir / "ham") + " --spam " + (dir / "ham"), &err), 2);
  EXPECT_NE(err.find("qortrain: cannot make the folder " + (dir / "file/out") + ": Not a directory"), std::string::npos)
      << err;
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {(dir / "out") + " --ham " + (dir / "ham"), "qortrain: --ham and --spam folders are needed"},
      {"--c x " + (dir / "out") + " --ham a --spam b", "qortrain: --c: 'x' is not a number"},
      {"--update abc " + (dir / "out") + " --ham a --spam b", "qortrain: --update: 'abc' is not a whole number of 32 bits"},
      {"--update -1 " + (dir / "out") + " --ham a --spam b", "qortrain: --update: '-1' is not a whole number of 32 bits"},
      {"--keep 5k " + (dir / "out") + " --ham a --spam b", "qortrain: --keep: '5k' is not a whole number of 0 or more"},
      {"--cv 1 --ham a --spam b", "qortrain: --cv: '1' is not a number of folds of 2 or more"},
      {"--bogus " + (dir / "out") + " --ham a --spam b", "qortrain: unknown option '--bogus'"},
      {"--seed", "qortrain: option '--seed' needs a value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunTrain(c.args, &err), 2) << c.args;
    EXPECT_EQ(err.substr(0, err.find('\n')), c.error) << c.args;
  }
  const telsor_test::ProgramRun help = telsor_test::RunProgram(std::string(QOR_QORTRAIN) + " --help 2>&1");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.find("usage: qortrain "), 0u);
}

// OUTDIR is made when missing and given an empty script catalogue when it
// has none (one it has is kept); a category folder that shares a message
// with another class is refused, with the message named, before training.
TEST(QorTrainTool, OutputFolderAndSharedMessages) {
  telsor_test::TempDir dir;
  for (int i = 0; i < 6; ++i) {
    Message(dir / ("ham/" + std::to_string(i)), kHam[i % 4], "regards and see you");
    Message(dir / ("spam/" + std::to_string(i)), kSpam[i % 4], "click here");
    Message(dir / ("news/" + std::to_string(i)), kNews[i % 2], "unsubscribe at any time");
  }
  const char kEmpty[] = "<?xml version=\"1.0\"?>\n<SieveScripts USN=\"0\">\n</SieveScripts>\n";
  std::string log;
  ASSERT_EQ(RunTrain((dir / "a/b") + " --ham " + (dir / "ham") + " --spam " + (dir / "spam"), &log), 0) << log;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a/b/Qor.bin"));
  EXPECT_EQ(telsor_test::ReadFileBytes(dir / "a/b/SieveCatalog.xml"), kEmpty);
  telsor_test::WriteFileBytes(dir / "a/b/SieveCatalog.xml", "<SieveScripts USN=\"7\"/>\n");
  ASSERT_EQ(RunTrain((dir / "a/b") + " --ham " + (dir / "ham") + " --spam " + (dir / "spam"), &log), 0) << log;
  EXPECT_EQ(telsor_test::ReadFileBytes(dir / "a/b/SieveCatalog.xml"), "<SieveScripts USN=\"7\"/>\n");

  // The same message under another name is the same message.
  std::filesystem::create_symlink(dir / "spam/3", dir / "news/spam3");
  EXPECT_EQ(RunTrain((dir / "c") + " --ham " + (dir / "ham") + " --spam " + (dir / "spam") + " --category 33 " +
                         (dir / "news"),
                     &log),
            2);
  EXPECT_NE(log.find("qortrain: --category 33 shares a message with --spam: " + (dir / "news/spam3") + " is " +
                     (dir / "spam/3")),
            std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(dir / "c/Qor.bin"));
}

// Accuracy inside the SpamAssassin corpus's training half (never its
// held-out half): a sixth of each group, cross-validated in 3 folds fixed by
// the seed. The floors sit a little under what the trainer reached on the
// feature extractor's text (1 - AUC 0.0047, errors 4.5 %; on whole files,
// --whole, 0.0070 and 3.8 %).
TEST(QorTrainTool, CrossValidatedAccuracyOnTheTrainingHalf) {
  const char* corpora = getenv("QOR_CORPORA");
  if (corpora == nullptr || *corpora == '\0') GTEST_SKIP() << "QOR_CORPORA is not set";
  const std::string train = std::string(corpora) + "/spamassassin/train/";
  telsor_test::TempDir dir;
  std::string args = "--cv 3 --seed 5";
  for (const char* cls : {"ham", "spam"}) {
    args += std::string(" --") + cls;
    for (const char* group : {"easy-ham-1", "easy-ham-2", "hard-ham-1", "spam-1", "spam-2"}) {
      if ((strncmp(group, "spam", 4) == 0) != (strcmp(cls, "spam") == 0)) continue;
      if (!std::filesystem::is_directory(train + group)) GTEST_SKIP() << "no " << train << group;
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(train + group)) names.push_back(e.path().string());
      std::sort(names.begin(), names.end());
      const std::string at = dir / group;
      std::filesystem::create_directories(at);
      for (size_t i = 0; i < names.size(); i += 6)
        std::filesystem::create_symlink(names[i], at + "/" + std::filesystem::path(names[i]).filename().string());
      args += " " + at;
    }
  }
  std::string out;
  ASSERT_EQ(RunTrain(args, &out), 0) << out;
  const size_t at = out.find(" all ");
  ASSERT_NE(at, std::string::npos) << out;
  long ham = 0, spam = 0, fp = 0, fn = 0;
  double oneMinusAuc = 1;
  ASSERT_EQ(sscanf(out.c_str() + at, " all %ld %ld %ld %ld %lf", &ham, &spam, &fp, &fn, &oneMinusAuc), 5) << out;
  EXPECT_GT(ham, 300);
  EXPECT_GT(spam, 100);
  EXPECT_LT(oneMinusAuc, 0.01) << out;
  EXPECT_LT(static_cast<double>(fp + fn) / (ham + spam), 0.05) << out;
}

namespace {

// Twelve ham and twelve spam messages under dir/ham and dir/spam; the
// folders as qortrain takes them.
std::string TrainingFolders(const telsor_test::TempDir& dir) {
  for (int i = 0; i < 12; ++i) {
    Message(dir / ("ham/" + std::to_string(i)), kHam[i % 4], std::string(kHam[(i + 1) % 4]) + " thanks and regards");
    Message(dir / ("spam/" + std::to_string(i)), kSpam[i % 4], std::string(kSpam[(i + 3) % 4]) + " click here now");
  }
  return " --ham " + (dir / "ham") + " --spam " + (dir / "spam");
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The folders qortrain made in /tmp whose staged links lead into dir: the
// run's own working folder, told from other runs' by what it links to.
std::vector<std::string> WorkingFoldersLinkingInto(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& work : std::filesystem::directory_iterator("/tmp", ec)) {
    if (work.path().filename().string().rfind("qortrain.", 0) != 0) continue;
    bool links = false;
    for (const auto& staged : std::filesystem::directory_iterator(work.path(), ec))
      for (const auto& link : std::filesystem::directory_iterator(staged.path(), ec))
        if (link.is_symlink(ec) && std::filesystem::read_symlink(link.path(), ec).string().rfind(dir + "/", 0) == 0)
          links = true;
    if (links) found.push_back(work.path());
  }
  return found;
}

}  // namespace

// What cannot be written (a full disk) is a failure with its cause, never a
// run reported as done: the cross-validation's table, the folds, the stamp.
TEST(QorTrainTool, OutputToAFullDisk) {
  telsor_test::TempDir dir;
  const std::string folders = TrainingFolders(dir);
  for (const char* args : {"--cv 2", "--cv 2 --list-folds", "--stamp"}) {
    const telsor_test::ProgramRun run =
        telsor_test::RunProgramSplit(std::string(QOR_QORTRAIN) + " --quiet " + args + folders + " >/dev/full");
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_NE(run.errors.find("qortrain: cannot write the results: No space left on device"), std::string::npos)
        << args << ": " << run.errors;
  }
}

#ifdef QOR_CALLSHIM
// SIGINT, SIGTERM or SIGHUP during training, while the model is being
// written, or during a cross-validation: the working folder of staged links
// (and fold models) and the half-written model go, nothing is written
// under the model's name, and qortrain ends by the signal.
TEST(QorTrainTool, AnEndingSignalRemovesWhatTheRunMade) {
  telsor_test::TempDir dir;
  const std::string folders = TrainingFolders(dir);
  const std::string out = dir / "out";
  struct Case {
    const char* what;
    std::string args;
    telsor_test::ShimSettings hold;
    int sig;
  } cases[] = {
      {"training", out + folders, {"read", dir.path() + "/", "hold", 0}, SIGINT},
      {"writing the model", out + folders, {"write", out + "/Qor.bin.part", "hold", 512}, SIGTERM},
      {"cross-validating", "--cv 2" + folders, {"write", "/cv0model/Qor.bin.part", "hold", 512}, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    telsor_test::CShimmedRun run(QOR_CALLSHIM, c.hold,
                                 std::string("exec ") + QOR_QORTRAIN + " --quiet " + c.args + " >" + (dir / "stdout") +
                                     " 2>" + (dir / "stderr"));
    const std::string held = run.WaitHeld();
    ASSERT_NE(held, "") << telsor_test::ReadFileBytes(dir / "stderr");
    const std::vector<std::string> work = WorkingFoldersLinkingInto(dir.path());
    ASSERT_EQ(work.size(), 1u);
    const bool writing = c.hold.call == "write";
    if (writing) {
      EXPECT_GE(std::filesystem::file_size(held), 512u) << held;
    }
    run.Signal(c.sig);
    const telsor_test::Ending end = run.Wait();
    ASSERT_FALSE(end.blocked);
    EXPECT_EQ(end.signal, c.sig);
    EXPECT_FALSE(std::filesystem::exists(work[0])) << work[0];
    if (writing) {
      EXPECT_FALSE(std::filesystem::exists(held)) << held;
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out, ec))
      EXPECT_EQ(e.path().filename().string().find("Qor.bin"), std::string::npos) << e.path();
  }
}

// Not only the signals of a terminal and a pipe: SIGQUIT, SIGUSR1, SIGXCPU
// or a real-time signal while a model is written over an old one (every
// signal of the set is sent to qorclassifier, whose removal is the same,
// tests/engine/classify/qorclassifier_test.cpp). The partial model and the
// working folder go, the old model stays whole, and qortrain ends by the
// signal.
TEST(QorTrainTool, EndingSignalsLeaveTheOldModelWhole) {
  telsor_test::TempDir dir;
  const std::string folders = TrainingFolders(dir);
  const std::string out = dir / "out";
  ASSERT_EQ(RunTrain(out + folders), 0);
  const std::string old = telsor_test::ReadFileBytes(out + "/Qor.bin");
  for (int sig : {SIGQUIT, SIGUSR1, SIGXCPU, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(sig));
    // qemu's user-mode emulator keeps real-time signals for itself.
    if (sig == SIGRTMIN && telsor_test::UnderUserModeEmulator()) continue;
    telsor_test::CShimmedRun run(QOR_CALLSHIM, {"write", out + "/Qor.bin.part", "hold", 512},
                                 std::string("ulimit -c 0; exec ") + QOR_QORTRAIN + " --quiet --update 7 " + out +
                                     folders + " 2>" + (dir / "stderr"));
    const std::string held = run.WaitHeld();
    ASSERT_NE(held, "") << telsor_test::ReadFileBytes(dir / "stderr");
    const std::vector<std::string> work = WorkingFoldersLinkingInto(dir.path());
    ASSERT_EQ(work.size(), 1u);
    EXPECT_GE(std::filesystem::file_size(held), 512u) << held;
    run.Signal(sig);
    const telsor_test::Ending end = run.Wait();
    ASSERT_FALSE(end.blocked);
    EXPECT_EQ(end.signal, sig);
    EXPECT_FALSE(std::filesystem::exists(work[0])) << work[0];
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"Qor.bin", "SieveCatalog.xml"}));
    EXPECT_EQ(telsor_test::ReadFileBytes(out + "/Qor.bin"), old);
  }
}
#endif  // QOR_CALLSHIM

// A write beyond the file-size limit (ulimit -f, here 2 blocks of 512
// bytes, below the model's size) fails as a full disk does: SIGXFSZ is
// ignored and the write's error is told ("File too large"), exit status 2
// (a file that cannot be written); the partial model and the working
// folder go, and the old model stays whole.
TEST(QorTrainTool, AFileSizeLimitBelowTheModelFailsTheWrite) {
  telsor_test::TempDir dir;
  const std::string folders = TrainingFolders(dir);
  const std::string out = dir / "out";
  ASSERT_EQ(RunTrain(out + folders), 0);
  const std::string old = telsor_test::ReadFileBytes(out + "/Qor.bin");
  ASSERT_GT(old.size(), 2048u);
  // The limit's signal at its default action, as a login shell has it.
  void (*previous)(int) = signal(SIGXFSZ, SIG_DFL);
  const telsor_test::ProgramRun run = telsor_test::RunProgramSplit(
      "ulimit -c 0; ulimit -f 2; exec " + std::string(QOR_QORTRAIN) + " --quiet --update 7 " + out + folders);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(run.status, 2);
  const std::vector<std::string> errors = telsor_test::Lines(run.errors);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "qortrain: cannot write " + out + "/Qor.bin: File too large");
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"Qor.bin", "SieveCatalog.xml"}));
  EXPECT_EQ(telsor_test::ReadFileBytes(out + "/Qor.bin"), old);
  EXPECT_EQ(WorkingFoldersLinkingInto(dir.path()), std::vector<std::string>{});
}

// A message that cannot be read is named with its cause before any
// training ("a class has no messages" said nothing of it), and so is a
// folder that is not there. Modes hold only for a user other than root: as
// root the run is made as nobody.
TEST(QorTrainTool, UnreadableMessagesAreNamedWithTheirCause) {
  telsor_test::TempDir dir;
  const std::string folders = TrainingFolders(dir);
  std::string err;
  EXPECT_EQ(RunTrain((dir / "out") + " --ham " + (dir / "missing") + " --spam " + (dir / "spam"), &err), 2);
  EXPECT_EQ(err, "qortrain: cannot read folder " + (dir / "missing") + ": No such file or directory\n");

  // Everything readable by all but the one message; the output folder is
  // made by the run.
  std::filesystem::remove_all(dir / "out");
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  chmod(dir.path().c_str(), 0777);
  ASSERT_EQ(chmod((dir / "ham/3").c_str(), 0), 0);
  // The build's qortrain may lie where nobody cannot reach it: a copy runs.
  std::string error;
  const std::string qortrain = telsor_test::ProgramCopyForOthers(QOR_QORTRAIN, QOR_LIBRARY_DIR, dir / "prog", &error);
  ASSERT_FALSE(qortrain.empty()) << error;
  const telsor_test::ProgramRun run =
      telsor_test::RunProgramSplitUnprivileged(qortrain + " --quiet " + (dir / "out") + folders);
  EXPECT_EQ(std::to_string(run.status) + "\n" + run.errors,
            "2\nqortrain: cannot read " + (dir / "ham/3") + ": Permission denied\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out/Qor.bin"));
}

#endif  // QOR_QORTRAIN
