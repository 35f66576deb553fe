// The queuescan program end to end, with its own fixed paths, inside a
// private mount namespace: fresh tmpfs file systems over /var and /tmp hold
// the fake kavdaemon's socket, the fake qmail queue program, the
// configuration and the filter's files, so nothing outside is touched.
// Needs root and unshare; skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/emulator.h"
#include "common/shimmedrun.h"
#include "common/tempdir.h"
#include "messagefixture.h"

using qstest::alert;
using qstest::kHtmlNotice;
using qstest::kMarker;
using qstest::kMarkerBase64;
using qstest::kMessage;
using qstest::kPlainNotice;
using qstest::kPlainNoticeBase64;
using qstest::kWithoutAttachment;
using qstest::masked;
using qstest::read_file;
using qstest::warning;
using qstest::write_file;

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// The CPU time after which a run watched by its CPU time (below) is ended:
// far above the limits of a few seconds that such runs set.
constexpr int kCpuNetSeconds = 30;

// One sandboxed run (or several at once) of the program.
struct RunSetup {
    std::string message = kMessage;
    std::string envelope = "Falice@example.com\0Tbob@example.org\0Tcarol@example.net\0\0"s;
    // When set, the envelope arrives through a pipe in these pieces, apart in time.
    std::vector<std::string> envelope_pieces;
    // When set, the message is what this shell command writes, through a pipe.
    std::string message_feeder;
    std::string ini = "[Main]\nMail Domain=example.org\nVirus Scan=1\n";   // empty: no file
    bool daemon = true;
    std::vector<std::string> rules;   // the fake daemon's MATCH REPLY pairs
    std::string queue_conf = "status 0\n";
    bool queue_program = true;
    std::string cookie;   // a cookie file of this text and age, when set
    long cookie_age = 0;
    bool virus_log_link = false;
    int runs = 1;
    // Inputs other than the files above: paths inside the sandbox
    // ("/var/tmp"), or files of the work folder (Sandbox::path()).
    std::string message_from;
    std::string envelope_from;
    // Runs the program under "strace -c" (its own process, not the queue program).
    bool count_calls = false;
    // Runs the program under strace, recording its connect calls.
    bool trace_connects = false;
    // One run that gets this signal (a name for kill -s) once the shell
    // condition `kill_when` holds; with `hold_message` the message arrives
    // through a pipe that stays open, so the run is still reading it.
    std::string kill_signal;
    std::string kill_when;
    bool hold_message = false;
    // Runs one after another, each under its own address-space cap (KiB,
    // a soft limit), in place of `runs`.
    std::vector<long> caps_kb;
    // Runs one after another, each after its shell command (as qmail tries
    // a deferred message again after a while), in place of `runs`.
    std::vector<std::string> before_runs;
    // /var/tmp is a tmpfs of this size ("4m") of its own, when set.
    std::string var_tmp_size;

    // The program's runs: one after another with `caps_kb` or
    // `before_runs`, else `runs` at once.
    int run_count() const
    {
        if (!caps_kb.empty())
            return static_cast<int>(caps_kb.size());
        return before_runs.empty() ? runs : static_cast<int>(before_runs.size());
    }
    // The program run: the installed one, or its build with a short reply bound.
    std::string program = "queuescan";
    // Locale variables ("LANG=tr_TR.UTF-8") exported for the program's runs.
    std::string locale_env;
    // A scanner that hangs with its listen queue full (in place of the rules).
    bool daemon_wedged = false;
    // Shell commands run just before the program starts, in its own
    // subshell ("ulimit -S -f 64"); the queue program gets the same limits.
    std::string limits;
    // A virus log of this many bytes before the run (0: none).
    long virus_log_size = 0;
    // Paths made FIFOs before the run (nobody writes to them).
    std::vector<std::string> fifos;
    // Ends a run that hangs after this many seconds with SIGKILL (0: none):
    // only a guard, far above any sound run, so that a program held by what
    // the test set up (a FIFO, a scanner that never answers) fails the test
    // with a line that says so instead of holding it.
    int guard_seconds = 0;
    // In place of that guard, for a run that ends by its CPU time: ends
    // the run with SIGKILL once the program's CPU time has not grown for
    // kProgramNetSeconds, or has reached kCpuNetSeconds. A busy machine
    // gives a sound program its CPU time slowly, so no wall-clock bound
    // would tell it from one that waits or one that runs on.
    bool guard_on_cpu_progress = false;
    // The program runs with the call shim (common/callshim.c) preloaded
    // with these settings, when `shim.call` is set.
    telsor_test::ShimSettings shim;
    // /var/tmp is a folder of the work folder, on disk, in place of the
    // sandbox's tmpfs: for messages of gigabytes, which a tmpfs would hold
    // in memory.
    bool var_tmp_on_disk = false;
    // What the queue program received stays in the work folder, named in
    // Outcome::message_paths, instead of being read into Outcome::messages.
    bool messages_on_disk = false;
    // The program is started by a caller that leaves SIGCHLD ignored (a
    // disposition that exec keeps).
    bool sigchld_ignored = false;
};

struct Outcome {
    std::vector<int> status;
    std::vector<std::string> errors;   // what each run wrote to standard error
    int started = 0;                   // starts of the queue program
    std::vector<std::string> messages;
    std::vector<std::string> message_paths;   // with RunSetup::messages_on_disk
    std::vector<std::string> envelopes;
    std::string virus_log, link_target, ini, cookie, kav_log;
    std::string calls;   // strace's summary of the first run
    std::string connects;   // the connect calls of the first run, a line each
    std::vector<std::string> var_tmp;
    std::vector<std::string> var_tmp_at_kill;   // just before the signal was sent
    std::string fifos_after;                    // the file type of each FIFO path after the run, a line each
    // Runs under caps: what each one queued (empty when nothing) and left.
    std::vector<std::string> run_messages;
    std::vector<std::vector<std::string>> run_var_tmp;
    double seconds = 0;
};

// The names that `ls` wrote to a file, one a line.
std::vector<std::string> listing(const std::string &path) { return qstest::lines(read_file(path)); }

std::string sh_quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? "'\\''"s : std::string(1, c);
    return out + "'";
}

