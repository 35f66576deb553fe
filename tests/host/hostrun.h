// What the tests of qorhost share: runs of the real program with its
// standard output and standard error apart, result lines read to the
// letter, data folders and messages.
//
//   telsor_test::TempDir dir;
//   const std::string data = telsor_host_test::DataDir(dir);   // an empty script catalogue
//   telsor_host_test::HostRun run = telsor_host_test::Qorhost("--data " + data + " samples");
//   std::vector<std::string> names = telsor_host_test::ResultNames(run);   // every line a result line
#ifndef TELSOR_TESTS_HOST_HOSTRUN_H
#define TELSOR_TESTS_HOST_HOSTRUN_H

#include <ctype.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/runprogram.h"
#include "common/tempdir.h"

namespace telsor_host_test {

inline const char kMessage[] = "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: lunch\r\n\r\nSee you at noon.\r\n";
// What qorhost prints for kMessage without a spam model: the score of the
// feature metric alone, which the engine's own tests derive from the
// message (tests/engine/filter/spamoracle.h, MetricScore).
inline const char kMessageScore[] = "score -124";
inline const char kCatalogue[] = "<?xml version=\"1.0\"?>\n<SieveScripts USN=\"0\">\n</SieveScripts>\n";

struct HostRun {
  int status;
  std::vector<std::string> out;  // standard output
  std::vector<std::string> err;  // standard error
};

// Every run of qorhost has a time limit, far above any sound run (a second
// or two): timeout(1) ends a run that waits for ever (a FIFO it opened, a
// read that never ends) with its own status, 124, which qorhost never gives.
constexpr unsigned kLimitSeconds = 120;
constexpr int kTimedOut = 124;

// command (qorhost and its arguments) under the limit.
inline std::string Limited(const std::string& command) {
  return "timeout " + std::to_string(kLimitSeconds) + " " + command;
}

// The run as lines. A run that the limit ended fails its test with a line
// that says so, which also ends its standard error.
inline HostRun HostRunOf(const telsor_test::ProgramRun& run) {
  HostRun host{run.status, telsor_test::Lines(run.output), telsor_test::Lines(run.errors)};
  if (run.status == kTimedOut) {
    host.err.push_back("blocked: qorhost had not ended after " + std::to_string(kLimitSeconds) + " s");
    ADD_FAILURE() << host.err.back();
  }
  return host;
}

// Runs qorhost with args; before goes in front of the command (a pipe into
// it, an environment).
inline HostRun Qorhost(const std::string& args, const std::string& before = "") {
  return HostRunOf(telsor_test::RunProgramSplit(before + Limited(std::string(QOR_QORHOST) + " " + args)));
}

// The lines that start with prefix.
inline std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

inline bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// A result line: name, verdict, score, the five categories, time.
struct Result {
  std::string name;
  std::string verdict;
  int score = 0;
  std::string categories[5];  // hoax, adult, money, goods, health: a number or "-"
};

inline bool IsNumber(const std::string& text, bool allowNone) {
  if (allowNone && text == "-") return true;
  size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The line's fields, when it is a result line to the letter: the fields
// read back into the line's own layout, the verdict that of the score.
inline bool ParseResult(const std::string& line, Result& r) {
  std::istringstream in(line);
  std::string scoreWord, score, names[5], time, ms;
  in >> r.name >> r.verdict >> scoreWord >> score;
  for (int i = 0; i < 5; ++i) in >> names[i] >> r.categories[i];
  in >> time >> ms;
  std::string rest;
  if (!in || (in >> rest) || scoreWord != "score" || !IsNumber(score, false) || ms != "ms") return false;
  for (int i = 0; i < 5; ++i)
    if (!IsNumber(r.categories[i], true)) return false;
  const size_t dot = time.find('.');
  if (dot == std::string::npos || dot == 0 || time.size() != dot + 3 || !IsNumber(time.substr(0, dot), false) ||
      !IsNumber(time.substr(dot + 1), false))
    return false;
  r.score = std::stoi(score);
  if (r.verdict != (r.score > 0 ? "spam" : "ham")) return false;
  const std::string layout = r.name + "  " + r.verdict + "  score " + score + "  hoax " + r.categories[0] + " adult " +
                             r.categories[1] + " money " + r.categories[2] + " goods " + r.categories[3] +
                             " health " + r.categories[4] + "  " + time + " ms";
  return names[0] == "hoax" && names[1] == "adult" && names[2] == "money" && names[3] == "goods" &&
         names[4] == "health" && layout == line;
}

// Every line of standard output is a result line; their names in order.
inline std::vector<std::string> ResultNames(const HostRun& run) {
  std::vector<std::string> names;
  for (const std::string& l : run.out) {
    Result r;
    EXPECT_TRUE(ParseResult(l, r)) << "not a result line: " << l;
    names.push_back(l.substr(0, l.find("  ")));
  }
  return names;
}

// The score of the result line of name, or a marker when there is none.
inline int ScoreOf(const HostRun& run, const std::string& name) {
  for (const std::string& l : run.out) {
    Result r;
    if (ParseResult(l, r) && r.name == name) return r.score;
  }
  return -100000;
}

inline std::string DataDir(const telsor_test::TempDir& dir, const std::string& name = "data") {
  const std::string data = dir / name;
  std::filesystem::create_directories(data);
  telsor_test::WriteFileBytes(data + "/SieveCatalog.xml", kCatalogue);
  return data;
}

inline void Message(const std::string& path, const std::string& subject, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  telsor_test::WriteFileBytes(path, "From: someone@example.com\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n");
}

}  // namespace telsor_host_test

#endif  // TELSOR_TESTS_HOST_HOSTRUN_H
