// The address-trace parser of KV_ADDR_TRACE (KvParseAddressTrace); the switches' readers
// are in switch_readers.cpp.
#include "host/files/startup_switches.h"

#include <cstring>

// Parses the trace text into a local list and copies it to the caller only once the whole text is
// accepted, so a refusal leaves *out cleared. The "@frame" tail is taken off first and moves the
// end back, then the loop walks the comma-separated pairs.
bool KvParseAddressTrace(const char *text, KvAddressTraceList *out, const char **why) {
  *out = KvAddressTraceList{};
  KvAddressTraceList list{};
  const char *end = text + std::strlen(text);
  if (const char *at = std::strchr(text, '@')) {
    if (!KvParseSwitchFrame(at + 1, &list.start_frame)) {
      *why = "want a frame number after @";
      return false;
    }
    end = at;
  }
  const char *p = text;
  for (;;) {
    const char *comma = static_cast<const char *>(std::memchr(p, ',', size_t(end - p)));
    const char *stop = comma ? comma : end;
    const char *colon = static_cast<const char *>(std::memchr(p, ':', size_t(stop - p)));
    // Zero-filled, and at most 7 characters are copied into each, so both stay terminated. A pair
    // without a colon is refused, and so is a trailing comma.
    char bank[8] = "", offset[8] = "";
    int64_t b = 0, o = 0;
    const bool fits = colon && colon - p < int(sizeof bank) && stop - colon - 1 < int(sizeof offset);
    if (fits) {
      std::memcpy(bank, p, size_t(colon - p));
      std::memcpy(offset, colon + 1, size_t(stop - colon - 1));
    }
    if (!fits || !KvParseSwitchNumber(bank, true, 0, 0xFF, &b) || !KvParseSwitchNumber(offset, true, 0, 0xFFFF, &o)) {
      *why = "want hexadecimal bank:address pairs separated by commas";
      return false;
    }
    if (list.count == 64) {
      *why = "at most 64 addresses";
      return false;
    }
    // Bank 03 with offset 8000 becomes 0x038000.
    list.address[list.count++] = uint32_t(b) << 16 | uint32_t(o);
    if (!comma) break;
    p = comma + 1;
  }
  *out = list;
  return true;
}
