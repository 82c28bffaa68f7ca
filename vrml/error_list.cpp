#include "vrml/error_list.h"

#include "vrml/allocator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

char errorMessage[kMessageBufferSize];

ErrorList& DefaultErrorList() {
    static ErrorList list;
    return list;
}

static ErrorList& Resolve(ErrorList* list) { return list ? *list : DefaultErrorList(); }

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
    l.open = 1;
    l.logMask = logMask;
    std::snprintf(l.logFileName, sizeof l.logFileName, "%s", logFileName ? logFileName : "Error.log");
    return 0;
}

int AppendToLog(const char* fileName, const char* message, int stamp) {
    FILE* file = std::fopen(fileName, "a");
    if (!file) return 1;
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

int ErrorListAdd(const char* message, uint16_t code, ErrorList* list) {
    ErrorList& l = Resolve(list);
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.open) return 1;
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
    if (l.listener) l.listener(message, code);
    if (code & l.logMask) return AppendToLog(l.logFileName, message, 1);
    return 0;
}

int ReportError(const char* message, uint16_t code) { return ErrorListAdd(message, code, nullptr); }

int ReportFormatted(uint16_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(errorMessage, sizeof errorMessage, format, args);
    va_end(args);
    return ReportError(errorMessage, code);
}

int ErrorListClose(ErrorList* list) {
    ErrorList& l = Resolve(list);
    std::lock_guard<std::mutex> guard(l.lock);
    if (!l.open) return 1;
    FreeRecords(l);
    l.open = 0;
    return 0;
}

int ErrorListCount(ErrorList* list) {
    ErrorList& l = Resolve(list);
    std::lock_guard<std::mutex> guard(l.lock);
    int count = 0;
    for (ErrorRecord* record = l.head; record; record = record->next) ++count;
    return count;
}
