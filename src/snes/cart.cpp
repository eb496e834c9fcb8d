// The cartridge: init, load and save, the coprocessors' sync, and the LoROM and HiROM
// decode of ROM and battery RAM.
#include "snes/cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snes/coproc/coproc.h"
#include "snes/coproc/sa1.h"
#include "snes/coproc/cx4.h"
#include "snes/coproc/dsp1.h"
#include "snes/le_bytes.h"
#include "snes/snes.h"

// ---- Record lifetime -------------------------------------------------------------------

Cart *cart_init(Snes *snes) {
  // calloc leaves a complete empty cartridge: type is CART_NONE and every buffer and chip pointer
  // is null, so reads give 0 until cart_load fills it in.
  auto *cart = static_cast<Cart *>(std::calloc(1, sizeof(Cart)));
  if (!cart) return nullptr;
  cart->snes = snes;
  // This is a pointer to the running clock and not a copy of its value, so later accesses see the
  // current time. Left null, it turns off the sync before bus accesses.
  cart->clockSource = snes ? &snes->masterClock : nullptr;
  return cart;
}

// Must run before the ROM and battery RAM are freed, because the chips were given pointers to
// those buffers when they were created. The pointers are cleared because cart_load then creates at
// most one chip, and the others have to read as absent.
static void destroy_coprocessors(Cart *cart) {
  superfx_destroy(cart->superFx);
  cx4_destroy(cart->cx4);
  dsp1_destroy(cart->dsp1);
  sa1_destroy(cart->sa1);
  cart->superFx = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
}

void cart_free(Cart *cart) {
  if (!cart) return;
  destroy_coprocessors(cart);
  std::free(cart->rom);
  std::free(cart->sram);
  std::free(cart);
}

// Resets the chip only: type, ROM and battery RAM stay as they are, so saved games survive a
// reset.
void cart_reset(Cart *cart) {
  if (!cart) return;
  if (cart->superFx) superfx_reset(cart->superFx);
  if (cart->cx4) cx4_reset(cart->cx4);
  if (cart->dsp1) dsp1_reset(cart->dsp1);
  if (cart->sa1) sa1_reset(cart->sa1);
  if (cart->clockSource) {
    // The clock is read once, after the resets, so that the three rebase calls are given the same
    // time.
    const uint64_t now = *cart->clockSource;
    superfx_rebase_clock(cart->superFx, now);
    cx4_rebase_clock(cart->cx4, now);
    dsp1_rebase_clock(cart->dsp1, now);
  }
}

// Shared by the whole process and raised only once a load can no longer fail. It wraps at 32 bits,
// so compare a remembered value for equality and not for order.
static uint32_t s_rom_generation;

uint32_t cart_rom_generation(void) { return s_rom_generation; }

// Replaces everything in a fixed order: allocate and copy, destroy the old chip, swap the buffers,
// create the new chip, rebuild the read map. cart must not be null. A nonzero romSize or sramSize
// must be a power of two, since the bus decode wraps addresses by masking with size - 1.
bool cart_load(Cart *cart, uint8_t type, const uint8_t *rom, uint32_t romSize, uint32_t sramSize) {
  // Allocate first, so that running out of memory leaves the old cartridge in place.
  auto *newRom = static_cast<uint8_t *>(std::malloc(romSize ? romSize : 1));
  uint8_t *newSram = nullptr;
  // New battery RAM starts zeroed; a board without any keeps a null pointer and a size of 0, which
  // the window tests check.
  if (sramSize > 0) newSram = static_cast<uint8_t *>(std::calloc(sramSize, 1));
  if (!newRom || (sramSize > 0 && !newSram)) {
    std::free(newRom);
    std::free(newSram);
    return false;
  }
  // The copy is made before the old ROM is freed, so rom may even point into the cartridge's
  // present image. It may be null when romSize is 0.
  if (romSize) std::memcpy(newRom, rom, romSize);

  destroy_coprocessors(cart);
  cart->type = type;
  std::free(cart->rom);
  std::free(cart->sram);
  cart->rom = newRom;
  cart->romSize = romSize;
  s_rom_generation++;
  cart->sram = newSram;
  cart->sramSize = newSram ? sramSize : 0;

  // A coprocessor that cannot be created (not built, or no memory) is simply absent.
  switch (type) {
    // Each chip that takes memory is given the cartridge's own buffers, not the caller's, so these
    // pointers hold until the next load or cart_free.
    case CART_SUPERFX:
      cart->superFx = superfx_create(cart->rom, cart->romSize, cart->sram, cart->sramSize);
      break;
    case CART_CX4:
      cart->cx4 = cx4_create(cart->rom, cart->romSize, cart->sram, cart->sramSize);
      if (cart->cx4) cx4_load_firmware(cart->cx4, nullptr);
      break;
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
      cart->dsp1 = dsp1_create();
      if (cart->dsp1) dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case CART_SA1:
      cart->sa1 = sa1_create(cart->rom, cart->romSize, cart->sram, cart->sramSize);
      break;
    default:
      break;
  }
  // The machine's fast read map points into the ROM just replaced.
  if (cart->snes) snes_buildReadMap(cart->snes);
  return true;
}

