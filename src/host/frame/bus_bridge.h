// The guest bus bridge: the read and write callbacks of the main CPU record. Each access is
// offered first to the large-world window and the native message sources, then to the
// machine bus; a handful of diagnostic traces watch the machine accesses.
#pragma once

#include <cstdint>

uint8_t bus_read(void *user, uint32_t address);
void bus_write(void *user, uint32_t address, uint8_t value);

// Describes the active host's cartridge to blocks mode as a code view of bus_read (a LoROM
// cartridge only), unless it already does. The program lane calls it before each run.
void kv_bridge_bind_code_view(void);
// The bound code view's own test now: the active host's cartridge is the bound one and no
// world window is bound.
bool kv_bridge_code_view_plain(void);

// Work-RAM index of an access ($7E:xxxx and the low-RAM mirror: the offset; $7F: offset +
// $10000), or -1 when the access is not a work-RAM access.
int32_t kv_bridge_wram_index(uint32_t address);

// The per-byte work-RAM map of KV_WRAM_MAP (null when off): flags (bit 0 read, bit 1
// written), last writer K << 16 | PC (all ones while never written), and saturating write
// counts, 131,072 entries each.
struct KvWramMap {
  uint8_t *flags;
  uint32_t *last_pc;
  uint16_t *write_count;
};
const KvWramMap *kv_bridge_wram_map(void);
// The map-write trace's writers (up to 16, K << 16 | PC and count) and total hits.
struct KvMapWriter {
  uint32_t pc;
  uint32_t count;
};
uint32_t kv_bridge_map_writers(const KvMapWriter **out, uint64_t *hits);
// The unpack trace's window (KV_DECOMP_TRACE): while it is open, every write to banks
// $7E/$7F lowers `low`, raises `high` (24-bit addresses) and counts one write. Opening
// starts afresh (low $FFFFFFFF, high 0, count 0); closing returns what was recorded.
struct KvUnpackWindow {
  uint32_t low, high, count;
};
void kv_bridge_unpack_window_open(void);
KvUnpackWindow kv_bridge_unpack_window_close(void);
// Takes the trace switches from the start-up record again (tests; the bridge takes them
// once on first use).
void kv_bridge_configure_from_env(void);
