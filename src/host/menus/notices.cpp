// The notice bar: the line, its timer and its drawing.
#include "host/menus/notices.h"

#include <algorithm>
#include <cstring>

#include "host/menus/text.h"

namespace {
// The extra character holds the terminating zero of a line of full length.
char s_text[kKvNoticeChars + 1];
int s_frames_left;
}  // namespace

// The text is copied, so the caller's string may go away afterwards. Showing the same notice again
// restarts its time.
void kv_host_notice(const char *text) {
  if (!text || !*text) {
    s_text[0] = '\0';
    s_frames_left = 0;
    return;
  }
  const size_t n = std::strlen(text);
  if (n <= size_t(kKvNoticeChars)) {
    std::memcpy(s_text, text, n + 1);
  } else {
    // Keeps 60 characters and adds the three dots with their zero, which fills the 64 bytes
    // exactly.
    std::memcpy(s_text, text, kKvNoticeChars - 3);
    std::memcpy(s_text + kKvNoticeChars - 3, "...", 4);
  }
  s_frames_left = kKvNoticeFrames;
}

// The result points into the shared buffer, so the next notice overwrites it.
const char *kv_host_notice_text(void) { return s_frames_left > 0 ? s_text : ""; }

int kv_host_notice_frames_left(void) { return s_frames_left; }

void kv_host_notice_tick(void) {
  if (s_frames_left > 0 && --s_frames_left == 0) s_text[0] = '\0';
}

// At height 720 the scale is 720 / 186 = 3 and the bar is 27 pixels high.
void kv_host_notice_render(const KvMenuCanvas *canvas) {
  const char *text = kv_host_notice_text();
  if (!*text || !canvas || canvas->width <= 0 || canvas->height <= 0) return;
  // The scale of the host's panels: whole font pixels, 1 to 4, by the output height.
  const int s = std::clamp(canvas->height / 186, 1, 4);
  const int bar = 9 * s;
  const int y0 = canvas->height - bar;
  canvas->blend(canvas->user, true);
  canvas->color(canvas->user, 0, 0, 0, 192);
  canvas->fill(canvas->user, 0, float(y0), float(canvas->width), float(bar));
  canvas->color(canvas->user, 255, 208, 96, 255);
  const int width = int(std::strlen(text)) * 6 * s;
  // Centred, but a line wider than the canvas starts at the left margin and loses its end, not its
  // beginning.
  draw_text(canvas, std::max(2 * s, (canvas->width - width) / 2), y0 + 2 * s, s, text);
  canvas->blend(canvas->user, false);
}
