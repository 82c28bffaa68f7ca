// The IndexedFaceSet node: its index lists read, the face set built from them.
#include "core/allocator.h"
#include "core/error_list.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/parse_loop.h"
#include "vrml/traversal_state.h"

#include <cstring>

namespace {

int IndexListSlot(const char* field) {
    if (!std::strcmp(field, "coordIndex")) return ARRAY_COORD_INDEX;
    if (!std::strcmp(field, "materialIndex")) return ARRAY_MATERIAL_INDEX;
    if (!std::strcmp(field, "normalIndex")) return ARRAY_NORMAL_INDEX;
    if (!std::strcmp(field, "textureCoordIndex")) return ARRAY_TEXTURE_COORD_INDEX;
    return -1;
}

} // namespace

static int ReadIndexedFaceSet(SceneContext* context) {
    char** cursor = &context->textCursor;
    bool opened = false;
    for (;;) {
        const char* token = ReadToken(cursor);
        if (!token) return 1;
        if (int slot = IndexListSlot(token); slot >= 0) {
            MFValue list = ReadMFLong(cursor);
            if (list.count < 0 && **cursor == 0) return 1;
            // An empty list ("[ ]") is an empty value: no indices, so the binding's
            // rule for a face set without them applies.
            if (list.count < 0) list = {0, nullptr};
            ReplaceArray(context->currentArrays, slot, list.count, list.values);
        } else if (!std::strcmp(token, "{")) {
            opened = true;
        } else if (!std::strcmp(token, "}")) {
            break;
        } else {
            ReportUnknownField("IndexedFaceSet", token);
        }
    }

    if (!opened) {
        ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        return 0;
    }
    if (CountOf(context->currentArrays, ARRAY_COORDINATES) < 1) {
        ReportFormatted(ERR_SCENE, "No points to build 'IndexedFaceSet' (Line:%d).", currentLine);
        return 0;
    }
    // Read whole: the text in front of the node goes back before its records are made.
    context->leafNodeEnd = *cursor;
    ReleasePassedText(context);
    if (AllocateObject(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_SHAPE;
    const uint64_t refusals = MemRefusals();
    if (BuildFaceSet(context)) {
        ReportIfMemoryRanOut(refusals, currentLine);
        DropLastObject(context);
        return 1;
    }
    if (AppendToDrawOrder(context)) {
        WaitForBackgroundCounts();
        context->polygonCount -= object->geometry.vertexCount / 3;
        context->vertexTotal -= object->geometry.vertexCount;
        DropLastObject(context);
        return 1;
    }
    return 0;
}

// The index lists are the node's own fields: whatever the node built, the next face set
// starts without them (VRML's defaults), and their blocks go at once.
int IndexedFaceSetHandler(SceneContext* context) {
    const int result = ReadIndexedFaceSet(context);
    for (int slot :
         {ARRAY_COORD_INDEX, ARRAY_MATERIAL_INDEX, ARRAY_NORMAL_INDEX, ARRAY_TEXTURE_COORD_INDEX})
        ReplaceArray(context->currentArrays, slot, 0, nullptr);
    return result;
}
