// Emoji in ImGui text: the sprite glyphs, the display and restore rewrites, and the chat
// input's edit.
#include "launcher/emoji_text.h"

#include <cstring>
#include <unordered_map>

#include "launcher/emoji.h"

namespace {

// Swaps emoji clusters in text for single glyph codes and back again, keeping one sprite per
// distinct cluster. A sprite's code is kEmojiGlyphBase plus its index in this list, so displaying
// goes from cluster to index and restoring goes from index to the stored bytes. Entries must
// therefore keep their positions as long as text holding their codes exists; a size change redraws
// them in place and only emoji_reset drops them. No glyph is produced until emoji_set_font_size
// has set a height of at least 1.
std::vector<EmojiSprite> g_emoji_sprites;
// Cluster bytes to sprite index. Clusters that failed to render are kept too, so they are not
// tried again on each display, only on a size change or after a reset.
std::unordered_map<std::string, int> g_emoji_lookup;
int32_t g_emoji_px = 0;
int64_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

// Copies the pixels into the sprite and frees the image. On failure the sprite is left as it was,
// so callers pass one that is not marked rendered.
void RenderSprite(EmojiSprite &sprite) {
  VantorEmojiImage image{};
  if (vantor_emoji_render(sprite.text.data(), sprite.text.size(), g_emoji_px, &image) && image.pixels) {
    const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
    sprite.width = image.width;
    sprite.height = image.height;
    sprite.rgba.assign(image.pixels, image.pixels + bytes);
    sprite.rendered = true;
    vantor_emoji_free(&image);
    g_emoji_sprite_bytes += static_cast<int64_t>(bytes);
    g_emoji_atlas_dirty = true;
  }
}

// Writes the four-byte form only, with no terminator, so cp must be 0x10000 or above. 0x1F1EB
// becomes F0 9F 87 AB.
void EncodeUtf8(uint32_t cp, char out[4]) {
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
}

// Glyph code for a cluster, making a sprite when needed; 0 keeps the cluster as text.
int32_t GlyphFor(const char *bytes, size_t length) {
  if (g_emoji_px < 1) return 0;
  std::string key(bytes, length);
  auto it = g_emoji_lookup.find(key);
  if (it != g_emoji_lookup.end()) {
    const EmojiSprite &s = g_emoji_sprites[static_cast<size_t>(it->second)];
    return s.rendered ? s.glyph : 0;
  }
  // The byte budget is tested before rendering, so the last sprite may go past it. A cluster
  // turned away here is not recorded and can be tried again later.
  if (g_emoji_sprites.size() > kEmojiMaxSprites - 1 || g_emoji_sprite_bytes > kEmojiSpriteByteBudget) return 0;
  EmojiSprite sprite;
  sprite.text = key;
  // The code is taken from the list size before the append, which is the index the sprite is about
  // to get.
  sprite.glyph = kEmojiGlyphBase + static_cast<int32_t>(g_emoji_sprites.size());
  RenderSprite(sprite);
  const int index = static_cast<int>(g_emoji_sprites.size());
  g_emoji_lookup.emplace(std::move(key), index);
  g_emoji_sprites.push_back(std::move(sprite));
  const EmojiSprite &s = g_emoji_sprites.back();
  return s.rendered ? s.glyph : 0;
}

}  // namespace

// Source and out must be separate buffers, since out is cleared before source is read. With a
// rendered flag, three letters and its 8 bytes shrink from 11 bytes to 3 + 4 = 7.
void emoji_display(const char *source, char *out, size_t capacity) {
  if (!out) return;
  if (capacity > 0) out[0] = 0;
  if (!source) return;
  const size_t L = std::strlen(source);
  if (L == 0 || capacity < 2) return;
  const size_t limit = capacity - 1;
  size_t w = 0;
  size_t pos = 0;
  const auto copy = [&](const char *from, size_t n) {
    const size_t room = limit - w;
    if (n > room) n = room;
    std::memcpy(out + w, from, n);
    w += n;
  };
  while (true) {
    size_t start = L, length = 0;
    if (!vantor_emoji_scan(source, L, pos, &start, &length)) {
      start = L;
      length = 0;
    }
    copy(source + pos, start - pos);
    if (start == L) break;
    const int32_t glyph = GlyphFor(source + start, length);
    if (glyph != 0) {
      // A code is written whole or not at all, with room left for the terminator. With capacity 8
      // it fits at offset 3 but not at 4.
      if (w + 4 >= capacity) break;
      EncodeUtf8(static_cast<uint32_t>(glyph), out + w);
      w += 4;
    } else {
      copy(source + start, length);
    }
    pos = start + length;
    if (!(pos < L && w + 1 < capacity)) break;
  }
  out[w] = 0;
}

