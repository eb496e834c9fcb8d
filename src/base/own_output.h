// The opener of the outputs the program makes of its own (traces, logs, statistics, reports),
// for every layer: only a regular file at the name is ever written, or a new one made. A
// symbolic link, a FIFO, a device or a folder there is left as it is and the open refused at
// once, so a trace never waits on a FIFO, writes into a device or replaces the file a link
// points to. (Whole files the program makes, the dumps, go through the safe writer's own-file
// mode, host/files/atomic_file.h, which keeps the same rule.)
#pragma once

#include <cstdio>
#include <string>

enum class KvOwnOutputMode {
  Truncate,  // a regular file there is emptied first
  Append,    // a regular file there is written on at its end
};

// Opens `path` for writing as a stdio stream (fully blocking once opened). Null when it was
// refused or could not be made, with *why (when given) saying why in a few words, e.g.
// "it is a FIFO, not a regular file; it is left as it is".
std::FILE *KvOpenOwnOutput(const char *path, KvOwnOutputMode mode, std::string *why = nullptr);

// Why the name may not take an output of the program's own: empty when nothing is there or a
// regular file is (a link to one is refused too), else the reason as KvOpenOwnOutput words it.
std::string KvOwnOutputRefusal(const char *path);
