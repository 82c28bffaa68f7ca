// The preparation of a scene text from memory: the references pass (DEF and USE) and
// the Switch passes. The prepared text must be zero-terminated inside its block, and
// every block of the preparation goes back to the allocator.
#include "vrml/scene_file.h"
#include "fuzz/fuzz_support.h"
#include "core/allocator.h"
#include "core/error_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
uint64_t blocksBefore = 0; // the engine's own blocks, alive for the whole run
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (SetUpFuzzEngine()) std::abort();
    blocksBefore = MemInUse();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kFuzzTextLimit) return 0;
    char* text = static_cast<char*>(MemAlloc(0, uint32_t(size + 1)));
    if (!text) return 0;
    if (size) std::memcpy(text, data, size);
    if (PrepareSceneText(&text) == 0) {
        // The text ends inside its block.
        if (!std::memchr(text, 0, MemCapacity(text))) std::abort();
    }
    MemFree(text);
    ErrorListOpen(nullptr, 0); // the messages' blocks go with them
    if (MemInUse() != blocksBefore) std::abort();
    return 0;
}
