// Flag sheet ("assets/img/flags.png"): load any bytes as the sheet, then render a few
// cells at small heights.
#include <cstddef>
#include <cstdint>

#include "launcher/emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (vantor_emoji_flags_load_memory(data, size)) {
    for (int a = 'A'; a <= 'Z'; a += 5)
      for (int b = 'A'; b <= 'Z'; b += 7) {
        VantorEmojiImage img{};
        if (vantor_emoji_flags_render(a, b, 1 + (a + b) % 24, &img)) vantor_emoji_free(&img);
      }
  }
  vantor_emoji_flags_unload();
  return 0;
}
