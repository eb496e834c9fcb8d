// The host's safe writer: KvWriteFileAtomic for bytes and for text, and KvWriteOwnFileAtomic
// for the program's own files, all through the launcher's one publisher.
#include "host/files/atomic_file.h"

#include "base/own_output.h"
#include "launcher/file_util.h"

bool KvWriteFileAtomic(const std::string &path, std::span<const uint8_t> data, std::string *error) {
  return launcher::PublishFileAtomic(path, data.data(), data.size(), error) == launcher::PublishStatus::Ok;
}

bool KvWriteFileAtomic(const std::string &path, const std::string &text, std::string *error) {
  return KvWriteFileAtomic(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()), error);
}

bool KvWriteOwnFileAtomic(const std::string &path, std::span<const uint8_t> data, std::string *error) {
  // Told first in the opener's words (what is there); the publisher checks again as it writes.
  if (std::string found = KvOwnOutputRefusal(path.c_str()); !found.empty()) {
    if (error) *error = found;
    return false;
  }
  return launcher::PublishFileAtomic(path, data.data(), data.size(), error, launcher::PublishTarget::OwnFile) ==
         launcher::PublishStatus::Ok;
}
