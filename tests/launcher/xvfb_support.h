// Child processes and a private X server for the launcher's real-window tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs a program to completion while collecting its output, and starts and stops a private X
// server for tests that need a display. StartXvfb yields a pid and a display string such as ":5".
// A test can pass that string to RunChild in a DISPLAY entry of `env`, and later gives the pid to
// StopXvfb.
extern char **environ;

namespace launcher_test {

struct ChildResult {
  // Raw wait status, to be decoded with WIFEXITED and WEXITSTATUS. It stays -1 when the pipe or
  // the spawn fails.
  int status = -1;
  std::string out;
};

inline ChildResult RunChild(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env) {
  ChildResult res;
  int pipefd[2];
  if (pipe(pipefd) != 0) return res;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char *> argv{const_cast<char *>(exe.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    const std::string kv = *e;
    bool overridden = false;
    // Compares names up to and including '=', so "DISPLAY=:5" replaces an inherited "DISPLAY=:0"
    // but leaves "DISPLAY_X=1" alone. Entries in `env` must contain '='.
    for (const std::string &o : env) overridden = overridden || kv.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    if (!overridden) envs.push_back(kv);
  }
  for (const std::string &o : env) envs.push_back(o);
  std::vector<char *> envp;
  for (std::string &s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go, or the read loop below would never see end of file.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return res;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) res.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Reaped only after the pipe is drained: a child with more output than the pipe holds would
  // otherwise block while we wait for it.
  waitpid(pid, &status, 0);
  res.status = status;
  return res;
}

// Starts Xvfb with one screen of `screen` ("WxHxD"). Xvfb picks a free display itself and
// reports its number on a pipe (-displayfd), so parallel test processes never race for a
// display number. False (nothing started) when Xvfb is absent or does not come up.
inline bool StartXvfb(const char *screen, pid_t *pid_out, std::string *display_out) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  const char *argv[] = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // End of file without a digit means no display came up; the child is still ended and reaped.
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return false;
  }
  *pid_out = pid;
  *display_out = ":" + number;
  return true;
}

// Zeroing the pid makes a second call do nothing. The guard matters because kill with pid 0
// signals the caller's whole process group.
inline void StopXvfb(pid_t *pid) {
  if (*pid > 0) {
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
  }
  *pid = 0;
}

}  // namespace launcher_test
