// Generators of large scene texts for the benchmarks; nothing large is committed.
// Every generator is deterministic: the same arguments give the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A VRML 1.0 scene of about `bytes` bytes laid out as exporters write them: parts with
// a DEF'd Material, Coordinate3 and IndexedFaceSet, each followed by a placed copy
// that USEs an earlier material and an earlier part, with comments and commas, and
// now and then a Switch. The prepared text is about 1.4 times as long as the file.
std::string GenerateDefUseScene(size_t bytes, uint32_t seed = 1);
