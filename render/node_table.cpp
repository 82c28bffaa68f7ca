#include "render/node_table.h"

#include "geometry/material.h"
#include "geometry/render_object.h"
#include "geometry/shape_nodes.h"
#include "render/light_nodes.h"
#include "render/text_nodes.h"
#include "render/texture2.h"
#include "vrml/camera_nodes.h"
#include "vrml/grouping_nodes.h"
#include "vrml/property_nodes.h"
#include "vrml/transform_nodes.h"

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
    for (int32_t i = 0; i <= context->objectTop; ++i) {
        const RenderObject* object = context->objects[i];
        if (!object) break;
        WidenBox(boxMin, boxMax, object->bboxMin);
        WidenBox(boxMin, boxMax, object->bboxMax);
    }
}

const SceneBuilder kBuilder = {
    kNodes, int(std::size(kNodes)), ClearForParse, ObjectBounds, nullptr, nullptr,
};

} // namespace

const SceneBuilder& SceneNodeTable() {
    return kBuilder;
}
