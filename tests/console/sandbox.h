// Test support: the real textconsole under tmux in a private mount and pid
// namespace in which the appliance's paths hold fakes.
//
//   SandboxSetup setup;
//   setup.config = "cfg/eth0/ipaddr=10.0.0.5\n";
//   ConsoleSandbox box(setup);
//   if (!box.why_skipped().empty()) GTEST_SKIP() << box.why_skipped();
//   ASSERT_TRUE(box.started()) << box.setup_log();
//   ASSERT_TRUE(box.wait_for("Use Cordane Instead")) << box.screen();
//
// The namespace sees an overlay of the whole root file system (so nothing
// written inside reaches the real one) with: a fresh /tmp holding the
// configuration daemon on "/tmp/ravelod", the log service on "/tmp/rcmd",
// "/tmp/boot.log" and "/tmp/bootcd"; logging scripts as "/usr/bin/zap",
// "/usr/bin/netscan", "/usr/bin/unzap", "/bin/reboot" and
// "/usr/bin/mirror-hqdisk"; fixture files as "/proc/uptime", "/etc/lcdfile"
// and the "ini.old" files. The test's folder is "/sandbox" inside. The pane
// refuses to start the console unless every command path holds a fake and
// the root is the sandbox's overlay, so the real reboot is never reached.
// The namespace ends (every process in it killed) when the object goes, or
// when the test process dies.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tmuxclient.h"

struct SandboxSetup {
    bool daemon = true;                 // a configuration daemon on /tmp/ravelod
    int daemon_delay_ms = 0;            // how long it takes to answer each request
    // Further options of the fake daemon and log service (fakeservices.cpp:
    // "wedged", "wedge-on-usr1", "hang-on-usr1", "close-at-once", "cut=KEY:N", "hold=KEY",
    // "stall=KEY", "stall-first=KEY", "refuse=KEY", "refuse-get=KEY", "log-requests",
    // "log-connections"); their process ids
    // are in "ravelod.pid" and "rcmd.pid" of the test's folder.
    std::vector<std::string> daemon_options;
    std::vector<std::string> rcmd_options;
    bool rcmd = true;                   // a log service on /tmp/rcmd
    std::string config;                 // the daemon's keys: "cfg/eth0/ipaddr=10.0.0.5" lines
    std::string lcdfile = "calidor.example.com\nAll systems go\n";
    std::string uptime = "90061.50 170000.25\n";
    std::string bootlog = "boot line one\nboot line two\n";
    std::string rcmd_lines = "rcmd header one\nrcmd header two\nlog line three\nlog line four\n";
    std::string mirror_output = "Mirroring to disk...\nInstall done.\n";
    bool bootdisk_ini_old = false;      // /bootdisk/hqdorsk/ini.old
    bool disk_ini_old = false;          // /disk/ini.old
    bool bootcd = false;                // /tmp/bootcd
    // FIFOs that nobody writes to in place of some of the files the console
    // reads: "/etc/lcdfile", "/proc/uptime", "/tmp/boot.log".
    std::vector<std::string> fifos;
    bool ignore_hangup = false;         // the console starts with SIGHUP ignored, as under nohup
    // The console starts with SIGCHLD ignored, a disposition that exec keeps
    // (its caller ran it through `env --ignore-signal=CHLD`).
    bool ignore_child_signal = false;
    std::string environment;            // "LANG=tr_TR.UTF-8 ...": set for the console alone
    // Which build of the console runs (tests/console/CMakeLists.txt): the
    // shipped one, which waits 5 s for the daemon's connection and answers
    // and gives a read for the screen up when a key has waited 100 ms for
    // it, or one that waits LONGWAIT_ANSWER_MS (2 minutes) in place of 5 s,
    // whose first mount, with a daemon that does not answer, lasts until a
    // key gives it up, and whose wait for an answer the daemon keeps back
    // lasts until the test's next step whatever the machine's pace.
    enum class Build { shipped, long_answers };
    Build build = Build::shipped;
};

class ConsoleSandbox : public TmuxClient {
public:
    explicit ConsoleSandbox(const SandboxSetup &setup) : ConsoleSandbox(make_dir(), setup) {}
    ~ConsoleSandbox()
    {
        if (ns_)
            pclose(ns_);   // its input ends: the namespace's first process leaves, the rest are killed
        if (!dir_.empty())
            run_command("rm -rf '" + dir_ + "'");
    }

