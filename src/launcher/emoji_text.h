// Colour emoji in ImGui text: every renderable emoji cluster becomes a sprite of the font
// atlas, reached through the private-use glyph code U+F0000 + sprite index (plane 15,
// four UTF-8 bytes). emoji_display rewrites text for display, emoji_restore turns display
// text back into the source text, and emoji_input_edit is the text work of the chat
// input's edit callback (the ImGui layer wraps it as emoji_input_callback).
// UI thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct EmojiSprite {
  std::string text;  // the cluster's UTF-8 bytes
  int32_t glyph = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
  bool rendered = false;
  int32_t atlas_rect = -1;
};

constexpr int32_t kEmojiGlyphBase = 0xF0000;
constexpr size_t kEmojiMaxSprites = 1024;
constexpr int64_t kEmojiSpriteByteBudget = 8388607;  // a new sprite is made while the total is at most this
constexpr size_t kEmojiRestoreCapacity = 1024;

void emoji_display(const char *source, char *out, size_t capacity);
void emoji_restore(const char *text, char *out);  // out holds kEmojiRestoreCapacity bytes

// Text side of the chat input's edit callback. `buffer` holds `buffer_size` bytes and the
// current text; `cursor` the cursor byte position. When the display form differs and
// fits, rewrites the buffer and stores the new cursor in *new_cursor; returns true then.
bool emoji_input_edit(char *buffer, size_t buffer_size, int cursor, int *new_cursor);

// Atlas side (the front-end loop): the sprite list, the render height and the dirty flag.
const std::vector<EmojiSprite> &emoji_sprites();
std::vector<EmojiSprite> &emoji_sprites_mutable();
int emoji_pixel_height();
// Sets the sprite height from the font size (truncated font size + 0.5); when it changes,
// every sprite is rendered again in list order within the byte budget. Returns true when
// the height changed.
bool emoji_set_font_size(float font_size);
bool emoji_atlas_dirty();
void emoji_clear_atlas_dirty();
int64_t emoji_sprite_bytes();
// Empties the list and map and sets the height back to 0 (tests).
void emoji_reset();

// ImGui input-text callback of the chat input (install with ImGuiInputTextFlags_CallbackEdit
// and ImGuiInputTextFlags_EnterReturnsTrue on a 256-byte buffer); always returns 0.
struct ImGuiInputTextCallbackData;
int emoji_input_callback(ImGuiInputTextCallbackData *data);
// Font-atlas side: sets the sprite height from the font size (re-rendering the sprites
// when it changed) and merges the sprites into the atlas's last font as colour glyphs,
// loaded on first use. With no font in the atlas no sprite gets a rectangle.
struct ImFontAtlas;
void emoji_imgui_merge_sprites(ImFontAtlas *atlas, float font_size);
