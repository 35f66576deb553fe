// The signals whose default action ends a program, less the crash signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), SIGKILL and SIGSTOP, which no
// program catches, and SIGXFSZ, which qorhost and the tools ignore: the
// signals after which they remove what they made before they end
// (tools/common/signalcleanup.h).
//
//   for (int sig : telsor_test::EndingSignals()) {
//     SCOPED_TRACE(strsignal(sig));
//     ...   // hold the program, send sig, see it end by sig with nothing left
//   }
//
// A signal among them dumps a core (SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU):
// the program is run under `ulimit -c 0`. Under qemu's user-mode emulator
// the real-time signals are left out: the emulator keeps them for itself,
// and one sent to the program never arrives there.
#ifndef TELSOR_TESTS_COMMON_ENDINGSIGNALS_H
#define TELSOR_TESTS_COMMON_ENDINGSIGNALS_H

#include <signal.h>

#include <vector>

#include "common/emulator.h"

namespace telsor_test {

inline std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,  SIGSTKFLT, SIGPWR};
  if (!UnderUserModeEmulator())
    for (int sig : {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX}) signals.push_back(sig);
  return signals;
}

}  // namespace telsor_test

#endif  // TELSOR_TESTS_COMMON_ENDINGSIGNALS_H