bool sandbox_available()
{
    static int state = -1;
    if (state < 0)
        state = getuid() == 0 && system("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
    return state == 1;
}

class Sandbox {
public:
    Sandbox()
    {
        std::string tmpl = qstest::program_beside("endtoend-XXXXXX");
        work_ = mkdtemp(&tmpl[0]) ? tmpl : "";
    }
    ~Sandbox()
    {
        std::error_code ec;
        if (!work_.empty())
            fs::remove_all(work_, ec);
    }
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // The work folder, on disk. The sandbox's own /tmp and /var may hide
    // it (a build under /tmp lies under the sandbox's /tmp), so inside it
    // is reached only through a descriptor, "$W": a file of it given as an
    // input is passed on so.
    const std::string &path() const { return work_; }

    Outcome run(const RunSetup &s)
    {
        Outcome o;
        std::string w = work_;
        write_file(w + "/message", s.message);
        write_file(w + "/envelope", s.envelope);
        write_file(w + "/fake.conf", s.queue_conf);
        std::string sh =
            "set -u\n"
            "ulimit -c 0\n"   // signals that end the program with a core leave none behind
            // The work folder, the programs' folder and the call shim's,
            // opened before the mounts that may hide them; the programs
            // run do not inherit them.
            "exec 3<\"$1\" 4<\"$2\" 5<\"$3\"\n"
            "W=/proc/$$/fd/3 B=/proc/$$/fd/4 L=/proc/$$/fd/5\n"
            "fail() { echo \"$*\" >\"$W/setup-error\"; exit 1; }\n"
            // Watches process $1 until it ends, looking at its CPU time
            // (user and system, in clock ticks) every 0.1 s; when that has
            // not grown over 600 looks, or has reached $3 seconds, writes it
            // in seconds to $2 and kills the process.
            "watch_cpu() {\n"
            "  last=; still=0; cap=$(($3 * $(getconf CLK_TCK)))\n"
            "  while read -r _ _ st _ _ _ _ _ _ _ _ _ _ ut stt _ 2>/dev/null <\"/proc/$1/stat\" && [ \"$st\" != Z ]; do\n"
            "    if [ $((ut + stt)) = \"$last\" ]; then still=$((still + 1)); else last=$((ut + stt)); still=0; fi\n"
            "    [ $still -lt " + std::to_string(telsor_test::kProgramNetSeconds * 10) + " ] && [ $last -lt $cap ] || "
            "{ echo $((last / $(getconf CLK_TCK))) >\"$2\"; kill -KILL $1; break; }\n"
            "    sleep 0.1\n"
            "  done\n"
            "}\n"
            "mount -t tmpfs -o mode=0755 sandbox /var || fail mount /var\n"
            "mkdir -p /var/tmp /var/run /var/qmail/bin && chmod 1777 /var/tmp || fail folders\n"
            "mount -t tmpfs -o mode=1777 sandbox /tmp && mkdir /tmp/hqmail || fail mount /tmp\n";
        if (!s.var_tmp_size.empty())
            sh += "mount -t tmpfs -o mode=1777,size=" + s.var_tmp_size + " sandbox /var/tmp || fail small /var/tmp\n";
        if (s.var_tmp_on_disk)
            sh += "mkdir \"$W/var_tmp\" && mount --bind \"$W/var_tmp\" /var/tmp && chmod 1777 /var/tmp "
                  "|| fail disk /var/tmp\n";
        sh +=
            "cp \"$W/fake.conf\" /var/qmail/bin/fake.conf || fail fake.conf\n";
        if (s.queue_program)
            sh += "cp \"$B/fake_qmail_queue\" /var/qmail/bin/qmail-queue.orig || fail queue program\n";
        if (!s.ini.empty()) {
            write_file(w + "/hqmail.ini", s.ini);
            sh += "cp \"$W/hqmail.ini\" /tmp/hqmail/hqmail.ini || fail ini\n";
        }
        if (!s.cookie.empty()) {
            write_file(w + "/cookie", s.cookie);
            sh += "cp \"$W/cookie\" /var/tmp/hqmail.cookie && touch -d \"@$(( $(date +%s) - " +
                  std::to_string(s.cookie_age) + " ))\" /var/tmp/hqmail.cookie || fail cookie\n";
        }
        if (s.virus_log_link)
            sh += "echo keep >/var/tmp/elsewhere && ln -s /var/tmp/elsewhere /var/tmp/virus_log.txt || fail link\n";
        if (s.virus_log_size)
            sh += "head -c " + std::to_string(s.virus_log_size) + " /dev/zero | tr '\\0' x >/var/tmp/virus_log.txt "
                  "|| fail virus log\n";
        for (const std::string &f : s.fifos)
            sh += "rm -f " + sh_quoted(f) + " && mkfifo " + sh_quoted(f) + " || fail fifo\n";
        if (s.daemon_wedged) {
            sh += "\"$B/fake_kavdaemon\" --wedged /var/run/AvpCtl 2>\"$W/kav.err\" &\nKAV=$!\n"
                  "n=0; while [ ! -S /var/run/AvpCtl ]; do n=$((n+1)); [ $n -lt 6000 ] || fail daemon; "
                  "sleep 0.01; done\n";
        } else if (s.daemon) {
            sh += "\"$B/fake_kavdaemon\" /var/run/AvpCtl \"$W/kav.log\"";
            for (const auto &r : s.rules)
                sh += " " + sh_quoted(r);
            sh += " 2>\"$W/kav.err\" &\nKAV=$!\n"
                  "n=0; while [ ! -S /var/run/AvpCtl ]; do n=$((n+1)); [ $n -lt 6000 ] || fail daemon; "
                  "sleep 0.01; done\n";
        }
        std::string in = s.message_from.empty() ? "\"$W/message\"" : inside(s.message_from);
        std::string env = s.envelope_from.empty() ? "\"$W/envelope\"" : inside(s.envelope_from);
        std::string feeder;
        if (!s.envelope_pieces.empty()) {
            feeder = "sh -c 'for f; do cat \"$f\"; sleep 0.2; done' sh";
            for (size_t i = 0; i < s.envelope_pieces.size(); ++i) {
                write_file(w + "/piece." + std::to_string(i), s.envelope_pieces[i]);
                feeder += " \"$W/piece." + std::to_string(i) + "\"";
            }
            feeder += " | ";
            env = "&0";
        } else if (!s.message_feeder.empty()) {
            feeder = "sh -c " + sh_quoted(s.message_feeder) + " | ";
            in = "&0";
        }
        sh += "export TZ=UTC-1\nPIDS=\n";
        if (!s.locale_env.empty())
            sh += "unset LANG LANGUAGE LC_ALL LC_CTYPE LC_NUMERIC\nexport " + s.locale_env + "\n";
        std::string limits = s.limits.empty() ? "" : s.limits + " && ";
        std::string guard = s.guard_seconds ? "timeout -s KILL " + std::to_string(s.guard_seconds) + " " : "";
        if (!s.shim.call.empty())
            guard = "env " + telsor_test::ShimPrefix("\"$L/" + shim.filename().string() + "\"", s.shim, true) + guard;
        const std::string program = (s.sigchld_ignored ? "env --ignore-signal=CHLD " : "") + "\"$B/"s + s.program + "\"";
        const bool sequential = !s.caps_kb.empty() || !s.before_runs.empty();
        const int runs = s.run_count();
        if (sequential) {
            for (int i = 0; i < runs; ++i) {
                std::string n = std::to_string(i);
                if (!s.before_runs.empty())
                    sh += s.before_runs[static_cast<size_t>(i)] + " || fail before run " + n + "\n";
                const std::string cap =
                    s.caps_kb.empty() ? "" : "ulimit -S -v " + std::to_string(s.caps_kb[static_cast<size_t>(i)]) + " && ";
                sh += "( " + cap + "exec " + program + " 1<" + env + " 0<" + in + " 2>\"$W/stderr." + n +
                      "\" 3<&- 4<&- 5<&- ); echo $? >\"$W/status." + n + "\"\n"
                      "cat /var/qmail/bin/queue-*.msg >\"$W/message." + n + "\" 2>/dev/null; rm -f /var/qmail/bin/queue-*\n"
                      "ls -A /var/tmp >\"$W/var_tmp." + n + "\"\n";
            }
        } else if (!s.kill_signal.empty()) {
            if (s.hold_message) {
                sh += "mkfifo /tmp/message.fifo || fail fifo\n"
                      "sh -c 'cat \"$1\"; exec sleep 60' sh " + in + " >/tmp/message.fifo &\nFEED=$!\n";
                in = "/tmp/message.fifo";
            }
            // A shell starts its background jobs with SIGINT and SIGQUIT
            // ignored; qmail starts the program with neither ignored.
            sh += "( " + limits + "exec env --default-signal=INT,QUIT " + program + " 1<" + env + " 0<" + in +
                  " 2>\"$W/stderr.0\" 3<&- 4<&- 5<&- ) &\nQS=$!\n"
                  "n=0; until { " + s.kill_when + "; } 2>/dev/null; do n=$((n+1)); [ $n -lt 6000 ] || "
                  "{ kill -9 $QS; fail no moment for the signal; }; sleep 0.01; done\n"
                  "ls -A /var/tmp >\"$W/var_tmp.at_kill\"\n"
                  "kill -s " + s.kill_signal + " $QS\n";
            // What held the program is let go: a program that goes on after
            // the signal then ends as it would have.
            if (s.hold_message)
                sh += "kill $FEED; wait $FEED\n";
            if (s.daemon)
                sh += "kill -USR1 $KAV\n";
            sh += "for f in /var/qmail/bin/queue-*.msg; do [ -e \"$f\" ] || continue; p=${f##*/queue-}; "
                  "kill -USR1 ${p%.msg} 2>/dev/null; done\n"
                  "wait $QS; echo $? >\"$W/status.0\"\n";
            // A queue program that was holding goes too.
            sh += "for f in /var/qmail/bin/queue-*.msg; do [ -e \"$f\" ] || continue; p=${f##*/queue-}; "
                  "kill ${p%.msg} 2>/dev/null; done\n";
        } else {
            for (int i = 0; i < runs; ++i) {
                std::string n = std::to_string(i);
                std::string tracer = s.count_calls ? "strace -c -o \"$W/calls." + n + "\" " : "";
                if (s.trace_connects)   // the leak checker cannot run under ptrace
                    tracer = "strace -f -qq -e trace=connect -o \"$W/connects." + n +
                             "\" env ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" ";
                // The limits hold for the program alone, not for what feeds it.
                auto program_run = [&](const std::string &input, const char *also_closed) {
                    return "( " + limits + "exec " + guard + tracer + program + " 1<" + env + " 0<" + input +
                           " 2>\"$W/stderr." + n + "\" 3<&- 4<&- 5<&-" + also_closed + " )";
                };
                std::string run;
                if (s.guard_on_cpu_progress) {
                    // The program in the background beside its watch: the
                    // shell gives a background job /dev/null for its input,
                    // so the input goes to it as descriptor 6.
                    run = "{ exec 6<&0; " + program_run(in == "&0" ? "&6" : in, " 6<&-") +
                          " & P=$!; exec 6<&-; watch_cpu $P \"$W/stalled." + n + "\" " +
                          std::to_string(kCpuNetSeconds) + "; wait $P; }";
                } else {
                    run = program_run(in, "");
                }
                sh += "( " + feeder + run + "; echo $? >\"$W/status." + n + "\" ) &\nPIDS=\"$PIDS $!\"\n";
            }
            sh += "wait $PIDS\n";
        }
        if (s.daemon || s.daemon_wedged)
            sh += "kill $KAV; wait $KAV\n";
        for (const std::string &f : s.fifos)
            sh += "stat -c %F " + sh_quoted(f) + " >>\"$W/fifos.after\" 2>&1\n";
        sh += "mkdir \"$W/queued\" && for f in /var/qmail/bin/queue-*; do [ -e \"$f\" ] && cp \"$f\" \"$W/queued/\"; "
              "done\n"
              "ls -A /var/tmp >\"$W/var_tmp.list\"\n"
              "[ -f /var/tmp/virus_log.txt ] && [ ! -L /var/tmp/virus_log.txt ] && "
              "cp /var/tmp/virus_log.txt \"$W/virus_log.after\"\n"
              "[ -f /var/tmp/elsewhere ] && cp /var/tmp/elsewhere \"$W/elsewhere.after\"\n"
              "[ -f /var/tmp/hqmail.cookie ] && cp /var/tmp/hqmail.cookie \"$W/cookie.after\"\n"
              "[ -f /tmp/hqmail/hqmail.ini ] && cp /tmp/hqmail/hqmail.ini \"$W/ini.after\"\n"
              "exit 0\n";
        write_file(w + "/run.sh", sh);

        auto begin = std::chrono::steady_clock::now();
        std::string command = "unshare --mount --propagation private sh " + sh_quoted(w + "/run.sh") + " " +
                              sh_quoted(w) + " " + sh_quoted(qstest::program_beside("")) + " " +
                              sh_quoted(shim.parent_path().string()) + " >" + sh_quoted(w + "/run.log") + " 2>&1";
        int rc = system(command.c_str());
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(rc, 0) << read_file(w + "/run.log") << read_file(w + "/setup-error");

        for (int i = 0; i < runs; ++i) {
            std::string n = std::to_string(i);
            std::string status = read_file(w + "/status." + n);
            o.status.push_back(status.empty() ? -1 : std::stoi(status));
            o.errors.push_back(read_file(w + "/stderr." + n));
            // The guard's SIGKILL (timeout ends itself with the program) once
            // its time had passed, or the CPU-time watch's, which wrote down
            // the CPU time it saw: the run was held, and its errors say so.
            std::string held;
            if (s.guard_seconds && o.status.back() == 128 + SIGKILL && o.seconds >= s.guard_seconds) {
                held = " had not ended after " + std::to_string(s.guard_seconds) + " s";
            } else if (s.guard_on_cpu_progress) {
                const std::string stalled = read_file(w + "/stalled." + n);
                const int cpu = atoi(stalled.c_str());
                if (!stalled.empty())
                    held = cpu >= kCpuNetSeconds ? " had taken " + std::to_string(cpu) + " s of CPU time without ending"
                                                 : " had taken no CPU time for " +
                                                       std::to_string(telsor_test::kProgramNetSeconds) + " s, " +
                                                       std::to_string(cpu) + " s in all";
            }
            if (!held.empty()) {
                const std::string line = "blocked: " + s.program + held;
                ADD_FAILURE() << line;
                o.errors.back() += line + "\n";
            }
            if (sequential) {
                o.run_messages.push_back(read_file(w + "/message." + n));
                o.run_var_tmp.push_back(listing(w + "/var_tmp." + n));
            }
        }
        o.var_tmp_at_kill = listing(w + "/var_tmp.at_kill");
        o.fifos_after = read_file(w + "/fifos.after");
        std::vector<std::string> queued;
        for (const auto &e : fs::directory_iterator(w + "/queued"))
            queued.push_back(e.path().string());
        std::sort(queued.begin(), queued.end());
        for (const auto &path : queued) {
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".msg") == 0) {
                ++o.started;
                if (s.messages_on_disk)
                    o.message_paths.push_back(path);
                else
                    o.messages.push_back(read_file(path));
                o.envelopes.push_back(read_file(path.substr(0, path.size() - 4) + ".env"));
            }
        }
        o.virus_log = read_file(w + "/virus_log.after");
        o.link_target = read_file(w + "/elsewhere.after");
        o.ini = read_file(w + "/ini.after");
        o.cookie = read_file(w + "/cookie.after");
        o.kav_log = read_file(w + "/kav.log");
        o.calls = read_file(w + "/calls.0");
        o.connects = read_file(w + "/connects.0");
        o.var_tmp = listing(w + "/var_tmp.list");
        return o;
    }

