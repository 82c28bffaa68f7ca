#include "vrml/field_readers.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/lexer.h"
#include "vrml/list_read_ahead.h"
#include "core/parallel.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <type_traits>

namespace {

// The readers' conversions must not follow the user's locale (the viewer sets it from
// the environment), so strtod runs in the C locale.
locale_t CLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// float(value) with the rounding of the hardware conversion, without the undefined
// behaviour of narrowing a finite double beyond float's range.
float NarrowToFloat(double value) {
    constexpr double kRoundsToInfinity = 0x1.ffffffp127; // FLT_MAX and half an ulp
    double magnitude = std::fabs(value);
    if (magnitude <= FLT_MAX || std::isnan(value)) return float(value);
    float narrowed = magnitude >= kRoundsToInfinity ? INFINITY : FLT_MAX;
    return value < 0 ? -narrowed : narrowed;
}

// The shared scratch array of the multi-valued readers. MFLong keeps its integers in
// it as integers, so that they stay exact.
union ScratchSlot {
    float real;
    int32_t integer;
};

ScratchSlot* scratch = nullptr;
int32_t scratchCapacity = 0;

constexpr int32_t kScratchStep = 4096;
// The most elements whose bytes the allocator's 32-bit sizes can hold.
constexpr int32_t kScratchLimit = 0x3FFFFFF0;
static_assert(sizeof(ScratchSlot) == 4 && uint64_t(kScratchLimit) * 4 < UINT32_MAX - 15);

template <typename T> T& SlotValue(ScratchSlot& slot) {
    if constexpr (std::is_same_v<T, float>)
        return slot.real;
    else
        return slot.integer;
}

// A word with all its characters: a number keeps every digit, however long.
template <typename T> T ConvertWord(const char* word, int length) {
    if constexpr (std::is_same_v<T, float>)
        return NarrowToFloat(ConvertFloatSpan(word, size_t(length)));
    else
        return ConvertLongSpan(word, size_t(length));
}

bool IsWord(const char* word, int length, char c) {
    return length == 1 && word[0] == c;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r';
}

// A bracketed list this long (in bytes of text behind its first value) is read in
// parts, on several threads.
constexpr size_t kListInParts = size_t(1) << 18;

// The rest of a long bracketed list whose first value has been read: when the text up
// to the list's "]" holds nothing but words and blanks (no brace, bracket, comment or
// end of the text), its words are counted and converted in parts, each into its place
// in the final block, exactly as the words would be read one after another. Null when
// the list is short or holds anything else (the caller reads it word by word); the
// result otherwise, *failed when the block cannot be had.
template <typename T>
T* ReadListInParts(char** cursor, int width, T first, int32_t* count, bool* failed) {
    char* from = *cursor;
    char* stop = const_cast<char*>(PlainListEnd(from));
    if (!stop || size_t(stop - from) < kListInParts) return nullptr;

    // Parts begin where a word begins (or at the end of the blanks in front of one).
    const int parts = PartCount(int64_t(stop - from), int64_t(kListInParts / 2));
    char* begin[kMaxParts + 1];
    begin[0] = from;
    for (int n = 1; n < parts; ++n) {
        char* p = from + PartBegin(stop - from, n, parts);
        if (p < begin[n - 1]) p = begin[n - 1];
        while (p < stop && !IsBlank(*p))
            ++p;
        begin[n] = p;
    }
    begin[parts] = stop;

    struct Part {
        int64_t words;
        int64_t lines;
    } part[kMaxParts];
    RunParts(parts, [&](int n) {
        // A word begins where a character that is no blank follows a blank (or begins
        // the part); written without branches, so that the loops run on vectors.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(begin[n]);
        const size_t count = size_t(begin[n + 1] - begin[n]);
        auto blank = [](unsigned char c) {
            return unsigned(c == ' ') | unsigned(c == '\n') | unsigned(c == '\r');
        };
        uint64_t words = count > 0 && !blank(p[0]), lines = 0;
        for (size_t i = 1; i < count; ++i)
            words += (1u ^ blank(p[i])) & blank(p[i - 1]);
        for (size_t i = 0; i < count; ++i)
            lines += p[i] == '\n';
        part[n] = {int64_t(words), int64_t(lines)};
    });
    int64_t values = 1, lines = 0;
    for (int n = 0; n < parts; ++n) {
        values += part[n].words;
        lines += part[n].lines;
    }
    if (values > kScratchLimit) return nullptr;
    *count = int32_t(values / width);
    const int64_t total = int64_t(*count) * width;
    T* block = static_cast<T*>(MemAlloc(0, uint32_t(total) * sizeof(T)));
    if (!block) {
        *failed = true;
        return nullptr;
    }
    if (total > 0) block[0] = first;
    RunParts(parts, [&](int n) {
        int64_t index = 1;
        for (int k = 0; k < n; ++k)
            index += part[k].words;
        ConvertPlainWords(begin[n], begin[n + 1], block + index, total - index);
    });
    // The "]" itself, as the word reader takes it.
    *cursor = stop;
    PassedText(*cursor, int(lines));
    const char* bracket;
    ReadWord(cursor, &bracket);
    return block;
}

// A list that holds a value which is no finite number (nan, inf, or beyond a float's
// range) is no value: it is reported and released, and the node that reads it keeps
// what it had, instead of a scene box of infinities. Integers are always finite.
template <typename T> MFValue Checked(MFValue value, int width) {
    if constexpr (std::is_same_v<T, float>) {
        const float* values = MFFloats(value);
        const size_t total = value.count > 0 ? size_t(value.count) * size_t(width) : 0;
        bool finite = true;
        for (size_t i = 0; i < total; ++i)
            finite &= std::fabs(values[i]) <= FLT_MAX;
        if (!finite) {
            const float* bad = std::find_if(values, values + total,
                                            [](float v) { return !(std::fabs(v) <= FLT_MAX); });
            char word[16];
            std::snprintf(word, sizeof word, "%g", double(*bad));
            ReportFormatted(ERR_SCENE, "Number out of range <%s> (Line:%d).", word, currentLine);
            MemFree(value.values);
            return {-1, nullptr};
        }
    }
    return value;
}

// One value or a bracketed list of words, width words to an element, gathered in the
// scratch array and handed back in a block of exactly the right size.
template <typename T> MFValue ReadMFWords(char** cursor, const char* typeName, int width) {
    MFValue result = {-1, nullptr};
    const char* word;
    int length = ReadWord(cursor, &word);
    if (length < 0) return result;
    bool bracketed = IsWord(word, length, '[');
    if (bracketed) {
        ReadAheadList ahead;
        if (TakeReadAheadList(*cursor, std::is_same_v<T, int32_t>, width, &ahead)) {
            *cursor = const_cast<char*>(ahead.close);
            PassedText(*cursor, ahead.lines);
            ReadWord(cursor, &word); // the "]"
            return {ahead.count, ahead.values};
        }
        length = ReadWord(cursor, &word);
        if (length < 0 || IsWord(word, length, ']')) return result;
    }

    if (std::is_same_v<T, float> && width == 1 && !bracketed) {
        // A single MFFloat needs no scratch array.
        T* value = static_cast<T*>(MemAlloc(0, sizeof(T)));
        if (!value) {
            ReportFormatted(ERR_MEMORY, "Memory allocation error for '%s' (Line:%d).", typeName,
                            currentLine);
            return result;
        }
        *value = ConvertWord<T>(word, length);
        return {1, value};
    }

    // The first word is always a value, whatever it is.
    if (MFScratchReserve(0)) return result;
    SlotValue<T>(scratch[0]) = ConvertWord<T>(word, length);
    if (bracketed) {
        int32_t count = 0;
        bool failed = false;
        T* block = ReadListInParts<T>(cursor, width, SlotValue<T>(scratch[0]), &count, &failed);
        if (block) return {count, block};
        if (failed) {
            ReportFormatted(ERR_MEMORY, "Memory allocation error for '%s' (Line:%d).", typeName,
                            currentLine);
            return result;
        }
    }
    int32_t n = 1;
    bool missingBracket = false;
    for (;;) {
        if (!bracketed && n >= width) break;
        length = ReadWord(cursor, &word);
        if (length < 0 || IsWord(word, length, ']')) break;
        if (IsWord(word, length, '}')) {
            --*cursor; // the brace is the node handler's
            assert(**cursor == '}');
            missingBracket = bracketed;
            break;
        }
        if (n >= scratchCapacity && MFScratchReserve(n)) return result;
        SlotValue<T>(scratch[n]) = ConvertWord<T>(word, length);
        ++n;
    }
    if (missingBracket)
        ReportFormatted(ERR_SCENE, "%s Expecting ']' but found '}' (Line:%d).", typeName,
                        currentLine);

    int32_t count = n / width;
    int32_t total = count * width;
    T* values = static_cast<T*>(MemAlloc(0, uint32_t(total) * sizeof(T)));
    if (!values) {
        ReportFormatted(ERR_MEMORY, "Memory allocation error for '%s' (Line:%d).", typeName,
                        currentLine);
        return result;
    }
    // The slots hold the values' own bits.
    static_assert(sizeof(ScratchSlot) == sizeof(T));
    std::memcpy(values, scratch, size_t(total) * sizeof(T));
    return {count, values};
}

} // namespace

