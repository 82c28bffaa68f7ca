#include "render/node_table.h"

#include "geometry/instances.h"
#include "geometry/material.h"
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "render/light_nodes.h"
#include "render/text_nodes.h"
#include "render/texture2.h"
#include "vrml/camera_nodes.h"
#include "vrml/grouping_nodes.h"
#include "core/parallel.h"
#include "vrml/property_nodes.h"
#include "vrml/transform_nodes.h"
#include "core/vector_math.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>

namespace {

// Every name missing here is skipped by the parse loop with its body. The loop itself
// takes "}", renderCulling and renderCaching.
const NodeEntry kNodes[] = {
    {"Info", InfoHandler},
    {"ShapeHints", ShapeHintsHandler},
    {"FontStyle", FontStyleHandler},
    {"NormalBinding", NormalBindingHandler},
    {"MaterialBinding", MaterialBindingHandler},
    {"DirectionalLight", DirectionalLightHandler},
    {"PointLight", PointLightHandler},
    {"SpotLight", SpotLightHandler},
    {"Texture2", Texture2Handler},
    {"Coordinate3", Coordinate3Handler},
    {"TextureCoordinate2", TextureCoordinate2Handler},
    {"Texture2Transform", Texture2TransformHandler},
    {"Normal", NormalHandler},
    {"Material", MaterialHandler},
    {"IndexedFaceSet", IndexedFaceSetHandler},
    {"PointSet", PointSetHandler},
    {"IndexedLineSet", IndexedLineSetHandler},
    {"Separator", SeparatorHandler, kGroupNode},
    {"TransformSeparator", TransformSeparatorHandler, kGroupNode},
    {"Group", GroupHandler, kGroupNode},
    {"WWWInline", WWWInlineHandler},
    {"WWWAnchor", WWWAnchorHandler, kGroupNode},
    {"LOD", LODHandler, kGroupNode},
    {"PerspectiveCamera", PerspectiveCameraHandler},
    {"OrthographicCamera", OrthographicCameraHandler},
    {"MatrixTransform", MatrixTransformHandler},
    {"Translation", TranslationHandler},
    {"Rotation", RotationHandler},
    {"Scale", ScaleHandler},
    {"Transform", TransformHandler},
    {"Cube", CubeHandler},
    {"Cone", ConeHandler},
    {"Cylinder", CylinderHandler},
    {"Sphere", SphereHandler},
    {"AsciiText", AsciiTextHandler},
};

// The previous scene's objects go; the face sets of the new one may fill their records
// in the background until the parse reads their boxes.
int ClearForParse(SceneContext* context) {
    int result = ClearObjects(context);
    SetBackgroundBuilds(true);
    return result;
}

// The union of the objects' boxes, which the caller starts at the origin, once every
// object is complete.
void ObjectBounds(SceneContext* context, float* boxMin, float* boxMax) {
    SetBackgroundBuilds(false);
    FinishInstances(context);
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        const RenderObject* object = context->objects[i];
        if (!object) break;
        WidenBox(boxMin, boxMax, object->bboxMin);
        WidenBox(boxMin, boxMax, object->bboxMax);
    }
}

// The box of the vertices of a geometry object. Its bboxMin and bboxMax widen from the
// origin, so they are the vertices' own only on sides away from the origin; the vertices
// are read only when the object touches the origin on some side, in parts for a large
// object.
void VertexBounds(const RenderObject* object, float* boxMin, float* boxMax) {
    const GeometryBlock& g = object->geometry;
    bool exact = true;
    for (int i = 0; i < 3; ++i)
        exact = exact && object->bboxMin[i] < 0 && object->bboxMax[i] > 0;
    if (exact || !g.vertices) {
        WidenBox(boxMin, boxMax, object->bboxMin);
        WidenBox(boxMin, boxMax, object->bboxMax);
        return;
    }
    constexpr int64_t kVerticesPerPart = 1 << 18;
    const int parts = PartCount(g.vertexCount, kVerticesPerPart);
    float partMin[kMaxParts][3], partMax[kMaxParts][3];
    RunParts(parts, [&](int part) {
        // Kept in locals until the end: the parts' results share cache lines.
        const float* p =
            g.vertices + PartBegin(g.vertexCount, part, parts) * g.stride + g.positionOffset;
        const float* const end =
            g.vertices + PartBegin(g.vertexCount, part + 1, parts) * g.stride + g.positionOffset;
        float x0 = p[0], x1 = p[0], y0 = p[1], y1 = p[1], z0 = p[2], z1 = p[2];
        for (; p < end; p += g.stride) {
            x0 = std::min(x0, p[0]);
            x1 = std::max(x1, p[0]);
            y0 = std::min(y0, p[1]);
            y1 = std::max(y1, p[1]);
            z0 = std::min(z0, p[2]);
            z1 = std::max(z1, p[2]);
        }
        VecSet(partMin[part], x0, y0, z0);
        VecSet(partMax[part], x1, y1, z1);
    });
    for (int part = 0; part < parts; ++part) {
        WidenBox(boxMin, boxMax, partMin[part]);
        WidenBox(boxMin, boxMax, partMax[part]);
    }
}

// What the objects draw: the vertices of geometry and the quads of text. Texture
// objects draw nothing of their own.
void DrawnBounds(SceneContext* context, float* boxMin, float* boxMax) {
    bool empty = true;
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        const RenderObject* object = context->objects[i];
        if (!object) break;
        float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        if (object->drawnBoxSet) {
            std::memcpy(low, object->drawnBoxMin, sizeof low);
            std::memcpy(high, object->drawnBoxMax, sizeof high);
        } else if ((object->type & OBJECT_GEOMETRY) &&
                   (object->geometry.flags & GEOMETRY_DRAWABLE) &&
                   object->geometry.vertexCount > 0) {
            VertexBounds(object, low, high);
        } else {
            continue;
        }
        if (empty) {
            std::memcpy(boxMin, low, sizeof low);
            std::memcpy(boxMax, high, sizeof high);
            empty = false;
        }
        WidenBox(boxMin, boxMax, low);
        WidenBox(boxMin, boxMax, high);
    }
}

const SceneBuilder kBuilder = {
    kNodes,      int(std::size(kNodes)), ClearForParse,  ObjectBounds, nullptr, nullptr,
    DrawnBounds, ReachUseCopy,           ReachLaterCopy,
};

} // namespace

const SceneBuilder& SceneNodeTable() {
    return kBuilder;
}
