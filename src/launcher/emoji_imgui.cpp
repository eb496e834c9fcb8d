// The chat input's edit callback: keeps an ImGui input buffer in emoji display form.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "launcher/emoji_text.h"

// Rewrites an ImGui input buffer into emoji display form after an edit, and feeds the sprites of
// that form to the font atlas as glyphs. The callback works on a copy, lets emoji_input_edit
// decide whether anything changes, and then replaces the whole text. For drawing,
// emoji_imgui_merge_sprites adds a font source whose loader maps a glyph code back to a sprite by
// its index. Both halves share the sprite list, so the merge has to be done before those codes can
// show as pictures.
int emoji_input_callback(ImGuiInputTextCallbackData *data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf || data->BufSize <= 0) return 0;
  char work[kEmojiRestoreCapacity];
  // The smaller of the two capacities is also the limit given to emoji_input_edit, which declines
  // a result that would not fit with its terminator.
  const size_t cap = static_cast<size_t>(data->BufSize) < sizeof work ? static_cast<size_t>(data->BufSize) : sizeof work;
  const size_t len = static_cast<size_t>(data->BufTextLen) < cap - 1 ? static_cast<size_t>(data->BufTextLen) : cap - 1;
  std::memcpy(work, data->Buf, len);
  work[len] = 0;
  int cursor = 0;
  if (!emoji_input_edit(work, cap, data->CursorPos, &cursor)) return 0;
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, work);
  // Deleting and inserting move the cursor, so it is set afterwards; equal selection ends leave
  // nothing selected.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = cursor;
  return 0;
}

// ---- Sprites as glyphs of the main font -------------------------------------------------
// The sprites reach the font atlas through a font source merged into the main font: it
// answers for the glyph codes of rendered sprites and copies their pixels into the atlas
// when ImGui first needs a glyph at a size. Advance width + 1, centred on the line.

namespace {

// Returns null for a code outside the sprite list or a sprite without enough pixels for its size,
// since the bitmap copy reads width * height * 4 bytes. The pointer is valid only until the list
// changes.
const EmojiSprite *SpriteFor(ImWchar codepoint) {
  const std::vector<EmojiSprite> &sprites = emoji_sprites();
  const long index = static_cast<long>(codepoint) - kEmojiGlyphBase;
  if (index < 0 || index >= static_cast<long>(sprites.size())) return nullptr;
  const EmojiSprite &s = sprites[static_cast<size_t>(index)];
  if (!s.rendered || s.width <= 0 || s.height <= 0 ||
      s.rgba.size() < static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4)
    return nullptr;
  return &s;
}

bool SpriteSrcContainsGlyph(ImFontAtlas *, ImFontConfig *, ImWchar codepoint) { return SpriteFor(codepoint) != nullptr; }

bool SpriteBakedLoadGlyph(ImFontAtlas *atlas, ImFontConfig *src, ImFontBaked *baked, void *, ImWchar codepoint,
                          ImFontGlyph *out_glyph, float *out_advance_x) {
  const EmojiSprite *s = SpriteFor(codepoint);
  if (!s) return false;
  // Sprites are rendered for the source's size, and other baked sizes scale from it. With a source
  // of 20 and a bake of 40 the scale is 2, so a sprite 27 wide advances (27 + 1) * 2 = 56.
  const float ref = src->SizePixels > 0 ? src->SizePixels : baked->Size;
  const float scale = ref > 0 ? baked->Size / ref : 1.0f;
  const float advance = static_cast<float>(s->width + 1) * scale;
  // ImGui passes this pointer when it wants only the advance, so no atlas space is taken.
  if (out_advance_x) {
    *out_advance_x = advance;
    return true;
  }
  // The rectangle has the sprite's own pixel size; only the glyph's quad is scaled.
  const ImFontAtlasRectId pack_id = ImFontAtlasPackAddRect(atlas, s->width, s->height);
  if (pack_id == ImFontAtlasRectId_Invalid) return false;
  ImTextureRect *r = ImFontAtlasPackGetRect(atlas, pack_id);
  if (!r || r->w < s->width || r->h < s->height) return false;
  out_glyph->Codepoint = codepoint;
  out_glyph->AdvanceX = advance;
  out_glyph->X0 = 0;
  // Centres the sprite on the line before scaling. At size 16.4 the sprite is 16 high, which gives
  // an offset of about 0.2.
  out_glyph->Y0 = (ref - static_cast<float>(s->height)) / 2 * scale;
  out_glyph->X1 = static_cast<float>(s->width) * scale;
  out_glyph->Y1 = out_glyph->Y0 + static_cast<float>(s->height) * scale;
  out_glyph->Visible = true;
  // Makes ImGui draw the sprite in its own colours instead of tinting it with the text colour.
  out_glyph->Colored = true;
  out_glyph->PackId = pack_id;
  ImFontAtlasBakedSetFontGlyphBitmap(atlas, baked, src, out_glyph, r, s->rgba.data(), ImTextureFormat_RGBA32,
                                     s->width * 4);
  emoji_sprites_mutable()[static_cast<size_t>(codepoint - kEmojiGlyphBase)].atlas_rect = pack_id;
  return true;
}

// The loader is static because the font source keeps a pointer to it after the merge returns.
const ImFontLoader *SpriteLoader() {
  static ImFontLoader loader;
  if (!loader.Name) {
    loader.Name = "emoji sprites";
    loader.FontSrcContainsGlyph = SpriteSrcContainsGlyph;
    loader.FontBakedLoadGlyph = SpriteBakedLoadGlyph;
  }
  return &loader;
}

}  // namespace

// Call it after the main font has been added: merge mode attaches the source to an existing font.
// Without an atlas or a font it only forgets the old rectangles.
void emoji_imgui_merge_sprites(ImFontAtlas *atlas, float font_size) {
  if (!atlas || atlas->Fonts.Size == 0) {
    for (EmojiSprite &s : emoji_sprites_mutable()) s.atlas_rect = -1;
    return;
  }
  // Renders the sprites at the size the source will declare. This can set the atlas-dirty flag, so
  // a caller that clears the flag should do so after the merge.
  emoji_set_font_size(font_size);
  for (EmojiSprite &s : emoji_sprites_mutable()) s.atlas_rect = -1;
  ImFontConfig cfg;
  cfg.MergeMode = true;
  cfg.SizePixels = font_size;
  cfg.FontLoader = SpriteLoader();
  cfg.FontDataOwnedByAtlas = true;  // no font file behind this source
  std::snprintf(cfg.Name, sizeof cfg.Name, "%s", "emoji sprites");
  atlas->AddFont(&cfg);
}
