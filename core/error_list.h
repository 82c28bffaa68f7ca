// Error list and log file: every problem in a scene text, every memory shortage and
// settings-file failure is recorded with a category and, when the category is in the
// list's mask, appended to the log file with a time stamp.
#pragma once

#include <cstdint>
#include <mutex>

enum : uint16_t {
    ERR_GENERAL = 0x0001,
    ERR_MEMORY = 0x0002,
    ERR_PROFILE = 0x0008,
    ERR_SCENE = 0x0010,
    ERR_INIT = 0x8000,
    ERR_ALL = 0xFFFF,
};

constexpr int kLogNameSize = 4096;
constexpr int kMessageBufferSize = 512;

struct ErrorRecord {
    uint16_t code;
    char* message;
    ErrorRecord* next;
};

struct ErrorList {
    ErrorRecord* head = nullptr;
    uint8_t open = 0;
    uint16_t logMask = 0;
    char logFileName[kLogNameSize] = {};
    // Messages recorded since the list was opened, and the bytes appended to the log
    // file; both are bounded (core/resource_limits.h), and past a bound a message is
    // counted but neither kept nor written.
    int32_t recorded = 0;
    uint64_t logBytes = 0;
    // Told of every recorded message (the headless program echoes them); may be null.
    void (*listener)(const char* message, uint16_t code) = nullptr;
    std::mutex lock;
};

int ErrorListOpen(const char* logFileName, uint16_t logMask, ErrorList* list = nullptr);
int ErrorListAdd(const char* message, uint16_t code, ErrorList* list = nullptr);
int ErrorListClose(ErrorList* list = nullptr);
int ReportError(const char* message, uint16_t code);
int AppendToLog(const char* fileName, const char* message, int stamp);

// Formats a message (cut to kMessageBufferSize bytes) and reports it. Any thread.
int ReportFormatted(uint16_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats and reports a message only the first time its key is given in the load under
// way (a node name, or a node's and a field's name): a file that repeats the same
// unknown node or field a thousand times says so once. ForgetReportedKeys starts a new
// load's keys; ErrorListOpen forgets them as well. The keys are kept under a lock of
// their own, so any thread may report.
int ReportOnce(const char* key, uint16_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ForgetReportedKeys();

// Reports, once per load, that the memory limit (core/allocator.h's MemLimit) was reached
// and the scene is not loaded whole, with the line where it happened. 1, as the handlers
// that call it return.
int ReportMemoryLimit(int line);
// ReportMemoryLimit when memory ran out since MemRefusals() was refusalsBefore; 0 when it
// did not (and nothing is reported).
int ReportIfMemoryRanOut(uint64_t refusalsBefore, int line);

// Number of messages recorded by a list since it was opened (the default list when
// none is given): the records it holds, and those past the bound that it dropped.
int ErrorListCount(ErrorList* list = nullptr);

ErrorList& DefaultErrorList();
