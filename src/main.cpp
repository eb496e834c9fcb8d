#include "host/startup.h"

int main(int argc, char **argv) { return KvHostMain(argc, argv); }
