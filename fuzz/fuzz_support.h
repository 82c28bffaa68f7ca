// What the fuzz harnesses share: the engine set up once for a run, with bounds small
// enough that one input stays within the fuzzer's memory limits, and a private
// temporary file for the readers that take a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The scene text limit and the tracked allocator's limit while fuzzing.
constexpr uint64_t kFuzzTextLimit = 1u << 20;
constexpr uint64_t kFuzzMemoryLimit = 512u << 20;

// Resets the allocator, opens the error list (kept in memory, no log file) and sets the
// bounds above. Returns 0, or 1 when there is no scene context.
int SetUpFuzzEngine();

// A file of this process's own in the temporary folder, removed when the process ends
// normally. Write() replaces its contents.
class FuzzFile {
  public:
    explicit FuzzFile(const char* suffix);
    ~FuzzFile();
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    // false when the file cannot be written.
    bool Write(const uint8_t* data, size_t size) const;
    const char* Path() const { return path_.c_str(); }

  private:
    std::string path_;
};
