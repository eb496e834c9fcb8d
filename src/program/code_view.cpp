// The code view: its state, setting and clearing it, and the single step's look-up into
// its copy of banks $00 and $01.
#include "program/code_view.h"

namespace kv_page {
// Holds the one code view, with a copy of two ROM banks and a flag per page. Storing a view fills
// the copy first and then marks the pages a step may run from; the step look-up checks that flag,
// the read callback and the plain test before it hands out a bank's copy.
View g_view;
}  // namespace kv_page

namespace {

using kv_page::View;

View &s_view = kv_page::g_view;

}  // namespace

void kv_program_code_view_store(const KvProgramCodeView *view) {
  s_view.set = view && view->read && view->rom && view->rom_size;
  s_view.view = s_view.set ? *view : KvProgramCodeView{};
  s_view.code.fill(0);
  s_view.step_page.fill(0);
  if (s_view.set) {
    for (unsigned bank = 0; bank < 2; bank++)
      for (uint32_t a = 0x8000; a < 0x10000; a++) {
        const size_t off = static_cast<size_t>(bank) * 0x8000 + (a - 0x8000);
        if (off < view->rom_size) s_view.code[bank << 16 | a] = view->rom[off];
      }
    for (unsigned bank = 0; bank < 2; bank++)
      for (unsigned page = 0x80; page < 0xFF; page++) {
        bool ok = true;
        // The range is the page plus three bytes, for a four-byte instruction starting at its last
        // address. Page $FE ends at $FF02, still inside the bank.
        for (uint32_t a = page << 8; a <= (page << 8) + 0x102 && ok; a++) {
          const size_t off = static_cast<size_t>(bank) * 0x8000 + (a - 0x8000);
          ok = off < view->rom_size && !(view->substitutes && view->substitutes(bank << 16 | a));
        }
        s_view.step_page[bank << 8 | page] = ok ? 1 : 0;
      }
  }
}

void kv_program_code_view_clear(void) {
  s_view.set = false;
  s_view.view = KvProgramCodeView{};
  // The old bytes stay in code, but zeroed flags keep the step look-up away from them.
  s_view.step_page.fill(0);
}

const uint8_t *kv_program_code_view_step(const Interp816 *cpu, int plain) {
  if (cpu->k > 1 || !s_view.step_page[cpu->k << 8 | cpu->pc >> 8]) return nullptr;
  if (cpu->read != s_view.view.read || cpu->readWord) return nullptr;
  if (plain < 0 ? s_view.view.plain && !s_view.view.plain() : plain == 0) return nullptr;
  return s_view.code.data() + (static_cast<size_t>(cpu->k) << 16);
}

const uint8_t *KvProgramCodeViewRom(void) { return s_view.set ? s_view.view.rom : nullptr; }
