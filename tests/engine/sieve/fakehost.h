// A recording host for interpreter tests: every callback appends what it
// was given to `calls`, and the scripts steer the test callbacks through
// their keys and names:
//   first key (or name) "yes" -> true, "no" -> false, "0x..." -> that code,
//   "throw-code" throws the bare code 0xE00A0099, "throw-engine" a heap
//   engine exception, "throw-memory" the engine's memory exception,
//   "throw-std" a std::runtime_error;
//   size: an odd limit is true; x_spamtest: a value above 0 is true;
//   an action whose first target (or reason) is "fail" returns E_FAIL.
// Every callback also checks that it got the host's own user data.
#ifndef TESTS_ENGINE_FILTER_FAKEHOST_H
#define TESTS_ENGINE_FILTER_FAKEHOST_H

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/throwcode.h"
#include "sieve/sievescript.h"

// Both user-data pointers of ctx point at the object itself, so a static callback finds its way
// back through Self to the object that records it. Copying is deleted because a copy's ctx would
// still point at the original.
class CFakeHost {
 public:
  // Bits of callbacks to leave null.
  enum : unsigned {
    // Each bit passed to the constructor leaves the matching ctx slot null. This lets tests reach
    // the interpreter's missing-callback errors, for example NO_KEEP | NO_STOP.
    NO_SIZE = 1u << 0, NO_ADDRESS = 1u << 1, NO_ENVELOPE = 1u << 2, NO_HEADER = 1u << 3,
    NO_EXISTS = 1u << 4, NO_BODY = 1u << 5, NO_ATTACHMENT = 1u << 6, NO_XSPAMTEST = 1u << 7,
    NO_REJECT = 1u << 8, NO_REDIRECT = 1u << 9, NO_FILEINTO = 1u << 10, NO_DISCARD = 1u << 11,
    NO_KEEP = 1u << 12, NO_STOP = 1u << 13, NO_VACATION = 1u << 14,
  };
  // Thrown by the "throw-code" answer; the scenario table expects Execute to return this code
  // unchanged.
  static constexpr HRESULT kThrownCode = static_cast<HRESULT>(0xE00A0099u);
  // The value that Self compares magic against.
  static constexpr uint64_t kMagic = 0x534945564548u;

  // First, so that a callback handed foreign user data reads something else here.
  uint64_t magic = kMagic;
  // One record per callback, in call order. Tests record "name(args)", actions record the same,
  // and stop records "stop@line".
  std::vector<std::string> calls;
  // Filled in the constructor. Tests may overwrite single callbacks or fields after construction
  // and before Run.
  tag_SIEVE_INTERP_CTXT ctx;

  explicit CFakeHost(unsigned missing = 0) {
    // Zeroing first leaves each callback left out by missing as null, and starts line, depth and
    // node at zero.
    memset(&ctx, 0, sizeof ctx);
    ctx.testUserData = this;
    ctx.actionUserData = this;
    if (!(missing & NO_SIZE)) ctx.size = Size;
    if (!(missing & NO_ADDRESS)) ctx.address = Address;
    if (!(missing & NO_ENVELOPE)) ctx.envelope = Envelope;
    if (!(missing & NO_HEADER)) ctx.header = Header;
    if (!(missing & NO_EXISTS)) ctx.exists = Exists;
    if (!(missing & NO_BODY)) ctx.body = Body;
    if (!(missing & NO_ATTACHMENT)) ctx.attachment = Attachment;
    if (!(missing & NO_XSPAMTEST)) ctx.xSpamTest = XSpamTest;
    if (!(missing & NO_REJECT)) ctx.reject = Reject;
    if (!(missing & NO_REDIRECT)) ctx.redirect = Redirect;
    if (!(missing & NO_FILEINTO)) ctx.fileinto = Fileinto;
    if (!(missing & NO_DISCARD)) ctx.discard = Discard;
    if (!(missing & NO_KEEP)) ctx.keep = Keep;
    if (!(missing & NO_STOP)) ctx.stop = Stop;
    if (!(missing & NO_VACATION)) ctx.vacation = Vacation;
  }
  CFakeHost(const CFakeHost&) = delete;
  CFakeHost& operator=(const CFakeHost&) = delete;

