// The answers every build gives alike, byte for byte: the appliance runs the
// i386 build, models are trained and tried on x86-64, and a message must
// score the same on both. Real mail (the training half of the SpamAssassin
// corpus) trains a small model with the real qortrain, whose files must be
// the recorded ones (their digests); then a fixed selection of the training
// half is spam-tested through the exported functions with that model, and
// each result, score and the five category scores must be the recorded
// ones (fixtures/buildanswers.txt), and the exact spam and category values
// with the verdict texts must give the recorded digest.
//
// Where the recorded values come from: this test's own output in the
// x86-64 build (tools/build.sh normal), taken once with QOR_WRITE_ANSWERS
// naming a file to write the lines to and the digests printed on failure;
// the i386 build (tools/build.sh i386, SSE2 arithmetic) gives the same. An
// intended change of the model or of the scores records them again the same
// way, in the x86-64 build. Skipped when $QOR_CORPORA is not set
// (tools/test-all.sh sets it).
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "classify/mailclassifier.h"
#include "classify/mailfeatures.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "engine/filter/enginehost.h"
#include "engine/mime/mimetestutil.h"

#ifdef QOR_QORTRAIN

using telsor_test::ReadFileBytes;
using telsor_test::TempDir;

namespace {

// The training folders: the first kTrainEach files (by name) of each
// corpus folder; hard ham, commercial mail, is also the "goods" category.
const size_t kTrainEach = 40;
const unsigned kGoods = 37;
// Every kScoreStep-th file of the training half (sorted by path) is scored.
const size_t kScoreStep = 4;

// Recorded in the x86-64 build (see the opening comment).
const uint64_t kSpamModelDigest = 0x80b43b33dd57fadfull;
const uint64_t kGoodsModelDigest = 0x989e6c94acfd668eull;
const uint64_t kValuesDigest = 0x536da529d2e40c7eull;

// FNV-1a, 64 bits.
struct Digest {
  uint64_t value = 0xcbf29ce484222325ull;
  void Add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 0x100000001b3ull;
  }
  void Add(const std::string& text) { Add(text.data(), text.size() + 1); }
  void Add(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      const unsigned char byte = static_cast<unsigned char>(bits >> (8 * i));
      Add(&byte, 1);
    }
  }
};

std::string Hex(uint64_t v) {
  char text[32];
  snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
  return text;
}

uint64_t FileDigest(const std::string& path) {
  Digest d;
  const std::string bytes = ReadFileBytes(path);
  d.Add(bytes.data(), bytes.size());
  return d.value;
}

// The path below the training half's folder.
std::string Relative(const std::string& path, const std::string& train) { return path.substr(train.size() + 1); }

std::string Category(int32_t value) { return value == INT_MAX ? "-" : std::to_string(value); }

// One line per message: name, result, score, hoax adult money goods health.
std::string AnswerLine(const std::string& name, const enginehost::Outcome& o) {
  std::string line = name + " " + std::to_string(o.result) + " " + std::to_string(o.score);
  for (int32_t c : o.Categories()) line += " " + Category(c);
  return line;
}

std::vector<std::string> RecordedLines() {
  std::string here = __FILE__;
  return telsor_test::Lines(ReadFileBytes(here.substr(0, here.rfind('/')) + "/fixtures/buildanswers.txt"));
}

TEST(BuildAnswers, RealMailScoresAndATrainedModelAreTheRecordedOnes) {
  const char* corpora = mime_test::Corpora();
  if (corpora == nullptr) GTEST_SKIP() << "QOR_CORPORA not set";
  const std::string train = std::string(corpora) + "/spamassassin/train";

  // The small model, trained from copies of the chosen files.
  TempDir dir;
  const struct {
    const char* folder;
    const char* role;
  } sets[] = {{"easy-ham-1", "ham"}, {"easy-ham-2", "ham"}, {"spam-1", "spam"}, {"spam-2", "spam"},
              {"hard-ham-1", "goods"}};
  for (const auto& set : sets) {
    const std::vector<std::string> files = mime_test::FilesUnder(train + "/" + set.folder, "");
    ASSERT_GE(files.size(), kTrainEach) << set.folder;
    const std::string to = dir / (std::string(set.role) + "/" + set.folder);
    std::filesystem::create_directories(to);
    for (size_t i = 0; i < kTrainEach; ++i)
      std::filesystem::copy_file(files[i], to + "/" + std::filesystem::path(files[i]).filename().string());
  }
  const std::string data = dir / "data";
  const telsor_test::ProgramRun trained =
      telsor_test::RunProgram(std::string(QOR_QORTRAIN) + " --quiet --seed 1 --update 1 " + data + " --ham " +
                              (dir / "ham") + " --spam " + (dir / "spam") + " --category " +
                              std::to_string(kGoods) + " " + (dir / "goods") + " 2>&1");
  ASSERT_EQ(trained.status, 0) << trained.output;
  const uint64_t spamModel = FileDigest(data + "/Qor.bin");
  const uint64_t goodsModel = FileDigest(data + "/Qor_" + std::to_string(kGoods) + ".bin");
  EXPECT_EQ(spamModel, kSpamModelDigest) << "Qor.bin: " << Hex(spamModel);
  EXPECT_EQ(goodsModel, kGoodsModelDigest) << "Qor_37.bin: " << Hex(goodsModel);

  // The selection, spam-tested as a host does (every category scored), and
  // the same messages' exact values and verdicts in process.
  const std::vector<std::string> all = mime_test::FilesUnder(train, "");
  ASSERT_GT(all.size(), 3000u);
  enginehost::CEngineLibrary lib;
  ASSERT_TRUE(lib.Ready());
  lib.uninit(0);
  telsor::CMailClassifier classifier;
  ASSERT_EQ(classifier.LoadData((data + "/Qor.bin").c_str()), S_OK);
  ASSERT_TRUE(classifier.HasCategory(kGoods));
  TempDir tmp;
  std::vector<std::string> lines;
  Digest values;
  for (size_t i = 0; i < all.size(); i += kScoreStep) {
    const std::string name = Relative(all[i], train);
    lines.push_back(AnswerLine(name, enginehost::TestFile(lib, data, tmp.path(), all[i].c_str(), -1001)));
    telsor::CMailFeatureExtractor taken(tmp.path().c_str());
    ASSERT_EQ(taken.ExtractFeatures(telsor::TSTRING(all[i].c_str()), nullptr), S_OK) << name;
    telsor::TSTRING verdict;
    values.Add(name);
    values.Add(classifier.ClassifySpam(taken, &verdict));
    values.Add(std::string(verdict.c_str()));
    values.Add(classifier.ClassifyCategory(taken, kGoods, nullptr));
  }
  lib.uninit(0);
  if (const char* out = getenv("QOR_WRITE_ANSWERS")) {
    FILE* f = fopen(out, "w");
    ASSERT_NE(f, nullptr) << out;
    for (const std::string& l : lines) fprintf(f, "%s\n", l.c_str());
    ASSERT_EQ(fclose(f), 0);
  }
  EXPECT_EQ(values.value, kValuesDigest) << "values: " << Hex(values.value);

  const std::vector<std::string> recorded = RecordedLines();
  ASSERT_EQ(lines.size(), recorded.size());
  size_t differ = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == recorded[i]) continue;
    if (++differ <= 20) ADD_FAILURE() << "got      " << lines[i] << "\nrecorded " << recorded[i];
  }
  EXPECT_EQ(differ, 0u);
}

}  // namespace

#endif  // QOR_QORTRAIN