// Passes battery RAM first, then the state of whichever chip is present. cart_saveload_check
// measures blocks by this same layout, so the two must change together.
void cart_saveload(Cart *cart, SaveLoadInterface *sli) {
  if (!cart) return;
  if (cart->sramSize) saveload_bytes(sli, cart->sram, cart->sramSize);
  if (cart->cx4) cx4_saveload(cart->cx4, sli);
  if (cart->dsp1) dsp1_saveload(cart->dsp1, sli);
  if (cart->sa1) {
    // busNote is packed low byte first whatever the host's byte order, passed through, and
    // unpacked again, so one path serves both saving and loading. Bank $C0, offset $8123 is stored
    // as 23 81 C0 00.
    uint8_t b[4] = {static_cast<uint8_t>(cart->busNote), static_cast<uint8_t>(cart->busNote >> 8),
                    static_cast<uint8_t>(cart->busNote >> 16), static_cast<uint8_t>(cart->busNote >> 24)};
    saveload_bytes(sli, b, sizeof b);
    // The mask restores the 24-bit form that cart_note_cpu_bus produces, even if a loaded block
    // has a nonzero fourth byte.
    cart->busNote = (static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24) &
                    0xFFFFFF;
    sa1_saveload(cart->sa1, sli);
  }
}

// Judges the block against the cartridge now loaded and changes nothing. The lengths are compared
// before any pointer into the block is formed.
const char *cart_saveload_check(const Cart *cart, const uint8_t *block, size_t size) {
  if (!cart) return nullptr;
  if (cart->superFx && size != cart->sramSize) return "Super FX cartridge block has the wrong length";
  if (cart->sa1) {
    // The 4 extra bytes are the packed busNote, which sits between battery RAM and the chip's
    // state.
    if (size != static_cast<size_t>(cart->sramSize) + 4 + SA1_SAVE_SIZE) return "SA-1 cartridge block has the wrong length";
    return sa1_state_check(block + cart->sramSize + 4, SA1_SAVE_SIZE);
  }
  // This test has to come before the subtraction below, which would otherwise wrap to a huge
  // chipSize.
  if (size < cart->sramSize) return "cartridge block has the wrong length";
  const uint8_t *chip = block + cart->sramSize;
  size_t chipSize = size - cart->sramSize;
  if (cart->cx4) return cx4_check_saved(chip, chipSize);
  if (cart->dsp1) return dsp1_check_saved(chip, chipSize);
  return nullptr;
}

// Brings the chip that is present up to master clock time now. It can be called directly as well
// as through sync_before_access, which supplies the time from clockSource.
void cart_sync_coprocessors(Cart *cart, uint64_t now) {
  if (!cart) return;
  if (cart->superFx) superfx_sync(cart->superFx, now);
  if (cart->cx4) cx4_sync(cart->cx4, now);
  if (cart->dsp1) dsp1_sync(cart->dsp1, now);
  if (cart->sa1) {
    // The SA-1 is told the CPU's latest bus address before it is synced, so that the sync works
    // with the current address and not the one from the sync before.
    sa1_set_cpu_bus_address(cart->sa1, cart->busNote);
    sa1_sync(cart->sa1, now);
  }
}

void cart_set_master_clock_source(Cart *cart, uint64_t *clock) {
  if (cart) cart->clockSource = clock;
}

