// Loaders that read a named file are fuzzed through one scratch file per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvfuzz {

// A fresh private directory for this process under $TMPDIR (default /tmp), created at first
// use and removed with its files when the process exits normally.
const std::string &ScratchDir();
// Writes data to <scratch>/<name> and returns the path.
std::string WriteScratch(const char *name, const uint8_t *data, size_t size);

}  // namespace kvfuzz
