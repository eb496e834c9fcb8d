// The program's main: hands the arguments to the host's start-up (kv_host_main).
#include "host/startup.h"

int main(int argc, char **argv) { return kv_host_main(argc, argv); }
