/*
 * Bounds the engine's memory and scene text for a fuzzing run, and gives the harnesses a temporary
 * file whose contents each Write replaces.
 */
#include "fuzz/fuzz_support.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "core/resource_limits.h"
#include "vrml/scene_context.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int SetUpFuzzEngine() {
    MemReset();
    MemSetLimit(kFuzzMemoryLimit);
    SetSceneTextLimit(kFuzzTextLimit);
    if (!GetSceneContext()) return 1;
    ErrorListOpen(nullptr, 0); // in memory only: a harness writes no log file
    return 0;
}

FuzzFile::FuzzFile(const char* suffix) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    // The process id keeps parallel runs apart; two files of one process need different suffixes.
    path_ = (folder / ("lumvane-fuzz-" + std::to_string(getpid()) + suffix)).string();
}

FuzzFile::~FuzzFile() {
    std::remove(path_.c_str());
}

bool FuzzFile::Write(const uint8_t* data, size_t size) const {
    FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file) return false;
    bool whole = std::fwrite(data, 1, size, file) == size;
    // fclose is called first so that a short write still closes the file; its last flush can fail
    // too.
    return std::fclose(file) == 0 && whole;
}