template <typename T>
int64_t ConvertPlainWords(const char* from, const char* end, T* values, int64_t most) {
    int64_t index = 0;
    const char* p = from;
    while (p < end && index < most) {
        while (p < end && IsBlank(*p))
            ++p;
        if (p == end) break;
        const char* word = p;
        while (p < end && !IsBlank(*p))
            ++p;
        values[index++] = ConvertWord<T>(word, int(std::min<ptrdiff_t>(p - word, INT32_MAX)));
    }
    return index;
}
template int64_t ConvertPlainWords(const char*, const char*, float*, int64_t);
template int64_t ConvertPlainWords(const char*, const char*, int32_t*, int64_t);

const char* PlainListEnd(const char* from, size_t most) {
    const char* stop = from;
    if (most == SIZE_MAX) {
        stop += std::strcspn(from, "]{}[#\"");
    } else {
        const char* const limit = from + most;
        for (; stop < limit; ++stop) {
            const char c = *stop;
            if (c == ']' || c == '{' || c == '}' || c == '[' || c == '#' || c == '"' || c == 0)
                break;
        }
        if (stop == limit) return nullptr;
    }
    // The list must end in the word "]" alone.
    if (*stop != ']' || stop == from || !IsBlank(stop[-1])) return nullptr;
    const char after = stop[1];
    if (after && !IsBlank(after) && after != '{' && after != '}' && after != '[' && after != '#')
        return nullptr;
    return stop;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The plain decimals that files are made of (an optional "-", digits with an optional
// point, an optional exponent) whose digits form an integer of at most 2^53 and whose
// power of ten is at most 22 either way: the integer and the power are exact doubles,
// so one multiplication or division rounds the value once, correctly, as strtod does.
// False for every other word (the caller converts it the general way).
bool ConvertPlainDecimal(const char* word, const char* end, double* value) {
    const char* p = word;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint64_t digits = 0;
    int digitCount = 0; // significant so far, at most 19 (no overflow of digits)
    int scale = 0;      // power of ten of the last digit kept
    bool any = false;
    const char* first = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, any = true) {
        if (digitCount == 19) return false;
        digits = digits * 10 + uint64_t(*p - '0');
        digitCount += digits != 0;
    }
    // "0x" would be hexadecimal to strtod.
    if (p < end && (*p == 'x' || *p == 'X') && p - first == 1 && *first == '0') return false;
    if (p < end && *p == '.') {
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p, any = true) {
            if (digitCount == 19) return false;
            digits = digits * 10 + uint64_t(*p - '0');
            digitCount += digits != 0;
            --scale;
        }
    }
    if (!any) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        // An exponent only counts with a digit; "1e" and "1e+" stop before the "e".
        const char* q = p + 1;
        const bool minus = q < end && *q == '-';
        if (q < end && (*q == '-' || *q == '+')) ++q;
        if (q < end && *q >= '0' && *q <= '9') {
            int exponent = 0;
            for (; q < end && *q >= '0' && *q <= '9'; ++q) {
                if (exponent > 1000) return false;
                exponent = exponent * 10 + (*q - '0');
            }
            scale += minus ? -exponent : exponent;
        }
    }
    if (digits > (uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
    double magnitude = double(digits);
    magnitude =
        scale < 0 ? magnitude / kExactPowersOfTen[-scale] : magnitude * kExactPowersOfTen[scale];
    *value = negative ? -magnitude : magnitude;
    return true;
}

double ConvertFloatSpan(const char* word, size_t length) {
    assert(word);
    const char* end = word + length;
    double value;
    if (ConvertPlainDecimal(word, end, &value)) return value;
    std::from_chars_result parsed = std::from_chars(word, end, value);
    // from_chars agrees with strtod except that it takes no "+" sign and no hex, refuses
    // words without digits and values out of range, and may differ in NaN payloads:
    // those words go to strtod.
    if (parsed.ec == std::errc() && !std::isnan(value) &&
        (parsed.ptr == end || (*parsed.ptr != 'x' && *parsed.ptr != 'X')))
        return value;
    // strtod reads up to the first character that does not fit, and never past a zero.
    char copy[kTokenBufferSize];
    if (length > sizeof copy - 1)
        return strtod_l(std::string(word, length).c_str(), nullptr, CLocale());
    std::memcpy(copy, word, length);
    copy[length] = 0;
    return strtod_l(copy, nullptr, CLocale());
}

double ConvertFloatWord(const char* word) {
    assert(word);
    return ConvertFloatSpan(word, std::strlen(word));
}

// The value of a hexadecimal digit, or -1.
static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int32_t ConvertLongSpan(const char* word, size_t length) {
    assert(word);
    const char* p = word;
    const char* end = word + length;
    // At most nine digits, with or without "-", and nothing after them: the common word.
    if (length >= 1 && length <= 10) {
        const bool negative = *p == '-';
        const char* q = p + negative;
        if (q < end && end - q <= 9) {
            uint32_t value = 0;
            for (; q < end; ++q) {
                const uint32_t digit = uint32_t(static_cast<unsigned char>(*q)) - '0';
                if (digit > 9) break;
                value = value * 10 + digit;
            }
            if (q == end) return negative ? -int32_t(value) : int32_t(value);
        }
    }
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p; // the blanks that atoi skips
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) {
        // Hexadecimal, as files write pixels and masks: the 32 bits as written
        // (0xFFFFFFFF is -1), a longer number held to the range.
        uint64_t bits = 0;
        for (p += 2; p < end && HexDigit(*p) >= 0; ++p)
            if (bits <= UINT32_MAX) bits = bits * 16 + uint64_t(HexDigit(*p));
        if (bits > UINT32_MAX) return negative ? INT32_MIN : INT32_MAX;
        const int32_t value = int32_t(uint32_t(bits));
        return negative ? int32_t(0u - uint32_t(value)) : value;
    }
    // The sum stops growing once it is beyond 32 bits, so any run of digits is safe.
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (value < (int64_t(1) << 32)) value = value * 10 + (*p - '0');
    if (negative) value = -value;
    if (value < INT32_MIN) return INT32_MIN;
    if (value > INT32_MAX) return INT32_MAX;
    return int32_t(value);
}

