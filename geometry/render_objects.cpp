#include "geometry/render_object.h"

#include "geometry/instances.h"
#include "geometry/shape_nodes.h"
#include "geometry/texture_images.h"
#include "render/standins.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/lexer.h"
#include "vrml/scene_records.h"
#include "vrml/text_tables.h"
#include "vrml/traversal_state.h"

#include <cassert>
#include <cstring>

// Grows a tracked array of elements of the given size to hold at least needed
// elements, at least doubling it. The new part reads as zero; fill marks it -1 bytes.
static int GrowArray(void** block, int32_t* capacity, int32_t needed, uint32_t elementSize,
                     int fill) {
    if (needed <= *capacity) return 0;
    int64_t grown = *capacity ? int64_t(*capacity) * 2 : 256;
    while (grown < needed)
        grown *= 2;
    if (grown * elementSize > UINT32_MAX - 16) return 1;
    void* larger = MemAlloc(0, uint32_t(grown * elementSize));
    if (!larger) return 1;
    if (fill) std::memset(larger, 0xFF, size_t(grown) * elementSize);
    if (*block) std::memcpy(larger, *block, size_t(*capacity) * elementSize);
    MemFree(*block);
    *block = larger;
    *capacity = int32_t(grown);
    return 0;
}

// The DEF name of the leaf node being handled, copied into the object; false when the
// copy finds no memory.
static bool CopyDefName(const SceneContext* context, RenderObject* object) {
    const char* name = DefNameAt(context->textTables, context->leafNodeOffset);
    if (!name) return true;
    const size_t bytes = std::strlen(name) + 1;
    object->defName = static_cast<char*>(MemAlloc(0, uint32_t(bytes)));
    if (!object->defName) return false;
    std::memcpy(object->defName, name, bytes);
    return true;
}

int AllocateObject(SceneContext* context) {
    int32_t slot = context->objectTop + 1;
    RenderObject* object = static_cast<RenderObject*>(MemAlloc(0, sizeof(RenderObject)));
    if (!object || GrowArray(reinterpret_cast<void**>(&context->objects), &context->objectCapacity,
                             slot + 1, sizeof(RenderObject*), 0)) {
        MemFree(object);
        ReportError("Memory allocation error in 'AllocateObject()'.", ERR_MEMORY);
        return 1;
    }
    if (const VRMLState* state = context->currentState) {
        object->lod = state->lod;
        object->lodChild = state->lodChild;
        object->anchor = state->anchor;
        object->lightSet = state->lightSet;
        if (state->lightSet && context->lightSets[state->lightSet - 1].inScope > kObjectLights)
            ReportOnce("Too many lights", ERR_SCENE, "Too many lights (Line:%d).", currentLine);
    }
    if (context->sceneText && !CopyDefName(context, object)) {
        MemFree(object);
        ReportError("Memory allocation error in 'AllocateObject()'.", ERR_MEMORY);
        return 1;
    }
    context->objects[slot] = object;
    context->objectTop = slot;
    return 0;
}

static void FreeObject(RenderObject* object) {
    MemFree(object->geometry.vertices);
    MemFree(object->geometry.materialRows);
    MemFree(object->text);
    MemFree(object->defName);
    MemFree(object);
}

void DropLastObject(SceneContext* context) {
    assert(context->objectTop >= 0);
    WaitForBackgroundBuilds(); // its records may still be being written
    RenderObject* object = context->objects[context->objectTop];
    // A dropped object never holds a display list (the caller drops it when none was made).
    MemFree(object->geometry.vertices);
    MemFree(object->geometry.materialRows);
    MemFree(object->defName);
    MemFree(object);
    context->objects[context->objectTop] = nullptr;
    --context->objectTop;
}

static int AppendEntry(SceneContext* context, int32_t object) {
    int32_t entry = context->drawOrderTop + 1;
    // One entry more than the objects, so that the list always ends in -1.
    if (GrowArray(reinterpret_cast<void**>(&context->drawOrder), &context->drawOrderCapacity,
                  entry + 2, sizeof(int32_t), 1)) {
        ReportError("Memory allocation error.", ERR_MEMORY);
        return 1;
    }
    context->drawOrder[entry] = object;
    context->drawOrderTop = entry;
    if (context->objects[object]->type == OBJECT_TYPE_TEXTURE) context->boundTexture = object + 1;
    return 0;
}

int AppendToDrawOrder(SceneContext* context) {
    RenderObject* object = context->objects[context->objectTop];
    // A textured shape takes the texture in force where it stands. When the texture
    // bound last is another one (a Separator that held a Texture2 has ended), the
    // texture in force is bound again first. Texels with alpha make it a blended shape,
    // drawn with the transparent ones.
    if ((object->type & OBJECT_GEOMETRY) && (object->geometry.flags & GEOMETRY_TEXTURED) &&
        context->currentState) {
        const int32_t inForce = context->currentState->textureObject;
        if (inForce > 0 && TextureHasAlpha(context->objects[inForce - 1]->textureImage))
            object->geometry.blend = 1;
        if (inForce > 0 && inForce != context->boundTexture && AppendEntry(context, inForce - 1))
            return 1;
    }
    return AppendEntry(context, context->objectTop);
}

int ClearObjects(SceneContext* context) {
    if (!context) return 1;
    SetBackgroundBuilds(false);
    // The stand-ins made from the objects go first.
    DropStandIns();
    ClearInstanceSources();
    for (int32_t i = 0; i < context->objectCapacity; ++i) {
        if (!context->objects[i]) continue;
        FreeObject(context->objects[i]);
        context->objects[i] = nullptr;
    }
    if (context->drawOrder)
        std::memset(context->drawOrder, 0xFF, size_t(context->drawOrderCapacity) * sizeof(int32_t));
    context->polygonCount = 0;
    context->vertexTotal = 0;
    context->objectTop = 0;
    context->drawOrderTop = 0;
    context->boundTexture = 0;
    MemFree(context->infoString);
    context->infoString = nullptr;
    ReleaseSceneRecords(context);
    ReleaseTextureImages();
    std::memset(context->sceneBoxMin, 0, sizeof context->sceneBoxMin);
    std::memset(context->sceneBoxMax, 0, sizeof context->sceneBoxMax);
    context->sceneExtent = 0;
    context->currentArrays = nullptr;
    context->currentState = nullptr;
    return 0;
}

void WidenBox(float* boxMin, float* boxMax, const float* point) {
    for (int i = 0; i < 3; ++i) {
        if (point[i] < boxMin[i]) boxMin[i] = point[i];
        if (point[i] > boxMax[i]) boxMax[i] = point[i];
    }
}
