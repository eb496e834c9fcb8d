// The count of a bank's hot sites in the bitmap (KvProgramHotSiteCount).
#include "program/sites.h"

#include <bit>

unsigned KvProgramHotSiteCount(unsigned bank) {
  if (bank >= kKvProgramSitesBanks) return 0;
  unsigned n = 0;
  for (size_t i = 0; i < kKvProgramSitesBankBytes; i++)
    n += static_cast<unsigned>(std::popcount(kv_program_sites[bank * kKvProgramSitesBankBytes + i]));
  return n;
}