int32_t ConvertLongWord(const char* word) {
    assert(word);
    return ConvertLongSpan(word, std::strlen(word));
}

float ReadFloat(char** cursor) {
    const char* word;
    const int length = ReadWord(cursor, &word);
    if (length < 0) return kNoValue;
    // Every digit counts, however long the word.
    float value = NarrowToFloat(ConvertFloatSpan(word, size_t(length)));
    // A number beyond float's range either way, or not a number at all, is no value:
    // the node that reads it is dropped, and the message tells why.
    if (!(std::fabs(value) <= FLT_MAX)) {
        const int shown = std::min(length, kTokenBufferSize - 1);
        ReportFormatted(ERR_SCENE, "Number out of range <%.*s> (Line:%d).", shown, word,
                        currentLine);
        return kNoValue;
    }
    return value;
}

int32_t ReadLong(char** cursor) {
    const char* word = ReadToken(cursor);
    return word ? ConvertLongWord(word) : kNoLong;
}

int ReadBool(char** cursor) {
    const char* word = ReadToken(cursor);
    if (!word) return -1;
    if (std::strcmp(word, "TRUE") == 0) return 1;
    if (std::strcmp(word, "FALSE") == 0) return 0;
    return -1;
}

const char* ReadEnum(char** cursor) {
    return ReadToken(cursor);
}

