// Reading a scene file's bytes: the stream of a scene file, plain or gzip-compressed.
#pragma once

#include <zlib.h>

// A gzip stream (or the plain file) of path, opened only when it is a regular file: a
// FIFO or a device is refused, never waited on. Null when it cannot be opened.
gzFile OpenSceneStream(const char* path);
