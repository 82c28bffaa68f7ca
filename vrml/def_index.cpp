// The DEF index: an open-addressing table of names, each with the chain of its DEFs in
// source order, and the reading ahead that a USE of a later DEF needs.
#include "vrml/def_index.h"

#include "core/allocator.h"
#include "vrml/pass_tables.h"

namespace scene_prep {

static void* AllocArray(uint64_t count, uint64_t size) {
    uint64_t bytes = count * size;
    if (count && bytes / count != size) return nullptr;
    if (bytes > kMaxBlockSize) return nullptr;
    return MemAlloc(0, static_cast<uint32_t>(bytes));
}

uint32_t HashName(const char* name, uint32_t length) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 16777619u;
    }
    return hash;
}

void FreeDefIndex(DefIndex* index) {
    MemFree(index->entries);
    MemFree(index->names);
    MemFree(index->slots);
    *index = DefIndex{};
}

static bool SameName(const char* source, const DefEntry* entry, const char* name, uint32_t length) {
    return entry->nameLength == length && std::memcmp(source + entry->name, name, length) == 0;
}

// Slot of the name: the one holding it, or the empty one where it belongs.
uint32_t* FindSlot(const DefIndex* index, const char* source, const char* name, uint32_t length,
                   uint32_t hash) {
    for (uint32_t i = hash & index->slotMask;; i = (i + 1) & index->slotMask) {
        uint32_t* slot = &index->slots[i];
        if (!*slot) return slot;
        const DefName* known = &index->names[*slot - 1];
        if (known->hash == hash && SameName(source, &index->entries[known->first], name, length))
            return slot;
    }
}

// Doubles the slot table and enters every name again.
static int GrowSlots(DefIndex* index, const char* source) {
    uint64_t slotCount = index->slots ? (static_cast<uint64_t>(index->slotMask) + 1) * 2 : 1024;
    uint32_t* slots = static_cast<uint32_t*>(AllocArray(slotCount, sizeof(uint32_t)));
    if (!slots) return 1;
    MemFree(index->slots);
    index->slots = slots;
    index->slotMask = static_cast<uint32_t>(slotCount - 1);
    for (uint32_t n = 0; n < index->nameCount; ++n) {
        const DefName* known = &index->names[n];
        const DefEntry* entry = &index->entries[known->first];
        *FindSlot(index, source, source + entry->name, entry->nameLength, known->hash) = n + 1;
    }
    return 0;
}

// Enters the DEF whose keyword and name were just read; DEFs come in source order.
int AddDef(DefIndex* index, const char* source, const PrepWord* def, const PrepWord* name,
           const char* body) {
    if (GrowFor(reinterpret_cast<void**>(&index->entries), &index->entryCapacity, index->entryCount,
                sizeof(DefEntry), 1024))
        return 1;
    if (2 * (static_cast<uint64_t>(index->nameCount) + 1) >
            (index->slots ? static_cast<uint64_t>(index->slotMask) + 1 : 0) &&
        GrowSlots(index, source))
        return 1;
    const uint32_t number = index->entryCount++;
    DefEntry* entry = &index->entries[number];
    *entry = DefEntry{};
    entry->position = static_cast<uint32_t>(def->start - source);
    entry->name = static_cast<uint32_t>(name->start - source);
    entry->nameLength = name->length;
    entry->body = static_cast<uint32_t>(body - source);

    const uint32_t hash = HashName(name->start, name->length);
    uint32_t* slot = FindSlot(index, source, name->start, name->length, hash);
    if (!*slot) {
        if (GrowFor(reinterpret_cast<void**>(&index->names), &index->nameCapacity, index->nameCount,
                    sizeof(DefName), 1024))
            return 1;
        index->names[index->nameCount] = DefName{number, number, hash};
        *slot = ++index->nameCount;
        entry->previous = kNone;
        entry->jump = number;
        entry->depth = 0;
        return 0;
    }
    DefName* known = &index->names[*slot - 1];
    const DefEntry* parent = &index->entries[known->last];
    const DefEntry* parentJump = &index->entries[parent->jump];
    entry->previous = known->last;
    entry->depth = parent->depth + 1;
    entry->jump = parent->depth - parentJump->depth ==
                          parentJump->depth - index->entries[parentJump->jump].depth
                      ? parentJump->jump
                      : known->last;
    known->last = number;
    return 0;
}

// Reads on from where the index stopped, with the words as the references pass reads
// them (a DEF or a USE takes the word behind it as its name), entering every DEF in
// front of until (all of them with until null). A DEF or USE without a name fails the
// pass when it comes to them, so reading stops there.
int ScanDefs(DefIndex* index, const char* source, const char* until) {
    PrepWord word, name;
    const char* cursor = index->scanned;
    while (!index->complete && (!until || cursor < until)) {
        if (!NextPrepWord(&word, &cursor)) {
            index->complete = true;
            break;
        }
        bool isDef = IsWord(&word, "DEF");
        if (!isDef && !IsWord(&word, "USE")) continue;
        if (!NextPrepWord(&name, &cursor)) {
            index->complete = true;
            break;
        }
        if (isDef && AddDef(index, source, &word, &name, cursor)) return 1;
    }
    index->scanned = cursor;
    return 0;
}

// The latest DEF of the chain that ends at entry and stands in front of position, or
// kNone.
uint32_t LatestBefore(const DefIndex* index, uint32_t entry, uint32_t position) {
    const DefEntry* entries = index->entries;
    while (entries[entry].position >= position) {
        if (entries[entry].depth == 0) return kNone;
        uint32_t jump = entries[entry].jump;
        entry = entries[jump].position >= position ? jump : entries[entry].previous;
    }
    return entry;
}

} // namespace scene_prep