// The reverse of emoji_display. Out must hold kEmojiRestoreCapacity bytes, as no size is passed. A
// code is restored even if its sprite is currently not rendered.
void emoji_restore(const char *text, char *out) {
  if (!out) return;
  out[0] = 0;
  if (!text) return;
  const auto *b = reinterpret_cast<const unsigned char *>(text);
  const size_t L = std::strlen(text);
  size_t i = 0, w = 0;
  while (i < L && w + 1 < kEmojiRestoreCapacity) {
    const unsigned c = b[i];
    const size_t left = L - i;
    size_t step = 1;
    if (c >= 0xC0 && c <= 0xDF && left >= 2) step = 2;
    else if (c >= 0xE0 && c <= 0xEF && left >= 3) step = 3;
    else if (c >= 0xF0 && c <= 0xF7 && left >= 4) step = 4;
    const char *piece = text + i;
    size_t piece_len = step;
    if (step == 4) {
      const uint32_t cp = ((c & 0x07u) << 18) | ((b[i + 1] & 0x3Fu) << 12) | ((b[i + 2] & 0x3Fu) << 6) |
                          (b[i + 3] & 0x3Fu);
      if (cp >= static_cast<uint32_t>(kEmojiGlyphBase) &&
          cp < static_cast<uint32_t>(kEmojiGlyphBase) + g_emoji_sprites.size()) {
        const EmojiSprite &s = g_emoji_sprites[cp - kEmojiGlyphBase];
        piece = s.text.data();
        piece_len = s.text.size();
      }
    }
    // Stops before a piece that does not fit, so a restored cluster is never cut in half.
    if (kEmojiRestoreCapacity - 1 - w < piece_len) break;
    std::memcpy(out + w, piece, piece_len);
    w += piece_len;
    i += step;
  }
  out[w] = 0;
}

// Restores the buffer to plain text before displaying it again, so a cluster completed by new
// typing is seen whole. Returns false, leaving the buffer untouched, when nothing changes or the
// result does not fit.
bool emoji_input_edit(char *buffer, size_t buffer_size, int cursor, int *new_cursor) {
  if (!buffer || buffer_size == 0) return false;
  char restored[kEmojiRestoreCapacity];
  char shown[kEmojiRestoreCapacity];
  emoji_restore(buffer, restored);
  emoji_display(restored, shown, sizeof(shown));
  if (std::strcmp(shown, buffer) == 0) return false;
  const size_t shown_len = std::strlen(shown);
  if (shown_len >= buffer_size) return false;
  const size_t text_len = std::strlen(buffer);
  size_t c = cursor < 0 ? 0 : static_cast<size_t>(cursor);
  if (c > text_len) c = text_len;
  if (c > kEmojiRestoreCapacity - 1) c = kEmojiRestoreCapacity - 1;
  // The new cursor is the length of the text before the old one after the same two rewrites.
  // Behind three letters and a raw flag it moves from 11 to 7. The prefix must be taken before the
  // buffer is overwritten.
  char prefix[kEmojiRestoreCapacity];
  std::memcpy(prefix, buffer, c);
  prefix[c] = 0;
  char restored_prefix[kEmojiRestoreCapacity];
  char shown_prefix[kEmojiRestoreCapacity];
  emoji_restore(prefix, restored_prefix);
  emoji_display(restored_prefix, shown_prefix, sizeof(shown_prefix));
  std::memcpy(buffer, shown, shown_len + 1);
  if (new_cursor) *new_cursor = static_cast<int>(std::strlen(shown_prefix));
  return true;
}

const std::vector<EmojiSprite> &emoji_sprites() { return g_emoji_sprites; }
// Callers may change fields such as atlas_rect, but adding, removing or reordering entries would
// break the link between code and index.
std::vector<EmojiSprite> &emoji_sprites_mutable() { return g_emoji_sprites; }
int emoji_pixel_height() { return g_emoji_px; }

// Rounds to whole pixels, so 17.5 gives 18, and returns false without redrawing when the height is
// unchanged.
bool emoji_set_font_size(float font_size) {
  const int px = static_cast<int>(font_size + 0.5f);
  if (px == g_emoji_px) return false;
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  for (EmojiSprite &sprite : g_emoji_sprites) {
    sprite.rgba.clear();
    sprite.rgba.shrink_to_fit();
    sprite.rendered = false;
    sprite.width = sprite.height = 0;
    // The total restarts at zero above and grows as sprites are redrawn. Those left once the
    // budget is exceeded stay unrendered, and their clusters are displayed as text.
    if (g_emoji_sprite_bytes <= kEmojiSpriteByteBudget && g_emoji_px >= 1) RenderSprite(sprite);
  }
  return true;
}

bool emoji_atlas_dirty() { return g_emoji_atlas_dirty; }
void emoji_clear_atlas_dirty() { g_emoji_atlas_dirty = false; }
int64_t emoji_sprite_bytes() { return g_emoji_sprite_bytes; }

// Codes already placed in text lose their meaning here, so restore such text first. The height
// returns to 0, and a new emoji_set_font_size is needed before glyphs appear again.
void emoji_reset() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = 0;
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = false;
}
