#include "vrml/text_tables.h"

#include "vrml/allocator.h"

#include <algorithm>

const char* DefNameAt(const TextTables* tables, uint32_t offset) {
    if (!tables || tables->defCount <= 0) return nullptr;
    const DefPlace* begin = tables->defs;
    const DefPlace* end = begin + tables->defCount;
    const DefPlace* found = std::lower_bound(
        begin, end, offset, [](const DefPlace& def, uint32_t at) { return def.offset < at; });
    return found != end && found->offset == offset ? found->name : nullptr;
}

void FreeTextTables(TextTables* tables) {
    if (!tables) return;
    MemFree(tables->defs);
    MemFree(tables->asides);
    MemFree(tables->lineMarks);
    MemFree(tables);
}
