// The host's safe writer: KvWriteFileAtomic for bytes and for text, both through the
// launcher's one publisher.
#include "host/files/atomic_file.h"

#include "launcher/file_util.h"

bool KvWriteFileAtomic(const std::string &path, std::span<const uint8_t> data, std::string *error) {
  return launcher::PublishFileAtomic(path, data.data(), data.size(), error) == launcher::PublishStatus::Ok;
}

bool KvWriteFileAtomic(const std::string &path, const std::string &text, std::string *error) {
  return KvWriteFileAtomic(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()), error);
}