private:
    // A file of the work folder as the sandbox's shell reaches it, any
    // other path as it is.
    std::string inside(const std::string &path) const
    {
        if (path.compare(0, work_.size() + 1, work_ + "/") == 0)
            return "\"$W\"" + sh_quoted(path.substr(work_.size()));
        return sh_quoted(path);
    }

    const fs::path shim = QOR_CALLSHIM;
    std::string work_;
};

long ini_counter(const std::string &ini)
{
    const std::string key = "Number Virus Found=";
    size_t at = ini.find(key);
    return at == std::string::npos ? -1 : std::stol(ini.substr(at + key.size()));
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

const std::string kInfectedIni = "[Main]\nMail Domain=example.org\nVirus Scan=1\nNumber Virus Found=4\n";
const std::vector<std::string> kInfectedRules = {"content:"s + kMarkerBase64, "infected:Whole.Name",
                                                 "content:"s + kMarker, "infected:EICAR-Test-File"};
const std::string kEnvelope = "Falice@example.com\0Tbob@example.org\0Tcarol@example.net\0\0"s;
// The envelope less its closing empty field.
const std::string kFields = kEnvelope.substr(0, kEnvelope.size() - 1);
const std::string kVirusRecordHead = "alice@example.com\nBob <bob@example.org>\nEICAR-Test-File\n";

const std::string kLoggedMessage =
    "From: alice@example.com\n"
    "To: bob@example.org\n"
    "Subject: logged\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\nContent-Type: text/plain\n\nplain body\n"
    "--alt\nContent-Type: text/html\n\n<html><body>html body</body></html>\n"
    "--alt\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8gYmFzZTY0Cg==\n"
    "--alt--\n";
std::string logged_form(const std::string &cookie)
{
    return "From: alice@example.com\n"
           "To: bob@example.org\n"
           "Subject: logged\n"
           "Content-Type: multipart/alternative; boundary=\"alt\"\n"
           "X-BRONTAL-Logged: example.org " +
           cookie +
           "\n"
           "\n"
           "--alt\nContent-Type: text/plain\n\nplain body\n" +
           kPlainNotice + "--alt\nContent-Type: text/html\n\n<html><body>html body" + kHtmlNotice +
           "</body></html>\n"
           "--alt\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8gYmFzZTY0Cg==\n" +
           kPlainNoticeBase64 + "\n--alt--\n";
}
const std::string kLogIni = "[Main]\nMail Domain=example.org\n[Mail Log]\nLog Mail=1\n";

// A forwarded message (message/rfc822, itself multipart) whose attachment is
// infected; the whole-message scan sees the attachment's base64 text.
const std::vector<std::string> kForwardedRules = {"content:TVqQACBURVNU", "infected:Whole.Name",
                                                  "content:"s + kMarker, "infected:EICAR-Test-File"};

// The alert's original.eml keeps the forwarded message whole: its own
// headers and parts, less the infected one. Text payloads carry the copy's
// extra line end before each boundary line.
void forwarded_alert_tree(const Outcome &o, bool text_lf)
{
    ASSERT_EQ(o.started, 1);
    EXPECT_EQ(o.status[0], 0);
    qstest::TempDir dir;
    qstest::write_file(dir.file("alert"), o.messages[0]);
    qstest::write_file(dir.file("fixture"), qstest::fixture("forwarded-virus.eml"));
    auto trees = qstest::python_trees({dir.file("alert"), dir.file("fixture")}, text_lf);
    ASSERT_EQ(trees.size(), 2u);
    const std::vector<std::string> &tree = trees[0], &original = trees[1];
    ASSERT_EQ(original.size(), 7u);
    std::string png = original[6].substr(original[6].rfind(' ') + 1);
    ASSERT_EQ(tree.size(), 9u) << ::testing::PrintToString(tree);
    EXPECT_EQ(tree[0], "0 multipart/mixed -");
    EXPECT_EQ(tree[1].compare(0, 13, "1 text/plain "), 0) << tree[1];
    // The last part scanned (the clean image) leaves the virus name empty.
    EXPECT_EQ(tree[1].find(qstest::hex("Warning: an unknown virus")), 13u) << tree[1];
    EXPECT_EQ(tree[2], "1 message/rfc822 subject:" + qstest::hex("Fwd: invoice"));
    EXPECT_EQ(tree[3], "2 multipart/mixed -");
    EXPECT_EQ(tree[4], "3 text/plain " + qstest::hex("Forwarding the message below.\n"));
    EXPECT_EQ(tree[5], "3 message/rfc822 subject:" + qstest::hex("invoice"));
    EXPECT_EQ(tree[6], "4 multipart/mixed -");
    EXPECT_EQ(tree[7], "5 text/plain " + qstest::hex("Please find the invoice attached, caf\xc3\xa9 included.\n"));
    EXPECT_EQ(tree[8], "5 image/png " + png);
}

struct Scenario {
    const char *name;
    std::function<void(RunSetup &)> setup;
    std::function<void(const RunSetup &, const Outcome &)> check;
    bool clean_exit = true;   // the runs end without leaving temporary files or messages
    // Why the scenario runs only in the build without sanitizers (null: it
    // runs in every build).
    const char *plain_build_only = nullptr;
};

const char kCapsNeedThePlainBuild[] = "AddressSanitizer reserves far more address space than any cap allows";

// A message of `n` parts of the given content type, each with a line of text.
std::string many_parts(int n, const std::string &type)
{
    std::string text = "From: alice@example.com\nTo: bob@example.org\nSubject: parts\n"
                       "Content-Type: multipart/mixed; boundary=\"p\"\n\n";
    for (int i = 0; i < n; ++i)
        text += "--p\nContent-Type: " + type + "\n\npart " + std::to_string(i) + "\n";
    return text + "--p--\n";
}

// The test message with its attachment grown to about 20 MB of base64 text
// behind the marker; the alert for it is the alert for the test message.
std::string big_infected_message()
{
    std::string line = "QUJD";
    for (int i = 0; i < 4; ++i)
        line += line;   // 64 characters
    line += "\n";
    std::string filler;
    filler.reserve(20u << 20);
    while (filler.size() < (20u << 20))
        filler += line;
    return qstest::kHead + "\npreamble\n--XyZ\n" + qstest::kTextPart + "--XyZ\n" + qstest::kAttachment + filler +
           "--XyZ--\n";
}

// Address-space caps (KiB) from 64 MiB down to the smallest under which the
// program still queues a one-line message, in finer steps near that floor.
// Below it the program cannot start at all: its libraries do not load, or
// the C++ run-time cannot set itself up before the first line of the filter
// runs. Empty when even 64 MiB is not enough.
std::vector<long> cap_walk()
{
    RunSetup tiny;
    tiny.message = "Subject: tiny\n\nline\n";
    tiny.ini = "[Main]\nMail Domain=example.org\n";
    tiny.daemon = false;
    auto queued = [&tiny](long cap) {
        tiny.caps_kb = {cap};
        Outcome o = Sandbox().run(tiny);
        return o.status[0] == 0 && o.run_messages[0] == tiny.message;
    };
    long fails = 1024, passes = 65536;
    if (!queued(passes))
        return {};
    while (passes - fails > 64) {
        long mid = (fails + passes) / 2 / 64 * 64;
        (queued(mid) ? passes : fails) = mid;
    }
    std::vector<long> caps = {65536, 49152, 32768, 24576, 16384, 12288, 8192};
    for (long above : {2048, 1024, 512, 256, 128, 64, 0})
        caps.push_back(passes + above);
    std::sort(caps.rbegin(), caps.rend());
    caps.erase(std::unique(caps.begin(), caps.end()), caps.end());
    caps.erase(std::remove_if(caps.begin(), caps.end(), [passes](long c) { return c < passes; }), caps.end());
    return caps;
}

// qmail-queue's "temporary failure" exit status, which the program gives
// for every failure of its own (queuescan/hqqueuedriver.cpp, kFailed): the
// message stays with the sender, to be offered again.
const int kTemporaryFailure = 81;
// A failure status of the queue program's own, unlike the program's.
const int kQueueProgramStatus = 71;

// Every run under a cap queued `expected` whole (status 0) or failed for
// the time being (kTemporaryFailure, out of memory): never ended by a signal.
void full_success_or_temporary_failure(const Outcome &o, const std::function<bool(const std::string &)> &expected)
{
    ASSERT_FALSE(o.status.empty()) << "no cap under which the program starts";
    EXPECT_EQ(o.status[0], 0) << "64 MiB is enough";
    for (size_t i = 0; i < o.status.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_TRUE(o.status[i] == 0 || o.status[i] == kTemporaryFailure) << o.status[i];
        if (o.status[i] == 0) {
            EXPECT_TRUE(expected(o.run_messages[i])) << o.run_messages[i].size() << " bytes queued";
        }
    }
}

bool listed(const std::vector<std::string> &names, const std::string &prefix)
{
    for (const std::string &n : names) {
        if (n.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

// Where the program is when a signal reaches it.
enum class Moment {
    reading,       // the message, which arrives through a pipe kept open
    scanning,      // the first part, the whole message having been infected
    handing_over,  // an alert, to a queue program that holds still
};

// The program gets `sig` (`name` for kill -s) at `moment`: it removes its
// files and ends by the signal, as it ended before it removed them. The
// files it had then show that there was something to remove. A signal the
// program ignores (`ends` false) changes nothing: once what held it still
// is let go, the run ends as any other, and queues the message.
Scenario signal_scenario(const char *title, const char *name, int sig, Moment moment, bool ends = true)
{
    auto setup = [name, moment](RunSetup &s) {
        s.kill_signal = name;
        switch (moment) {
        case Moment::reading:
            s.hold_message = true;
            s.kill_when = "ls /var/tmp | grep -q '^mytmp-'";
            break;
        case Moment::scanning:
            s.rules = {"name:/mytmp-", "infected:Whole.Name", "any", "hold:clean"};
            s.kill_when = "[ \"$(wc -l <\"$W/kav.log\")\" -ge 2 ]";
            break;
        case Moment::handing_over:
            s.ini = kInfectedIni;
            s.rules = kInfectedRules;
            s.queue_conf = "hold 60\nstatus 0\n";
            s.kill_when = "ls /var/qmail/bin | grep -q '^queue-.*[.]msg$'";
            break;
        }
    };
    auto check = [sig, moment, ends](const RunSetup &, const Outcome &o) {
        EXPECT_EQ(listed(o.var_tmp_at_kill, "mytmp-"), moment != Moment::handing_over);
        EXPECT_EQ(listed(o.var_tmp_at_kill, "decoded-"), moment != Moment::reading);
        if (!ends) {
            EXPECT_EQ(o.status[0], 0);
            ASSERT_EQ(o.started, 1);
            if (moment != Moment::reading) {
                EXPECT_NE(o.messages[0].find("Subject: Sandrel Virus Alert\n"), std::string::npos);
            }
            return;
        }
        EXPECT_EQ(o.status[0], 128 + sig) << "the shell's status of a program ended by the signal";
        EXPECT_EQ(o.started, moment == Moment::handing_over ? 1 : 0);
        if (moment == Moment::scanning) {
            EXPECT_EQ(count_of(o.kav_log, "\n"), 2u) << "nothing scanned after the signal";
        }
    };
    return {title, setup, check};
}

// The program under the CPU-time limit that `limits` sets, kept busy by a
// message that trickles in a byte at a time until the limit comes, however
// fast the machine: SIGXCPU ends it, and it leaves nothing. The message
// never ends: a program that SIGXCPU did not end would read it for ever,
// and one that waited for something would take no more CPU time; the net
// counts the CPU time, which a busy machine hands out slowly.
Scenario cpu_limit_scenario(const char *title, const char *limits)
{
    return {title,
            [limits](RunSetup &s) {
                s.limits = limits;
                s.message_feeder = "while :; do echo; done";
                s.guard_on_cpu_progress = true;
            },
            [](const RunSetup &, const Outcome &o) {
                EXPECT_EQ(o.status[0], 128 + SIGXCPU);
                EXPECT_EQ(o.started, 0);
            }};
}

void passed_unchanged(const RunSetup &s, const Outcome &o, int status)
{
    ASSERT_EQ(o.started, 1);
    EXPECT_EQ(o.status[0], status);
    EXPECT_EQ(o.messages[0], s.message);
    EXPECT_EQ(o.envelopes[0], s.envelope);
}

void refused(const Outcome &o)
{
    EXPECT_EQ(o.status[0], kTemporaryFailure);
    EXPECT_EQ(o.started, 0) << "the queue program must not be started";
}

// The message waits for a later try: 81, and nothing queued. A queue
// program that was started got no end of the envelope (its closing empty
// field), without which qmail's own queues nothing.
void nothing_queued(const Outcome &o)
{
    EXPECT_EQ(o.status[0], kTemporaryFailure);
    for (const std::string &e : o.envelopes)
        EXPECT_FALSE(e.size() >= 2 && e.compare(e.size() - 2, 2, "\0\0"s) == 0) << "a whole envelope went out";
}

// A message of 4 MiB: a text part and an attachment of 4 MiB of text lines.
std::string four_mib_message()
{
    std::string lines;
    for (int i = 0; lines.size() < (4u << 20); ++i)
        lines += "line " + std::to_string(i) + " of the attachment, text to fill the message\n";
    return qstest::kHead + "\n--XyZ\n" + qstest::kTextPart + "--XyZ\nContent-Type: application/octet-stream\n\n" +
           lines + "--XyZ--\n";
}

// The message copy fails to read (EIO) once `after` bytes have been read
// from it (common/callshim.c). Where that falls, for the message of 4 MiB:
// the first 64 KiB are the read for the "To:" line, the next 8 MiB and a
// little the building of the part tree (the attachment, the last part, is
// searched twice for its end: a next boundary, then the closing one), the
// next 4 MiB the hand-over, or with `scan` (the whole message infected) the
// decoding of the attachment for its own scan. Every one leaves the
// message for a later try, and no file behind; the queue program is
// started only for the hand-over (`started`).
Scenario read_error_scenario(const char *title, unsigned long long after, bool scan, int started)
{
    return {title,
            [after, scan](RunSetup &s) {
                s.message = four_mib_message();
                s.ini = scan ? kInfectedIni : "[Main]\nMail Domain=example.org\n";
                s.rules = {"name:/mytmp-", "infected:Whole.Name"};
                s.shim = {"read", "/mytmp-", "fail", after};
            },
            [scan, started](const RunSetup &, const Outcome &o) {
                nothing_queued(o);
                EXPECT_EQ(o.started, started);
                if (scan) {
                    EXPECT_EQ(ini_counter(o.ini), 4) << "a message that waits is not counted";
                }
            }};
}

const std::vector<Scenario> kScenarios = {
    {"clean_message_status_0", [](RunSetup &) {},
     [](const RunSetup &s, const Outcome &o) {
         passed_unchanged(s, o, 0);
         EXPECT_EQ(count_of(o.kav_log, "\n"), 1u) << "only the whole message is scanned";
         EXPECT_EQ(o.kav_log.compare(0, 3, "ok\t"), 0) << o.kav_log;
         EXPECT_NE(o.kav_log.find("\t/var/tmp//mytmp-"), std::string::npos) << o.kav_log;
         EXPECT_EQ(o.virus_log, "");
         EXPECT_EQ(ini_counter(o.ini), 0);
     }},
    {"clean_message_status_31", [](RunSetup &s) { s.queue_conf = "status 31\n"; },
     [](const RunSetup &s, const Outcome &o) { passed_unchanged(s, o, 31); }},
    {"no_configuration_no_scan",
     [](RunSetup &s) {
         s.ini.clear();
         s.rules = {"any", "infected:X"};
     },
     [](const RunSetup &s, const Outcome &o) {
         passed_unchanged(s, o, 0);
         EXPECT_EQ(o.kav_log, "");
         EXPECT_EQ(ini_counter(o.ini), 0) << "the counter is created";
     }},
    {"infected_attachment",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kInfectedRules;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(masked(o.messages[0]), alert(warning("EICAR-Test-File"), kWithoutAttachment));
         EXPECT_NE(o.messages[0].find("Date: "), std::string::npos);
         EXPECT_EQ(o.messages[0].compare(0, 6, "Date: "), 0);
         EXPECT_NE(o.messages[0].find(" +0100\n"), std::string::npos) << "TZ is one hour east";
         EXPECT_EQ(o.envelopes[0], kEnvelope);
         EXPECT_EQ(o.virus_log.substr(0, kVirusRecordHead.size()), kVirusRecordHead);
         EXPECT_TRUE(qstest::has_shape(o.virus_log.substr(kVirusRecordHead.size()),
                                       std::string(qstest::kDateShape) + "\n"))
             << o.virus_log;
         EXPECT_EQ(o.virus_log.substr(o.virus_log.size() - 7), " -0100\n");
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
    {"user_notify_off_with_vadmin",
     [](RunSetup &s) {
         s.ini = kInfectedIni + "VAdmin=admin@example.org\nUser Notify=0\n[Mail Log]\nLog Mail=1\n";
         s.rules = kInfectedRules;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.envelopes[0], "Falice@example.com\0Tadmin@example.org\0\0"s);
         EXPECT_NE(o.messages[0].find("Subject: Sandrel Virus Alert\n"), std::string::npos);
     }},
    {"user_notify_on_with_vadmin_and_logging",
     [](RunSetup &s) {
         s.ini = kInfectedIni + "VAdmin=admin@example.org\n[Mail Log]\nLog Mail=1\n";
         s.rules = kInfectedRules;
         s.cookie = "c0ffee42\n";
         s.cookie_age = 10;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.envelopes[0], kFields + "Tmaillog@example.org\0Tadmin@example.org\0\0"s);
         EXPECT_EQ(masked(o.messages[0]), alert(warning("EICAR-Test-File"), kWithoutAttachment,
                                                "X-BRONTAL-Logged: example.org c0ffee42\n", kPlainNotice));
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
    {"log_mail_marks_the_message",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.message = kLoggedMessage;
         s.rules = {"any", "infected:X"};
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         ASSERT_TRUE(qstest::is_cookie_line(o.cookie)) << o.cookie;
         EXPECT_EQ(o.messages[0], logged_form(o.cookie.substr(0, o.cookie.size() - 1)));
         EXPECT_EQ(o.envelopes[0], kFields + "Tmaillog@example.org\0\0"s);
         EXPECT_EQ(o.kav_log, "") << "no scan without Virus Scan";
     }},
    {"log_mail_already_logged_passes_unchanged",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.cookie = "c0ffee42\n";
         s.cookie_age = 800;
         s.message = "X-BRONTAL-Logged: example.org c0ffee42\n" + kLoggedMessage;
     },
     [](const RunSetup &s, const Outcome &o) {
         passed_unchanged(s, o, 0);
         EXPECT_EQ(o.cookie, "c0ffee42\n");
     }},
    {"log_mail_header_only_without_line_end",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.cookie = "c0ffee42\n";
         s.cookie_age = 10;
         s.message = "Subject: x";
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(o.messages[0], "Subject: x\nX-BRONTAL-Logged: example.org c0ffee42\n" + std::string(kPlainNotice));
         EXPECT_EQ(o.envelopes[0], kFields + "Tmaillog@example.org\0\0"s);
     }},
    {"log_mail_cookie_renewed_when_old",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.cookie = "c0ffee42\n";
         s.cookie_age = 1000;
         s.message = "X-BRONTAL-Logged: example.org c0ffee42\n" + kLoggedMessage;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         ASSERT_TRUE(qstest::is_cookie_line(o.cookie)) << o.cookie;
         EXPECT_NE(o.cookie, "c0ffee42\n");
         EXPECT_EQ(o.messages[0], "X-BRONTAL-Logged: example.org c0ffee42\n" +
                                      logged_form(o.cookie.substr(0, o.cookie.size() - 1)));
         EXPECT_EQ(o.envelopes[0], kFields + "Tmaillog@example.org\0\0"s);
     }},
    {"scanner_down_fails_open",
     [](RunSetup &s) {
         s.daemon = false;
         s.message = many_parts(10, "text/plain");
         s.trace_connects = true;
     },
     [](const RunSetup &s, const Outcome &o) {
         passed_unchanged(s, o, 0);
         // Three tries 5 s apart for the whole message, then one try of the
         // first part, which ends the part scans: not three more for each
         // of the ten parts.
         EXPECT_EQ(count_of(o.connects, "/var/run/AvpCtl"), 4u) << o.connects;
         EXPECT_GE(o.seconds, 15.0);
         EXPECT_EQ(ini_counter(o.ini), 0);
         EXPECT_EQ(o.virus_log, "");
     }},
    {"silent_scanner_counts_as_trouble",
     [](RunSetup &s) {
         s.rules = {"any", "silent"};
         s.program = "queuescan_shortreply";
         s.guard_seconds = 120;   // the scanner keeps each connection open, unanswered
     },
     [](const RunSetup &s, const Outcome &o) {
         passed_unchanged(s, o, 0);
         // Three tries of the whole message and one of the first part, each
         // ended by the reply bound; a pause of 5 s after each whole-message try.
         EXPECT_EQ(count_of(o.kav_log, "\n"), 4u) << o.kav_log;
         double bound = QS_SHORT_REPLY_MS / 1000.0;
         EXPECT_GE(o.seconds, 4 * bound + 15);
         EXPECT_EQ(o.virus_log, "");
     }},
    signal_scenario("sigterm_while_reading", "TERM", SIGTERM, Moment::reading),
    signal_scenario("sigalrm_while_reading", "ALRM", SIGALRM, Moment::reading),
    signal_scenario("sigterm_while_scanning_a_part", "TERM", SIGTERM, Moment::scanning),
    signal_scenario("sighup_while_scanning_a_part", "HUP", SIGHUP, Moment::scanning),
    signal_scenario("sigterm_while_handing_over_an_alert", "TERM", SIGTERM, Moment::handing_over),
    signal_scenario("sigint_while_reading", "INT", SIGINT, Moment::reading),
    signal_scenario("sigint_while_scanning_a_part", "INT", SIGINT, Moment::scanning),
    signal_scenario("sigint_while_handing_over_an_alert", "INT", SIGINT, Moment::handing_over),
    signal_scenario("sigquit_while_reading", "QUIT", SIGQUIT, Moment::reading),
    signal_scenario("sigquit_while_scanning_a_part", "QUIT", SIGQUIT, Moment::scanning),
    signal_scenario("sigquit_while_handing_over_an_alert", "QUIT", SIGQUIT, Moment::handing_over),
    signal_scenario("sigxcpu_while_reading", "XCPU", SIGXCPU, Moment::reading),
    signal_scenario("sigxcpu_while_scanning_a_part", "XCPU", SIGXCPU, Moment::scanning),
    signal_scenario("sigxcpu_while_handing_over_an_alert", "XCPU", SIGXCPU, Moment::handing_over),
    signal_scenario("sigusr1_while_scanning_a_part", "USR1", SIGUSR1, Moment::scanning),
    signal_scenario("sigrtmin_while_scanning_a_part", "RTMIN", SIGRTMIN, Moment::scanning),
    // A full disk's signal is ignored: the write that hit the limit fails instead.
    signal_scenario("sigxfsz_while_reading_is_ignored", "XFSZ", SIGXFSZ, Moment::reading, false),
    signal_scenario("sigxfsz_while_scanning_a_part_is_ignored", "XFSZ", SIGXFSZ, Moment::scanning, false),
    signal_scenario("sigxfsz_while_handing_over_is_ignored", "XFSZ", SIGXFSZ, Moment::handing_over, false),
    {"address_cap_walk_20_mb_infected",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kInfectedRules;
         s.message = big_infected_message();
         s.caps_kb = cap_walk();
     },
     [](const RunSetup &, const Outcome &o) {
         full_success_or_temporary_failure(o, [](const std::string &m) {
             return masked(m) == alert(warning("EICAR-Test-File"), kWithoutAttachment);
         });
     },
     true, kCapsNeedThePlainBuild},
    {"address_cap_walk_50000_parts",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.cookie = "c0ffee42\n";
         s.cookie_age = 10;
         s.message = many_parts(50000, "application/octet-stream");
         s.caps_kb = cap_walk();
     },
     [](const RunSetup &s, const Outcome &o) {
         std::string logged = s.message;
         logged.insert(logged.find("\n\n") + 1, "X-BRONTAL-Logged: example.org c0ffee42\n");
         full_success_or_temporary_failure(o, [&logged](const std::string &m) { return m == logged; });
         EXPECT_NE(std::find(o.status.begin(), o.status.end(), kTemporaryFailure), o.status.end())
             << "the walk reaches caps the message does not fit in";
     },
     true, kCapsNeedThePlainBuild},
    {"queue_program_killed_by_signal", [](RunSetup &s) { s.queue_conf = "signal 9\n"; },
     [](const RunSetup &s, const Outcome &o) {
         EXPECT_EQ(o.status[0], kTemporaryFailure);
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.messages[0], s.message);
     }},
    {"queue_program_missing", [](RunSetup &s) { s.queue_program = false; },
     [](const RunSetup &, const Outcome &o) {
         EXPECT_EQ(o.status[0], kTemporaryFailure);
         EXPECT_EQ(o.started, 0);
     }},
    {"queue_program_ends_early_with_71",
     [](RunSetup &s) {
         s.queue_conf = "early\nstatus " + std::to_string(kQueueProgramStatus) + "\n";
         s.message = "Subject: big\n\n" + std::string(2 << 20, 'x') + "\n";
     },
     // The queue program's own status is passed on.
     [](const RunSetup &, const Outcome &o) { EXPECT_EQ(o.status[0], kQueueProgramStatus); }},
    {"queue_program_ends_early_with_0",
     [](RunSetup &s) {
         s.queue_conf = "early\nstatus 0\n";
         s.message = "Subject: big\n\n" + std::string(2 << 20, 'x') + "\n";
     },
     [](const RunSetup &, const Outcome &o) { EXPECT_EQ(o.status[0], kTemporaryFailure) << "never success for a partial message"; }},
    {"several_runs_at_once_count_every_virus",
     [](RunSetup &s) {
         s.ini = "[Main]\nMail Domain=example.org\nVirus Scan=1\n";
         s.rules = kInfectedRules;
         s.runs = 8;
     },
     [](const RunSetup &, const Outcome &o) {
         for (int st : o.status)
             EXPECT_EQ(st, 0);
         EXPECT_EQ(ini_counter(o.ini), 8);
         EXPECT_EQ(count_of(o.virus_log, kVirusRecordHead), 8u);
         ASSERT_EQ(o.started, 8);
         for (const auto &m : o.messages)
             EXPECT_EQ(masked(m), alert(warning("EICAR-Test-File"), kWithoutAttachment));
     }},
    {"message_read_error_refused", [](RunSetup &s) { s.message_from = "/var/tmp"; },
     [](const RunSetup &, const Outcome &o) { refused(o); }},
    {"envelope_read_error_refused", [](RunSetup &s) { s.envelope_from = "/var/tmp"; },
     [](const RunSetup &, const Outcome &o) { refused(o); }},
    {"envelope_without_closing_field_refused",
     [](RunSetup &s) { s.envelope = "Falice@example.com\0Tbob@example.org\0"s; },
     [](const RunSetup &, const Outcome &o) { refused(o); }},
    {"envelope_without_sender_field_refused",
     [](RunSetup &s) { s.envelope = "alice@example.com\0Tbob@example.org\0\0"s; },
     [](const RunSetup &, const Outcome &o) { refused(o); }},
    {"empty_envelope_refused", [](RunSetup &s) { s.envelope.clear(); },
     [](const RunSetup &, const Outcome &o) { refused(o); }},
    {"envelope_in_pieces",
     [](RunSetup &s) {
         s.ini = kInfectedIni + "User Notify=0\n";
         s.rules = kInfectedRules;
         s.envelope_pieces = {"F", "alice@example.com\0Tbob@example.org\0"s, "\0"s};
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(o.envelopes[0], "Falice@example.com\0\0"s);
         EXPECT_EQ(o.virus_log.substr(0, kVirusRecordHead.size()), kVirusRecordHead);
     }},
    {"recipient_from_first_line_starting_with_To",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = {"any", "infected:Worm.X"};
         s.message = "From: alice@example.com\nto: lower@example.org\n\nTO: upper\n To: indented\nTo: Body Person\r\n";
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.virus_log.substr(0, o.virus_log.find("Worm.X")), "alice@example.com\nBody Person\n");
         EXPECT_NE(o.messages[0].find("from alice@example.com to Body Person.\n"), std::string::npos);
         EXPECT_NE(o.messages[0].find("Sorry, the whole message was infected.\n"), std::string::npos);
     }},
    {"forwarded_message_kept_whole_in_original_eml",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kForwardedRules;
         s.message = qstest::fixture("forwarded-virus.eml");
     },
     [](const RunSetup &, const Outcome &o) {
         forwarded_alert_tree(o, false);
         EXPECT_EQ(o.virus_log.substr(0, 41), "alice@example.com\nBob <bob@example.org>\n\n");
     }},
    {"crlf_forwarded_message_kept_whole_in_original_eml",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kForwardedRules;
         s.message = qstest::crlf(qstest::fixture("forwarded-virus.eml"));
     },
     [](const RunSetup &, const Outcome &o) {
         forwarded_alert_tree(o, true);
         EXPECT_EQ(o.messages[0].find("Sorry, the whole message was infected."), std::string::npos);
     }},
    {"virus_log_link_not_followed",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kInfectedRules;
         s.virus_log_link = true;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(masked(o.messages[0]), alert(warning("EICAR-Test-File"), kWithoutAttachment));
         EXPECT_EQ(o.link_target, "keep\n");
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
    // A scanner that accepts nothing and whose listen queue is full: each
    // try to reach it ends at the connect bound and counts as scanner
    // trouble, so the message passes on, as with no scanner at all.
    {"wedged_scanner_passes_the_message_on",
     [](RunSetup &s) {
         s.daemon_wedged = true;
         s.program = "queuescan_shortreply";
         s.guard_seconds = 120;   // the scanner takes no connection
     },
     [](const RunSetup &s, const Outcome &o) {
         passed_unchanged(s, o, 0);
         EXPECT_EQ(o.kav_log, "");
         // Three tries of the whole message with a pause of 5 s after each,
         // then one of the first part: four waits for the connection.
         EXPECT_GE(o.seconds, 4 * QS_SHORT_CONNECT_MS / 1000.0 + 15);
         EXPECT_EQ(o.virus_log, "");
         EXPECT_EQ(ini_counter(o.ini), 0);
     }},
    // A status that says infected stays infected whatever follows it: a long
    // text is read through (its start names the virus), a cut one leaves the
    // name unknown.
    {"infected_status_with_a_10_mib_text",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = {"content:"s + kMarkerBase64, "long:10485760:Whole.Name", "content:"s + kMarker,
                    "long:10485760:EICAR-Test-File"};
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(masked(o.messages[0]), alert(warning("EICAR-Test-File"), kWithoutAttachment));
         EXPECT_EQ(o.virus_log.substr(0, kVirusRecordHead.size()), kVirusRecordHead);
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
    {"infected_status_with_cut_texts",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         // The length cut, the text cut, the text stopped until the reply
         // bound: the program's own minute, in which every reply before the
         // stop must come, however busy the machine.
         s.rules = {"content:"s + kMarkerBase64, "shortlen", "content:"s + kMarker, "hugelen", "any",
                    "stall:04010a000000616263"};
         s.guard_seconds = 300;   // the stalled reply's connection stays open
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         // The text part stalled: infected as well, so nothing of the message is left.
         EXPECT_EQ(masked(o.messages[0]), alert(warning(""), qstest::kAllFlagged));
         EXPECT_EQ(o.virus_log.substr(0, 41), "alice@example.com\nBob <bob@example.org>\n\n");
         EXPECT_EQ(ini_counter(o.ini), 5);
         EXPECT_EQ(count_of(o.kav_log, "\n"), 3u) << "one try each: the first answer counts";
     }},
    // Files planted where the program reads: a FIFO nobody writes to is no
    // file. The configuration takes its defaults (no scan), the cookie its
    // fallback, and the FIFOs stay as they were.
    {"fifo_as_configuration",
     [](RunSetup &s) {
         s.ini.clear();
         s.fifos = {"/tmp/hqmail/hqmail.ini"};
         s.rules = {"any", "infected:X"};
         s.guard_seconds = telsor_test::kProgramNetSeconds;
     },
     [](const RunSetup &s, const Outcome &o) {
         passed_unchanged(s, o, 0);
         EXPECT_EQ(o.kav_log, "");
         EXPECT_EQ(o.fifos_after, "fifo\n");
     }},
    // A cookie file whose line holds NUL bytes (what a crash during its
    // write can leave) or nothing reads as unreadable: the fallback cookie,
    // never a header without one. The file stays as it is until it is old.
    {"cookie_of_nul_bytes_gives_the_fallback",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.message = kLoggedMessage;
         s.cookie = std::string(24, '\0') + "\n";
         s.cookie_age = 10;
     },
     [](const RunSetup &s, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(o.messages[0], logged_form(HqMimeMessage::kFallbackCookie));
         EXPECT_EQ(o.cookie, s.cookie);
     }},
    {"cookie_of_an_empty_line_gives_the_fallback",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.message = kLoggedMessage;
         s.cookie = "\nc0ffee42\n";
         s.cookie_age = 10;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.messages[0], logged_form(HqMimeMessage::kFallbackCookie));
     }},
    read_error_scenario("read_error_at_the_first_read_of_the_copy", 0, false, 0),
    read_error_scenario("read_error_while_the_part_tree_is_built", 2u << 20, false, 0),
    read_error_scenario("read_error_while_the_message_is_passed_on", 10u << 20, false, 1),
    read_error_scenario("read_error_while_a_part_is_decoded_for_its_scan", 10u << 20, true, 0),
    // A caller that leaves SIGCHLD ignored: the program still sees the
    // queue program's status, so the alert is queued once, with success,
    // and logged and counted once.
    {"sigchld_ignored_by_the_caller",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kInfectedRules;
         s.sigchld_ignored = true;
     },
     [](const RunSetup &, const Outcome &o) {
         EXPECT_EQ(o.status[0], 0);
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(masked(o.messages[0]), alert(warning("EICAR-Test-File"), kWithoutAttachment));
         EXPECT_EQ(o.virus_log.substr(0, kVirusRecordHead.size()), kVirusRecordHead);
         EXPECT_EQ(count_of(o.virus_log, "\n"), 4u) << "one record: " << o.virus_log;
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
    // The queue program refuses the alert once (qmail tries the message
    // again later) and takes it on the second try: one virus log record.
    {"alert_refused_once_is_logged_once",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kInfectedRules;
         s.before_runs = {"echo 'status 81' >/var/qmail/bin/fake.conf", "echo 'status 0' >/var/qmail/bin/fake.conf"};
     },
     [](const RunSetup &, const Outcome &o) {
         EXPECT_EQ(o.status[0], kTemporaryFailure);
         EXPECT_EQ(o.status[1], 0);
         EXPECT_EQ(masked(o.run_messages[1]), alert(warning("EICAR-Test-File"), kWithoutAttachment));
         EXPECT_EQ(o.virus_log.substr(0, kVirusRecordHead.size()), kVirusRecordHead);
         EXPECT_EQ(count_of(o.virus_log, "\n"), 4u) << "one record: " << o.virus_log;
     }},
    // /var/tmp (a tmpfs of 4 MiB, half of it taken) fills while the
    // attachment, 1 MiB of base64 with the virus at its end, is decoded for
    // its scan: the part cut short is not scanned as the part, the message
    // waits (81), nothing is queued and nothing left. Tried again once
    // there is room, it is decoded whole, the virus is found, the alert
    // goes out, and the message is logged and counted once.
    {"var_tmp_fills_while_a_part_is_decoded",
     [](RunSetup &s) {
         std::string line = "QUJD";
         for (int i = 0; i < 4; ++i)
             line += line;   // 64 characters, 48 bytes decoded
         line += "\n";
         std::string body;
         while (body.size() < (1u << 20) / 48 * 65)
             body += line;
         s.message = qstest::kHead + "\n--XyZ\n" + qstest::kTextPart +
                     "--XyZ\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" + body +
                     kMarkerBase64 + "\n--XyZ--\n";
         s.ini = kInfectedIni;
         s.rules = {"name:/mytmp-", "infected:Whole.Name", "content:"s + kMarker, "infected:EICAR-Test-File"};
         s.var_tmp_size = "4m";
         s.before_runs = {"head -c 2097152 /dev/zero >/var/tmp/filler", "rm /var/tmp/filler"};
     },
     [](const RunSetup &, const Outcome &o) {
         EXPECT_EQ(o.status[0], kTemporaryFailure);
         EXPECT_TRUE(o.run_messages[0].empty()) << "nothing queued: " << o.run_messages[0].size() << " bytes";
         // Nothing left but the filler and the logging cookie, which every run keeps.
         EXPECT_EQ(o.run_var_tmp[0], (std::vector<std::string>{"filler", "hqmail.cookie"}));
         EXPECT_EQ(o.status[1], 0);
         EXPECT_EQ(masked(o.run_messages[1]), alert(warning("EICAR-Test-File"), kWithoutAttachment));
         // The whole message and the text part, then on the second try the
         // whole message and both parts: the part cut short went unscanned.
         EXPECT_EQ(count_of(o.kav_log, "\n"), 5u) << o.kav_log;
         EXPECT_EQ(o.virus_log.substr(0, kVirusRecordHead.size()), kVirusRecordHead);
         EXPECT_EQ(count_of(o.virus_log, "\n"), 4u) << "one record: " << o.virus_log;
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
    {"fifo_as_cookie",
     [](RunSetup &s) {
         s.ini = kLogIni;
         s.message = kLoggedMessage;
         s.fifos = {"/var/tmp/hqmail.cookie"};
         s.guard_seconds = telsor_test::kProgramNetSeconds;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(o.messages[0], logged_form(HqMimeMessage::kFallbackCookie));
         EXPECT_EQ(o.fifos_after, "fifo\n");
     }},
    // The CPU-time limit: the kernel's SIGXCPU ends the program, which
    // removes its files first. A soft limit that is the hard one (as
    // "ulimit -t" sets both) would end it with SIGKILL, which nothing can
    // catch: the program lowers the soft one so that SIGXCPU comes first.
    cpu_limit_scenario("cpu_limit_ends_the_program_and_leaves_nothing", "ulimit -S -t 1"),
    cpu_limit_scenario("hard_cpu_limit_ends_the_program_and_leaves_nothing", "ulimit -t 2"),
    // The file-size limit: a write beyond it fails (no signal ends the
    // program), and each failure takes its road.
    {"message_beyond_the_file_size_limit",
     [](RunSetup &s) {
         s.limits = "ulimit -S -f 8";   // 4096 bytes
         s.message = "Subject: big\n\n" + std::string(10000, 'x') + "\n";
     },
     [](const RunSetup &, const Outcome &o) { refused(o); }},
    {"alert_beyond_the_file_size_limit",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kInfectedRules;
         s.limits = "ulimit -S -f 8";
         // The copy fits; the alert, which adds its own text to the message
         // less the small attachment, does not.
         std::string text = qstest::kTextPart + std::string(3500 - qstest::kMessage.size(), 'x') + "\n";
         s.message = qstest::kHead + "\npreamble\n--XyZ\n" + text + "--XyZ\n" + qstest::kAttachment + "--XyZ--\n";
     },
     [](const RunSetup &s, const Outcome &o) {
         ASSERT_LT(s.message.size(), 4096u);
         refused(o);
         EXPECT_EQ(ini_counter(o.ini), 4) << "no virus counted for an alert that did not go out";
     }},
    {"virus_log_beyond_the_file_size_limit",
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = kInfectedRules;
         s.limits = "ulimit -S -f 8";
         s.virus_log_size = 8192;
     },
     [](const RunSetup &, const Outcome &o) {
         ASSERT_EQ(o.started, 1);
         EXPECT_EQ(o.status[0], 0);
         EXPECT_EQ(masked(o.messages[0]), alert(warning("EICAR-Test-File"), kWithoutAttachment));
         EXPECT_EQ(o.virus_log, std::string(8192, 'x')) << "the record is lost, the log kept";
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const Scenario &c, std::ostream *os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(EndToEnd, Scenario)
{
    if (!sandbox_available())
        GTEST_SKIP() << "needs root and unshare --mount for the sandbox of the end-to-end runs";
#if defined(__SANITIZE_ADDRESS__)
    if (GetParam().plain_build_only)
        GTEST_SKIP() << GetParam().plain_build_only;
#endif
    if (GetParam().plain_build_only && telsor_test::UnderUserModeEmulator())
        GTEST_SKIP() << "a cap set before the program starts caps qemu's user-mode emulator, not the program";
    if (std::string(GetParam().name).rfind("sigrtmin", 0) == 0 && telsor_test::UnderUserModeEmulator())
        GTEST_SKIP() << "qemu's user-mode emulator keeps the first real-time signals for itself";
    RunSetup setup;
    GetParam().setup(setup);
    Outcome outcome = Sandbox().run(setup);
    ASSERT_EQ(outcome.status.size(), static_cast<size_t>(setup.run_count()));
    for (std::string e : outcome.errors) {
        // Under qemu's user-mode emulator a program ended by a signal says
        // so through the emulator, whose line is not the program's.
        const std::string emulator = "qemu: uncaught target signal ";
        for (size_t at; telsor_test::UnderUserModeEmulator() && (at = e.find(emulator)) != std::string::npos;)
            e.erase(at, e.find('\n', at) == std::string::npos ? std::string::npos : e.find('\n', at) - at + 1);
        EXPECT_EQ(e, "") << "the program wrote to standard error";
    }
    std::vector<std::vector<std::string>> listings = outcome.run_var_tmp;
    listings.push_back(outcome.var_tmp);
    for (const auto &names : listings) {
        for (const auto &name : names) {
            EXPECT_EQ(name.find("mytmp-"), std::string::npos) << "temporary file left: " << name;
            EXPECT_EQ(name.find("decoded-"), std::string::npos) << "decoded file left: " << name;
        }
    }
    GetParam().check(setup, outcome);
}

// The number of calls in a line of strace's summary ("total" for all).
long calls_of(const std::string &summary, const std::string &name)
{
    for (const std::string &line : qstest::lines(summary)) {
        std::vector<std::string> fields;
        for (size_t p = 0; p < line.size();) {
            size_t b = line.find_first_not_of(' ', p);
            if (b == std::string::npos)
                break;
            size_t e = line.find(' ', b);
            fields.push_back(line.substr(b, e - b));
            p = e == std::string::npos ? line.size() : e;
        }
        if (fields.size() >= 5 && fields.back() == name)
            return std::stol(fields[3]);
    }
    return 0;
}

TEST(EndToEndCalls, SystemCallsFollowTheSizeNotTheLines)
{
    if (!sandbox_available())
        GTEST_SKIP() << "needs root and unshare --mount for the sandbox of the end-to-end runs";
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace";
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime makes calls of its own, and its leak check
    // cannot run under a tracer: the counts are taken in the normal build.
    GTEST_SKIP() << "system calls are counted in the build without sanitizers";
#endif
    auto message = [](size_t size, size_t line) {
        std::string text = "From: alice@example.com\nTo: bob@example.org\nSubject: size\n";
        for (int i = 0; text.size() < size / 2; ++i)
            text += "X-Header-" + std::to_string(i) + ": " + std::string(line, 'h') + "\n";
        text += "\n";
        while (text.size() < size)
            text += std::string(line, 'b') + "\n";
        return text;
    };
    struct Run {
        const char *name;
        std::string text;
        long total = 0, reads = 0;
    } runs[] = {
        {"5 kB in short lines", message(5000, 8)},
        {"5 kB in long lines", message(5000, 600)},
        {"500 kB in short lines", message(500000, 8)},
    };
    for (Run &r : runs) {
        RunSetup s;
        s.ini = kLogIni;   // logging walks the parts and inserts the header
        s.daemon = false;
        s.message = r.text;
        s.count_calls = true;
        Outcome o = Sandbox().run(s);
        ASSERT_EQ(o.started, 1) << r.name;
        EXPECT_EQ(o.status[0], 0) << r.name;
        r.total = calls_of(o.calls, "total");
        r.reads = calls_of(o.calls, "read") + calls_of(o.calls, "pread64") + calls_of(o.calls, "lseek");
        ASSERT_GT(r.total, 0) << o.calls;
    }
    // The same size in ten times as many lines costs (almost) nothing more.
    EXPECT_LE(runs[0].total, runs[1].total + 10) << runs[0].name;
    EXPECT_LE(runs[0].reads, runs[1].reads + 5) << runs[0].name;
    EXPECT_LE(runs[0].reads, 40) << "a small message costs a few reads";
    // A hundred times the size: reads and writes grow with the size in blocks
    // of 8 KiB and more (about 60 reads of the input), not with the 55,000 lines.
    EXPECT_LE(runs[2].reads - runs[0].reads, 2 * (500000 / 8192) + 20) << runs[2].name;
    EXPECT_LE(runs[2].total - runs[0].total, 3 * (500000 / 8192) + 40) << runs[2].name;
}

// The filter takes no locale from its environment: a message whose
// structure is written in capitals (TEXT/PLAIN, BASE64: an "I" in each) is
// logged alike under a Turkish locale, where "I" and "i" are no case pair,
// a German one and none.
TEST(EndToEndLocale, TheEnvironmentsLocaleChangesNothing)
{
    if (!sandbox_available())
        GTEST_SKIP() << "needs root and unshare --mount for the sandbox of the end-to-end runs";
    const std::string capitals =
        "FROM: alice@example.com\n"
        "TO: bob@example.org\n"
        "SUBJECT: logged\n"
        "CONTENT-TYPE: MULTIPART/ALTERNATIVE; BOUNDARY=\"alt\"\n"
        "\n"
        "--alt\nCONTENT-TYPE: TEXT/PLAIN\n\nplain body\n"
        "--alt\nCONTENT-TYPE: TEXT/HTML\n\n<html><body>html body</body></html>\n"
        "--alt\nCONTENT-TYPE: TEXT/PLAIN\nCONTENT-TRANSFER-ENCODING: BASE64\n\naGVsbG8gYmFzZTY0Cg==\n"
        "--alt--\n";
    std::string in_c;
    for (const char *env : {"LC_ALL=C", "LANG=tr_TR.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_ALL=tr_TR.UTF-8"}) {
        SCOPED_TRACE(env);
        RunSetup s;
        s.ini = kLogIni;
        s.daemon = false;
        s.cookie = "c0ffee42\n";
        s.cookie_age = 10;
        s.message = capitals;
        s.locale_env = env;
        Outcome o = Sandbox().run(s);
        ASSERT_EQ(o.started, 1);
        EXPECT_EQ(o.status[0], 0);
        EXPECT_EQ(o.errors[0], "");
        if (in_c.empty()) {
            in_c = o.messages[0];
            // Each text part got its notice: the structure was read.
            EXPECT_EQ(count_of(in_c, kPlainNotice), 1u) << in_c;
            EXPECT_EQ(count_of(in_c, kHtmlNotice), 1u) << in_c;
            EXPECT_EQ(count_of(in_c, kPlainNoticeBase64), 1u) << in_c;
        } else {
            EXPECT_EQ(o.messages[0], in_c);
        }
    }
}

// A file of gigabytes that is zeros but for a few pieces: written as a
// sparse file, it costs next to no disk and reads as fast as the kernel
// hands out zeros.
struct SparseFile {
    off_t size = 0;
    std::vector<std::pair<off_t, std::string>> pieces;

    // The bytes [at, at + n): zeros but where pieces lie.
    std::string bytes(off_t at, size_t n) const
    {
        std::string out(n, '\0');
        const off_t end = at + static_cast<off_t>(n);
        for (const auto &[p, text] : pieces) {
            const off_t from = std::max(p, at), to = std::min(p + static_cast<off_t>(text.size()), end);
            if (from < to)
                out.replace(static_cast<size_t>(from - at), static_cast<size_t>(to - from), text,
                            static_cast<size_t>(from - p), static_cast<size_t>(to - from));
        }
        return out;
    }

    bool write(const std::string &path) const
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0 && ftruncate(fd, size) == 0;
        for (const auto &[at, bytes] : pieces)
            ok = ok && pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
        return fd >= 0 && close(fd) == 0 && ok;
    }
};

// A run of zeros with a mark at each of `marks` (offsets in the run): the
// marks show where each byte went.
struct ZeroRun {
    off_t length = 0;
    std::vector<off_t> marks;
};

std::string mark_text(off_t at) { return "[mark " + std::to_string(static_cast<long long>(at)) + "]"; }

// `head`, the run, then `tail`.
SparseFile layout(const std::string &head, const ZeroRun &run, const std::string &tail)
{
    SparseFile f;
    const off_t base = static_cast<off_t>(head.size());
    f.pieces.push_back({0, head});
    for (off_t m : run.marks)
        f.pieces.push_back({base + m, mark_text(m)});
    f.pieces.push_back({base + run.length, tail});
    f.size = base + run.length + static_cast<off_t>(tail.size());
    return f;
}

const off_t kGiB = off_t(1) << 30;

// The run of zeros of a message of `size` bytes that begins with `head` and
// ends with `tail`: marked where the message passes 2 GiB, where a copy cut
// at a 64 KiB window short of 2 GiB would end, where it passes 4 GiB, and
// at the run's two ends.
ZeroRun zero_run(off_t size, const std::string &head, const std::string &tail)
{
    ZeroRun run;
    const off_t base = static_cast<off_t>(head.size());
    run.length = size - base - static_cast<off_t>(tail.size());
    for (off_t at : {base, 2 * kGiB - 65536, 2 * kGiB, 4 * kGiB, base + run.length}) {
        if (at < base || at > base + run.length)
            continue;
        // Across the place, and wholly in the run.
        off_t m = std::max<off_t>(0, at - base - 8);
        m = std::min(m, run.length - static_cast<off_t>(mark_text(m).size()));
        run.marks.push_back(m);
    }
    return run;
}

// Where the file at `path` differs from `expected`, "" when it holds it
// exactly. Only the file's data is read: its holes (where the fake queue
// program wrote nothing) are zeros, as `expected` is between its pieces. A
// file system that reports no holes has its whole file read.
std::string sparse_difference(const std::string &path, const SparseFile &expected)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return "cannot read " + path;
    }
    std::string difference;
    if (st.st_size != expected.size)
        difference = "size " + std::to_string(static_cast<long long>(st.st_size)) + ", not " +
                     std::to_string(static_cast<long long>(expected.size));
    std::vector<char> buf(1 << 20);
    for (off_t at = 0; difference.empty() && at < st.st_size;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;   // a hole to the end
        off_t hole = data < 0 ? st.st_size : lseek(fd, data, SEEK_HOLE);
        if (data < 0 || hole < 0)
            data = at, hole = st.st_size;
        for (off_t p = data; difference.empty() && p < hole;) {
            size_t n = static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(buf.size())));
            ssize_t got = pread(fd, buf.data(), n, p);
            if (got <= 0) {
                difference = "cannot read at " + std::to_string(static_cast<long long>(p));
                break;
            }
            const std::string want = expected.bytes(p, static_cast<size_t>(got));
            if (memcmp(buf.data(), want.data(), want.size()) != 0) {
                size_t i = 0;
                while (buf[i] == want[i])
                    ++i;
                const size_t from = i < 40 ? 0 : i - 40;
                difference = "differs at byte " + std::to_string(static_cast<long long>(p) + static_cast<long long>(i)) +
                             ": " + ::testing::PrintToString(std::string(buf.data() + from, std::min<size_t>(80, want.size() - from))) +
                             " in place of " + ::testing::PrintToString(want.substr(from, 80));
            }
            p += got;
        }
        at = hole;
    }
    close(fd);
    return difference;
}