    // Why the sandbox cannot be built on this machine; empty when it can.
    const std::string &why_skipped() const { return skip_; }
    // Waits until the console has been started in its pane.
    bool started() { return poll_until([&] { return exists("ready") || exists("failed"); }) && exists("ready"); }
    std::string setup_log() const { return read_text_file(share_ + "/setup.log") + read_text_file(share_ + "/pane.log"); }
    // A file of the test's folder (inside: /sandbox/<name>).
    std::string file(const std::string &name) const { return read_text_file(share_ + "/" + name); }
    bool exists(const std::string &name) const { return access((share_ + "/" + name).c_str(), F_OK) == 0; }
    // A shell command run inside the namespace.
    void inside(const std::string &command) const { tmux("run-shell '" + command + "'"); }
    // Waits until the console has ended and the pane has recorded how; a
    // wait that ran out says so, as wait_for() does.
    testing::AssertionResult ended(double seconds = kEventSeconds)
    {
        if (poll_until([&] { return exists("status"); }, seconds))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << blocked("ended", seconds);
    }
    // Starts the configuration daemon while the console runs (one started
    // without it), with the setup's keys and these options.
    void start_daemon(const std::vector<std::string> &options = {}) const
    {
        inside(service_line("ravelod", "/tmp/ravelod", "config", "writes.log", options));
    }
    // A signal ("TERM", "INT") to the console; `times` of them at once.
    void signal_console(const std::string &name, int times = 1) const
    {
        std::string kill = "kill -" + name + " $(cat /sandbox/console.pid)";
        std::string command = kill;
        for (int i = 1; i < times; ++i)
            command += "; " + kill;
        inside(command);
    }
    // Polls the pane until `text` shows (or, with `gone`, no longer shows).
    // A wait that ran out says so, and, when the sandbox holds what could
    // keep the console waiting for ever (a FIFO nobody writes to, a daemon
    // that takes no connection or keeps its answers), "blocked:" and what
    // that is.
    testing::AssertionResult wait_for(const std::string &text, bool gone = false,
                                      double seconds = kEventSeconds) const
    {
        if (TmuxClient::wait_for(text, gone, seconds))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << blocked((gone ? "taken \"" : "shown \"") + text +
                                                          (gone ? "\" away" : "\""),
                                                      seconds);
    }
    // What the console had not done within `seconds`, and what in its
    // sandbox could hold it: "blocked: the console had not ended after 60 s;
    // its sandbox holds a FIFO nobody writes to at /etc/lcdfile".
    std::string blocked(const std::string &what, double seconds = kEventSeconds) const
    {
        const std::string line =
            "the console had not " + what + " after " + std::to_string(static_cast<long>(seconds)) + " s";
        return holders_.empty() ? line : "blocked: " + line + "; its sandbox holds " + holders_;
    }
    // Whether the pane shows its cursor.
    bool cursor_shown() const { return tmux("display -p -t console '#{cursor_flag}'") == "1\n"; }
    // The console's CPU time in seconds, user and system, once it has ended.
    double cpu_seconds() const
    {
        // The second line of the shell's `times`: its children's user and system time.
        std::string t = file("times");
        size_t line = t.find('\n');
        double user_min = 0, user_s = 0, sys_min = 0, sys_s = 0;
        if (line == std::string::npos ||
            sscanf(t.c_str() + line + 1, "%lfm%lfs %lfm%lfs", &user_min, &user_s, &sys_min, &sys_s) != 4)
            return -1;
        return user_min * 60 + user_s + sys_min * 60 + sys_s;
    }

private:
    ConsoleSandbox(const std::string &dir, const SandboxSetup &setup)
        : TmuxClient(dir + "/share/tmux.sock", "console"), dir_(dir), share_(dir + "/share"),
          holders_(holders(setup))
    {
        if (getuid() != 0) {
            skip_ = "the console's sandbox needs root (mount namespaces and overlays)";
            return;
        }
        mkdir(share_.c_str(), 0755);
        mkdir((dir_ + "/ns").c_str(), 0755);
        mkdir((dir_ + "/probe").c_str(), 0755);
        std::string probe = run_command(
            "unshare --mount --propagation private --pid --fork sh -c '"
            "mount -t tmpfs sandbox " + dir_ + "/probe && cd " + dir_ + "/probe && mkdir u w r && "
            "mount -t overlay sandbox -o lowerdir=/,upperdir=u,workdir=w r && echo usable' 2>&1");
        if (probe.find("usable") == std::string::npos) {
            skip_ = "no private mount namespace with an overlay here (unshare, overlayfs): " + probe;
            return;
        }
        write_files(setup);
        ns_ = popen(("unshare --mount --propagation private --pid --fork --kill-child sh -c '"
                     "sh -e " + share_ + "/setup.sh > " + share_ + "/setup.log 2>&1 || echo failed > " + share_ +
                     "/failed; exec cat > /dev/null'").c_str(),
                    "w");
    }

