// Field value readers: convert the words that follow a field name into values. They
// take the cursor (the address of SceneContext::textCursor) and read with ReadToken.
// Scene Engine thread only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// ReadFloat's result when there is no value.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
// Every NaN counts as no value, so a word that converts to NaN reads as a failure.
inline bool IsNoValue(float value) {
    return std::isnan(value);
}

// ReadLong's result when there is no word.
constexpr int32_t kNoLong = INT32_MIN;

// Word conversions: exactly float(atof(word)) in the C locale, and a non-overflowing
// atoi (a value beyond 32 bits is clamped to INT32_MIN or INT32_MAX) that also takes
// hexadecimal integers ("0x1F", "-0x10"; 0x80000000 to 0xFFFFFFFF are the negative
// integers of those 32 bits).
double ConvertFloatWord(const char* word);
int32_t ConvertLongWord(const char* word);
// The same for the first length characters at word (which need no zero behind them).
double ConvertFloatSpan(const char* word, size_t length);
int32_t ConvertLongSpan(const char* word, size_t length);

// Converts the words of [from, end), runs of characters between blanks, one after
// another into values (at most `most` of them) as the list readers convert them (every
// character of a word counts), for float and int32_t; returns how many it converted.
template <typename T>
int64_t ConvertPlainWords(const char* from, const char* end, T* values, int64_t most);

// The "]" of a plain list whose words begin after from: null unless everything up to
// the first "]" is words and blanks (no brace, bracket, comment or end of the text), a
// blank stands before the "]" and the "]" is a word of its own. The words of a plain
// list are the runs of characters between blanks, exactly as the lexer reads them.
// Null as well when the list's end is not within the first `most` bytes.
const char* PlainListEnd(const char* from, size_t most = SIZE_MAX);

// SFFloat: the next word converted, every digit of it; kNoValue at the end of the text,
// and, with a message, when it is no finite float (nan, or infinite either way).
// Denormals come back as they are.
float ReadFloat(char** cursor);
// SFLong: the next word converted; kNoLong at the end of the text.
int32_t ReadLong(char** cursor);
// SFBool: 1 for "TRUE", 0 for "FALSE", -1 for any other word or none.
int ReadBool(char** cursor);
// SFEnum: the next word itself (in the lexer's token buffer), or null.
const char* ReadEnum(char** cursor);

// SFVec2f, SFVec3f/SFColor and SFRotation (axis x, y, z, angle in radians): a pointer
// to the reader's static array, overwritten by its next call, or null when a
// component fails. ReadColor shares ReadVec3f's array.
const float* ReadVec2f(char** cursor);
const float* ReadVec3f(char** cursor);
const float* ReadColor(char** cursor);
const float* ReadRotation(char** cursor);

// The result of a multi-valued reader. count is in elements (vectors for the vector
// types); -1 with null values when there is no array. count can be 0 with a block
// when a list holds fewer floats than one vector. The caller owns the block
// (MemFree).
struct MFValue {
    int32_t count;
    void* values;
};

inline float* MFFloats(const MFValue& value) {
    return static_cast<float*>(value.values);
}
inline int32_t* MFLongs(const MFValue& value) {
    return static_cast<int32_t*>(value.values);
}

// One value, or a bracketed list. A "}" met before the list's "]" is left under the
// cursor for the node handler and reported. An empty list ("[ ]") gives count -1 with
// the cursor behind its "]" (the node keeps the field's value), as does a float list
// holding a value that is no finite number, which is reported.
MFValue ReadMFFloat(char** cursor);
MFValue ReadMFLong(char** cursor);
MFValue ReadMFVec2f(char** cursor);
MFValue ReadMFVec3f(char** cursor);
MFValue ReadMFVec4f(char** cursor);

// The scratch array that the multi-valued readers share. n >= 0: make sure element n
// exists (result 1 when the array cannot grow: it is then gone). n = -1: forget the
// array without releasing it (the start of a parse); n = -2: release it.
int MFScratchReserve(int32_t n);
// Elements the scratch array holds now.
int32_t MFScratchCapacity();

// A word found in a node where a field name is expected: "Found <word> in a <node>
// NODE (Line:%d).", once per load for each node name and word. Only words that can
// be field names (they begin with a letter or "_") are reported; the values that follow
// an unknown field are passed over in silence.
void ReportUnknownField(const char* nodeName, const char* word);

// True for a word that can be a field name: it begins with a letter or "_".
bool CanBeFieldName(const char* word);
