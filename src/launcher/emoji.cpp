// Emoji: the cluster scanner, the UTF-8 decoder, and the flag sheet's load, look-up and
// drawing.
#include "launcher/emoji.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/file_util.h"

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
// stb_image refuses a picture whose width or height is above this. The limit works beside
// kSheetMaxPixels: 8192 x 2048 passes both, while 8192 x 4096 passes here and fails on its area.
#define STBI_MAX_DIMENSIONS 8192
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Finds emoji clusters in UTF-8 text and draws the ones that are flags from a decoded picture of
// 26 x 26 cells, the row picked by the first letter and the column by the second. Scanning needs
// no sheet: it decodes code points, measures one element and then chains elements over joiners.
// Drawing turns an eight-byte flag cluster into two letters, checks the presence table and
// resamples the cell into a new buffer. The sheet pointer, its sizes and the presence table are
// shared state that loading and unloading change together, so a sheet must be loaded before a flag
// can be drawn.
constexpr int kCells = 26;
// The sheet file is read whole; flag sheets are a few hundred kilobytes.
constexpr uint64_t kSheetFileCap = 32ull << 20;
// A sheet of 26 x 26 cells of up to about 150 pixels square; a larger picture is refused
// before it is decoded (a small PNG can claim a huge size).
constexpr int64_t kSheetMaxPixels = 4096ll * 4096;

// Decoded RGBA pixels owned by this module and allocated by stb_image, or null when no sheet is
// loaded. The sizes below mean something only while it is set.
uint8_t *g_sheet = nullptr;
int32_t g_sheet_w = 0;
int32_t g_cell_w = 0;
int32_t g_cell_h = 0;
// One byte per cell at row * 26 + column, set when the cell holds a pixel that is not fully
// transparent. FR is row 5, column 17, so index 147.
uint8_t g_present[kCells * kCells] = {};
uint8_t g_probed = 0;

bool InRange(uint32_t c, uint32_t lo, uint32_t hi) { return c >= lo && c <= hi; }

bool IsRegionalIndicator(uint32_t c) { return InRange(c, 0x1F1E6, 0x1F1FF); }
bool IsSkinTone(uint32_t c) { return InRange(c, 0x1F3FB, 0x1F3FF); }

