// What a spam test scores a message when no script acts, worked out here
// with the classifier and the feature extractor called directly rather than
// through the exported functions: the oracle of the front-end tests.
//
//   double spam = 0, money = 0;
//   spamoracle::Values(dir + "/model", message, &spam, &money);
//   EXPECT_EQ(outcome.score, spamoracle::ScoreOf(spam));
//   EXPECT_EQ(plain.score, spamoracle::MetricScore(message));   // no model there
#ifndef TESTS_ENGINE_FILTER_SPAMORACLE_H
#define TESTS_ENGINE_FILTER_SPAMORACLE_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <string>

#include "classify/mailclassifier.h"
#include "classify/mailfeatures.h"
#include "filter/msgfilter.h"
#include "mime/message.h"
#include "mime/rfc822parser.h"

namespace spamoracle {

// The score rule, written out: the value clamped to -1..1, times 1000,
// truncated toward zero.
inline int32_t ScoreOf(double value) { return static_cast<int32_t>(trunc(fmax(-1.0, fmin(1.0, value)) * 1000.0)); }

// The spam value and the category 36 value of a message, with the spam
// model "Qor.bin" of modelDir and the category files beside it; with an
// empty modelDir no model is loaded, as for a data folder without one: the
// spam value is then the feature metric alone.
inline void Values(const std::string& modelDir, const std::string& message, double* spam, double* money) {
  telsor::CMailClassifier classifier;
  if (!modelDir.empty()) {
    ASSERT_EQ(classifier.LoadData((modelDir + "/Qor.bin").c_str()), S_OK);
  }
  telsor::CSharedObjPtr<telsor::CRfc822Parser> parser = new telsor::CRfc822Parser;
  ASSERT_EQ(parser->OpenSession(nullptr), S_OK);
  parser->PutMaxContentSizeInMemory(telsor::CMsgFilter::MAX_CONTENT_IN_MEMORY);  // as the spam test's session
  telsor::CRfc822Message parsed;
  ASSERT_EQ(parsed.PutContentAsString(reinterpret_cast<const unsigned char*>(message.data()),
                                      static_cast<ULONG>(message.size())),
            S_OK);
  ASSERT_EQ(parser->ParseMessage(telsor::PARSE_SCOPE_FULL, parsed), S_OK);
  telsor::CMailFeatureExtractor extractor;
  telsor::CRfc822Fields envelope;
  ASSERT_EQ(classifier.ExtractFeatures(extractor, parsed, &envelope), S_OK);
  *spam = classifier.ClassifySpam(extractor, nullptr);
  *money = classifier.ClassifyCategory(extractor, 36, nullptr);
}

// The score of a message where no model is loaded: the feature metric's.
inline int32_t MetricScore(const std::string& message) {
  double spam = 2.0, money = 0;
  Values("", message, &spam, &money);
  return ScoreOf(spam);
}

}  // namespace spamoracle

#endif  // TESTS_ENGINE_FILTER_SPAMORACLE_H
