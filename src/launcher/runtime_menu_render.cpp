// Software renderer of the runtime menu: paints straight into the game's ARGB8888 frame
// with a built-in 5 x 7 font. Also the hook through which the ImGui layer draws it.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "launcher/runtime_menu.h"

namespace {

// Paints the open menu into a 32-bit frame without any graphics library, and also supplies the
// value text and window layout used by the ImGui renderer. The software path works in order over
// the same pixels: it dims the picture, blends the panel over it, then draws border, title, list
// and footer. All measures are multiples of one whole-number scale taken from the frame height.
// Text passes through draw_text and solid areas through FillRect, which does the clipping. Nothing
// is kept between frames except the menu state itself, where the status countdown is lowered.
struct Glyph {
  uint8_t rows[7];
};

// Stands in for characters outside 32 to 95 once letters are in upper case, such as control
// characters, braces and the tilde.
constexpr Glyph kFallback = {{0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}};

// Characters 32 (space) to 95 ('_'); characters without a glyph of their own use the
// fallback (marked F).
#define F {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04}
// Indexed by character code minus 32, so the order and the 64 entries must stay as they are.
// Lower-case letters need no entries because draw_text folds them to upper case first.
constexpr Glyph kRuntimeFont[64] = {
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // space
    {{0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},  // !
    {F},                                           // "
    {{0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00}},  // #
    {F},                                           // $
    {{0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11}},  // %
    {F},                                           // &
    {{0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}},  // '
    {{0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},  // (
    {{0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},  // )
    {F},                                           // *
    {{0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},  // +
    {{0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04}},  // ,
    {{0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},  // -
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06}},  // .
    {{0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},  // /
    {{0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},  // 0
    {{0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},  // 1
    {{0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},  // 2
    {{0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},  // 3
    {{0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},  // 4
    {{0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E}},  // 5
    {{0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}},  // 6
    {{0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},  // 7
    {{0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},  // 8
    {{0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},  // 9
    {{0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}},  // :
    {F},                                           // ;
    {{0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},  // <
    {{0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},  // =
    {{0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},  // >
    {{0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},  // ?
    {F},                                           // @
    {{0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},  // A
    {{0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},  // B
    {{0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},  // C
    {{0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},  // D
    {{0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},  // E
    {{0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},  // F
    {{0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},  // G
    {{0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},  // H
    {{0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},  // I
    {{0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C}},  // J
    {{0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},  // K
    {{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},  // L
    {{0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},  // M
    {{0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},  // N
    {{0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},  // O
    {{0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},  // P
    {{0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},  // Q
    {{0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},  // R
    {{0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},  // S
    {{0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},  // T
    {{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},  // U
    {{0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},  // V
    {{0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},  // W
    {{0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},  // X
    {{0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},  // Y
    {{0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},  // Z
    {{0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},  // [
    {F},                                           // backslash
    {{0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},  // ]
    {F},                                           // ^
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},  // _
};
#undef F

// View of the caller's pixels, which it does not own. The pitch is in bytes, so Row steps through
// a byte pointer; y must lie inside the frame, as Row does no check.
struct Frame {
  uint32_t *pixels;
  int width, height, pitch;
  uint32_t *Row(int y) const {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + static_cast<size_t>(y) * pitch);
  }
};

// Fills [x0, x1) x [y0, y1), clipped to the frame.
void FillRect(const Frame &f, int x0, int y0, int x1, int y1, uint32_t rgb) {
  // Clipping comes before any Row call, so negative coordinates never reach the pointer
  // arithmetic. From -3 to 5 paints columns 0 to 4, and an empty or reversed rectangle paints
  // nothing.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > f.width) x1 = f.width;
  if (y1 > f.height) y1 = f.height;
  const uint32_t colour = 0xFF000000u | (rgb & 0xFFFFFFu);
  for (int y = y0; y < y1; ++y) {
    uint32_t *row = f.Row(y);
    for (int x = x0; x < x1; ++x) row[x] = colour;
  }
}

// Each character takes 6 columns, 5 of glyph and 1 of gap, so two characters at scale 2 measure
// 24. Bytes of 0x80 and above are left out just as draw_text skips them; otherwise right-aligned
// text would be misplaced.
int TextWidth(const char *text, int scale) {
  if (!text) return 0;
  int n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p < 0x80) ++n;
  return 6 * scale * n;
}

uint8_t ChannelByte(float v) {
  // Limited before the cast, because converting a float outside the byte range is undefined. The
  // cast cuts the fraction: 0.5 becomes 127.
  float s = v * 255.0f;
  if (s < 0.0f) s = 0.0f;
  if (s > 255.0f) s = 255.0f;
  return static_cast<uint8_t>(s);
}

// Drops the theme colour's alpha; FillRect writes full alpha itself.
uint32_t ToRgb(const LauncherRgba &c) {
  return (static_cast<uint32_t>(ChannelByte(c.r)) << 16) | (static_cast<uint32_t>(ChannelByte(c.g)) << 8) |
         ChannelByte(c.b);
}

// Only null is replaced; an empty string is kept and draws nothing.
const char *StrOr(const char *s, const char *fallback) { return s ? s : fallback; }

// Label of a choice item's value: by the value table when the item has one, else by
// position from the item's minimum; null when no label matches.
const char *ChoiceLabel(const VantorRuntimeUiItem *item, int v) {
  if (item->choice_values) {
    // The first match wins when a value occurs twice. An item with a value table never falls back
    // to lookup by position.
    for (size_t i = 0; i < item->choice_count; ++i)
      if (item->choice_values[i] == v) return item->choice_labels[i];
    return nullptr;
  }
  // Widened to 64 bits because a large v minus a negative minimum can overflow an int. With
  // minimum 1 and 3 labels, values 1 to 3 map to indexes 0 to 2, and 4 has no label.
  if (v >= item->min && static_cast<int64_t>(v) - item->min < static_cast<int64_t>(item->choice_count))
    return item->choice_labels[v - item->min];
  return nullptr;
}

}  // namespace

// Paints text in the built-in font; bytes of 0x80 and above are skipped.
void draw_text(uint32_t *pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t colour,
               const char *text, int right_limit) {
  if (!text || !pixels) return;
  const Frame f{pixels, width, height, pitch};
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    unsigned c = *p;
    // Skipped without advancing x, so a UTF-8 character beyond ASCII leaves no gap.
    if (c >= 0x80) continue;
    // The limit applies to the glyph's 5 columns, not to the gap after it. At scale 2 with a limit
    // of 100, a glyph at 90 is still drawn, and the next one at 102 ends the text.
    if (x + 5 * scale > right_limit) break;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    const Glyph &g = (c >= 32 && c <= 95) ? kRuntimeFont[c - 32] : kFallback;
    // In each row, bit 0x10 is the leftmost column and 0x01 the rightmost; a set bit becomes a
    // square of scale by scale pixels.
    for (int r = 0; r < 7; ++r)
      for (int j = 0; j < 5; ++j)
        if (g.rows[r] & (0x10 >> j))
          FillRect(f, x + j * scale, y + r * scale, x + j * scale + scale, y + r * scale + scale, colour);
    x += 6 * scale;
  }
}

extern "C" {

void vantor_runtime_ui_render_argb8888(VantorRuntimeUi *ui, uint32_t *pixels, int width, int height, int pitch) {
  // The pitch must hold a full row of 4-byte pixels, or the loops below would run from one row
  // into the next.
  if (!ui || !pixels || !ui->open || width <= 0 || height <= 0 || pitch < width * 4) return;
  LauncherTheme theme;
  launcher_theme_build(ui->desc.theme_id, &theme);
  const uint32_t c_panel = ToRgb(theme.surface_2);
  const uint32_t c_bar = ToRgb(theme.control_hover);
  const uint32_t c_rule = ToRgb(theme.surface_high);
  const uint32_t c_caption = ToRgb(theme.caption);
  const uint32_t c_text = ToRgb(theme.text);
  const uint32_t c_secondary = ToRgb(theme.secondary_text);
  const Frame f{pixels, width, height, pitch};

  // K is the size of one font pixel: 1 up to a height of 447, 2 from 448, and 4 at 1080.
  int K = height / 224;
  if (K < 1) K = 1;
  int P = 244 * K;
  // Leaves at least 6 * K on both sides of the panel. A 256 x 224 frame gives P = 244, X = 6 and R
  // = 242; 1920 x 1080 gives P = 976, X = 472 and R = 1416.
  if (width - 12 * K < P) P = width - 12 * K;
  const int X = (width - P) / 2;
  const int R = X + P - 8 * K;
  const auto text = [&](int x, int y, uint32_t colour, const char *s, int limit) {
    draw_text(pixels, width, height, pitch, x, y, K, colour, s, limit);
  };

  // Dim the whole frame.
  for (int y = 0; y < height; ++y) {
    uint32_t *row = f.Row(y);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      // Keeps about 49% of each channel, so 255 becomes 125. Channels are scaled apart so that
      // none carries into its neighbour.
      const uint32_t r = ((p >> 16) & 0xFF) * 125 / 255, g = ((p >> 8) & 0xFF) * 125 / 255, b = (p & 0xFF) * 125 / 255;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  // Panel background, blended 14:1 toward surface_2.
  {
    // This loop writes pixels directly rather than through FillRect, so it needs its own limits.
    // It reads the dimmed picture and must run after the loop above; what is left of the game adds
    // at most 8 levels per channel.
    const int y0 = 6 * K < 0 ? 0 : 6 * K, y1 = height - 6 * K > height ? height : height - 6 * K;
    const int x0 = X < 0 ? 0 : X, x1 = X + P > width ? width : X + P;
    const uint32_t pr = (c_panel >> 16) & 0xFF, pg = (c_panel >> 8) & 0xFF, pb = c_panel & 0xFF;
    for (int y = y0; y < y1; ++y) {
      uint32_t *row = f.Row(y);
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = row[x];
        const uint32_t r = (((p >> 16) & 0xFF) + 14 * pr) / 15, g = (((p >> 8) & 0xFF) + 14 * pg) / 15,
                       b = ((p & 0xFF) + 14 * pb) / 15;
        row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
      }
    }
  }
  // Border.
  FillRect(f, X, 6 * K, X + P, 7 * K, c_caption);
  FillRect(f, X, height - 7 * K, X + P, height - 6 * K, c_caption);
  FillRect(f, X, 6 * K, X + K, height - 6 * K, c_caption);
  FillRect(f, X + P - K, 6 * K, X + P, height - 6 * K, c_caption);

  // Title and subtitle.
  const char *title = StrOr(ui->desc.title, "Settings");
  text(X + 8 * K, 14 * K, c_caption, title, R);
  int wrap = 0;
  const char *subtitle = ui->desc.subtitle;
  if (subtitle && *subtitle) {
    // Number of drawn characters in both texts, as the width at scale 1 is 6 for each.
    const int chars = (TextWidth(title, 1) + TextWidth(subtitle, 1)) / 6;
    // Moves the subtitle to a second line when both do not fit on one. At K = 1 and P = 244 the
    // room is 228: 37 characters need 226 and stay, 38 need 232 and wrap. Everything down to the
    // list's top shifts by wrap.
    if (4 * K + 6 * K * chars > P - 16 * K) wrap = 10 * K;
    int sx = R - TextWidth(subtitle, K);
    // A subtitle too long even for its own line starts at the left margin and is cut at R.
    if (sx < X + 8 * K) sx = X + 8 * K;
    text(sx, 14 * K + wrap, c_secondary, subtitle, R);
  }
  FillRect(f, X + 8 * K, 30 * K + wrap, R, 31 * K + wrap, c_rule);

  // List.
  const int T = 38 * K + wrap;
  const int Fy = height - 34 * K;
  // Rows are 15 * K high. A height of 224 gives (190 - 38) / 15 = 10 rows, or 9 with a wrapped
  // subtitle. At least one row is kept, so the selected entry has a place.
  int V = (Fy - T) / (15 * K);
  if (V < 1) V = 1;
  const bool items = ui->in_items != 0;
  const bool section_ok = ui->section < ui->section_count;
  const size_t count = items ? (section_ok ? vantor_runtime_ui_section_item_count(ui, ui->section) : 0)
                             : ui->section_count;
  const size_t selected = items ? ui->item : ui->section;
  // Scrolls just far enough to put the selection on the last row: with 10 rows and entry 12
  // selected, the list starts at 3. The comparison first keeps the unsigned subtraction from
  // wrapping below zero.
  const size_t first = selected < static_cast<size_t>(V) ? 0 : selected - V + 1;
  int r = 0;
  for (size_t n = first; n < count && r < V; ++n, ++r) {
    const int y = T + r * 15 * K;
    const bool is_selected = n == selected;
    if (is_selected) FillRect(f, X + 4 * K, y - 3 * K, X + P - 4 * K, y + 12 * K, c_bar);
    if (items) {
      const VantorRuntimeUiItem *item = vantor_runtime_ui_section_item(ui, ui->section, n);
      // The loop still counts the row, so a null item leaves a blank line and later entries keep
      // their places.
      if (!item) continue;
      const bool enabled = vantor_runtime_ui_item_enabled(ui, item) != 0;
      // A disabled item can be selected and gets the bar, but its text stays in the secondary
      // colour.
      const bool highlighted = is_selected && enabled;
      // The question mark remains when the value cannot be read. Longer labels are cut to 31
      // characters by snprintf.
      char value[32] = "?";
      if (item->kind == VANTOR_RUNTIME_UI_ACTION) {
        std::snprintf(value, sizeof(value), ">");
      } else {
        int v = 0;
        if (vantor_runtime_ui_current_value(ui, item, &v)) {
          if (item->kind == VANTOR_RUNTIME_UI_TOGGLE) {
            std::snprintf(value, sizeof(value), "%s", v ? "On" : "Off");
          } else if (item->kind == VANTOR_RUNTIME_UI_CHOICE && item->choice_labels) {
            const char *label = ChoiceLabel(item, v);
            std::snprintf(value, sizeof(value), "%s", label ? label : "?");
          } else {
            std::snprintf(value, sizeof(value), "%d", v);
          }
        }
      }
      const int vx = R - TextWidth(value, K);
      text(vx, y, highlighted ? c_caption : c_secondary, value, R);
      // The label stops 8 * K before the value, so a long label is cut rather than drawn over it.
      text(X + 8 * K, y, highlighted ? c_text : c_secondary, item->label, vx - 8 * K);
    } else {
      // The name ends well before the arrow, which starts at R - 5 * K and so finishes exactly at
      // R.
      text(X + 8 * K, y, is_selected ? c_text : c_secondary, ui->section_names[n], R - 12 * K);
      text(R - 5 * K, y, is_selected ? c_caption : c_secondary, ">", R);
    }
  }

  // Footer.
  FillRect(f, X + 8 * K, Fy - 4 * K, R, Fy - 3 * K, c_rule);
  const char *footer = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
  if (items && section_ok) {
    const VantorRuntimeUiItem *item = vantor_runtime_ui_section_item(ui, ui->section, ui->item);
    // The selected item's description replaces the key help; a null item or an empty description
    // keeps the help.
    if (item && item->description && *item->description) footer = item->description;
  }
  text(X + 8 * K, Fy + 3 * K, c_secondary, footer, R);

  if (ui->status_frames != 0) {
    // Sits 13 * K below the footer text, so both can show at once.
    text(R - TextWidth(ui->status_text, K), height - 18 * K, c_caption, ui->status_text, R);
    ui->status_frames -= 1;
  }
}

}  // extern "C"

void vantor_runtime_ui_value_text(const VantorRuntimeUi *ui, const VantorRuntimeUiItem *item, char *buf,
                                  size_t size) {
  if (!buf || size == 0) return;
  // Emptied first, so a null menu or item yields an empty string and the test after current_text
  // has a defined byte to read.
  buf[0] = 0;
  if (!ui || !item) return;
  if (size > 128) size = 128;
  if (item->kind == VANTOR_RUNTIME_UI_TEXT) {
    vantor_runtime_ui_current_text(ui, item, buf, size);
    if (!buf[0]) std::snprintf(buf, size, "(not set)");
    return;
  }
  // Returns before the value is read, since an action shows a fixed word.
  if (item->kind == VANTOR_RUNTIME_UI_ACTION) {
    std::snprintf(buf, size, "OPEN");
    return;
  }
  int v = 0;
  if (!vantor_runtime_ui_current_value(ui, item, &v)) {
    std::snprintf(buf, size, "Unavailable");
    return;
  }
  if (item->kind == VANTOR_RUNTIME_UI_TOGGLE) {
    std::snprintf(buf, size, "%s", v ? "On" : "Off");
  } else if (item->kind == VANTOR_RUNTIME_UI_CHOICE && item->choice_labels) {
    const char *label = ChoiceLabel(item, v);
    std::snprintf(buf, size, "%s", label ? label : "Unavailable");
  } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
    // This one setting is held in hundredths: 150 is shown as "1.50x".
    std::snprintf(buf, size, "%.2fx", static_cast<double>(v) / 100.0);
  } else {
    std::snprintf(buf, size, "%d", v);
  }
}

void vantor_runtime_ui_imgui_layout(const VantorRuntimeUi *ui, float dw, float dh, VantorRuntimeUiImguiLayout *out) {
  if (!out) return;
  // Built before the touch branch, which scales this copy in place. A null menu gets the theme for
  // a null id and the controller layout.
  launcher_theme_build(ui ? ui->desc.theme_id : nullptr, &out->theme);
  out->touch = ui && (ui->desc.flags & VANTOR_RUNTIME_UI_FLAG_TOUCH) != 0;
  const float m = dw < dh ? dw : dh;
  const auto clampf = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
  out->touch_scale = 1.0f;
  if (!out->touch) {
    out->max_w = 780.0f;
    out->max_h = 680.0f;
    out->margin = 24.0f;
    out->two_pane_threshold = 640.0f;
  } else {
    LauncherTheme &t = out->theme;
    // Turns a wanted row height of 8.5% of the shorter side, held between 92 and 124, into a
    // factor for the theme's measures. A side of 1200 wants 102, which is 2.55 times a row of 40.
    // It must be worked out before row_height is scaled. The font size is left alone here, as the
    // ImGui renderer scales text itself.
    const float s = clampf(0.085f * m, 92.0f, 124.0f) / t.row_height;
    out->touch_scale = s;
    t.gap_s *= s;
    t.gap_m *= s;
    t.gap_l *= s;
    t.rounding *= s;
    t.rounding_large *= s;
    t.row_height *= s;
    out->margin = 0.025f * m > 20.0f ? 0.025f * m : 20.0f;
    // With the display as the maximum, only the margin limits a touch window.
    out->max_w = dw;
    out->max_h = dh;
    out->two_pane_threshold = 900.0f;
  }
  const float avail_w = dw - 2.0f * out->margin, avail_h = dh - 2.0f * out->margin;
  out->window_w = avail_w < out->max_w ? avail_w : out->max_w;
  out->window_h = avail_h < out->max_h ? avail_h : out->max_h;
  // A 1920 x 1080 display gives 780 x 680 for the controller and 1866 x 1026 for touch, both with
  // two panes. A touch display 720 wide leaves 680, under 900, and shows one pane.
  out->two_panes = out->window_w >= out->two_pane_threshold;
}
