// The game password: the 22-byte record inside the save file (or a text line in its own
// file), read, written with a new password and read again. Byte 0: bit 0 the text file
// instead of the record, bit 1 a record 64 bytes into the file, bit 2 fix the record's check
// byte (so the fuzzer gets past it); the rest is the file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_password.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  const size_t at = (mode & 2) ? 64 : 0;
  if ((mode & 4) && file.size() >= at + 22) file[at + 21] = lm_password_check_byte(file.data() + at + 9);
  static auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  const std::string path = kvfuzz::WriteScratch("password", file.data(), file.size());
  if (mode & 1) {
    m->password_text_path = path.c_str();
    m->password_record_path = nullptr;
  } else {
    m->password_text_path = nullptr;
    m->password_record_path = path.c_str();
    m->password_record_offset = int(at);
  }
  launcher_model_password_reload(m.get());
  launcher_model_password_commit(m.get(), "1234-5678-8765");
  launcher_model_password_reload(m.get());
  launcher_model_password_commit(m.get(), m->password_text);
  m->password_text_path = m->password_record_path = nullptr;
  return 0;
}