// Reads count floats into values; false at the first that fails.
static bool ReadFloats(char** cursor, float* values, int count) {
    for (int i = 0; i < count; ++i) {
        values[i] = ReadFloat(cursor);
        if (IsNoValue(values[i])) return false;
    }
    return true;
}

const float* ReadVec2f(char** cursor) {
    static float vector[2];
    return ReadFloats(cursor, vector, 2) ? vector : nullptr;
}

const float* ReadVec3f(char** cursor) {
    static float vector[3];
    return ReadFloats(cursor, vector, 3) ? vector : nullptr;
}

const float* ReadColor(char** cursor) {
    return ReadVec3f(cursor);
}

const float* ReadRotation(char** cursor) {
    static float rotation[4];
    return ReadFloats(cursor, rotation, 4) ? rotation : nullptr;
}

template <typename T> MFValue ReadMF(char** cursor, const char* typeName, int width) {
    return Checked<T>(ReadMFWords<T>(cursor, typeName, width), width);
}

MFValue ReadMFFloat(char** cursor) {
    return ReadMF<float>(cursor, "MFFloat", 1);
}
MFValue ReadMFLong(char** cursor) {
    return ReadMF<int32_t>(cursor, "MFLong", 1);
}
MFValue ReadMFVec2f(char** cursor) {
    return ReadMF<float>(cursor, "MFVec2f", 2);
}
MFValue ReadMFVec3f(char** cursor) {
    return ReadMF<float>(cursor, "MFVec3f", 3);
}
MFValue ReadMFVec4f(char** cursor) {
    return ReadMF<float>(cursor, "MFVec4f", 4);
}