  // Returns Execute's result as is; any exception from a callback is not caught here.
  HRESULT Run(const telsor::CSieveScript& script) { return script.Execute(&ctx); }
  // Joins the records with single spaces, giving "" when nothing was called. This is the form the
  // scenario tables compare against.
  std::string Calls() const {
    std::string all;
    for (const std::string& c : calls) all += (all.empty() ? "" : " ") + c;
    return all;
  }

  // A null array prints "null". Otherwise the texts up to the terminating null entry print in
  // brackets, for example {"a","b",nullptr} gives "[a,b]".
  static std::string List(SIEVE_STRINGS texts) {
    if (texts == nullptr) return "null";
    std::string out = "[";
    for (size_t i = 0; texts[i] != nullptr; ++i) out += (i ? "," : "") + std::string(texts[i]);
    return out + "]";
  }
  // Flattens the patterns of every key into one bracketed list. The comma test looks at
  // out.size(), so only the very first pattern overall has no comma. A null pattern prints
  // "(null)".
  static std::string Keys(SIEVE_KEYS keys) {
    if (keys == nullptr) return "null";
    std::string out = "[";
    for (size_t i = 0; keys[i] != nullptr; ++i)
      for (DWORD j = 0; j < keys[i]->GetCount(); ++j) {
        const char* t = keys[i]->GetPattern(static_cast<LONG>(j));
        out += (out.size() > 1 ? "," : "") + std::string(t != nullptr ? t : "(null)");
      }
    return out + "]";
  }

