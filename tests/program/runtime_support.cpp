/*
 * Gives a synthetic image an identity entry with its real size and digests, so that the normal
 * identify-then-select path accepts it, and later puts the built-in table back.
 */
#include "runtime_support.h"

#include <cstdio>
#include <string>

#include "support/lorom.h"

namespace kvrt {

namespace {
// Static, because the installed entry points at the hex text and both must outlive SelectProfile.
KvRomIdentity s_entry;
char s_sha_hex[41];
}  // namespace

bool SelectProfile(int profile, const std::vector<uint8_t> &image) {
  uint8_t sha[20];
  KvRomSha1(image.data(), image.size(), sha);
  for (int i = 0; i < 20; i++) std::snprintf(s_sha_hex + 2 * i, 3, "%02X", sha[i]);
  s_entry = {profile, "synthetic", static_cast<uint32_t>(image.size()), KvRomCrc32(image.data(), image.size()),
             s_sha_hex};
  KvRomSetIdentityTable(&s_entry, 1);
  uint32_t fnv = 0;
  if (KvProgramIdentifyImage(image.data(), image.size(), &fnv) != profile) return false;
  return KvProgramSelectRom(fnv);
}

void RestoreIdentityTable() { KvRomSetIdentityTable(nullptr, 0); }

}  // namespace kvrt