// Only records the address as bank << 16 | offset; it reaches the SA-1 at the next
// cart_sync_coprocessors.
void cart_note_cpu_bus(Cart *cart, uint8_t bank, uint16_t offset) {
  if (cart) cart->busNote = static_cast<uint32_t>(bank) << 16 | offset;
}

// ---- Bus decode ------------------------------------------------------------------------

namespace {

bool system_bank(uint8_t bank) { return (bank & 0x40) == 0; }  // $00-$3F, $80-$BF

// Banks $7E and $7F are left out because they are the console's work RAM. The sramSize test also
// protects the index function, whose mask of sramSize - 1 means nothing for a size of 0.
bool lorom_sram_window(const Cart *cart, uint8_t bank, uint16_t offset) {
  return cart->sramSize && offset < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0);
}
uint32_t lorom_sram_index(const Cart *cart, uint8_t bank, uint16_t offset) {
  // Each bank adds 32 KiB, and the mask mirrors smaller chips. $71:$0123 gives $8123, which stays
  // $8123 with 64 KiB of RAM but wraps to $0123 with 8 KiB.
  return ((static_cast<uint32_t>(bank & 0x0F) << 15) | offset) & (cart->sramSize - 1);
}

bool hirom_sram_window(const Cart *cart, uint8_t bank, uint16_t offset) {
  return cart->sramSize && system_bank(bank) && offset >= 0x6000 && offset < 0x8000;
}
uint32_t hirom_sram_index(const Cart *cart, uint8_t bank, uint16_t offset) {
  // Each bank adds 8 KiB, so the 64 system banks reach 512 KiB. $21:$6010 gives $42010, which
  // wraps to $2010 with 32 KiB of RAM.
  return ((static_cast<uint32_t>(bank & 0x3F) << 13) | (offset & 0x1FFF)) & (cart->sramSize - 1);
}

// DSP-1 boards: the chip at $6000-$7FFF of banks $00-$1F/$80-$9F, battery RAM at
// $6000-$7FFF of banks $20-$3F/$A0-$BF.
bool dsp1_window(uint8_t bank, uint16_t offset) {
  return (bank & 0x60) == 0x00 && offset >= 0x6000 && offset < 0x8000;
}
bool dsp1_sram_bank_window(uint8_t bank, uint16_t offset) {
  return (bank & 0x60) == 0x20 && offset >= 0x6000 && offset < 0x8000;
}

// Relies on the coprocessor types being contiguous in CartType, from CART_SUPERFX to CART_SA1. It
// tests the board type, so it is true even when the chip could not be created.
bool has_coprocessor_board(const Cart *cart) { return cart->type >= CART_SUPERFX && cart->type <= CART_SA1; }

// The chip is run up to the CPU's present time before the CPU sees or changes its state. Without
// this a read could return a result from the past, and a write could take effect too early in the
// chip's time.
void sync_before_access(Cart *cart) {
  if (has_coprocessor_board(cart) && cart->clockSource) cart_sync_coprocessors(cart, *cart->clockSource);
}

// Goes through cart_getRomPtr so that reads and pointer lookups share one decode. Addresses with
// no ROM behind them read as 0.
uint8_t rom_byte(Cart *cart, uint8_t bank, uint16_t offset) {
  const uint8_t *p = cart_getRomPtr(cart, bank, offset);
  return p ? *p : 0;
}

uint8_t *lorom_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset) {
  if (offset < 0x8000 && (bank & 0x7F) < 0x40) return nullptr;
  // Bit 7 of the bank is dropped, so $81:$8000 and $01:$8000 both give image offset $8000. Offset
  // bit 15 is dropped too, so from bank $40 up the lower half of a bank repeats its upper half.
  // The caller has already ruled out a romSize of 0.
  return cart->rom + (((static_cast<uint32_t>(bank & 0x7F) << 15) | (offset & 0x7FFF)) & (cart->romSize - 1));
}
uint8_t *hirom_rom_ptr(Cart *cart, uint8_t bank, uint16_t offset) {
  if (offset < 0x8000 && system_bank(bank)) return nullptr;
  // Banks are a full 64 KiB here: $C1:$2345 gives $12345. The same offset in bank $01 is refused
  // above, because the lower halves of system banks hold no ROM.
  return cart->rom + (((static_cast<uint32_t>(bank & 0x3F) << 16) | offset) & (cart->romSize - 1));
}