    void put(const std::string &name, const std::string &text, mode_t mode = 0644) const
    {
        std::ofstream(share_ + "/" + name) << text;
        chmod((share_ + "/" + name).c_str(), mode);
    }

    void write_files(const SandboxSetup &s) const
    {
        const std::string program =
            s.build == SandboxSetup::Build::long_answers ? TEXTCONSOLE_LONGWAIT_PATH : TEXTCONSOLE_PATH;
        const std::string bin = program.substr(0, program.rfind('/'));
        const std::string fakes = std::string(FAKESERVICES_PATH).substr(0, std::string(FAKESERVICES_PATH).rfind('/'));
        const std::string root = dir_ + "/ns/root";
        // What env sets for the console alone: its options first, then the variables.
        std::string env_words = s.ignore_child_signal ? "--ignore-signal=CHLD" : "";
        if (!s.environment.empty())
            env_words += (env_words.empty() ? "" : " ") + s.environment;
        auto fifo = [&](const char *path) { return std::find(s.fifos.begin(), s.fifos.end(), path) != s.fifos.end(); };
        put("config", s.config);
        put("lcdfile", s.lcdfile);
        if (fifo("/proc/uptime"))
            mkfifo((share_ + "/uptime").c_str(), 0644);
        else
            put("uptime", s.uptime);
        put("boot.log", s.bootlog);
        put("rcmd.lines", s.rcmd_lines);
        put("mirror.out", s.mirror_output);
        put("calls.log", "");
        put("writes.log", "");
        put("fake-command",
            "#!/bin/sh\n"
            "# FAKE-APPLIANCE-COMMAND: stands in for an appliance command; only logs its call.\n"
            "echo \"$(basename \"$0\") $*\" >> /sandbox/calls.log\n"
            "if [ \"$(basename \"$0\")\" = mirror-hqdisk ]; then cat /sandbox/mirror.out; fi\n",
            0755);
        // The first process of the namespace: the mounts, then the rest inside the new root.
        put("setup.sh",
            "unset TMUX\n"
            "mount -t tmpfs sandbox " + dir_ + "/ns\n"
            "mkdir " + dir_ + "/ns/up " + dir_ + "/ns/work " + root + "\n"
            "mount -t overlay sandbox -o lowerdir=/,upperdir=" + dir_ + "/ns/up,workdir=" + dir_ + "/ns/work " + root + "\n"
            "mount -t proc proc " + root + "/proc\n"
            "mount --rbind /dev " + root + "/dev\n"
            "mount -t tmpfs sandbox " + root + "/tmp\n"
            "mkdir -p " + root + "/sandbox " + root + bin + " " + root + fakes + "\n"
            "mount --bind " + share_ + " " + root + "/sandbox\n"
            "mount --bind " + bin + " " + root + bin + "\n"
            "mount --bind " + fakes + " " + root + fakes + "\n"
            "mount --bind " + share_ + "/uptime " + root + "/proc/uptime\n"
            "chroot " + root + " /bin/sh -e /sandbox/inner.sh\n");
        // Inside the new root, where every path (symbolic links too) stays in the overlay.
        std::string inner =
            "for c in /usr/bin/zap /usr/bin/netscan /usr/bin/unzap /usr/bin/mirror-hqdisk /bin/reboot; do\n"
            "  rm -f $c; cp /sandbox/fake-command $c; chmod 755 $c\n"
            "done\n"
            "cp /sandbox/lcdfile /etc/lcdfile\n"
            "cp /sandbox/boot.log /tmp/boot.log\n";
        for (const char *path : {"/etc/lcdfile", "/tmp/boot.log"})
            if (fifo(path))
                inner += std::string("rm ") + path + " && mkfifo " + path + "\n";
        if (s.bootdisk_ini_old)
            inner += "mkdir -p /bootdisk/hqdorsk && echo saved > /bootdisk/hqdorsk/ini.old\n";
        if (s.disk_ini_old)
            inner += "mkdir -p /disk && echo saved > /disk/ini.old\n";
        if (s.bootcd)
            inner += "touch /tmp/bootcd\n";
        if (s.daemon) {
            std::vector<std::string> options = s.daemon_options;
            if (s.daemon_delay_ms)
                options.push_back("delay=" + std::to_string(s.daemon_delay_ms));
            inner += service_line("ravelod", "/tmp/ravelod", "config", "writes.log", options) + "\n";
        }
        if (s.rcmd)
            inner += service_line("rcmd", "/tmp/rcmd", "rcmd.lines", "rcmd.log", s.rcmd_options) + "\n";
        inner += "tmux -f /dev/null -S /sandbox/tmux.sock new-session -d -s console -x 80 -y 24 'sh /sandbox/pane.sh 2> /sandbox/pane.log'\n"
                 "touch /sandbox/ready\n";
        put("inner.sh", inner);
        put("pane.sh",
            std::string(s.ignore_hangup ? "trap '' HUP\n" : "") +
            "for c in /bin/reboot /usr/bin/zap /usr/bin/netscan /usr/bin/unzap /usr/bin/mirror-hqdisk; do\n"
            "  if ! grep -q FAKE-APPLIANCE-COMMAND $c; then\n"
            "    echo \"REFUSED: $c is not a fake: not inside the sandbox\"; echo $c > /sandbox/refused; exec sleep 3600\n"
            "  fi\n"
            "done\n"
            "if ! awk '$1 == \"sandbox\" && $2 == \"/\" && $3 == \"overlay\" { found = 1 } END { exit !found }' /proc/mounts; then\n"
            "  echo 'REFUSED: the root is not the sandbox overlay'; echo root > /sandbox/refused; exec sleep 3600\n"
            "fi\n"
            "stty -g > /sandbox/before\n"
            "sh -c 'echo $$ > /sandbox/console.pid; exec " +
            (env_words.empty() ? std::string() : "env " + env_words + " ") + program + "'\n"
            "echo $? > /sandbox/status.new\n"
            "times > /sandbox/times\n"
            "stty -g > /sandbox/after\n"
            "stty -a\n"
            "echo CONSOLE ENDED\n"
            "mv /sandbox/status.new /sandbox/status\n"
            "exec sleep 3600\n");
    }