// A message of gigabytes, what the queue program must receive for it, and
// what else the run must have done.
struct HugeCase {
    const char *name;
    std::function<SparseFile()> message;
    std::function<void(RunSetup &)> setup;
    // From the first bytes received, which carry an alert's date and boundary.
    std::function<SparseFile(const std::string &received)> expected;
    std::function<void(const Outcome &)> check;
};

void PrintTo(const HugeCase &c, std::ostream *os) { *os << c.name; }

const std::string kHugeLogged =
    "From: alice@example.com\nTo: bob@example.org\nSubject: huge\n"
    "Content-Type: multipart/mixed; boundary=\"huge\"\n\n"
    "--huge\nContent-Type: application/octet-stream\n\n";
const std::string kHugeLoggedTail = "\n--huge\nContent-Type: text/plain\n\nthe last part\n--huge--\n";
const std::string kHugePlain = "From: alice@example.com\nTo: bob@example.org\nSubject: huge\n\n";
const std::string kHugePlainTail = "\nthe end\n";
const std::string kHugeInfected = qstest::kHead + "\n--XyZ\nContent-Type: application/octet-stream\n\n";
const std::string kHugeInfectedTail =
    "\n--XyZ\nContent-Type: text/plain\n\n" + std::string(kMarker) + "\n--XyZ--\n";

