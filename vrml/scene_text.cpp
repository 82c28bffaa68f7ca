// Reading a scene file into a text: plain or gzip-compressed (zlib reads either), a
// large plain file in parts.
#include "vrml/scene_text.h"
#include "vrml/scene_file.h"

#include "core/allocator.h"
#include "core/resource_limits.h"
#include "platform/file_access.h"
#include "vrml/parallel_read.h"
#include "vrml/prep_text.h"
#include "vrml/scene_context.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>

using namespace scene_prep;

// Takes out the 4,096-byte chunks of the stream (as a reader of 4,096 bytes at a time
// gets them) whose first byte is zero; the bytes behind the text are cleared.
static void DropChunksThatBeginWithZero(TextOut* text) {
    uint32_t kept = 0;
    for (uint32_t chunk = 0; chunk < text->length; chunk += kChunkSize) {
        uint32_t count = std::min(kChunkSize, text->length - chunk);
        if (!text->text[chunk]) continue;
        if (kept != chunk) std::memmove(text->text + kept, text->text + chunk, count);
        kept += count;
    }
    std::memset(text->text + kept, 0, text->length - kept);
    text->length = kept;
}

// Takes out the chunks that begin with a zero byte and hands the text over.
static int FinishFileText(TextOut* buffer, char** text) {
    bool zeroChunk = false;
    for (uint32_t chunk = 0; chunk < buffer->length && !zeroChunk; chunk += kChunkSize)
        zeroChunk = !buffer->text[chunk];
    if (zeroChunk) DropChunksThatBeginWithZero(buffer);
    *text = buffer->text;
    return 0;
}

// A run of spaces and tabs this long is kept; whole chunks of them behind it are dropped
// as the file is read, so that a small compressed file of endless blanks does not fill
// memory. The prepared text stays the same: a run of blanks is one separator however
// long it is, a comment ends at its line break (which is never dropped), and a quoted
// string keeps only its first kStringLimit characters.
constexpr uint64_t kKeptBlankRun = 2 * uint64_t(kStringLimit);

static bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Whether the chunk of kChunkSize bytes is nothing but spaces and tabs.
static bool BlankChunk(const char* chunk) {
    if (!IsSpaceOrTab(chunk[0]) || !IsSpaceOrTab(chunk[kChunkSize - 1])) return false;
    static const std::array<char, kChunkSize> spaces = [] {
        std::array<char, kChunkSize> all;
        all.fill(' ');
        return all;
    }();
    if (std::memcmp(chunk, spaces.data(), kChunkSize) == 0) return true;
    for (uint32_t i = 1; i + 1 < kChunkSize; ++i)
        if (!IsSpaceOrTab(chunk[i])) return false;
    return true;
}

// Drops the whole chunks of blanks, in the text read since *checked (a chunk boundary),
// that follow a run of kKeptBlankRun blanks (*run: the blanks that end the text before
// *checked). Whole chunks go, so the text's chunk boundaries stay the stream's.
static void DropBlankChunks(TextOut* buffer, uint32_t* checked, uint64_t* run) {
    char* text = buffer->text;
    uint32_t write = *checked, read = *checked;
    for (; read + kChunkSize <= buffer->length; read += kChunkSize) {
        const char* chunk = text + read;
        if (BlankChunk(chunk)) {
            if (*run >= kKeptBlankRun) continue;
            *run += kChunkSize;
        } else {
            uint32_t trailing = 0;
            while (trailing < kChunkSize && IsSpaceOrTab(chunk[kChunkSize - 1 - trailing]))
                ++trailing;
            *run = trailing;
        }
        if (write != read) std::memmove(text + write, chunk, kChunkSize);
        write += kChunkSize;
    }
    if (write != read) {
        std::memmove(text + write, text + read, buffer->length - read);
        buffer->length -= read - write;
        std::memset(text + buffer->length, 0, read - write);
    }
    *checked = write;
}