uint8_t lorom_read(Cart *cart, uint8_t bank, uint16_t offset) {
  if (lorom_sram_window(cart, bank, offset)) return cart->sram[lorom_sram_index(cart, bank, offset)];
  return rom_byte(cart, bank, offset);
}
void lorom_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t byte) {
  // Writes outside the battery RAM window are dropped, so the ROM image is never changed from the
  // bus.
  if (lorom_sram_window(cart, bank, offset)) cart->sram[lorom_sram_index(cart, bank, offset)] = byte;
}
uint8_t hirom_read(Cart *cart, uint8_t bank, uint16_t offset) {
  if (hirom_sram_window(cart, bank, offset)) return cart->sram[hirom_sram_index(cart, bank, offset)];
  return rom_byte(cart, bank, offset);
}
void hirom_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t byte) {
  if (hirom_sram_window(cart, bank, offset)) cart->sram[hirom_sram_index(cart, bank, offset)] = byte;
}

bool superfx_ram_bank(uint8_t bank) { return bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1; }

}  // namespace

// Returns a pointer only where the address decodes to plain memory, and null for battery RAM, chip
// registers and work RAM. The pointer goes stale at the next cart_load, which frees the ROM.
uint8_t *cart_getRomPtr(Cart *cart, uint8_t bank, uint16_t offset) {
  if (!cart || !cart->rom || cart->romSize == 0 || bank == 0x7E || bank == 0x7F) return nullptr;
  switch (cart->type) {
    case CART_LOROM:
      // Without this test the battery RAM window would be taken for ROM, since lorom_rom_ptr
      // accepts the lower halves of banks $40 and up.
      if (lorom_sram_window(cart, bank, offset)) return nullptr;
      return lorom_rom_ptr(cart, bank, offset);
    case CART_CX4:
      return lorom_rom_ptr(cart, bank, offset);
    case CART_HIROM:
      return hirom_rom_ptr(cart, bank, offset);
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
      if (dsp1_window(bank, offset) || dsp1_sram_bank_window(bank, offset)) return nullptr;
      if (cart->type == CART_DSP1_HIROM) return hirom_rom_ptr(cart, bank, offset);
      if (lorom_sram_window(cart, bank, offset)) return nullptr;
      return lorom_rom_ptr(cart, bank, offset);
    case CART_SA1:
      return sa1_cpu_memory_ptr(cart->sa1, bank, offset);
    // Super FX boards land here too: their ROM has no direct pointer and is read through
    // superfx_cpu_read_rom.
    default:
      return nullptr;
  }
}

// The boards with a coprocessor, out of line: a plain board's read (every guest fetch of the
// ROM) stays a short path.
[[gnu::noinline]] static uint8_t board_read(Cart *cart, uint8_t bank, uint16_t offset) {
  sync_before_access(cart);
  switch (cart->type) {
    case CART_SUPERFX: {
      if (system_bank(bank) && offset >= 0x3000 && offset < 0x3300) return superfx_cpu_read_io(cart->superFx, offset);
      // Must be tested before the ROM case, which would also accept these banks. Bit 0 of the bank
      // picks the 64 KiB half: $71:$0123 gives $10123.
      if (superfx_ram_bank(bank)) return superfx_cpu_read_ram(cart->superFx, (static_cast<uint32_t>(bank & 1) << 16) | offset, 0);
      if (offset >= 0x8000 || !system_bank(bank)) {
        uint32_t b = bank & 0x7F;
        // Two views of one ROM: 32 KiB per bank below $40, and 64 KiB per bank from $40 up.
        // $02:$8000 and $41:$0000 both give $10000.
        uint32_t address = b < 0x40 ? (b << 15 | (offset & 0x7FFF)) : ((b << 16 | offset) - 0x400000);
        return superfx_cpu_read_rom(cart->superFx, address, 0);
      }
      return 0;
    }
    case CART_CX4:
      if (system_bank(bank) && offset >= 0x6000 && offset < 0x8000) return cx4_read(cart->cx4, offset);
      // While the chip owns the bus, the top 64 bytes of banks $00 and $80, where the CPU's
      // vectors lie, are answered by the chip. This must precede lorom_read, which would return
      // the ROM's bytes.
      if (cart->cx4 && cx4_owns_bus(cart->cx4) && (bank == 0x00 || bank == 0x80) && offset >= 0xFFC0)
        return cx4_read_vector_override(cart->cx4, offset);
      return lorom_read(cart, bank, offset);
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
      // Offset bit 12 picks one of two ports: $6000-$6FFF gives 0 and $7000-$7FFF gives 1.
      if (dsp1_window(bank, offset)) return dsp1_read(cart->dsp1, (offset >> 12) & 1);
      // The bank plays no part in this index, so $20:$6010 and $21:$6010 are the same byte.
      // Testing it before hirom_read matters, because that function's index would include the
      // bank.
      if (cart->sramSize && dsp1_sram_bank_window(bank, offset)) return cart->sram[(offset & 0x1FFF) & (cart->sramSize - 1)];
      return cart->type == CART_DSP1_HIROM ? hirom_read(cart, bank, offset) : lorom_read(cart, bank, offset);
    case CART_SA1:
      // The last argument is the open-bus value, which is what comes back while the SA-1 is not
      // built.
      return sa1_cpu_read(cart->sa1, bank, offset, 0xFF);
    default:
      return 0;
  }
}

uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t offset) {
  if (!cart) return 0;
  // The two plain boards are tried first and skip the sync, as they have no chip to bring up to
  // date. An empty cartridge goes on to board_read and reads 0.
  if (cart->type == CART_LOROM) return lorom_read(cart, bank, offset);
  if (cart->type == CART_HIROM) return hirom_read(cart, bank, offset);
  return board_read(cart, bank, offset);
}

void cart_write(Cart *cart, uint8_t bank, uint16_t offset, uint8_t byte) {
  if (!cart) return;
  // Returns at once for plain boards. For the others the chip must run up to this moment under its
  // old state before the write alters it.
  sync_before_access(cart);
  switch (cart->type) {
    case CART_LOROM:
      lorom_write(cart, bank, offset, byte);
      break;
    case CART_HIROM:
      hirom_write(cart, bank, offset, byte);
      break;
    // Only registers and RAM take writes; one aimed at the ROM matches neither test and is
    // dropped.
    case CART_SUPERFX:
      if (system_bank(bank) && offset >= 0x3000 && offset < 0x3300)
        superfx_cpu_write_io(cart->superFx, offset, byte);
      else if (superfx_ram_bank(bank))
        superfx_cpu_write_ram(cart->superFx, (static_cast<uint32_t>(bank & 1) << 16) | offset, byte);
      break;
    case CART_CX4:
      if (system_bank(bank) && offset >= 0x6000 && offset < 0x8000)
        cx4_write(cart->cx4, offset, byte);
      else
        lorom_write(cart, bank, offset, byte);
      break;
    case CART_DSP1_LOROM:
    case CART_DSP1_HIROM:
      // The tests run in the same order as in board_read, so that an address writes to the place
      // it reads from.
      if (dsp1_window(bank, offset))
        dsp1_write(cart->dsp1, (offset >> 12) & 1, byte);
      else if (cart->sramSize && dsp1_sram_bank_window(bank, offset))
        cart->sram[(offset & 0x1FFF) & (cart->sramSize - 1)] = byte;
      else if (cart->type == CART_DSP1_HIROM)
        hirom_write(cart, bank, offset, byte);
      else
        lorom_write(cart, bank, offset, byte);
      break;
    case CART_SA1:
      sa1_cpu_write(cart->sa1, bank, offset, byte);
      break;
    default:
      break;
  }
}

// ---- Header scoring and loading --------------------------------------------------------

