// qorhost takes no locale from its environment: run under LANG=tr_TR.UTF-8,
// LC_ALL=de_DE.UTF-8 and LC_ALL=tr_TR.UTF-8 over messages written in
// capitals it prints the lines it prints in the C locale, its times with a
// full stop, and the same summary.
#include <gtest/gtest.h>
#include <locale.h>
#include <regex.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "engine/filter/capitalmail.h"
#include "host/hostrun.h"

using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

struct Lines {
  int status = -1;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// qorhost over the folder under the environment's locale variables (all
// of them unset first, then env's).
Lines QorhostUnder(const std::string& env, const std::string& data, const std::string& mail) {
  const telsor_host_test::HostRun run = telsor_host_test::HostRunOf(telsor_test::RunProgramSplit(
      "env -u LANG -u LANGUAGE -u LC_ALL -u LC_CTYPE -u LC_NUMERIC " + env + " " +
      telsor_host_test::Limited(std::string(QOR_QORHOST) + " --data '" + data + "' '" + mail + "'")));
  return Lines{run.status, run.out, run.err};
}

// line with the first match of pattern (which must be there) as "#".
std::string Masked(const std::string& line, const char* pattern) {
  regex_t re;
  EXPECT_EQ(regcomp(&re, pattern, REG_EXTENDED), 0);
  regmatch_t m;
  const bool found = regexec(&re, line.c_str(), 1, &m, 0) == 0;
  regfree(&re);
  EXPECT_TRUE(found) << line << " does not hold " << pattern;
  if (!found) return line;
  return line.substr(0, static_cast<size_t>(m.rm_so)) + "#" + line.substr(static_cast<size_t>(m.rm_eo));
}

TEST(QorhostLocale, TheEnvironmentsLocaleChangesNoLine) {
  for (const char* name : {"tr_TR.UTF-8", "de_DE.UTF-8"}) {
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) GTEST_SKIP() << "the locale " << name << " is not installed";
    freelocale(l);
  }
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "mail").c_str(), 0755), 0);
  WriteFileBytes(dir / "data/SieveCatalog.xml", "<?xml version=\"1.0\"?>\n<SieveScripts USN=\"0\">\n</SieveScripts>\n");
  for (const capitalmail::Message& m : capitalmail::Messages())
    WriteFileBytes(dir / ("mail/" + std::string(m.name) + ".eml"), m.text);
  std::vector<std::string> inC;
  std::string summaryInC;
  for (const char* env : {"LC_ALL=C", "LANG=tr_TR.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_ALL=tr_TR.UTF-8"}) {
    SCOPED_TRACE(env);
    const Lines run = QorhostUnder(env, dir / "data", dir / "mail");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.out.size(), capitalmail::Messages().size());
    std::vector<std::string> results;
    for (const std::string& line : run.out) results.push_back(Masked(line, "  [0-9]+\\.[0-9][0-9] ms$"));
    ASSERT_FALSE(run.err.empty());
    const std::string summary = Masked(run.err.back(), " [0-9][0-9,]*(\\.[0-9])? messages/s");
    if (inC.empty()) {
      inC = results;
      summaryInC = summary;
      EXPECT_EQ(summary.compare(0, 13, "6 message(s):"), 0) << summary;
    } else {
      EXPECT_EQ(results, inC);
      EXPECT_EQ(summary, summaryInC);
    }
  }
}

}  // namespace
