// The tables of a preparation pass: growing them and handing them to the context.
#include "vrml/pass_tables.h"

#include "core/allocator.h"

namespace scene_prep {

// Grows a tracked array of count elements to hold one more, doubling it.
int GrowFor(void** block, uint32_t* capacity, uint32_t count, uint32_t size, uint32_t initial) {
    // Returns 0 when there is room and 1 on failure. A table of capacity 0 starts at initial
    // elements: with initial 16 the capacities run 16, 32, 64.
    if (count < *capacity) return 0;
    uint64_t grown = *capacity ? static_cast<uint64_t>(*capacity) * 2 : initial;
    if (grown * size > kMaxBlockSize) return 1;
    *block = MemRealloc(0, *block, static_cast<uint32_t>(grown * size));
    // A failed MemRealloc has already released the old block, so the capacity goes to 0 to match
    // the null pointer; the elements are lost.
    if (!*block) {
        *capacity = 0;
        return 1;
    }
    *capacity = static_cast<uint32_t>(grown);
    return 0;
}

void FreePassTables(PassTables* tables) {
    // Borrowed marks lie inside a block owned elsewhere, so they are not released here. The reset
    // at the end drops the stale pointers and counts together.
    if (!tables->marksBorrowed) MemFree(tables->marks);
    MemFree(tables->defs);
    MemFree(tables->asides);
    MemFree(tables->copies);
    MemFree(tables->later);
    *tables = PassTables{};
}

// The source line at offset: 1 and the marks at or in front of it.
int32_t LineAtOffset(const PassTables* tables, uint32_t offset) {
    const uint32_t* marks = tables->marks;
    return 1 +
           static_cast<int32_t>(std::upper_bound(marks, marks + tables->markCount, offset) - marks);
}

// Room for extra more marks.
int ReserveMarks(PassTables* tables, uint64_t extra) {
    // Grows to exactly the number needed instead of doubling, for a caller that knows how many
    // marks will follow; AddMark then finds room for them without allocating.
    const uint64_t needed = tables->markCount + extra;
    if (needed * sizeof(uint32_t) > kMaxBlockSize) return 1;
    if (needed <= tables->markCapacity) return 0;
    void* block = MemAllocUncleared(0, static_cast<uint32_t>(needed * sizeof(uint32_t)));
    if (!block) return 1;
    if (tables->markCount)
        std::memcpy(block, tables->marks, size_t(tables->markCount) * sizeof(uint32_t));
    MemFree(tables->marks);
    tables->marks = static_cast<uint32_t*>(block);
    tables->markCapacity = static_cast<uint32_t>(needed);
    return 0;
}

// count lines begin at offset (the lines that a reading passed where nothing was written).
int AddMarks(LineTrack* track, uint32_t offset, int32_t count) {
    for (; count > 0; --count, ++track->line)
        if (AddMark(track->tables, offset)) return 1;
    return 0;
}

// Hands back the string's place as an offset, which stays right when a later string moves the
// block.
int AddString(StringPool* pool, const char* text, uint32_t length, uint32_t* at) {
    // One byte more for the terminating zero. At capacity 4096 and length 4090, ten characters
    // need 4101 bytes, so the block doubles to 8192.
    uint64_t needed = static_cast<uint64_t>(pool->length) + length + 1;
    if (needed > pool->capacity) {
        uint64_t grown =
            std::max<uint64_t>(needed, std::max<uint64_t>(4096, 2 * uint64_t(pool->capacity)));
        if (grown > kMaxBlockSize) return 1;
        char* block = static_cast<char*>(MemAllocUncleared(0, static_cast<uint32_t>(grown)));
        if (!block) return 1;
        if (pool->length) std::memcpy(block, pool->text, pool->length);
        // text must not point into the pool: the old block is gone before the characters are
        // copied below.
        MemFree(pool->text);
        pool->text = block;
        pool->capacity = static_cast<uint32_t>(grown);
    }
    *at = pool->length;
    std::memcpy(pool->text + pool->length, text, length);
    pool->text[pool->length + length] = 0;
    pool->length += length + 1;
    return 0;
}

int AddNamePlace(PassTables* tables, uint32_t offset, uint32_t name) {
    if (GrowArray(&tables->defs, &tables->defCapacity, tables->defCount)) return 1;
    tables->defs[tables->defCount++] = NamePlace{offset, name};
    return 0;
}

// Records the DEF name just read for the node that will begin at offset.
int RecordDefName(PassTables* tables, StringPool* pool, uint32_t offset, const PrepWord* name) {
    uint32_t at;
    // The string goes in first because the place needs its offset. If the second step fails, the
    // string stays in the pool with no place naming it.
    return AddString(pool, name->text, name->length, &at) || AddNamePlace(tables, offset, at);
}

int AddAside(PassTables* tables, const AsidePlace& aside) {
    if (GrowArray(&tables->asides, &tables->asideCapacity, tables->asideCount)) return 1;
    tables->asides[tables->asideCount++] = aside;
    return 0;
}

int AddCopyPlace(PassTables* tables, const CopyPlace& copy) {
    if (GrowArray(&tables->copies, &tables->copyCapacity, tables->copyCount)) return 1;
    tables->copies[tables->copyCount++] = copy;
    return 0;
}

int AddLaterPlace(PassTables* tables, const LaterPlace& place) {
    if (GrowArray(&tables->later, &tables->laterCapacity, tables->laterCount)) return 1;
    tables->later[tables->laterCount++] = place;
    tables->laterBytes += place.copy.expandedLength;
    return 0;
}

// The tables as the context keeps them, for a text of length bytes; the pool's block goes
// with them. Null when memory runs out (nothing is left to release then but what the
// caller holds).
TextTables* FinishTables(PassTables* tables, StringPool* pool, uint32_t length) {
    TextTables* out = static_cast<TextTables*>(MemAlloc(0, sizeof(TextTables)));
    if (!out) return nullptr;
    // Every element is written below: the blocks need no clearing.
    auto array = [](uint32_t count, size_t size) -> void* {
        return count ? MemAllocUncleared(0, static_cast<uint32_t>(count * size)) : nullptr;
    };
    // Tested in 64 bits before array casts the same products to 32.
    if (uint64_t(tables->defCount) * sizeof(DefPlace) > kMaxBlockSize ||
        uint64_t(tables->asideCount) * sizeof(AsideNode) > kMaxBlockSize ||
        uint64_t(tables->copyCount) * sizeof(UseCopy) > kMaxBlockSize ||
        uint64_t(tables->laterCount) * sizeof(LaterCopy) > kMaxBlockSize) {
        MemFree(out);
        return nullptr;
    }
    out->defs = static_cast<DefPlace*>(array(tables->defCount, sizeof(DefPlace)));
    out->asides = static_cast<AsideNode*>(array(tables->asideCount, sizeof(AsideNode)));
    out->copies = static_cast<UseCopy*>(array(tables->copyCount, sizeof(UseCopy)));
    out->later = static_cast<LaterCopy*>(array(tables->laterCount, sizeof(LaterCopy)));
    if ((tables->defCount && !out->defs) || (tables->asideCount && !out->asides) ||
        (tables->copyCount && !out->copies) || (tables->laterCount && !out->later)) {
        // out does not point to the marks or the pool's block yet, so both stay with the caller,
        // as do the pass tables.
        FreeTextTables(out);
        return nullptr;
    }
    // Turns offsets into pointers, which is possible only once the pool has stopped growing: its
    // block goes to out below, unmoved.
    auto text = [pool](uint32_t at) -> const char* {
        return at == kNone ? nullptr : pool->text + at;
    };
    // The order is kept, so the definition number in a CopyPlace still picks the same entry.
    for (uint32_t i = 0; i < tables->defCount; ++i)
        out->defs[i] = DefPlace{tables->defs[i].offset, text(tables->defs[i].name)};
    for (uint32_t i = 0; i < tables->asideCount; ++i) {
        const AsidePlace& aside = tables->asides[i];
        out->asides[i] = AsideNode{aside.offset, aside.line, text(aside.defName), text(aside.text)};
    }
    for (uint32_t i = 0; i < tables->copyCount; ++i) {
        const CopyPlace& copy = tables->copies[i];
        out->copies[i] = UseCopy{copy.offset, copy.offset + copy.length, copy.definition};
    }
    out->copyCount = static_cast<int32_t>(tables->copyCount);
    for (uint32_t i = 0; i < tables->laterCount; ++i) {
        const LaterPlace& place = tables->later[i];
        out->later[i] = place.copy;
        out->later[i].defName = text(place.preName != kNone ? place.preName : place.name);
    }
    out->laterCount = static_cast<int32_t>(tables->laterCount);
    out->length = length;
    out->expandedLength = static_cast<uint32_t>(length + tables->laterBytes);
    out->defCount = static_cast<int32_t>(tables->defCount);
    out->asideCount = static_cast<int32_t>(tables->asideCount);
    out->lineMarks = tables->marks;
    out->lineMarkCount = static_cast<int32_t>(tables->markCount);
    // Cleared so that FreePassTables does not release the marks that out now holds.
    tables->marks = nullptr;
    out->strings = pool->text;
    pool->text = nullptr;
    FreePassTables(tables);
    return out;
}

} // namespace scene_prep
