// tools/install-deps.sh, the package step of both commands, run as the real script with the real
// apt and dpkg while another process holds the package manager's locks, as apt-daily and
// unattended-upgrades do for minutes after a boot. It runs as root in a private mount and pid
// namespace whose /etc and /var are overlays on a tmpfs and whose /run is a tmpfs of its own, so
// that nothing it installs, writes or starts reaches the machine. There one package of its list
// (macutils, which nothing depends on) is missing, and apt's one source is a flat repository in
// the test's folder holding a stand-in of it that installs no files. The script must say that it
// waits, naming the lock and its holder, install once the holder lets go and not before, wait out
// a lock taken between its own look and apt's, give up past its limit naming both, and neither
// run apt nor look at a lock when nothing is missing. The namespace, holder and all, ends with
// the test.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "common/tmuxclient.h"
#include "host/hostrun.h"

using telsor_host_test::Has;
using telsor_host_test::Starting;
using telsor_test::Lines;
using telsor_test::ReadFileBytes;
using telsor_test::TempDir;
using telsor_test::WriteFileBytes;

namespace {

const char kFrontend[] = "/var/lib/dpkg/lock-frontend";
const char kDpkg[] = "/var/lib/dpkg/lock";
const char kLists[] = "/var/lib/apt/lists/lock";
const char kArchives[] = "/var/cache/apt/archives/lock";

// What the script says when it starts to wait for a holder.
const char kWaiting[] = "install-deps: waiting for the package manager's lock ";

struct LockCase {
  const char* name;
  std::vector<std::string> held;  // the locks the holder takes, in this order
  const char* named;              // the lock the script names as held; "": it waits for none
  bool missing;                   // macutils is missing in the namespace
  bool hiddenLook;                // the script's first look sees no lock held (one taken just after it)
  const char* environment;        // the script's own: its limit, a locale
  bool released;                  // the holder lets go once the script said that it waits
  int status;                     // the script's exit status
  bool installs;                  // the stand-in is installed in the end
};

const LockCase kCases[] = {
    // unattended-upgrade's two; the front end's is the one a holder is named by.
    {"DpkgLocks", {kFrontend, kDpkg}, kFrontend, true, false, "", true, 0, true},
    // apt-daily's apt-get update.
    {"ListsLock", {kLists}, kLists, true, false, "", true, 0, true},
    // apt-daily's downloads.
    {"ArchivesLock", {kArchives}, kArchives, true, false, "", true, 0, true},
    // apt-get update itself meets the lock, its messages in German: waited out all the same.
    {"ListsLockTakenAfterTheLook", {kLists}, kLists, true, true, "LC_ALL=de_DE.UTF-8", true, 0, true},
    {"DpkgLocksPastTheLimit", {kFrontend, kDpkg}, kFrontend, true, false, "QOR_PACKAGE_LOCK_WAIT=2", false, 1, false},
    // Every lock held, nothing missing: no apt, no look (a look would give up at once).
    {"NothingMissing", {kFrontend, kDpkg, kLists, kArchives}, "", false, false, "QOR_PACKAGE_LOCK_WAIT=0", false, 0,
     false},
};

// The holder: takes the locks given as arguments as apt does (fcntl), under a name of its own,
// prints its process id once it holds them all, and lets go when the FIFO "release" in the
// folder given first has been opened and closed, after it has noted what dpkg says of macutils.
const char kHolder[] = R"sh(import fcntl, os, subprocess, sys
out = sys.argv[1]
with open('/proc/self/comm', 'w') as comm:
    comm.write('lockholder')
locks = [open(path, 'a') for path in sys.argv[2:]]
for lock in locks:
    fcntl.lockf(lock, fcntl.LOCK_EX)
print(os.getpid(), flush=True)
with open(out + '/release') as release:
    release.read()
query = subprocess.run(['dpkg-query', '-W', '-f=${Status} ${Version}', 'macutils'],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
with open(out + '/before-release', 'wb') as noted:
    noted.write(query.stdout)
)sh";

// In front of apt-get and lslocks on the script's path: logs the call, then runs the real
// command; a look at the locks sees none while the file "hide-look" is there, once.
const char kLogged[] = R"sh(#!/bin/sh
name=$(basename "$0")
echo "$name $*" >> "$D/out/calls"
if [ "$name" = lslocks ] && rm "$D/out/hide-look" 2>/dev/null; then exit 0; fi
PATH=${PATH#"$D/bin:"} exec "$name" "$@"
)sh";

// The namespace's first work, after "D=<the test's folder>" and the case's variables.
const char kInside[] = R"sh(set -e
# apt and dpkg keep their state and configuration in /etc and /var, and their hooks reach the
# machine's services through /run: all of them the namespace's own.
mount -t tmpfs installdeps "$D/ns"
for p in /etc /var; do
  mkdir -p "$D/ns/upper$p" "$D/ns/work$p"
  mount -t overlay installdeps -o "lowerdir=$p,upperdir=$D/ns/upper$p,workdir=$D/ns/work$p" "$p"
done
mount -t tmpfs installdeps /run
# The stand-in and its repository: a version above Debian's, for every architecture, no files.
fields='Package: macutils
Version: 99.0
Architecture: all
Maintainer: Telsor tests <tests@example.org>
Description: stand-in that installs no files'
mkdir -p "$D/stand-in/DEBIAN" "$D/repo"
printf '%s\n' "$fields" > "$D/stand-in/DEBIAN/control"
deb=macutils_99.0_all.deb
dpkg-deb --build "$D/stand-in" "$D/repo/$deb"
{
  printf '%s\n' "$fields"
  echo "Filename: ./$deb"
  echo "Size: $(stat -c %s "$D/repo/$deb")"
  echo "SHA256: $(sha256sum < "$D/repo/$deb" | cut -d ' ' -f 1)"
} > "$D/repo/Packages"
rm -rf /etc/apt/sources.list.d/*
echo "deb [trusted=yes] file:$D/repo ./" > /etc/apt/sources.list
find /var/lib/apt/lists -maxdepth 1 -type f ! -name lock -delete
if [ "$MISSING" = 1 ]; then
  awk 'BEGIN { RS = ""; ORS = "\n\n" } $0 !~ /^Package: macutils\n/' /var/lib/dpkg/status > "$D/status"
  cat "$D/status" > /var/lib/dpkg/status
  rm -f /var/lib/dpkg/info/macutils.*
fi
exec 3< <(/usr/bin/python3 "$D/holder.py" "$D/out" $LOCKS 2> "$D/out/holder.log")
read -r holder <&3
echo "$holder" > "$D/out/held.new"
mv "$D/out/held.new" "$D/out/held"
status=0
PATH="$D/bin:$PATH" env -u QOR_PACKAGE_LOCK_WAIT $SCRIPT_ENV bash "$D/install-deps.sh" \
  > "$D/out/stdout" 2> "$D/out/stderr" 3<&- || status=$?
dpkg-query -W -f='${Status} ${Version}' macutils > "$D/out/installed" 2>&1 || true
echo $status > "$D/out/status.new"
mv "$D/out/status.new" "$D/out/status"
)sh";

// The script and the holder in their namespace, started at once; it ends (every process in it
// killed) when the object goes or the test process dies, whatever its state.
class LockSandbox {
 public:
  explicit LockSandbox(const LockCase& c) {
    if (getuid() != 0) {
      skip_ = "needs root (a mount and pid namespace with overlays)";
      return;
    }
    const std::string d = dir_.path();
    chmod(d.c_str(), 0755);  // apt reads the repository as its own user
    std::filesystem::create_directories(d + "/probe");
    const std::string probe = run_command(
        "unshare --mount --propagation private --pid --fork --kill-child --mount-proc sh -c '"
        "mount -t tmpfs installdeps " + d + "/probe && mkdir " + d + "/probe/u " + d + "/probe/w && "
        "mount -t overlay installdeps -o lowerdir=/var,upperdir=" + d + "/probe/u,workdir=" + d + "/probe/w /var && "
        "echo usable' 2>&1");
    if (probe.find("usable") == std::string::npos) {
      skip_ = "no private mount namespace with an overlay here (unshare, overlayfs): " + probe;
      return;
    }
    for (const char* folder : {"/ns", "/out", "/bin"}) std::filesystem::create_directories(d + folder);
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tools/install-deps.sh", d + "/install-deps.sh");
    WriteFileBytes(d + "/holder.py", kHolder);
    for (const char* command : {"apt-get", "lslocks"}) {
      WriteFileBytes(d + "/bin/" + command, kLogged);
      chmod((d + "/bin/" + command).c_str(), 0755);
    }
    WriteFileBytes(d + "/out/calls", "");
    if (c.hiddenLook) WriteFileBytes(d + "/out/hide-look", "");
    mkfifo((d + "/out/release").c_str(), 0600);
    std::string locks;
    for (const std::string& lock : c.held) locks += (locks.empty() ? "" : " ") + lock;
    WriteFileBytes(d + "/inside.sh", "export D='" + d + "'\nMISSING=" + (c.missing ? "1" : "0") + "\nLOCKS='" +
                                         locks + "'\nSCRIPT_ENV='" + c.environment + "'\n" + kInside);
    ns_ = popen(("unshare --mount --propagation private --pid --fork --kill-child --mount-proc sh -c '"
                 "bash " + d + "/inside.sh > " + d + "/out/setup.log 2>&1 || echo failed > " + d + "/out/failed & "
                 "exec cat > /dev/null'").c_str(),
                "we");
  }
  ~LockSandbox() {
    if (ns_ != nullptr) pclose(ns_);  // its input ends: the namespace's first process leaves, the rest are killed
  }
  LockSandbox(const LockSandbox&) = delete;
  LockSandbox& operator=(const LockSandbox&) = delete;

  // Why the namespace cannot be made on this machine; empty when it can.
  const std::string& why_skipped() const { return skip_; }
  // A file of the namespace's output folder: "stderr", "status", "held" (the holder's process id).
  std::string file(const std::string& name) const { return ReadFileBytes(dir_ / ("out/" + name)); }
  bool exists(const std::string& name) const { return access((dir_ / ("out/" + name)).c_str(), F_OK) == 0; }
  bool ended() const { return exists("status") || exists("failed"); }
  // Waits for the holder to hold its locks; false when the setup failed or the net ran out.
  bool holding() const { return poll_until([&] { return exists("held") || exists("failed"); }) && exists("held"); }
  // Waits for the holder to wait for the test, and tells it to let go.
  bool release() const {
    const std::string fifo = dir_ / "out/release";
    int fd = -1;
    poll_until([&] {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0 || errno != ENXIO;
    });
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  // Everything the namespace recorded, for a failing check.
  std::string report() const {
    std::string text;
    for (const char* name : {"setup.log", "holder.log", "calls", "stdout", "stderr", "status", "installed"})
      text += std::string("--- ") + name + "\n" + file(name) + "\n";
    return text;
  }
  std::string blocked(const std::string& what) const {
    return "blocked: the script had not " + what + " after " + std::to_string(static_cast<long>(kEventSeconds)) +
           " s\n" + report();
  }

 private:
  TempDir dir_;
  std::string skip_;
  FILE* ns_ = nullptr;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class InstallDeps : public ::testing::TestWithParam<LockCase> {};

TEST_P(InstallDeps, WaitsWhileAnotherProgramHoldsThePackageManagersLocks) {
  const LockCase& c = GetParam();
  LockSandbox box(c);
  if (!box.why_skipped().empty()) GTEST_SKIP() << box.why_skipped();
  ASSERT_TRUE(box.holding()) << "the holder did not take its locks\n" << box.report();
  const std::string holder = "lockholder (process " + Lines(box.file("held"))[0] + ")";

  if (c.released) {
    ASSERT_TRUE(poll_until([&] { return box.file("stderr").find(kWaiting) != std::string::npos || box.ended(); }))
        << box.blocked("said that it waits");
    ASSERT_NE(box.file("stderr").find(kWaiting), std::string::npos)
        << "the script ended without saying that it waits\n" << box.report();
    ASSERT_TRUE(box.release()) << "the holder was not there to let go\n" << box.report();
  }
  ASSERT_TRUE(poll_until([&] { return box.ended(); })) << box.blocked("ended");
  ASSERT_FALSE(box.exists("failed")) << box.report();

  EXPECT_EQ(box.file("status"), std::to_string(c.status) + "\n") << box.report();
  const std::vector<std::string> errors = Lines(box.file("stderr"));
  const std::vector<std::string> waiting = Starting(errors, kWaiting);
  if (*c.named) {
    // Once for the holder, not at every look.
    ASSERT_EQ(waiting.size(), 1u) << box.report();
    EXPECT_EQ(waiting[0].find(std::string(kWaiting) + c.named + ", held by " + holder), 0u) << waiting[0];
  } else {
    EXPECT_TRUE(waiting.empty()) << box.report();
    EXPECT_EQ(box.file("calls"), "") << "apt or a look at the locks with nothing missing\n" << box.report();
  }
  if (c.status == 1) {
    EXPECT_TRUE(Has(errors, std::string("install-deps: the package manager's lock ") + c.named +
                                " is still held by " + holder))
        << box.report();
  }
  if (c.hiddenLook) {  // apt met the lock, and the script tried again once it was free
    EXPECT_EQ(Starting(Lines(box.file("calls")), "apt-get update").size(), 2u) << box.report();
  }

  const std::string installed = box.file("installed");
  if (c.installs) {
    EXPECT_EQ(installed, "install ok installed 99.0") << box.report();
  } else {
    EXPECT_EQ(installed.find("99.0"), std::string::npos) << box.report();
  }
  if (c.released) {
    const std::string before = box.file("before-release");
    EXPECT_FALSE(before.empty()) << "the holder noted nothing before it let go\n" << box.report();
    EXPECT_EQ(before.find("99.0"), std::string::npos) << "installed while the lock was held: " << before;
  }
}

INSTANTIATE_TEST_SUITE_P(PackageLocks, InstallDeps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

}  // namespace