    // What of the setup could keep the console waiting for ever, were it to
    // wait where it must not: "a FIFO nobody writes to at /etc/lcdfile, ...";
    // empty when nothing could.
    static std::string holders(const SandboxSetup &s)
    {
        std::vector<std::string> held;
        for (const std::string &fifo : s.fifos)
            held.push_back("a FIFO nobody writes to at " + fifo);
        if (s.daemon && s.daemon_delay_ms)
            held.push_back("a configuration daemon that answers " + std::to_string(s.daemon_delay_ms) +
                           " ms after each request");
        for (const std::string &option : s.daemon ? s.daemon_options : std::vector<std::string>()) {
            if (option == "wedged")
                held.push_back("a configuration daemon that takes no connection");
            else if (option == "wedge-on-usr1")
                held.push_back("a configuration daemon that takes no connection after SIGUSR1");
            else if (option == "hang-on-usr1")
                held.push_back("a configuration daemon that answers nothing after SIGUSR1");
            else if (option.compare(0, 5, "hold=") == 0)
                held.push_back("a configuration daemon that keeps its answer to a write of " + option.substr(5) +
                               " until SIGUSR1");
            else if (option.compare(0, 6, "stall=") == 0)
                held.push_back("a configuration daemon that keeps its answer to a read of " + option.substr(6) +
                               " after SIGUSR2 until the console leaves the connection");
            else if (option.compare(0, 12, "stall-first=") == 0)
                held.push_back("a configuration daemon that keeps its answer to a read of " + option.substr(12) +
                               " that opens a connection after SIGUSR2 until the console leaves the connection");
        }
        for (const std::string &option : s.rcmd ? s.rcmd_options : std::vector<std::string>())
            if (option == "wedged")
                held.push_back("a log service that takes no connection");
        std::string text;
        for (const std::string &h : held)
            text += (text.empty() ? "" : ", ") + h;
        return text;
    }

    // A shell line that starts a fake service in the background, with its
    // data and log in the test's folder, and waits for its socket.
    static std::string service_line(const char *kind, const char *socket, const char *data, const char *log,
                                    const std::vector<std::string> &options)
    {
        std::string line = std::string(FAKESERVICES_PATH) + " " + kind + " " + socket + " /sandbox/" + data +
                           " /sandbox/" + log;
        for (const std::string &option : options)
            line += " \"" + option + "\"";
        return line + " > /sandbox/" + kind + ".err 2>&1 & echo $! > /sandbox/" + kind + ".pid; "
               "i=0; while [ ! -S " + socket + " ]; do i=$((i+1)); [ $i -lt " +
               std::to_string(static_cast<int>(kEventSeconds * 20)) + " ] || exit 1; sleep 0.05; done";
    }

    static std::string make_dir()
    {
        char tmpl[] = "/tmp/tconsole-XXXXXX";
        return mkdtemp(tmpl) ? tmpl : "";  // empty: nothing to remove later
    }

    std::string dir_;
    std::string share_;
    std::string holders_;
    std::string skip_;
    FILE *ns_ = nullptr;
};
