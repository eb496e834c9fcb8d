// Chat and name texts from other players: scan for emoji clusters, rewrite for display,
// restore, and run the chat input's edit step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/emoji.h"
#include "launcher/emoji_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  size_t pos = 0, off = 0, len = 0;
  while (pos < size && vantor_emoji_scan(text, size, pos, &off, &len)) {
    if (off < pos || len == 0 || off + len > size) __builtin_trap();
    VantorEmojiImage img{};
    if (vantor_emoji_render(text + off, len, 16, &img)) vantor_emoji_free(&img);
    pos = off + len;
  }
  std::string s(text, size);
  s = s.substr(0, std::strlen(s.c_str()));
  if (emoji_pixel_height() == 0) emoji_set_font_size(16.0f);
  char shown[256];
  emoji_display(s.c_str(), shown, sizeof shown);
  char back[kEmojiRestoreCapacity];
  emoji_restore(shown, back);
  char input[256];
  std::strncpy(input, s.c_str(), sizeof input - 1);
  input[sizeof input - 1] = 0;
  int cursor = 0;
  emoji_input_edit(input, sizeof input, static_cast<int>(size % 300), &cursor);
  return 0;
}