gzFile OpenSceneStream(const char* path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    gzFile file = gzdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

// The stream's length that the last four bytes of a gzip file of fileSize bytes tell, 0
// when they tell none.
static uint64_t TrailerLength(const unsigned char* trailer, uint64_t fileSize) {
    // No deflate stream grows more than about 1,032 times; a larger length is no length.
    const uint64_t length = uint64_t(trailer[0]) | uint64_t(trailer[1]) << 8 |
                            uint64_t(trailer[2]) << 16 | uint64_t(trailer[3]) << 24;
    return length <= 1032 * fileSize ? length : 0;
}

// The length a gzip file gives for its stream in its trailer, 0 when it has none or
// cannot be read; a file of several streams gives only its last one's, which the
// reading then grows beyond.
static uint64_t StatedLength(const char* path, uint64_t fileSize) {
    if (fileSize < 18) return 0;
    FILE* file = std::fopen(path, "rb");
    if (!file) return 0;
    unsigned char magic[2] = {0, 0}, trailer[4] = {0, 0, 0, 0};
    const bool read = std::fread(magic, 1, 2, file) == 2 && magic[0] == 0x1f && magic[1] == 0x8b &&
                      std::fseek(file, -4, SEEK_END) == 0 && std::fread(trailer, 1, 4, file) == 4;
    std::fclose(file);
    return read ? TrailerLength(trailer, fileSize) : 0;
}

// A gzip file of one stream whose trailer tells its length, inflated whole into the text
// with libdeflate: 1 when done, 0 when the file is not one of them or anything about it is
// out of the ordinary (a second stream, a fault, a length the trailer does not tell, a
// text larger than the limit), which the reading by pieces then reads and reports as
// always; -1 when memory ran out. The text is then what that reading gives.
static int InflateWhole(const char* path, uint64_t fileSize, TextOut* buffer) {
    if (fileSize < 18 || fileSize > kMaxBlockSize) return 0;
    const int fd = OpenRegularFile(path);
    if (fd < 0) return 0;
    char* packed = static_cast<char*>(MemAllocUncleared(0, uint32_t(fileSize)));
    uint64_t read = 0;
    while (packed && read < fileSize) {
        const ssize_t got = pread(fd, packed + read, size_t(fileSize - read), off_t(read));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        read += uint64_t(got);
    }
    close(fd);
    if (!packed) return -1;
    // Text compresses a few times; far more is a file of blanks, which the reading by
    // pieces drops as it goes instead of holding it whole.
    const uint64_t stated =
        read == fileSize
            ? TrailerLength(reinterpret_cast<unsigned char*>(packed) + fileSize - 4, fileSize)
            : 0;
    const bool ordinary =
        stated > 0 && stated <= 64 * fileSize && stated + kChunkSize + 1 <= SceneTextLimit();
    int result = 0;
    libdeflate_decompressor* inflater = ordinary ? libdeflate_alloc_decompressor() : nullptr;
    if (inflater) {
        if (OpenText(buffer, stated + kChunkSize + 1)) {
            result = -1;
        } else {
            size_t in = 0, out = 0;
            const libdeflate_result done = libdeflate_gzip_decompress_ex(
                inflater, packed, size_t(fileSize), buffer->text, size_t(stated), &in, &out);
            if (done == LIBDEFLATE_SUCCESS && in == fileSize && out == stated) {
                buffer->length = uint32_t(out);
                result = 1;
            } else {
                CloseText(buffer);
            }
        }
        libdeflate_free_decompressor(inflater);
    }
    MemFree(packed);
    return result;
}

int ReadSceneFile(const char* path, char** text) {
    assert(path && text);
    {
        TextOut whole;
        int inParts = ReadPlainFileInParts(path, &whole);
        if (inParts < 0) return 1;
        if (inParts > 0) return FinishFileText(&whole, text);
    }
    gzFile file = OpenSceneStream(path);
    if (!file) return 1;
    SceneContext* context = GetSceneContext();
    // Read straight into the text in large pieces: the text is the stream's bytes, less
    // the chunks of 4,096 bytes that begin with a zero byte.
    gzbuffer(file, 1 << 18);
    struct stat status;
    uint64_t fileSize = stat(path, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    TextOut buffer;
    // A plain file fills its size exactly; a compressed one mostly takes a few times more,
    // and tells its length (modulo 4 GB) in its last four bytes: with room for that and a
    // piece more, the text never has to move while it is read.
    const uint64_t guess = 4 * fileSize;
    if (!gzdirect(file)) {
        const int whole =
            context && LoadCancelled(context) ? 0 : InflateWhole(path, fileSize, &buffer);
        if (whole != 0) {
            gzclose(file);
            if (whole < 0) return 1;
            uint32_t checked = 0;
            uint64_t blankRun = 0;
            DropBlankChunks(&buffer, &checked, &blankRun);
            if (context) RaiseReadProgress(context, fileSize, fileSize);
            return FinishFileText(&buffer, text);
        }
    }
    const uint64_t stated = StatedLength(path, fileSize);
    int failed = 1;
    if (stated + kChunkSize + 1 > guess) failed = OpenText(&buffer, stated + kChunkSize + 1);
    if (failed) failed = OpenText(&buffer, guess);
    // One character more than the limit may be read, which tells a text at the limit
    // from one beyond it.
    ++buffer.limit;
    bool sized = false;
    int count = 0;
    uint32_t checked = 0;
    uint64_t blankRun = 0;
    while (!failed) {
        if (buffer.length + kChunkSize + 1 >= buffer.capacity) {
            failed = ReserveText(&buffer,
                                 std::min<uint64_t>(buffer.capacity, buffer.limit - buffer.length));
            if (failed) break;
        }
        // Pieces of 16 MB: the progress follows the file, and a stop request ends the
        // reading within a piece.
        uint32_t room = std::min<uint32_t>(buffer.capacity - buffer.length - 1, 1u << 24);
        if (context && LoadCancelled(context)) {
            failed = 1;
            break;
        }
        count = gzread(file, buffer.text + buffer.length, room);
        if (count <= 0) break;
        if (context && fileSize > 0) {
            // A compressed file's progress is how far into the file its stream has come.
            const z_off_t in = gzoffset(file);
            RaiseReadProgress(context, gzdirect(file) ? buffer.length : uint64_t(in > 0 ? in : 0),
                              fileSize);
        }
        buffer.length += static_cast<uint32_t>(count);
        DropBlankChunks(&buffer, &checked, &blankRun);
        if (buffer.length > buffer.limit - 1) {
            NoteLimitReached(&buffer);
            failed = 1;
            break;
        }
        if (!sized && gzdirect(file)) {
            // An uncompressed file: it is as long as the file, so no room is missing.
            sized = true;
            if (fileSize + 1 > buffer.capacity)
                failed = ReserveText(&buffer, fileSize - buffer.length);
        }
    }
    if (count < 0) failed = 1;
    // gzclose reports a compressed file that ends before its stream does.
    if (gzclose(file) != Z_OK) failed = 1;
    if (failed) {
        CloseText(&buffer);
        return 1;
    }
    return FinishFileText(&buffer, text);
}
