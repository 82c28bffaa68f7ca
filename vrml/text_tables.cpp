#include "vrml/text_tables.h"

#include "core/allocator.h"

#include <algorithm>

const char* DefNameAt(const TextTables* tables, uint32_t offset) {
    if (!tables || tables->defCount <= 0) return nullptr;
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

void FreeTextTables(TextTables* tables) {
    if (!tables) return;
    MemFree(tables->defs);
    MemFree(tables->asides);
    MemFree(tables->copies);
    MemFree(tables->lineMarks);
    MemFree(tables->strings);
    MemFree(tables);
}
