// Processes: fork keeping two descriptors, and crash reporting.
//
//   hqcrash_setup(argv[0], nullptr);
//   hqcrash_cleanup(remove_my_files);        // runs before a crash ends the program
//   pid_t pid = hqfork(envelope_fd, message_fd);
//   if (pid == 0) { dup2(...); execv(...); _exit(81); }
#pragma once

#include <sys/types.h>

// fork(); the child closes every descriptor from 3 up except `fd1` and `fd2`
// (either may be -1). Returns as fork() does.
pid_t hqfork(int fd1, int fd2);

// Installs handlers that write "<program>: fatal signal N" to standard error
// when the program crashes, then let the signal end it.
// `reserved` is unused and should be null.
void hqcrash_setup(const char *program, const void *reserved);

// Has the crash handler call `cleanup` (async-signal-safe; null: none)
// before the signal ends the program.
void hqcrash_cleanup(void (*cleanup)());