int MFScratchReserve(int32_t n) {
    assert(n >= -2);
    if (n < 0) {
        if (n == -2) MemFree(scratch);
        scratch = nullptr;
        scratchCapacity = 0;
        return 0;
    }
    if (n < scratchCapacity) return 0;
    int32_t capacity = scratchCapacity ? scratchCapacity : kScratchStep;
    while (capacity <= n && capacity < kScratchLimit)
        capacity = capacity > kScratchLimit / 2 ? kScratchLimit : capacity * 2;
    if (n >= capacity) {
        // Beyond what a block can hold: lost like a failed growth.
        MemFree(scratch);
        scratch = nullptr;
    } else {
        scratch = static_cast<ScratchSlot*>(
            MemRealloc(0, scratch, uint32_t(capacity) * sizeof(ScratchSlot)));
    }
    scratchCapacity = scratch ? capacity : 0;
    return scratch ? 0 : 1;
}

int32_t MFScratchCapacity() {
    return scratchCapacity;
}

bool CanBeFieldName(const char* word) {
    const char first = word[0];
    return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_';
}

void ReportUnknownField(const char* nodeName, const char* word) {
    if (!CanBeFieldName(word)) return;
    std::string key = std::string(nodeName) + '\n' + word;
    ReportOnce(key.c_str(), ERR_SCENE, "Found <%s> in a %s NODE (Line:%d).", word, nodeName,
               currentLine);
}
