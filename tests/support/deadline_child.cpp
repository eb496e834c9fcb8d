#include "support/deadline_child.h"

#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace kvtest {

ChildRun RunInChildWithDeadline(const std::function<int()> &fn, double seconds) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    run.err = "pipe failed";
    return run;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    run.err = "fork failed";
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    const int code = fn();
    std::fflush(nullptr);
    ::_exit(code);
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0) continue;  // interrupted
    if (ready == 0) continue;  // the deadline is checked at the top
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0)
      run.err.append(buf, size_t(n));
    else
      open = false;  // end of file: the child closed its side, normally by ending
  }
  ::close(fds[0]);
  int status = 0;
  if (run.timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
  }
  // The pipe closed; the child ends at once after, but still under the deadline.
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return run;
    }
    ::usleep(1000);
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  return run;
}

bool PlantAt(Plant what, const std::string &path) {
  if (what == Plant::LinkToFile) {
    const std::string elsewhere = path + ".elsewhere";
    std::FILE *f = std::fopen(elsewhere.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fputs(kPlantedText, f) >= 0;
    return std::fclose(f) == 0 && written && ::symlink(elsewhere.c_str(), path.c_str()) == 0;
  }
  return what == Plant::Fifo ? ::mkfifo(path.c_str(), 0600) == 0 : ::symlink("/dev/zero", path.c_str()) == 0;
}

bool StillPlanted(Plant what, const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (what == Plant::Fifo) return S_ISFIFO(st.st_mode);
  if (what == Plant::LinkToFile) {
    // The link stays, and the file it points to holds what it held.
    const std::string elsewhere = path + ".elsewhere";
    char target[4096] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    std::FILE *f = std::fopen(elsewhere.c_str(), "rb");
    if (!f) return false;
    char held[256] = {};
    const size_t got = std::fread(held, 1, sizeof held - 1, f);
    std::fclose(f);
    return S_ISLNK(st.st_mode) && n > 0 && elsewhere == target && std::string(held, got) == kPlantedText;
  }
  char target[64] = {};
  // The link stays, and so does the device it leads to (a writer that followed the link
  // would, as root, have put a file in its place).
  struct stat device {};
  return S_ISLNK(st.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) == 9 &&
         std::string(target) == "/dev/zero" && ::stat("/dev/zero", &device) == 0 && S_ISCHR(device.st_mode);
}

size_t LinesNaming(const std::string &text, const std::string &path) {
  size_t n = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(path) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace kvtest
