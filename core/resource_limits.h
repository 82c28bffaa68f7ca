// Bounds on what one scene file can make the program do, so that no file, whatever it
// holds, exhausts memory or keeps the Scene Engine busy without end. The sizes have
// generous defaults drawn from the machine's physical memory; the environment
// variables LUMVANE_TEXT_LIMIT and LUMVANE_MEMORY_LIMIT (bytes, with an optional K, M
// or G) set them instead. They are not part of the settings file.
#pragma once

#include <cstdint>

// The largest scene text, in bytes: a file as read (after decompression), and every
// prepared text, USE copies included. Default: a quarter of physical memory, at most
// what one block of the tracked allocator can hold.
uint64_t SceneTextLimit();
// 0 goes back to the default (or the environment's value).
void SetSceneTextLimit(uint64_t bytes);

// The most bytes that the tracked allocator hands out at once (core/allocator.h).
// Default: three quarters of physical memory.
uint64_t DefaultMemoryLimit();

// Inlined files: the deepest nesting of WWWInline within WWWInline, and the most
// inlined files that one parse reads in all.
constexpr int kMaxInlineDepth = 32;
constexpr int kMaxInlineFiles = 10000;

// The deepest nesting of grouping nodes (Separator, TransformSeparator, Group) within
// one parse.
constexpr int kMaxGroupDepth = 4096;

// The most segments or subdivisions of a Cone, Cylinder or Sphere, whatever the
// settings file holds.
constexpr int32_t kMaxRoundSegments = 256;

// The most bytes that one run appends to the log file.
constexpr uint64_t kMaxLogBytes = 1u << 20;

// Reads a size in bytes: decimal digits and an optional K, M or G (powers of 1024).
// False for anything else, and for 0.
bool ParseByteSize(const char* text, uint64_t* bytes);

// The most messages that the error list keeps in memory during one run.
constexpr int32_t kMaxErrorRecords = 100000;

// The most Switch passes of one preparation: each resolves one level of nested Switch
// nodes.
constexpr int kMaxSwitchPasses = 64;
