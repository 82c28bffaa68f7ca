// The whole load of a scene file as the viewer's Scene Engine does it: reading (plain or
// gzip), preparation and the parse with a headless OpenGL context current, so that
// shapes, lights, textures (images named by the file) and texts (the texture fonts)
// are built. Afterwards the objects are released, and no tracked block may be left.
#include "vrml/scene_file.h"
#include "render/settings.h"
#include "fuzz/fuzz_support.h"
#include "geometry/render_object.h"
#include "platform/headless_gl.h"
#include "render/node_table.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"
#include "vrml/text_tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<HeadlessGLContext> gl;
std::unique_ptr<FuzzFile> scene;
uint64_t blocksBefore = 0;

// The object table keeps its blocks, grown to the largest scene, from one load to the
// next.
uint64_t TableBytes(const SceneContext* context) {
    uint64_t bytes = 0;
    for (const void* block :
         {static_cast<const void*>(context->objects), static_cast<const void*>(context->drawOrder)})
        if (block) bytes += MemCapacity(block) + 8;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (SetUpFuzzEngine() || SetDefaultSettings()) std::abort();
    gl = HeadlessGLContext::Create(64, 64);
    if (!gl) std::abort();
    scene = std::make_unique<FuzzFile>(".wrl");
    blocksBefore = MemInUse() - TableBytes(GetSceneContext());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kFuzzTextLimit || !scene->Write(data, size)) return 0;
    SceneContext* context = GetSceneContext();
    std::strcpy(context->scenePath, scene->Path());
    context->inlineActive = 0;
    context->fileType = LoadSceneText();
    if (context->fileType == FileTypeV10 || context->fileType == FileTypeV11) {
        SceneBuilder builder = SceneNodeTable();
        builder.loadSceneText = LoadSceneText;
        ParseScene(builder);
    }
    ClearObjects(context);
    MemFree(context->sceneText);
    FreeTextTables(context->textTables);
    context->sceneText = context->textCursor = nullptr;
    context->textTables = nullptr;
    MemFree(context->infoString);
    context->infoString = nullptr;
    // The messages of this input go, so that the list stays small.
    ErrorListOpen(nullptr, 0);
    const uint64_t left = MemInUse() - TableBytes(context);
    if (left != blocksBefore) {
        std::fprintf(stderr, "%lld bytes of tracked blocks left behind\n",
                     static_cast<long long>(left - blocksBefore));
        std::abort();
    }
    return 0;
}