 private:
  // Aborts instead of returning an error, so a wrong user-data pointer stops the test process at
  // once and names the callback.
  static CFakeHost* Self(void* user, const char* what) {
    CFakeHost* host = static_cast<CFakeHost*>(user);
    // A callback given someone else's user data would scribble over it.
    if (host == nullptr || host->magic != kMagic) {
      fprintf(stderr, "%s got foreign user data\n", what);
      abort();
    }
    return host;
  }
  // Returns "" for a null or empty list, so Answer and Action always get a string.
  static const char* First(SIEVE_STRINGS texts) { return texts != nullptr && texts[0] != nullptr ? texts[0] : ""; }
  // Only the first pattern of the first key steers a test's answer; the other keys are recorded
  // but ignored.
  static const char* FirstKey(SIEVE_KEYS keys) {
    const char* t = keys != nullptr && keys[0] != nullptr ? keys[0]->GetPattern(0) : nullptr;
    return t != nullptr ? t : "";
  }
  // The throw branches never return. Any word not listed, "" included, answers false.
  static HRESULT Answer(const std::string& word) {
    if (word == "yes") return S_SIEVE_TRUE;
    if (word == "no") return S_SIEVE_FALSE;
    if (word == "throw-code") telsor::ThrowCode(static_cast<DWORD>(kThrownCode));
    if (word == "throw-engine") telsor::CExprTreeException::Throw(0xE00A0098u, "from a callback");
    if (word == "throw-memory") telsor::AfxThrowMemoryException();
    if (word == "throw-std") throw std::runtime_error("from a callback");
    // compare clamps to the word's length, so short or empty words are safe here. The rest is
    // parsed as hex, for example "0x80000008" becomes that HRESULT.
    if (word.compare(0, 2, "0x") == 0) return static_cast<HRESULT>(strtoul(word.c_str(), nullptr, 16));
    return S_SIEVE_FALSE;
  }
  // Records before answering, so a callback that throws still shows in calls.
  HRESULT Test(const std::string& record, const std::string& word) {
    calls.push_back(record);
    return Answer(word);
  }
  HRESULT Action(const std::string& record, const char* first) {
    calls.push_back(record);
    // Only a first target or reason of exactly "fail" gives E_FAIL; a null one succeeds.
    return first != nullptr && strcmp(first, "fail") == 0 ? E_FAIL : S_OK;
  }
  // Prints in decimal; the enum arguments convert to uint64_t implicitly, so calls show their
  // numeric values.
  static std::string Num(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "%" PRIu64, v);
    return b;
  }

  static HRESULT Size(NUMBER_CMP_OPERATOR op, uint64_t limit, void* user) {
    // The answer comes from the limit's parity: 1024 is even and gives false, 3 is odd and gives
    // true.
    return Self(user, "size")->Test("size(" + Num(op) + "," + Num(limit) + ")", (limit & 1) ? "yes" : "no");
  }
  static HRESULT Address(ADDRESS_PART part, SIEVE_STRINGS names, SIEVE_KEYS keys, TYPE_COMPARATOR cmp,
                         MATCH_TYPES mt, RELATIONAL_MATCH_TYPE rel, void* user) {
    return Self(user, "address")->Test("address(" + Num(part) + "," + List(names) + "," + Keys(keys) + "," +
                                           Num(cmp) + "," + Num(mt) + "," + Num(rel) + ")",
                                       FirstKey(keys));
  }
  static HRESULT Envelope(ADDRESS_PART part, SIEVE_STRINGS names, SIEVE_KEYS keys, TYPE_COMPARATOR cmp,
                          MATCH_TYPES mt, RELATIONAL_MATCH_TYPE rel, void* user) {
    return Self(user, "envelope")->Test("envelope(" + Num(part) + "," + List(names) + "," + Keys(keys) + "," +
                                            Num(cmp) + "," + Num(mt) + "," + Num(rel) + ")",
                                        FirstKey(keys));
  }
  static HRESULT Header(SIEVE_STRINGS names, SIEVE_KEYS keys, TYPE_COMPARATOR cmp, MATCH_TYPES mt,
                        RELATIONAL_MATCH_TYPE rel, void* user) {
    return Self(user, "header")->Test("header(" + List(names) + "," + Keys(keys) + "," + Num(cmp) + "," +
                                          Num(mt) + "," + Num(rel) + ")",
                                      FirstKey(keys));
  }
  static HRESULT Exists(SIEVE_STRINGS names, void* user) {
    return Self(user, "exists")->Test("exists(" + List(names) + ")", First(names));
  }
  static HRESULT Body(DWORD transform, SIEVE_STRINGS types, SIEVE_KEYS keys, void* user) {
    return Self(user, "body")->Test("body(" + Num(transform) + "," + List(types) + "," + Keys(keys) + ")",
                                    FirstKey(keys));
  }
  static HRESULT Attachment(SIEVE_KEYS keys, void* user) {
    return Self(user, "attachment")->Test("attachment(" + Keys(keys) + ")", FirstKey(keys));
  }
  static HRESULT XSpamTest(RELATIONAL_MATCH_TYPE op, double value, void* user) {
    char v[64];
    // %g prints 0.5 as "0.5"; the answer is true for any value above 0.
    snprintf(v, sizeof v, "%g", value);
    return Self(user, "x_spamtest")->Test("x_spamtest(" + Num(op) + "," + v + ")", value > 0 ? "yes" : "no");
  }
  static HRESULT Reject(const char* reason, void* user) {
    // A null reason prints as "null" and, having no text, never fails.
    return Self(user, "reject")->Action(std::string("reject(") + (reason ? reason : "null") + ")", reason);
  }
  static HRESULT Redirect(SIEVE_STRINGS targets, void* user) {
    return Self(user, "redirect")->Action("redirect(" + List(targets) + ")", First(targets));
  }
  static HRESULT Fileinto(SIEVE_STRINGS targets, void* user) {
    return Self(user, "fileinto")->Action("fileinto(" + List(targets) + ")", First(targets));
  }
  static HRESULT Discard(void* user) { return Self(user, "discard")->Action("discard", nullptr); }
  static HRESULT Keep(void* user) { return Self(user, "keep")->Action("keep", nullptr); }
  static HRESULT Stop(void* user) {
    // Reads ctx.line at call time, which shows the line of the stop that ended the run.
    CFakeHost* host = Self(user, "stop");
    host->calls.push_back("stop@" + Num(host->ctx.line));
    return E_FAIL;   // ignored by the interpreter
  }
  static HRESULT Vacation(SIEVE_STRINGS addresses, uint64_t days, int mime, const char* subject, const char* reason,
                          void* user) {
    // Whether it fails depends on the reason, not the subject. A null address list, subject or
    // reason each print "null".
    return Self(user, "vacation")->Action("vacation(" + List(addresses) + "," + Num(days) + "," +
                                              Num(static_cast<uint64_t>(mime)) + "," + (subject ? subject : "null") +
                                              "," + (reason ? reason : "null") + ")",
                                          reason);
  }
};

#endif  // TESTS_ENGINE_FILTER_FAKEHOST_H
