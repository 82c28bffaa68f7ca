#include "core/error_list.h"

#include "core/allocator.h"
#include "core/resource_limits.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The keys ReportOnce has reported in the load under way, under their own lock (a report
// made while the list's lock is held elsewhere waits at the list, not before it). Past
// this many, messages are reported without being remembered: the error list's own bound
// holds them then.
static std::mutex keysLock;
static std::unordered_set<std::string> reportedKeys;
constexpr size_t kMostReportedKeys = 65536;

ErrorList& DefaultErrorList() {
    static ErrorList list;
    return list;
}

static ErrorList& Resolve(ErrorList* list) {
    return list ? *list : DefaultErrorList();
}

static void FreeRecords(ErrorList& l) {
    for (ErrorRecord* record = l.head; record;) {
        ErrorRecord* next = record->next;
        MemFree(record->message);
        MemFree(record);
        record = next;
    }
    l.head = nullptr;
}

int ErrorListOpen(const char* logFileName, uint16_t logMask, ErrorList* list) {
    ErrorList& l = Resolve(list);
    std::lock_guard<std::mutex> guard(l.lock);
    FreeRecords(l); // a list opened again starts empty instead of leaking its records
    {
        std::lock_guard<std::mutex> keys(keysLock);
        reportedKeys.clear();
    }
    l.open = 1;
    l.logMask = logMask;
    l.recorded = 0;
    l.logBytes = 0;
    std::snprintf(l.logFileName, sizeof l.logFileName, "%s",
                  logFileName ? logFileName : "Error.log");
    return 0;
}

int AppendToLog(const char* fileName, const char* message, int stamp) {
    // Only a regular file is appended to: a link is not followed, and a FIFO or a device
    // put at the name is neither blocked on nor written.
    int fd =
        open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    struct stat status;
    FILE* file = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(fd, "a") : nullptr;
    if (!file) {
        close(fd);
        return 1;
    }
    std::fprintf(file, "%s", message);
    if (stamp) {
        std::time_t now = std::time(nullptr);
        std::tm local;
        localtime_r(&now, &local);
        char text[64];
        asctime_r(&local, text);
        std::fprintf(file, "Time stamp: %s\n", text);
    }
    std::fclose(file);
    return 0;
}

namespace {

constexpr char kTooManyMessages[] = "Too many messages: the later ones are not recorded.";
constexpr char kLogFull[] = "The log file is full: the later messages are not written to it.";
// Room for the time stamp behind a message.
constexpr uint64_t kStampBytes = 40;

// Appends a message to the log file unless that would take the file past its bound;
// the message that reaches the bound is replaced by one that says so.
int AppendBounded(ErrorList& l, const char* message, size_t length) {
    if (l.logBytes >= kMaxLogBytes) return 0;
    l.logBytes += length + kStampBytes;
    if (l.logBytes + sizeof kLogFull + kStampBytes > kMaxLogBytes) {
        l.logBytes = kMaxLogBytes;
        return AppendToLog(l.logFileName, kLogFull, 1);
    }
    return AppendToLog(l.logFileName, message, 1);
}

} // namespace

int ErrorListAdd(const char* message, uint16_t code, ErrorList* list) {
    ErrorList& l = Resolve(list);
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.open) return 1;
    // Past the bound a message is only counted; the one that reaches it is replaced by
    // a message that says so, which is recorded, told and logged like any other.
    if (l.recorded > kMaxErrorRecords) {
        ++l.recorded;
        return 0;
    }
    if (l.recorded == kMaxErrorRecords) {
        message = kTooManyMessages;
        code = ERR_GENERAL;
    }
    size_t length = std::strlen(message);
    char* copy = static_cast<char*>(MemAlloc(0, static_cast<uint32_t>(length + 1)));
    if (!copy) return 1;
    std::memcpy(copy, message, length + 1);
    if (code == 0) code = ERR_GENERAL;
    ErrorRecord* record = static_cast<ErrorRecord*>(MemAlloc(0, sizeof(ErrorRecord)));
    if (!record) {
        MemFree(copy);
        return 1;
    }
    record->code = code;
    record->message = copy;
    record->next = l.head;
    l.head = record;
    ++l.recorded;
    if (l.listener) l.listener(message, code);
    if (code & l.logMask) return AppendBounded(l, message, length);
    return 0;
}

int ReportError(const char* message, uint16_t code) {
    return ErrorListAdd(message, code, nullptr);
}

// Every report formats into a buffer of its own: any thread may report at any time.
static int ReportWithArguments(uint16_t code, const char* format, va_list args) {
    char message[kMessageBufferSize];
    std::vsnprintf(message, sizeof message, format, args);
    return ReportError(message, code);
}

int ReportFormatted(uint16_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = ReportWithArguments(code, format, args);
    va_end(args);
    return result;
}

void ForgetReportedKeys() {
    std::lock_guard<std::mutex> guard(keysLock);
    reportedKeys.clear();
}

// True when key is new to the load (and is now remembered, while there is room).
static bool FirstReportOf(const char* key) {
    std::lock_guard<std::mutex> guard(keysLock);
    if (reportedKeys.size() < kMostReportedKeys) return reportedKeys.emplace(key).second;
    return reportedKeys.count(key) == 0;
}

int ReportOnce(const char* key, uint16_t code, const char* format, ...) {
    if (!FirstReportOf(key)) return 1;
    va_list args;
    va_start(args, format);
    const int result = ReportWithArguments(code, format, args);
    va_end(args);
    return result;
}

int ReportMemoryLimit(int line) {
    ReportOnce("\x01memory limit", ERR_MEMORY,
               "Out of memory: the limit of %" PRIu64
               " bytes is reached, and the scene is loaded only in part (Line:%d).",
               MemLimit(), line);
    return 1;
}

int ReportIfMemoryRanOut(uint64_t refusalsBefore, int line) {
    return MemRefusals() != refusalsBefore ? ReportMemoryLimit(line) : 0;
}

int ErrorListClose(ErrorList* list) {
    ErrorList& l = Resolve(list);
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.open) return 1;
    FreeRecords(l);
    l.open = 0;
    l.recorded = 0;
    return 0;
}

int ErrorListCount(ErrorList* list) {
    ErrorList& l = Resolve(list);
    std::lock_guard<std::mutex> guard(l.lock);
    return l.recorded;
}
