// The program as the end-to-end process tests start it: vedevavazid with the synthetic
// game's digests installed as the US image. Never part of the shipped program, which
// accepts only the five supported images.
#include "host/startup.h"
#include "support/synthetic_game.h"

int main(int argc, char **argv) {
  kvtest::InstallSyntheticGameAsUs();
  return kv_host_main(argc, argv);
}
