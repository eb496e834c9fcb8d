// Program entry: command line and start-up.
#pragma once

// The usage text printed by "--help" (a newline follows it).
extern const char kKvUsageText[];

// Runs the program; returns the process exit status.
int KvHostMain(int argc, char **argv);