// Code points that count as emoji on their own, with no variation selector after them. The skin
// tones lie inside 0x1F300 to 0x1F64F, so a lone one is an element too.
bool IsPresentation(uint32_t c) {
  static const uint32_t kRanges[][2] = {
      {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
      {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
      {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
      {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
      {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
      {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
      {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
      {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
      {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
  };
  for (const auto &r : kRanges)
    if (InRange(c, r[0], r[1])) return true;
  return false;
}

// Symbols that count as emoji only when U+FE0F follows. Some ranges here also cover code points of
// IsPresentation, such as 0x26CE within 0x26C8 to 0x26CF; ScanElement asks IsPresentation first,
// so those need no selector.
bool IsTextDefault(uint32_t c) {
  static const uint32_t kRanges[][2] = {
      {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
      {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
      {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
      {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
      {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
      {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
      {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
      {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
      {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
      {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
      {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
      {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
      {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
      {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
      {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
  };
  for (const auto &r : kRanges)
    if (InRange(c, r[0], r[1])) return true;
  return false;
}

// Byte length of one emoji element at the start of bytes, or 0.
size_t ScanElement(const unsigned char *p, size_t n) {
  uint32_t c = 0;
  size_t len = vantor_emoji_utf8_decode(p, n, &c);
  if (len == 0) return 0;
  size_t pos = len;
  uint32_t next = 0;
  size_t next_len = 0;
  // Looks at the code point at pos without consuming it. At the end of the input next_len becomes
  // 0, which is why each test of next checks next_len first. Call it again after moving pos, or
  // next is stale.
  const auto peek = [&]() { next_len = vantor_emoji_utf8_decode(p + pos, n - pos, &next); };

  // A digit, # or * is an element only as a keycap: the key, an optional U+FE0F, then U+20E3. The
  // full form of 1 takes 1 + 3 + 3 = 7 bytes; a bare 1 gives 0 and stays ordinary text.
  if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
    peek();
    if (next_len && next == 0xFE0F) {
      pos += next_len;
      peek();
    }
    if (next_len && next == 0x20E3) return pos + next_len;
    return 0;
  }
  // Two indicators form one flag of 8 bytes. A lone one is still an element of 4 bytes, so a run
  // of three splits into a pair and a single.
  if (IsRegionalIndicator(c)) {
    peek();
    if (next_len && IsRegionalIndicator(next)) return pos + next_len;
    return pos;
  }
  if (IsPresentation(c)) {
    peek();
    if (next_len && next == 0xFE0F) {
      pos += next_len;
      peek();
    }
    // A tone modifies the base before it, but a base that is itself a tone takes no second one, so
    // two tones in a row are two elements.
    if (next_len && !IsSkinTone(c) && IsSkinTone(next)) {
      pos += next_len;
      peek();
    }
    // A tag run belongs to the element only when U+E007F closes it.
    size_t tag = pos;
    // Tags are walked with their own offset, and pos moves only at the closing tag. A black flag
    // with five tags and the closer takes 4 + 5 * 4 + 4 = 28 bytes; without the closer the element
    // is the 4-byte flag alone. The count keeps a closer with no tags before it out of the
    // element.
    size_t tags = 0;
    while (true) {
      uint32_t t = 0;
      size_t tl = vantor_emoji_utf8_decode(p + tag, n - tag, &t);
      if (tl == 0) break;
      if (InRange(t, 0xE0020, 0xE007E)) {
        tag += tl;
        ++tags;
        continue;
      }
      if (t == 0xE007F && tags > 0) pos = tag + tl;
      break;
    }
    return pos;
  }
  if (IsTextDefault(c)) {
    peek();
    if (!(next_len && next == 0xFE0F)) return 0;
    pos += next_len;
    peek();
    if (next_len && IsSkinTone(next)) pos += next_len;
    return pos;
  }
  return 0;
}

// Maps a letter of either case to 0 to 25, so both f and F give 5, and anything else to -1.
// Callers must test for -1 before indexing the presence table.
int ToLetterIndex(int ch) {
  if (ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  if (ch < 'A' || ch > 'Z') return -1;
  return ch - 'A';
}

}  // namespace

size_t vantor_emoji_utf8_decode(const unsigned char *b, size_t remaining, uint32_t *cp) {
  // Reads b[i] without a bounds test; the callers below compare remaining first, and the
  // short-circuit keeps the read inside the input.
  const auto cont = [&](size_t i) { return b[i] >= 0x80 && b[i] <= 0xBF; };
  if (remaining == 0) {
    *cp = 0;
    return 0;
  }
  const unsigned b0 = b[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  if (b0 >= 0xC0 && b0 <= 0xDF && remaining >= 2 && cont(1)) {
    *cp = ((b0 & 0x1Fu) << 6) | (b[1] & 0x3Fu);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && remaining >= 3 && cont(1) && cont(2)) {
    *cp = ((b0 & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF7 && remaining >= 4 && cont(1) && cont(2) && cont(3)) {
    *cp = ((b0 & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
    return 4;
  }
  *cp = 0xFFFD;
  // A stray or cut-off byte is consumed alone and reported as U+FFFD, so a scan moves on by one
  // byte and can pick up again at the next lead byte.
  return 1;
}

// Checks and decodes into local variables first, and replaces the current sheet only once
// everything has passed. A refused picture returns 0 and leaves the former sheet in use.
int vantor_emoji_flags_load_memory(const uint8_t *data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX) || !launcher::IsPng(data, size) || !launcher::PictureBytesFit(data, size))
    return 0;
  int w = 0, h = 0, comp = 0;
  // Reads the dimensions from the header alone, so the area limit applies before memory for the
  // pixels is taken. The product is formed in 64 bits so it cannot overflow int.
  if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp)) return 0;
  if (static_cast<int64_t>(w) * h > kSheetMaxPixels) return 0;
  // The final 4 asks for RGBA whatever the file holds; comp receives the file's own channel count
  // and is not used for indexing.
  stbi_uc *px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
  if (!px) return 0;
  // Cells must divide the picture exactly. A sheet of 832 x 624 gives cells of 32 x 24, while 833
  // x 624 is refused.
  if (w < kCells || h < kCells || w % kCells != 0 || h % kCells != 0) {
    stbi_image_free(px);
    return 0;
  }
  stbi_image_free(g_sheet);
  g_sheet = px;
  g_sheet_w = w;
  g_cell_w = w / kCells;
  g_cell_h = h / kCells;
  std::memset(g_present, 0, sizeof(g_present));
  for (int row = 0; row < kCells; ++row)
    for (int col = 0; col < kCells; ++col) {
      // The inner break leaves only the pixel loop; the test of present in the line loop ends the
      // search of the cell.
      bool present = false;
      for (int y = 0; y < g_cell_h && !present; ++y) {
        // Byte address of line y of the cell. With 32 x 24 cells in an 832-wide sheet, row 5 and
        // column 17 start at (120 * 832 + 544) * 4 = 401536.
        const uint8_t *line = g_sheet + ((static_cast<size_t>(row) * g_cell_h + y) * g_sheet_w +
                                         static_cast<size_t>(col) * g_cell_w) * 4;
        for (int x = 0; x < g_cell_w; ++x)
          if (line[x * 4 + 3] != 0) {
            present = true;
            break;
          }
      }
      g_present[row * kCells + col] = present ? 1 : 0;
    }
  return 1;
}

// Clears pointer, sizes and presence table together, so later look-ups fail cleanly. Calling it
// with no sheet loaded does nothing harmful, since freeing null is allowed.
void vantor_emoji_flags_unload() {
  stbi_image_free(g_sheet);
  g_sheet = nullptr;
  g_sheet_w = g_cell_w = g_cell_h = 0;
  std::memset(g_present, 0, sizeof(g_present));
}

extern "C" {

// Finds the first cluster at or after start and reports its offset from the beginning of text, not
// from start. Returns 0 and leaves both outputs untouched when there is none. To walk a text, pass
// offset plus length as the next start.
int vantor_emoji_scan(const char *text, size_t length, size_t start, size_t *out_offset, size_t *out_length) {
  if (!text || !out_offset || !out_length) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  size_t pos = start;
  while (pos < length) {
    const size_t n = ScanElement(p + pos, length - pos);
    if (n == 0) {
      uint32_t c = 0;
      size_t step = vantor_emoji_utf8_decode(p + pos, length - pos, &c);
      pos += step ? step : 1;
      continue;
    }
    size_t end = pos + n;
    // Extends the cluster while a joiner, U+200D, is followed by another element. A joiner with no
    // element behind it stays outside. White flag, U+FE0F, joiner and rainbow take 4 + 3 + 3 + 4 =
    // 14 bytes.
    while (end < length) {
      uint32_t c = 0;
      const size_t jl = vantor_emoji_utf8_decode(p + end, length - end, &c);
      if (c != 0x200D) break;
      const size_t e = ScanElement(p + end + jl, length - end - jl);
      if (e == 0) break;
      end += jl + e;
    }
    *out_offset = pos;
    *out_length = end - pos;
    return 1;
  }
  return 0;
}

// Succeeds only for a flag pair whose cell is present. With valid arguments a failure leaves the
// image zeroed, so passing it to vantor_emoji_free is harmless.
int vantor_emoji_render(const char *cluster, size_t length, int pixel_height, VantorEmojiImage *out) {
  if (!cluster || length == 0 || pixel_height <= 0 || !out) return 0;
  std::memset(out, 0, sizeof(*out));
  char a = 0, b = 0;
  if (vantor_emoji_flags_code(cluster, length, &a, &b) && vantor_emoji_flags_has(a, b))
    return vantor_emoji_flags_render(a, b, pixel_height, out);
  g_probed = 1;
  return 0;
}

// Releases the pixels with free to match the malloc in vantor_emoji_flags_render. The struct
// itself stays the caller's, and clearing the pointer makes a second call harmless.
void vantor_emoji_free(VantorEmojiImage *image) {
  if (!image) return;
  std::free(image->pixels);
  image->pixels = nullptr;
  image->width = 0;
  image->height = 0;
}

const char *vantor_emoji_backend_name(void) {
  g_probed = 1;
  return "none";
}

int vantor_emoji_backend_available(void) {
  g_probed = 1;
  return 0;
}

// These two leave the image untouched when they return 0, unlike vantor_emoji_render, which zeroes
// it.
int vantor_emoji_render_win32(const char *, size_t, int, VantorEmojiImage *) { return 0; }
int vantor_emoji_render_freetype(const char *, size_t, int, VantorEmojiImage *) { return 0; }
const char *vantor_emoji_freetype_name(void) { return "none"; }

// The file bytes live only for this call; the sheet keeps the separate buffer that stb_image
// decoded.
int vantor_emoji_flags_load(const char *path) {
  if (!path || !*path) return 0;
  std::vector<uint8_t> bytes;
  if (launcher::ReadWholeFile(path, kSheetFileCap, &bytes) != launcher::ReadStatus::Ok) return 0;
  return vantor_emoji_flags_load_memory(bytes.data(), bytes.size());
}

int vantor_emoji_flags_available(void) { return g_sheet ? 1 : 0; }

// Returns 0 without a sheet, for a non-letter, or for an empty cell. Order matters: the first
// letter is the row, so FR and RF are different cells.
int vantor_emoji_flags_has(int first, int second) {
  if (!g_sheet) return 0;
  const int r = ToLetterIndex(first), c = ToLetterIndex(second);
  if (r < 0 || c < 0) return 0;
  return g_present[r * kCells + c] ? 1 : 0;
}

// Accepts exactly two regional indicators of four bytes each and needs no sheet. The last byte
// runs from 0xA6 for A to 0xBF for Z, so subtracting 0x65 gives the ASCII letter: 0xAB becomes
// 0x46, F. Either output may be null.
int vantor_emoji_flags_code(const char *cluster, size_t length, char *out_first, char *out_second) {
  if (!cluster || length != 8) return 0;
  const auto *b = reinterpret_cast<const unsigned char *>(cluster);
  for (int i = 0; i < 8; i += 4)
    if (b[i] != 0xF0 || b[i + 1] != 0x9F || b[i + 2] != 0x87 || b[i + 3] < 0xA6 || b[i + 3] > 0xBF) return 0;
  if (out_first) *out_first = static_cast<char>(b[3] - 0x65);
  if (out_second) *out_second = static_cast<char>(b[7] - 0x65);
  return 1;
}

// Scales one cell to the wanted height with a box filter, keeping its proportions. On success the
// caller owns the pixels and releases them with vantor_emoji_free.
int vantor_emoji_flags_render(int first, int second, int pixel_height, VantorEmojiImage *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof(*out));
  if (!g_sheet || pixel_height <= 0) return 0;
  const int row = ToLetterIndex(first), col = ToLetterIndex(second);
  if (row < 0 || col < 0 || !g_present[row * kCells + col]) return 0;
  const int H = pixel_height;
  // Width follows the cell's shape, rounded to nearest: a 32 x 24 cell at height 18 gives 24.5,
  // cut to 24. The range is tested before the cast because converting an out-of-range float to int
  // is undefined.
  const float wf = static_cast<float>(H) * static_cast<float>(g_cell_w) / static_cast<float>(g_cell_h) + 0.5f;
  if (H > 65536 || !(wf >= 1.0f) || wf > 65536.0f) return 0;
  const int W = static_cast<int>(wf);
  if (W <= 0) return 0;
  auto *px = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(W) * H * 4));
  if (!px) return 0;
  const float sy = static_cast<float>(g_cell_h) / static_cast<float>(H);
  const float sx = static_cast<float>(g_cell_w) / static_cast<float>(W);
  const uint8_t *cell = g_sheet + (static_cast<size_t>(row) * g_cell_h * g_sheet_w + static_cast<size_t>(col) * g_cell_w) * 4;
  for (int i = 0; i < H; ++i) {
    const int y0 = static_cast<int>(static_cast<float>(i) * sy);
    int y1 = static_cast<int>(static_cast<float>(i + 1) * sy);
    if (y1 <= y0) y1 = y0 + 1;
    if (y1 > g_cell_h) y1 = g_cell_h;
    for (int j = 0; j < W; ++j) {
      uint8_t *o = px + (static_cast<size_t>(i) * W + j) * 4;
      std::memset(o, 0, 4);
      if (y0 >= g_cell_h) continue;
      const int x0 = static_cast<int>(static_cast<float>(j) * sx);
      int x1 = static_cast<int>(static_cast<float>(j + 1) * sx);
      if (x1 <= x0) x1 = x0 + 1;
      if (x1 > g_cell_w) x1 = g_cell_w;
      float sr = 0, sg = 0, sb = 0, sa = 0;
      int count = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const uint8_t *s = cell + (static_cast<size_t>(y) * g_sheet_w + x) * 4;
          // Colours are weighted by alpha so that transparent pixels do not darken the edges.
          // Averaging an opaque red with a transparent black pixel keeps red at 255 and gives
          // alpha 128.
          const float a = static_cast<float>(s[3]) / 255.0f;
          sr += static_cast<float>(s[0]) * a;
          sg += static_cast<float>(s[1]) * a;
          sb += static_cast<float>(s[2]) * a;
          sa += a;
          ++count;
        }
      // The output pixel was already cleared, so an empty or fully transparent box stays
      // transparent and the division by sa is avoided.
      if (count == 0 || sa <= 0.0f) continue;
      const auto clamp = [](float v) { return v < 0.0f ? 0 : (v > 255.0f ? 255 : static_cast<int>(v)); };
      o[0] = static_cast<uint8_t>(clamp(sr / sa + 0.5f));
      o[1] = static_cast<uint8_t>(clamp(sg / sa + 0.5f));
      o[2] = static_cast<uint8_t>(clamp(sb / sa + 0.5f));
      o[3] = static_cast<uint8_t>(clamp(sa / static_cast<float>(count) * 255.0f + 0.5f));
    }
  }
  out->width = W;
  out->height = H;
  out->pixels = px;
  return 1;
}

}  // extern "C"