CartHeader cart_read_header(const uint8_t *data, size_t size, uint32_t place) {
  // Zeroing everything matters twice: a file too small returns blank fields, and the text copied
  // further down stays terminated.
  CartHeader h{};
  h.place = place;
  h.score = -50;
  h.provisionalType = place < 0x9000 ? CART_LOROM : CART_HIROM;
  // The header spans place-$10 .. place+$3F; the smallest file that holds a place is the
  // one the candidate list asks for ($8000 for $7FC0, $8200, $10000, $10200).
  if (!data || size < static_cast<size_t>(place) + 0x40) return h;

  // The extended fields lie before p, so place must be at least $10, which holds for all the
  // candidate places.
  const uint8_t *p = data + place;
  for (int i = 0; i < 21; i++) {
    uint8_t c = p[i];
    h.title[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
  }
  h.title[21] = 0;
  h.mapMode = p[0x15];
  h.chipset = p[0x16];
  // The mask keeps the shift count legal. A byte of 3 gives 8192, and bytes that mask to 22 or
  // more shift the bit out and give 0.
  h.romSize = 1024u << (p[0x17] & 31);
  h.ramSize = 1024u << (p[0x18] & 31);
  h.region = p[0x19];
  h.maker = p[0x1A];
  h.version = p[0x1B];
  h.checksumComplement = kvle::get16(p + 0x1C);
  h.checksum = kvle::get16(p + 0x1E);
  h.resetVector = kvle::get16(p + 0x3C);
  if (h.maker == 0x33) {
    // These fields are read only when the maker byte is $33, the mark of the extended header;
    // otherwise the bytes before the title may be ordinary ROM data.
    std::memcpy(h.makerCode, p - 0x10, 2);
    std::memcpy(h.gameCode, p - 0x0E, 4);
    h.flashSize = p[-0x04];
    h.expRamSize = p[-0x03];
    h.revisionByte = p[-0x02];
    h.subType = p[-0x01];
  } else if (p[20] == 0) {
    // The test above uses the raw last title byte, because h.title already shows a zero there as
    // '.'.
    h.subType = p[-0x01];
  }

  // Each plausible field adds points and each implausible one takes some away. A header that
  // passes every test and starts with SEI or CLC gets 5 × 5 + 8 + 8 + 6 = 47.
  int score = 0;
  uint8_t map = h.mapMode & 0x0F;
  score += (map <= 3 || map == 5) ? 5 : -2;
  score += (h.mapMode & 0xE0) == 0x20 ? 5 : -4;
  score += (h.chipset < 0x60 || h.chipset >= 0xE0) ? 5 : -2;
  uint8_t conf = h.chipset & 0x0F;
  score += (conf <= 6 || conf == 9 || conf == 10) ? 5 : -2;
  score += h.region < 21 ? 5 : -2;
  // Only the two stored fields are compared with each other, such as $1234 with $EDCB; the ROM
  // itself is not summed.
  score += (static_cast<uint32_t>(h.checksum) + h.checksumComplement) == 0xFFFF ? 8 : -6;
  // The CPU starts in bank $00, where both mappings put ROM only at $8000 and above, so a lower
  // vector weighs heavily against this place.
  score += h.resetVector >= 0x8000 ? 8 : -20;
  // The first instruction at the reset vector, where this place says the file maps it.
  size_t entry = static_cast<size_t>(h.resetVector & 0x7FFF) + (place - 0x7FC0);
  uint8_t opcode;
  // For a vector of $8123, entry is $0123 at place $7FC0, $0323 at $81C0 and $8123 at $FFC0. An
  // entry past the end costs 14 here and, through the $FF opcode, 6 more below.
  if (entry >= size) {
    score -= 14;
    opcode = 0xFF;
  } else {
    opcode = data[entry];
    if (opcode == 0x78 || opcode == 0x18) score += 6;  // SEI, CLC
  }
  if (opcode == 0x4C || opcode == 0x5C || opcode == 0x9C) score += 3;  // JMP, JML, STZ abs
  if (opcode == 0x00 || opcode == 0xFF || opcode == 0xDB) score -= 6;  // BRK, $FF, STP
  h.score = static_cast<int16_t>(score);
  return h;
}

// Picks the best header, strips a copier header, derives board and RAM size from the chosen
// header, pads the image and hands it to cart_load. Each failure returns before the cartridge is
// touched, so the old one stays usable. bytes remains the caller's.
bool snes_loadRom(Snes *snes, const uint8_t *bytes, size_t size) {
  if (!bytes || size < CART_MIN_ROM_SIZE) {
    std::printf("Failed to load rom: rom to small (%d bytes)\n", bytes ? static_cast<int>(size) : 0);
    return false;
  }
  if (!snes || !snes->cart) {
    std::printf("Failed to load rom: no machine to load it into\n");
    return false;
  }
  static constexpr uint32_t kPlaces[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  CartHeader cand[4];
  for (int i = 0; i < 4; i++) cand[i] = cart_read_header(bytes, size, kPlaces[i]);
  // The floor of 0 makes LoROM at $7FC0 the fallback: another place must score above 0 to win, so
  // a file with no convincing header still loads.
  if (cand[0].score < 0) cand[0].score = 0;
  // The comparison is strict, so on a tie the earlier place wins.
  int best = 0;
  for (int i = 1; i < 4; i++)
    if (cand[i].score > cand[best].score) best = i;
  const CartHeader &h = cand[best];

  const uint8_t *image = bytes;
  size_t imageSize = size;
  if (h.place == 0x81C0 || h.place == 0x101C0) {  // a 512-byte copier header precedes the image
    image += 512;
    // This cannot fall below 32 KiB: these places win only with a score above 0, which needs a
    // file of at least $8200 bytes.
    imageSize -= 512;
  }
  if (imageSize > CART_MAX_ROM_SIZE) {
    std::printf("Failed to load rom: rom too large (%zu bytes)\n", imageSize);
    return false;
  }

  uint8_t type = h.provisionalType;
  // The high nibble names the coprocessor family and the low nibble what else is on the board: $13
  // splits into kind 1, conf 3, and becomes a Super FX board.
  uint8_t kind = h.chipset >> 4, conf = h.chipset & 0x0F;
  if (kind == 1) {
    type = CART_SUPERFX;
  } else if (kind == 3) {
    type = CART_SA1;
  } else if (kind == 15) {
    if (h.subType == 0x10)
      type = CART_CX4;
    else
      std::printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register window is unbacked; expect off-rails reads.\n",
                  h.subType);
  } else if (kind == 0 && (conf == 3 || conf == 5)) {
    if (h.mapMode == 0x20 && h.chipset == 0x03) {
      type = CART_DSP1_LOROM;
    } else if (std::strcmp(h.title, "ZORVO RALLY DASH     ") == 0 && h.mapMode == 0x31 && h.chipset == 0x05) {
      // The title is compared over its full 21 characters, so the trailing spaces count, and both
      // header bytes must match as well.
      type = CART_DSP1_HIROM;
    } else {
      std::printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n", h.mapMode, conf);
      return false;
    }
  }
  if (type >= 8) {
    std::printf("Failed to load rom: unsupported type (%d)\n", type);
    return false;
  }

  uint32_t sramSize = 0;
  switch (type) {
    case CART_LOROM:
    case CART_HIROM:
      // A conf of 0 means a board with ROM only, so its RAM size byte is ignored.
      sramSize = conf ? h.ramSize : 0;
      break;
    case CART_SUPERFX:
      // A size byte of 0 comes out as 1024, which is read here as no size given, and 64 KiB is
      // used instead.
      sramSize = h.ramSize > 1024 ? h.ramSize : 65536;
      break;
    case CART_CX4:
      sramSize = 0;
      break;
    default:
      // The same 1024 is taken here to mean no battery RAM.
      sramSize = h.ramSize > 1024 ? h.ramSize : 0;
      break;
  }
  // The limit is itself a power of two, so the index masks still work after clamping.
  if (sramSize > CART_MAX_SRAM_SIZE) sramSize = CART_MAX_SRAM_SIZE;

  // Pad to a power of two (at least 32 KiB) by mirroring: while the image is short, its
  // last (lowest set bit of the size) bytes are repeated, so 3 MiB becomes 4 MiB whose
  // last MiB repeats the third.
  uint32_t target = CART_MIN_ROM_SIZE;
  while (target < imageSize) target <<= 1;
  auto *padded = static_cast<uint8_t *>(std::malloc(target));
  if (!padded) {
    std::printf("Failed to load rom: out of memory (%u bytes)\n", target);
    return false;
  }
  std::memcpy(padded, image, imageSize);
  uint32_t cur = static_cast<uint32_t>(imageSize);
  while (cur < target) {
    // Isolates the lowest set bit of cur. From $28000 the steps are $8000, then $10000, ending
    // exactly at $40000; adding the lowest bit can never overshoot the next power of two.
    uint32_t b = cur & (~cur + 1);
    std::memcpy(padded + cur, padded + cur - b, b);
    cur += b;
  }
  bool ok = cart_load(snes->cart, type, padded, target, sramSize);
  // cart_load has made its own copy, so this buffer is freed whether or not the load succeeded.
  std::free(padded);
  if (!ok) std::printf("Failed to load rom: out of memory (%u bytes)\n", target);
  return ok;
}
