// The program as the end-to-end process tests start it: vedevavazid with the synthetic
// game's digests installed as the US image. Never part of the shipped program, which
// accepts only the five supported images.
//
// `vedevavazid_synthetic --write-game FILE` writes the synthetic game's image to FILE and
// exits (status 1 with a message when it cannot), so the program can be tried without a
// cartridge (scripts/synthetic).
#include <cstdio>
#include <cstring>

#include "host/startup.h"
#include "support/synthetic_game.h"

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--write-game") == 0) {
    if (argc != 3) {
      std::fprintf(stderr, "usage: %s --write-game FILE\n", argv[0]);
      return 2;
    }
    if (!kvtest::WriteSyntheticGame(argv[2])) {
      std::fprintf(stderr, "cannot write the synthetic game to '%s'\n", argv[2]);
      return 1;
    }
    std::printf("wrote the synthetic game (524,288 bytes) to %s\n", argv[2]);
    return 0;
  }
  kvtest::InstallSyntheticGameAsUs();
  return kv_host_main(argc, argv);
}
