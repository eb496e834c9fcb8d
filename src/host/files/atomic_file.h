// Files the player keeps: the safe writer every host file module goes through (the bounded
// reader they read with lives in base/bounded_file.h).
//
// Writing: through the program's one safe writer (launcher::PublishFileAtomic in
// launcher/file_util.h): the bytes go to a fresh, uniquely named temporary file beside
// the target, are synced and size-checked, and only then is it renamed over the target
// (a symbolic link's target when the path is a link to one of the player's own files; the
// directory is synced too). The
// old file is never removed first: a failure at any step leaves it as it was and
// removes the temporary file.
//
// Reading: through the bounded reader of base/bounded_file.h (only a regular file, and only up
// to a limit the caller names).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/bounded_file.h"

// Writes data to path through a temporary file as described above. On failure returns
// false, leaves the target untouched and, when error is given, stores a short reason.
bool KvWriteFileAtomic(const std::string &path, std::span<const uint8_t> data, std::string *error = nullptr);
bool KvWriteFileAtomic(const std::string &path, const std::string &text, std::string *error = nullptr);

// The same for a file the program makes of its own (a dump, a report): the name is never
// followed; a symbolic link, FIFO, device or folder there is refused and left as it is, with
// *error worded as base/own_output.h words it.
bool KvWriteOwnFileAtomic(const std::string &path, std::span<const uint8_t> data, std::string *error = nullptr);
