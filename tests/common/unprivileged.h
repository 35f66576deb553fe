// Part of a test run as a user whom file modes bind, so that a check of a
// file that cannot be read runs as root too (root reads a file of mode 0).
// The part runs in a forked child (common/forkedchild.h) that, when the test
// runs as root, first becomes nobody (user and group 65534, no supplementary
// groups) and makes sure it cannot become root again; under any other user
// the child stays that user. The folders the part reaches must be open to
// that user (OpenToOthers): a test's own folder is its owner's alone.
//
//   telsor_test::TempDir dir;
//   telsor_test::WriteFileBytes(dir / "secret", "x");
//   chmod((dir / "secret").c_str(), 0);
//   ASSERT_TRUE(telsor_test::OpenToOthers(dir.path()));
//   const std::string said = telsor_test::RunUnprivileged([&] {
//     return std::string(access((dir / "secret").c_str(), R_OK) == 0 ? "read" : strerror(errno));
//   });
//   EXPECT_EQ(said, "Permission denied");
//
// RunProgramSplitUnprivileged runs a program so (common/runprogram.h); when
// the child could not give an answer, status is -1 and errors says why.
// The build's own programs may lie where only root reaches (a checkout in
// root's home, mode 700): ProgramCopyForOthers copies one, with the engine
// library and gzlib.so, into a folder of the test's that is open to others,
// and gives the command that runs the copy.
#ifndef TELSOR_TESTS_COMMON_UNPRIVILEGED_H
#define TELSOR_TESTS_COMMON_UNPRIVILEGED_H

#include <errno.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/forkedchild.h"
#include "common/runprogram.h"

namespace telsor_test {

// In a child only: as root, becomes nobody for good. Empty when done (or
// when not root), else what failed.
inline std::string DropRootRights() {
  if (geteuid() != 0) return "";
  const uid_t nobody = 65534;
  if (setgroups(0, nullptr) != 0) return std::string("setgroups: ") + strerror(errno);
  if (setgid(nobody) != 0) return std::string("setgid: ") + strerror(errno);
  if (setuid(nobody) != 0) return std::string("setuid: ") + strerror(errno);
  if (getuid() != nobody || geteuid() != nobody || getegid() != nobody || setuid(0) == 0)
    return "still holds root's rights";
  return "";
}

// fn's answer from a child whom file modes bind; "child failed: ..." when
// the child could not become such a user or gave no answer.
inline std::string RunUnprivileged(const std::function<std::string()>& fn,
                                   const ChildOptions& options = ChildOptions()) {
  return RunInChild(
      [&] {
        const std::string failed = DropRootRights();
        return failed.empty() ? fn() : "child failed: cannot become nobody: " + failed;
      },
      options);
}

// Folder may be walked and read by everyone (mode 0755); with writable,
// written too (01777, as /tmp).
inline bool OpenToOthers(const std::string& folder, bool writable = false) {
  return chmod(folder.c_str(), writable ? 01777 : 0755) == 0;
}

// A copy of the build's `program` that every user can run: in folder/bin,
// with gzlib.so beside it (as in the build's bin/) and libqorengine.so from
// `libraryDir` in folder/lib, every folder open to others. The command that
// runs it (the library found through LD_LIBRARY_PATH, ahead of the build's
// own path that the program names), or "" with `*error` saying why not.
inline std::string ProgramCopyForOthers(const std::string& program, const std::string& libraryDir,
                                        const std::string& folder, std::string* error) {
  namespace fs = std::filesystem;
  const fs::path from = program;
  const fs::path to = folder;
  std::error_code ec;
  for (const fs::path& made : {to, to / "bin", to / "lib"})
    if (!ec && !fs::is_directory(made)) fs::create_directory(made, ec);
  const auto copy = [&ec](const fs::path& source, const fs::path& target) {
    if (!ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  };
  copy(from, to / "bin" / from.filename());
  copy(from.parent_path() / "gzlib.so", to / "bin/gzlib.so");
  copy(fs::path(libraryDir) / "libqorengine.so", to / "lib/libqorengine.so");
  for (const fs::path& made : {to, to / "bin", to / "lib"})
    if (!ec && !OpenToOthers(made.string())) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    *error = "cannot copy " + from.string() + " into " + to.string() + ": " + ec.message();
    return "";
  }
  return "env LD_LIBRARY_PATH=" + (to / "lib").string() + " " + (to / "bin" / from.filename()).string();
}

// RunProgramSplit's run of command in such a child; the alarm of the child
// is a safety net above the command's own time limit.
inline ProgramRun RunProgramSplitUnprivileged(const std::string& command, unsigned alarmSeconds = 300) {
  ChildOptions options;
  options.alarmSeconds = alarmSeconds;
  const std::string said = RunUnprivileged(
      [&] {
        const ProgramRun run = RunProgramSplit(command);
        return std::to_string(run.status) + " " + std::to_string(run.output.size()) + "\n" + run.output + run.errors;
      },
      options);
  ProgramRun run;
  const size_t end = said.find('\n');
  const size_t space = said.find(' ');
  size_t outputSize = 0;
  if (said.compare(0, 14, "child failed: ") == 0 || end == std::string::npos || space > end ||
      (outputSize = std::stoul(said.substr(space + 1, end - space - 1))) > said.size() - end - 1) {
    run.errors = said;
    return run;
  }
  run.status = std::stoi(said.substr(0, space));
  run.output = said.substr(end + 1, outputSize);
  run.errors = said.substr(end + 1 + outputSize);
  return run;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_UNPRIVILEGED_H