const std::vector<HugeCase> kHugeCases = {
    // Over 4 GiB, logged: the header goes into the first bytes, the notice
    // after 4 GiB, at the end of the text part that follows the attachment.
    {"clean_4_gib_and_1_kib_logged",
     [] {
         off_t size = 4 * kGiB + 1024;
         return layout(kHugeLogged, zero_run(size, kHugeLogged, kHugeLoggedTail), kHugeLoggedTail);
     },
     [](RunSetup &s) {
         s.ini = "[Main]\nMail Domain=example.org\nVirus Scan=1\n[Mail Log]\nLog Mail=1\n";
         s.cookie = "c0ffee42\n";
         s.cookie_age = 10;
     },
     [](const std::string &) {
         off_t size = 4 * kGiB + 1024;
         std::string head = kHugeLogged;
         head.insert(head.find("\n\n") + 1, "X-BRONTAL-Logged: example.org c0ffee42\n");
         std::string tail = kHugeLoggedTail;
         tail.insert(tail.rfind("--huge--"), kPlainNotice);
         return layout(head, zero_run(size, kHugeLogged, kHugeLoggedTail), tail);
     },
     [](const Outcome &o) {
         EXPECT_EQ(o.envelopes[0], kFields + "Tmaillog@example.org\0\0"s);
         EXPECT_EQ(count_of(o.kav_log, "\n"), 1u) << "scanned clean as a whole";
     }},
    {"clean_2_gib_and_1_kib",
     [] {
         off_t size = 2 * kGiB + 1024;
         return layout(kHugePlain, zero_run(size, kHugePlain, kHugePlainTail), kHugePlainTail);
     },
     [](RunSetup &s) { s.ini = "[Main]\nMail Domain=example.org\nVirus Scan=1\n"; },
     [](const std::string &) {
         off_t size = 2 * kGiB + 1024;
         return layout(kHugePlain, zero_run(size, kHugePlain, kHugePlainTail), kHugePlainTail);
     },
     [](const Outcome &o) { EXPECT_EQ(o.envelopes[0], kEnvelope); }},
    // Just under 2 GiB with an infected text part after an attachment of
    // zeros: the alert, which carries the attachment, passes 2 GiB.
    {"infected_alert_beyond_2_gib",
     [] {
         off_t size = 2 * kGiB - 64;
         return layout(kHugeInfected, zero_run(size, kHugeInfected, kHugeInfectedTail), kHugeInfectedTail);
     },
     [](RunSetup &s) {
         s.ini = kInfectedIni;
         s.rules = {"name:/mytmp-", "infected:Whole.Name", "head:"s + kMarker, "infected:EICAR-Test-File"};
     },
     [](const std::string &received) {
         // The alert as far as its attachment's body, with the date and
         // boundary it was given.
         const std::string body = "filename=original.eml\n\n";
         std::string prefix = received.substr(0, received.find(body) + body.size());
         std::string form = alert(warning("EICAR-Test-File"), "");
         EXPECT_EQ(masked(prefix), form.substr(0, form.find(body) + body.size()));
         size_t b = prefix.find("boundary=\"") + 10;
         std::string boundary = prefix.substr(b, prefix.find('"', b) - b);
         off_t size = 2 * kGiB - 64;
         // The message less its text part, as the attachment.
         return layout(prefix + qstest::kHead + "\n\n\n--XyZ\nContent-Type: application/octet-stream\n\n",
                       zero_run(size, kHugeInfected, kHugeInfectedTail),
                       "\n\n\n--XyZ--\n\n--" + boundary + "--\n\n");
     },
     [](const Outcome &o) {
         EXPECT_EQ(o.envelopes[0], kEnvelope);
         EXPECT_EQ(o.virus_log.substr(0, kVirusRecordHead.size()), kVirusRecordHead);
         EXPECT_EQ(ini_counter(o.ini), 5);
     }},
};

