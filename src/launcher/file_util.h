// Small file helpers of the launcher library.
#pragma once

#include <stddef.h>
#include <string>

namespace launcher {

// Writes text to path through "<path>.tmp": written, flushed, synced, size-checked, then
// renamed over the target. The old file stays untouched on any failure.
bool WriteFileAtomic(const std::string &path, const std::string &text);

}  // namespace launcher
