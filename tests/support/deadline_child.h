// A piece of a test run in a child process with a deadline: a reader that waits on a FIFO or
// reads a device without end shows as a timeout (the child is killed) instead of hanging the
// whole test program. The child's standard error comes back as text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kvtest {

struct ChildRun {
  bool timed_out = false;  // the deadline passed; the child was killed
  bool exited = false;     // the child ended by itself (not by a signal)
  int status = -1;         // its exit status when it did
  std::string err;         // what it wrote to standard error
};

// Forks, runs fn in the child (its return value is the child's exit status, taken with
// _exit, so nothing of the parent's is torn down twice) and waits at most `seconds`.
ChildRun RunInChildWithDeadline(const std::function<int()> &fn, double seconds);

// What a reader's test plants at the reader's path: a FIFO, a link to /dev/zero, or a link
// to a regular file elsewhere ("<path>.elsewhere", holding kPlantedText) that a writer of the
// program's own files must not replace.
enum class Plant { Fifo, DevZero, LinkToFile };
inline constexpr const char *kPlantedText = "the player's own file\n";

// Makes it at `path`; false when it could not be made.
bool PlantAt(Plant what, const std::string &path);

// The planted thing is still there, as planted.
bool StillPlanted(Plant what, const std::string &path);

// How many lines of `text` name `path`.
size_t LinesNaming(const std::string &text, const std::string &path);

}  // namespace kvtest
