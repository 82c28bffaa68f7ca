// The program's string table: short texts the windows load by entry number.
//
// Entries 1 to 3 are what the three hint sliders of the options window's "Quality"
// page show beside them, for the slider positions 0, 1 and 2 (GL_DONT_CARE, GL_FASTEST,
// GL_NICEST). Entry 1 carries its own double quotes.
#pragma once

#include <cstring>

constexpr int kStringDontCare = 1;
constexpr int kStringFastest = 2;
constexpr int kStringNicest = 3;

// The text of an entry, or null when there is no entry with that number.
constexpr const char* StringTableEntry(int id) {
    switch (id) {
    case kStringDontCare:
        return "\"Don't care\"";
    case kStringFastest:
        return "Fastest";
    case kStringNicest:
        return "Nicest";
    default:
        return nullptr;
    }
}

// Copies entry `id` into `buffer`, which holds `size` characters: cut to fit and always
// terminated. Returns the number of characters copied; 0, with an empty buffer, when
// there is no such entry.
inline int LoadStringEntry(int id, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const char* text = StringTableEntry(id);
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    int length = static_cast<int>(std::strlen(text));
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = '\0';
    return length;
}