class HugeMessage : public ::testing::TestWithParam<HugeCase> {};

// A message of gigabytes, on every build: qmail's queue program receives
// it (or its alert) whole, to the last byte; never a message cut short with
// success. The message is a sparse file; the filter's copy, decoded parts
// and alert lie in a /var/tmp on disk and are gone afterwards; the queue
// program keeps what it receives as a sparse file, compared with the
// expected one byte for byte.
TEST_P(HugeMessage, QueuedWhole)
{
    if (!sandbox_available())
        GTEST_SKIP() << "needs root and unshare --mount for the sandbox of the end-to-end runs";
    const HugeCase &c = GetParam();
    Sandbox box;
    const std::string input = box.path() + "/huge.eml";
    ASSERT_TRUE(c.message().write(input));
    RunSetup s;
    s.message_from = input;
    s.var_tmp_on_disk = true;
    s.messages_on_disk = true;
    s.queue_conf = "sparse\nstatus 0\n";
    c.setup(s);
    Outcome o = box.run(s);
    fs::remove(input);
    ASSERT_EQ(o.status.size(), 1u);
    EXPECT_EQ(o.errors[0], "");
    for (const std::string &name : o.var_tmp) {
        EXPECT_EQ(name.find("mytmp-"), std::string::npos) << "temporary file left: " << name;
        EXPECT_EQ(name.find("decoded-"), std::string::npos) << "decoded file left: " << name;
    }
    EXPECT_EQ(o.status[0], 0);
    ASSERT_EQ(o.started, 1);
    const std::string received = o.message_paths[0];
    EXPECT_EQ(sparse_difference(received, c.expected(telsor_test::ReadFileHead(received, 65536))), "");
    c.check(o);
}

INSTANTIATE_TEST_SUITE_P(Huge, HugeMessage, ::testing::ValuesIn(kHugeCases),
                         [](const ::testing::TestParamInfo<HugeCase> &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Sandbox, EndToEnd, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return info.param.name; });

}  // namespace
