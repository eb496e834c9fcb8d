#include "host/startup.h"

#include <cstdio>
#include <cstring>

const char kKvUsageText[] =
    "VedevAvazid [ROM] [--mods] [--widescreen | --no-widescreen]\n"
    "  --aspect Fit|Height|Width|4:3|8:7|16:10|16:9|21:9|32:9\n"
    "  --view-position Center|TopLeft  --window-size WIDTHxHEIGHT\n"
    "  --video-config FILE  --fullscreen  --scale N\n"
    "  --qualify FRAMES  --load-state FILE  --input FRAME:DURATION:HEX_MASK\n"
    "F11: fullscreen. F10: game settings. No arguments: Mods launcher.";

int KvHostMain(int argc, char **argv) {
  bool romGiven = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("%s\n", kKvUsageText);
      return 0;
    }
    if (argv[i][0] != '-') romGiven = true;
  }
  if (!romGiven) {
    std::fprintf(stderr, "vedevavazid: the launcher is not available in this build yet; pass the path of your own cartridge image\n");
    return 0;
  }
  std::fprintf(stderr, "vedevavazid: the game runtime is not available in this build yet\n");
  return 1;
}
