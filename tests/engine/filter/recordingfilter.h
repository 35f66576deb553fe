// A message filter that records its actions, for tests that run whole
// scripts against messages: CRecordingFilter, Compiled (a script that must
// compile), ParsedMessage (bytes parsed whole, as the spam test parses them)
// and Verdict ("if TEST { keep; }" keeps exactly when TEST holds).
#ifndef TESTS_ENGINE_FILTER_RECORDINGFILTER_H
#define TESTS_ENGINE_FILTER_RECORDINGFILTER_H

#include <float.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/msgfilter.h"
#include "mime/message.h"
#include "mime/rfc822parser.h"
#include "sieve/sievescript.h"

namespace recording {

using telsor::CMsgFilter;
using telsor::CRfc822Message;
using telsor::CRfc822Parser;
using telsor::CSharedObjPtr;
using telsor::CSieveScript;

class CRecordingFilter : public CMsgFilter {
 public:
  std::vector<std::string> actions;
  double spam = DBL_MAX;
  int setCount = 0;
  HRESULT failWith = S_OK;   // returned by fileinto

  static std::string List(SIEVE_STRINGS s) {
    if (s == nullptr) return "null";
    std::string out;
    for (; *s != nullptr; ++s) out += (out.empty() ? "" : ",") + std::string(*s);
    return "[" + out + "]";
  }
  std::string Actions() const {
    std::string out;
    for (const std::string& a : actions) out += (out.empty() ? "" : " ") + a;
    return out;
  }

  void OnSetMessage() override { ++setCount; }
  HRESULT ActionRedirect(SIEVE_STRINGS targets) override { return Add("redirect" + List(targets)); }
  HRESULT ActionVacation(SIEVE_STRINGS addresses, uint64_t days, int mime, const char* subject,
                         const char* reason) override {
    return Add("vacation(" + List(addresses) + "," + std::to_string(days) + "," + std::to_string(mime) + "," +
               (subject ? subject : "null") + "," + (reason ? reason : "null") + ")");
  }
  HRESULT ActionReject(const char* text) override { return Add(std::string("reject(") + (text ? text : "null") + ")"); }
  HRESULT ActionFileinto(SIEVE_STRINGS targets) override {
    Add("fileinto" + List(targets));
    return failWith;
  }
  HRESULT ActionDiscard() override { return Add("discard"); }
  HRESULT ActionKeep() override { return Add("keep"); }
  void ActionStop() override { actions.push_back("stop"); }
  double XSpamTest() override { return spam; }

 private:
  HRESULT Add(const std::string& a) {
    actions.push_back(a);
    return S_OK;
  }
};

inline CSieveScript Compiled(const std::string& text) {
  CSieveScript script;
  EXPECT_EQ(script.ParseString(text.c_str(), nullptr), S_OK) << text << "\n"
                                                            << (script.GetErrorDescription() ? script.GetErrorDescription() : "");
  return script;
}

// A message parsed whole from bytes, as the spam test does.
struct ParsedMessage {
  CSharedObjPtr<CRfc822Parser> parser;
  CRfc822Message message;
  ParsedMessage(const std::string& bytes, const std::string& tempDir) : parser(new CRfc822Parser) {
    EXPECT_EQ(parser->OpenSession(tempDir.c_str()), S_OK);
    parser->PutMaxContentSizeInMemory(telsor::CMsgFilter::MAX_CONTENT_IN_MEMORY);
    EXPECT_EQ(message.PutContentAsString(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<ULONG>(bytes.size())),
              S_OK);
    EXPECT_EQ(parser->ParseMessage(telsor::PARSE_SCOPE_FULL, message), S_OK);
  }
};

// The verdict of one test: "if TEST { keep; }" keeps exactly when it holds.
const HRESULT T = S_SIEVE_TRUE;
const HRESULT F = S_SIEVE_FALSE;

inline HRESULT Verdict(CRecordingFilter& filter, HRESULT run) {
  if (run != S_OK) return run;
  if (filter.Actions() == "keep") return T;
  if (filter.Actions().empty()) return F;
  return static_cast<HRESULT>(0xDEAD);   // nothing else may fire
}

}  // namespace recording

#endif  // TESTS_ENGINE_FILTER_RECORDINGFILTER_H
