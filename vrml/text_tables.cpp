#include "vrml/text_tables.h"

#include "core/allocator.h"

#include <algorithm>
#include <cstring>
#include <vector>

const char* DefNameAt(const TextTables* tables, uint32_t offset) {
    if (!tables) return nullptr;
    if (tables->laterDepth > 0) {
        const LaterCopy& copy = tables->later[tables->laterFrames[tables->laterDepth - 1]];
        if (offset == copy.source) return copy.defName;
    }
    if (tables->defCount <= 0) return nullptr;
    const DefPlace* begin = tables->defs;
    const DefPlace* end = begin + tables->defCount;
    const DefPlace* found = std::lower_bound(
        begin, end, offset, [](const DefPlace& def, uint32_t at) { return def.offset < at; });
    return found != end && found->offset == offset ? found->name : nullptr;
}

int32_t SourceLineAt(const TextTables* tables, uint32_t offset) {
    if (!tables) return 0;
    const uint32_t* marks = tables->lineMarks;
    const int32_t count = std::max(tables->lineMarkCount, 0);
    return 1 + int32_t(std::upper_bound(marks, marks + count, offset) - marks);
}

void ExpandText(const char* text, const TextTables* tables,
                void (*write)(const char* piece, size_t length, void* user), void* user) {
    const uint32_t length = uint32_t(std::strlen(text));
    if (!tables || tables->laterCount <= 0) {
        write(text, length, user);
        return;
    }
    // The stretches being written, outermost first: [from, end) of the text with the later
    // copies [next, last) of the table standing in it.
    struct Part {
        uint32_t from, end;
        int32_t next, last;
    };
    std::vector<Part> parts{{0, length, 0, tables->laterCount}};
    while (!parts.empty()) {
        Part& part = parts.back();
        const bool copyNext = part.next < part.last;
        const uint32_t stop = copyNext ? tables->later[part.next].offset : part.end;
        write(text + part.from, stop - part.from, user);
        part.from = stop;
        if (!copyNext) {
            parts.pop_back();
            continue;
        }
        const LaterCopy& copy = tables->later[part.next++];
        parts.push_back(
            {copy.source, copy.sourceEnd, int32_t(copy.innerBegin), int32_t(copy.innerEnd)});
    }
}

void FreeTextTables(TextTables* tables) {
    if (!tables) return;
    MemFree(tables->later);
    MemFree(tables->laterFrames);
    MemFree(tables->defs);
    MemFree(tables->asides);
    MemFree(tables->copies);
    MemFree(tables->lineMarks);
    MemFree(tables->strings);
    MemFree(tables);
}
