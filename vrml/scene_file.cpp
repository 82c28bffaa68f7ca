// Loading a scene file: the binary check, the reading, the header and the preparation of
// the text for the lexer (the references pass, then the Switch passes).
#include "vrml/scene_file.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "core/resource_limits.h"
#include "platform/file_access.h"
#include "vrml/pass_tables.h"
#include "vrml/references_pass.h"
#include "vrml/scene_context.h"
#include "vrml/scene_text.h"
#include "vrml/switch_pass.h"
#include "vrml/text_tables.h"

#include <unistd.h>
#include <zlib.h>

#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

using namespace scene_prep;

int PrepareSceneText(char** text, TextTables** tables, bool writeLaterCopies) {
    assert(text && *text);
    if (tables) *tables = nullptr;
    StringPool pool{};
    PassTables current{};
    TextOut output;
    bool switchMet;
    // Later copies are read from the tables, which a text prepared without them lacks. The
    // Switch passes copy the words that stand in the text, so with the word Switch anywhere
    // in the file every copy is written out (the references pass looks for it).
    writeLaterCopies = writeLaterCopies || !tables;
    int failed =
        RunReferencesPass(*text, &output, &current, &pool, &switchMet, writeLaterCopies, *text);
    assert(failed || !switchMet || current.laterCount == 0);
    if (failed) {
        CloseText(&output);
    } else {
        // A text prepared over itself is its own output.
        if (output.text != *text) MemFree(*text);
        *text = output.text;
        if (switchMet) failed = ResolveAllSwitches(text, &current, &pool);
    }
    if (!failed && tables) {
        // Without Switch passes the text is the references pass's output as it stands.
        const uint32_t length = switchMet ? uint32_t(std::strlen(*text)) : output.length;
        *tables = FinishTables(&current, &pool, length);
        failed = *tables ? 0 : 1;
        if (*tables) (*tables)->text = *text;
    }
    FreePassTables(&current);
    MemFree(pool.text);
    return failed;
}

static const char* SkipByteOrderMark(const char* text) {
    return text + (std::strncmp(text, kByteOrderMark, 3) == 0 ? 3 : 0);
}

static int16_t HeaderType(const char* text) {
    if (std::strncmp(text, kHeaderV10, kHeaderLength) == 0) return FileTypeV10;
    if (std::strncmp(text, kHeaderV11, kHeaderLength) == 0) return FileTypeV11;
    if (std::strncmp(text, kHeaderV20, kHeaderV20Length) == 0) return FileTypeV20;
    return FileTypeNone;
}

// Bytes that no text holds: the control characters other than tab, line feed, form
// feed, carriage return and escape (AsciiText strings may hold escape sequences).
static bool IsBinaryByte(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != 0x1B;
}

// A file whose first bytes (decompressed) hold no known header and a byte that no text
// holds is an image or some other binary: refused before it is read whole. Returns
// the line of that byte, or 0 for a file that may be text.
static int BinaryLine(const char* path) {
    gzFile file = OpenSceneStream(path);
    if (!file) return 0;
    char head[kChunkSize + 1];
    int count = gzread(file, head, kChunkSize);
    gzclose(file);
    if (count <= 0) return 0;
    const size_t length = static_cast<size_t>(count);
    head[length] = 0;
    const char* start = SkipByteOrderMark(head);
    const size_t rest = length - static_cast<size_t>(start - head);
    for (const char* header : {kHeaderV10, kHeaderV11, kHeaderV20})
        if (std::strncmp(start, header, std::min(rest, std::strlen(header))) == 0) return 0;
    for (size_t i = 0; i < length; ++i)
        if (IsBinaryByte(static_cast<unsigned char>(head[i]))) return LineAfter(head, head + i);
    return 0;
}

int16_t LoadSceneText() {
    SceneContext* context = GetSceneContext();
    if (!context) return FileTypeNone;
    // Whoever finishes with a text releases it and clears the field, so a text still
    // here is one that was never parsed (an unknown header).
    MemFree(context->sceneText);
    FreeTextTables(context->textTables);
    context->sceneText = nullptr;
    context->textTables = nullptr;
    context->textCursor = nullptr;

    if (int line = BinaryLine(context->scenePath); line > 0) {
        ReportFormatted(ERR_SCENE, "Scene file is not a VRML text file (Line:%d).", line);
        return FileTypeNone;
    }
    const uint64_t limit = SceneTextLimit();
    limitReached = false;
    char* text = nullptr;
    if (ReadSceneFile(context->scenePath, &text)) {
        if (limitReached)
            ReportFormatted(ERR_SCENE,
                            "Scene file larger than the limit of %" PRIu64 " bytes (Line:%d).",
                            limit, limitLine);
        return FileTypeNone;
    }
    // A load that was asked to end stops after each stage; an inline's stages never
    // lower the progress of the parse that reads it.
    RaiseLoadProgress(context, kLoadProgressRead);
    // A VRML 2.0 file is never parsed, so its text is not prepared either.
    if (HeaderType(SkipByteOrderMark(text)) == FileTypeV20) {
        MemFree(text);
        return FileTypeV20;
    }
    TextTables* tables = nullptr;
    if (LoadCancelled(context) || PrepareSceneText(&text, &tables)) {
        MemFree(text);
        if (limitReached)
            ReportFormatted(ERR_SCENE,
                            "USE copies make the scene larger than the limit of %" PRIu64
                            " bytes (Line:%d).",
                            limit, limitLine);
        return FileTypeNone;
    }
    // The file's own text and the pieces the passes wrote are free now: their pages go
    // back before the parse builds the scene.
    MemRelease(1);
    RaiseLoadProgress(context, kLoadProgressPrepared);
    context->sceneText = text;
    context->textTables = tables;
    context->textCursor = text;
    return HeaderType(text);
}

std::string SceneFailureText(const char* path, const char* shownName, int16_t code) {
    assert(path && shownName);
    if (code == FileTypeV10 || code == FileTypeV11) return "";
    if (code == FileTypeV20) return "VRML 2.0 files are not supported.";
    const std::string quoted = std::string("\"") + shownName + "\"";
    int error = 0;
    const int fd = OpenRegularFile(path, &error);
    if (fd < 0)
        return error == EISDIR ? quoted + " is a folder."
                               : "Cannot open " + quoted + ": " + OpenErrorText(error) + ".";
    close(fd);
    // What the file begins with, decompressed.
    char head[kChunkSize + 1] = {};
    int count = -1;
    if (gzFile file = OpenSceneStream(path)) {
        count = gzread(file, head, kChunkSize);
        gzclose(file);
    }
    if (count == 0) return quoted + " is empty.";
    if (count > 0) {
        const int16_t type = HeaderType(SkipByteOrderMark(head));
        // A VRML 1.0 file that could not be read whole: too large, cut short in its
        // compression, or with copies that cannot be made; the messages before say which.
        if (type == FileTypeV10 || type == FileTypeV11) return quoted + " could not be read whole.";
    }
    return quoted + " is not a VRML file.";
}
