// PointSet: a run of the current coordinates drawn as single points, in world space, in
// one colour or, when the material has several colours, each point in its own.
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "geometry/shape_builder.h"
#include "geometry/shape_nodes.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <cstring>

namespace {

// Points first .. first + count - 1 of the current coordinates into the newest object.
int BuildPointSet(SceneContext* context, int32_t first, int32_t count) {
    VRMLArrays* arrays = context->currentArrays;
    RenderObject* object = context->objects[context->objectTop];
    GeometryBlock block = {};
    block.flags = GEOMETRY_DRAWABLE;
    block.stride = 3;
    block.draw = block.drawFlat = block.drawSmooth = DrawPoints;

    const int32_t ambientCount = CountOf(arrays, ARRAY_AMBIENT);
    const int32_t diffuseCount = CountOf(arrays, ARRAY_DIFFUSE);
    if (ambientCount > 0) {
        std::memcpy(block.ambient, ArrayFloats(arrays, ARRAY_AMBIENT), 3 * sizeof(float));
        block.ambient[3] = 1.0f;
        block.materialFlags |= MATERIAL_AMBIENT;
    }
    if (diffuseCount > 0) {
        std::memcpy(block.diffuse, ArrayFloats(arrays, ARRAY_DIFFUSE), 3 * sizeof(float));
        block.diffuse[3] = 1.0f;
        block.materialFlags |= MATERIAL_DIFFUSE;
    }
    const bool coloured = ambientCount > 1 || diffuseCount > 1;
    if (coloured) {
        if (ExtendMaterials(arrays, count)) return 1;
        block.stride = 6;
    }

    float* records =
        static_cast<float*>(MemAlloc(0, uint32_t(size_t(count) * block.stride * sizeof(float))));
    if (!records) return 1;
    const float* coordinates = ArrayFloats(arrays, ARRAY_COORDINATES) + size_t(first) * 3;
    // The colour list counts from 0, not from the first point. Points show the diffuse
    // colours the file gives; every Material starts with an ambient entry, so ambient
    // first would hide them behind the default grey.
    const float* colours = ArrayFloats(arrays, diffuseCount > 0 ? ARRAY_DIFFUSE : ARRAY_AMBIENT);
    const Matrix4& transform = context->currentState->transform;
    float* record = records;
    for (int32_t j = 0; j < count; ++j, record += block.stride) {
        std::memcpy(record, coordinates + size_t(j) * 3, 3 * sizeof(float));
        TransformPoint(transform, record);
        if (coloured) std::memcpy(record + 3, colours + size_t(j) * 3, 3 * sizeof(float));
        WidenBox(object->bboxMin, object->bboxMax, record);
    }

    block.vertexCount = count;
    block.vertices = records;
    context->vertexTotal += count;
    object->geometry = block;
    return 0;
}

} // namespace

int PointSetHandler(SceneContext* context) {
    char** cursor = &context->textCursor;
    const int32_t coordCount = CountOf(context->currentArrays, ARRAY_COORDINATES);
    int32_t first = 0, count = -1;
    bool opened = false;
    for (;;) {
        const char* token = ReadToken(cursor);
        if (!token) return 1;
        if (!std::strcmp(token, "startIndex")) {
            int32_t value = ReadLong(cursor);
            if (value != kNoLong) first = value;
        } else if (!std::strcmp(token, "numPoints")) {
            int32_t value = ReadLong(cursor);
            // -1 means all points from the start index read so far.
            if (value != kNoLong) count = value == -1 ? coordCount - first : value;
        } else if (!std::strcmp(token, "{")) {
            opened = true;
        } else if (!std::strcmp(token, "}")) {
            break;
        } else {
            ReportUnknownField("PointSet", token);
        }
    }

    if (!opened) {
        ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        return 0;
    }
    if (coordCount < 1) {
        ReportFormatted(ERR_SCENE, "No points to build 'PointSet' (Line:%d).", currentLine);
        return 0;
    }
    if (count == -1) count = coordCount - first;
    // A run that starts outside the coordinates or holds no point is refused like one
    // that runs past their end.
    if (first < 0 || first >= coordCount || count < 1 || int64_t(first) + count > coordCount) {
        ReportFormatted(ERR_SCENE, "Not enough points to build 'PointSet' (Line:%d).", currentLine);
        return 0;
    }

    if (AllocateObject(context)) return 1;
    RenderObject* object = context->objects[context->objectTop];
    object->type = OBJECT_TYPE_POINT_SET;
    if (BuildPointSet(context, first, count)) {
        DropLastObject(context);
        return 1;
    }
    if (AppendToDrawOrder(context)) {
        context->vertexTotal -= count;
        DropLastObject(context);
        return 1;
    }
    return 0;
}
