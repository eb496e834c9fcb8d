// Emoji clusters in UTF-8 text and the national-flag sprite sheet. On this platform there
// is no colour-emoji backend ("none"): only flag pairs whose cell is present in the sheet
// render; every other cluster is found but left to the monochrome emoji font.
// UI thread only (module-wide sheet state without a lock).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct VantorEmojiImage {
  int32_t width;
  int32_t height;
  uint8_t *pixels;  // width x height x 4 bytes, R G B A, rows top to bottom; malloc'd
} VantorEmojiImage;

int vantor_emoji_scan(const char *text, size_t length, size_t start, size_t *out_offset, size_t *out_length);
int vantor_emoji_render(const char *cluster, size_t length, int pixel_height, VantorEmojiImage *out);
void vantor_emoji_free(VantorEmojiImage *image);
const char *vantor_emoji_backend_name(void);
int vantor_emoji_backend_available(void);
int vantor_emoji_render_win32(const char *cluster, size_t length, int pixel_height, VantorEmojiImage *out);
int vantor_emoji_render_freetype(const char *cluster, size_t length, int pixel_height, VantorEmojiImage *out);
const char *vantor_emoji_freetype_name(void);
int vantor_emoji_flags_load(const char *path);
int vantor_emoji_flags_available(void);
int vantor_emoji_flags_has(int first, int second);
int vantor_emoji_flags_code(const char *cluster, size_t length, char *out_first, char *out_second);
int vantor_emoji_flags_render(int first, int second, int pixel_height, VantorEmojiImage *out);

}  // extern "C"

// The sheet loader over bytes already in memory (what vantor_emoji_flags_load uses after
// reading the file); 1 when the sheet was taken.
int vantor_emoji_flags_load_memory(const uint8_t *data, size_t size);
// Forgets the loaded sheet (tests).
void vantor_emoji_flags_unload();
// Decodes one UTF-8 code point: its byte length (0 only for remaining 0) and the value.
size_t vantor_emoji_utf8_decode(const unsigned char *bytes, size_t remaining, uint32_t *code_point);
