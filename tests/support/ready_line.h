// Starting a helper program that says on its first line of output that it is ready:
// the servers on 127.0.0.1 that the URL tests and the URL benchmark start and stop.
// POSIX only; nothing here depends on the test framework.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Starts args[0] (a path) with args, its standard input /dev/null and its standard
// output a pipe, and reads what it writes up to the end of its first line, waiting at
// most waitMs for each byte: a program that dies closes the pipe, so nothing waits
// for a time that did not come. Returns the child's pid, or -1 when it did not start;
// line holds what came before the pipe was left.
inline pid_t StartUntilReadyLine(std::vector<std::string> args, int waitMs, std::string* line) {
  line->clear();
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  char c;
  pollfd ready = {out[0], POLLIN, 0};
  while (line->find('\n') == std::string::npos && poll(&ready, 1, waitMs) == 1 &&
         read(out[0], &c, 1) == 1)
    *line += c;
  close(out[0]);
  return pid;
}

// Ends a child that StartUntilReadyLine started and waits for it.
inline void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
