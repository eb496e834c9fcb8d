#include "host/startup.h"

int main(int argc, char **argv) { return kv_host_main(argc, argv); }
