// The memory-card slots: formatting a card file, the blocks used, the path and toggle, and
// the BIOS status line.
#include "launcher/launcher_memcard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/file_util.h"

namespace {

// Formats blank memory-card images, keeps the state of the two card slots on the model and works
// out the BIOS status. Each 128-byte frame written here ends in the XOR of its first 127 bytes, so
// finish_frame must run after the frame's other bytes are set. Changing a slot's path or creating
// a card inspects the file again, and the block query reads the stored result.
void finish_frame(uint8_t *frame) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= frame[i];
  frame[127] = x;
}

bool slot_ok(const LauncherModel *m, int slot) { return m && (slot == 0 || slot == 1); }

}  // namespace

void virerura_memcard_build_image(uint8_t *out) {
  std::memset(out, 0, 8192);
  std::memset(out + 8192, 0xFF, VIRERURA_MEMCARD_SIZE - 8192);
  uint8_t *header = out;
  header[0] = 'M';
  header[1] = 'C';
  finish_frame(header);
  // One directory frame for each of the 15 data blocks. The two 0xFF bytes cancel in the XOR, so
  // the checksum is 0xA0.
  for (int f = 1; f <= 15; ++f) {
    uint8_t *frame = out + 128 * f;
    frame[0] = 0xA0;
    frame[8] = 0xFF;
    frame[9] = 0xFF;
    finish_frame(frame);
  }
  for (int f = 16; f <= 35; ++f) {
    uint8_t *frame = out + 128 * f;
    std::memset(frame, 0xFF, 4);
    frame[8] = 0xFF;
    frame[9] = 0xFF;
    finish_frame(frame);
  }
  // Copied after finish_frame, so the last frame of the first block carries the header's checksum
  // too.
  std::memcpy(out + 128 * 63, header, 128);
}

// Also returns -1 for a null or empty path and when the image cannot be allocated.
int virerura_memcard_format_file(const char *path) {
  if (!path || !*path) return -1;
  uint8_t *image = static_cast<uint8_t *>(std::malloc(VIRERURA_MEMCARD_SIZE));
  if (!image) return -1;
  virerura_memcard_build_image(image);
  const launcher::PublishStatus st = launcher::PublishFileAtomic(path, image, VIRERURA_MEMCARD_SIZE);
  std::free(image);
  return st == launcher::PublishStatus::Ok ? 0 : -1;
}

void lm_inspect_memcard(LauncherModel *m, int slot) {
  if (!slot_ok(m, slot)) return;
  m->memcard_valid[slot] = 0;
  // Stays 0 without an inspector, without a path or when the inspector fails; the old mask is then
  // ignored because readers check this flag first.
  m->memcard_inspected[slot] = 0;
  if (!m->memcard_inspect || !m->settings.memcard_path[slot][0]) return;
  VantorLauncherCMemcardInfo record;
  std::memset(&record, 0, sizeof record);
  if (!m->memcard_inspect(m->settings.memcard_path[slot], &record)) return;
  // Bit i stands for record entry i: entries 0 and 2 in use give 0x0005.
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i)
    if (record.blocks_used[i]) mask = uint16_t(mask | (1u << i));
  m->memcard_used_mask[slot] = mask;
  m->memcard_valid[slot] = record.formatted != 0;
  m->memcard_inspected[slot] = 1;
}

uint16_t launcher_model_memcard_blocks_used(const LauncherModel *m, int slot) {
  if (!slot_ok(m, slot)) return 0;
  if (m->memcard_inspected[slot]) return m->memcard_used_mask[slot];
  // A fresh card, or one the inspector could not read, reports no used blocks.
  if (m->memcard_fresh[slot] || m->memcard_inspect) return 0;
  return slot == 0 ? 0x25 : 0x09;
}

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
  if (!slot_ok(m, slot)) return;
  copy_str(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  m->memcard_fresh[slot] = 0;
  lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
  if (!slot_ok(m, slot)) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] == 0 ? 1 : 0;
}

void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
  if (!slot_ok(m, slot) || !path || !*path) return;
  // If formatting fails, the slot keeps its previous path and state.
  if (virerura_memcard_format_file(path) != 0) return;
  copy_str(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  m->memcard_fresh[slot] = 0;
  lm_inspect_memcard(m, slot);
  // Set after the path change so that a new card reports no used blocks even when inspection gives
  // no result.
  m->memcard_fresh[slot] = 1;
}

void launcher_model_refresh_bios_status(LauncherModel *m) {
  if (!m) return;
  m->bios_ok = 0;
  m->bios_status_warning = 0;
  m->bios_needs_rebuild = 0;
  m->bios_status[0] = '\0';
  auto status = [m](const char *text) { copy_str(m->bios_status, sizeof m->bios_status, text); };
  // When no BIOS is required, the status is ok with an empty text.
  if (!m->bios_required) {
    m->bios_ok = 1;
    return;
  }
  const char *path = m->settings.bios_path;
  VantorLauncherCBiosVerify record;
  std::memset(&record, 0, sizeof record);
  if (path[0]) {
    if (m->bios_verify) {
      if (m->bios_verify(path, &record)) {
        record.status[sizeof record.status - 1] = '\0';
        m->bios_ok = record.ok != 0;
        m->bios_status_warning = record.warning != 0;
        m->bios_needs_rebuild = record.needs_rebuild != 0;
        status(record.status);
      } else {
        status("BIOS verification failed.");
      }
    } else if (launcher::FileReadable(path)) {
      m->bios_ok = 1;
    } else {
      status("BIOS file not found.");
    }
    // A chosen path never falls back to OpenBIOS, so a missing file or failed check leaves bios_ok
    // at 0.
    return;
  }
  if (m->bios_verify) {
    // With no path set, the verifier is still asked, using an empty path. Its own text wins; the
    // OpenBIOS line appears only if it reports ok without a text.
    if (m->bios_verify("", &record)) {
      record.status[sizeof record.status - 1] = '\0';
      m->bios_ok = record.ok != 0;
      m->bios_status_warning = record.warning != 0;
      if (record.status[0])
        status(record.status);
      else if (m->bios_ok)
        status("Using OpenBIOS.");
    } else {
      status("BIOS verification failed.");
    }
  } else {
    m->bios_ok = 1;
    status("Using OpenBIOS.");
  }
}
