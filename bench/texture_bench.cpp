// Frames of a scene with ten large textures, drawn as the frame draws them (texture
// binds and DrawTextured), with the scene's texture objects and, to compare, with lists
// that hold the whole image upload and so send every image again in every frame. Also
// the reading of that scene (decoding) with the upload at its first frame, and of a
// scene that names one image many times, whose cost should not follow the count.
#include "render/settings.h"
#include "geometry/draw_routines.h"
#include "geometry/render_object.h"
#include "platform/headless_gl.h"
#include "platform/image_io.h"
#include "platform/png_writer.h"
#include "render/node_table.h"
#include "render/texture2.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/parse_loop.h"
#include "vrml/scene_context.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTextures = 10;
constexpr int kSurface = 256;

std::unique_ptr<HeadlessGLContext> gl;
fs::path folder;
std::string sceneText;
int textureSize = 1024;

// Draw-order entry of a texture object -> a list that holds the upload of its image
// into the default texture. The scene is the same every time it
// is read, so the entries stay valid when ReadTexturedScene reads it again.
std::vector<std::pair<int32_t, GLuint>> uploadLists;

std::string TexturePath(int i) {
    return (folder / ("texture_" + std::to_string(i) + ".png")).string();
}

// Pictures with detail everywhere, so that neither PNG nor JPEG finds them easy.
void WriteTextures() {
    RGBImage image;
    image.width = image.height = textureSize;
    image.pixels.resize(size_t(textureSize) * textureSize * 3);
    for (int i = 0; i < kTextures; ++i) {
        uint32_t state = 2463534242u + uint32_t(i);
        for (size_t p = 0; p < image.pixels.size(); ++p) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const size_t pixel = p / 3;
            const int x = int(pixel % textureSize), y = int(pixel / textureSize);
            image.pixels[p] = uint8_t(((x + y * (i + 1)) & 0xFF) / 2 + (state & 0x3F));
        }
        std::string reason;
        if (WritePNG(TexturePath(i).c_str(), image, &reason)) {
            std::fprintf(stderr, "%s\n", reason.c_str());
            std::exit(1);
        }
    }
}

// Ten textured cubes in a row, each under its own Texture2.
std::string SceneText() {
    std::string text = "#VRML V1.0 ascii\n";
    for (int i = 0; i < kTextures; ++i)
        text += "Separator {\n  Texture2 { filename \"texture_" + std::to_string(i) +
                ".png\" }\n  Translation { translation " + std::to_string(2.5 * i - 11.25) +
                " 0 0 }\n  Cube { }\n}\n";
    return text;
}

int ParseTexturedScene() {
    SceneContext* context = GetSceneContext();
    std::snprintf(context->scenePath, sizeof context->scenePath, "%s",
                  (folder / "textures.wrl").c_str());
    char* block = static_cast<char*>(MemAlloc(0, uint32_t(sceneText.size() + 1)));
    std::memcpy(block, sceneText.c_str(), sceneText.size() + 1);
    context->sceneText = context->textCursor = block;
    context->inlineActive = 0;
    ParseScene(SceneNodeTable());
    return context->drawOrderTop + 1 == 2 * kTextures ? 0 : 1;
}

void CompileUploadLists() {
    SceneContext* context = GetSceneContext();
    int i = 0;
    for (int32_t d = 0; context->drawOrder[d] != -1; ++d) {
        RenderObject* object = context->objects[context->drawOrder[d]];
        if (object->type != OBJECT_TYPE_TEXTURE) continue;
        DecodedImage image;
        if (LoadTextureImage(TexturePath(i++).c_str(), image)) std::exit(1);
        const GLuint list = glGenLists(1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glNewList(list, GL_COMPILE);
        glBindTexture(GL_TEXTURE_2D, 0);
        gluBuild2DMipmaps(GL_TEXTURE_2D, 3, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE,
                          image.pixels);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEndList();
        FreeDecodedImage(image);
        uploadLists.emplace_back(d, list);
    }
}

// The upload list of the entry when every frame uploads, else 0 (the texture is bound).
GLuint ListToCall(int32_t entry, bool uploadEveryFrame) {
    if (uploadEveryFrame)
        for (const auto& [texture, list] : uploadLists)
            if (texture == entry) return list;
    return 0;
}

void DrawObjects(bool uploadEveryFrame) {
    SceneContext* context = GetSceneContext();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int32_t d = 0; context->drawOrder[d] != -1; ++d) {
        RenderObject* object = context->objects[context->drawOrder[d]];
        if (object->type & OBJECT_GEOMETRY) {
            GeometryBlock* block = &object->geometry;
            if (!(block->flags & GEOMETRY_DRAWABLE)) continue;
            if (block->flags & GEOMETRY_TEXTURED)
                DrawTextured(block);
            else
                block->draw(block);
        } else if (object->type & OBJECT_TEXTURE) {
            if (const GLuint list = ListToCall(d, uploadEveryFrame))
                glCallList(list);
            else
                BindSceneTexture(object);
        }
    }
    gl->Present(); // waits for the frame to be drawn
}

void SetUpView() {
    glViewport(0, 0, kSurface, kSurface);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-13, 13, -13, 13, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glColor3f(1, 1, 1);
}

void FrameWithTextureObjects(benchmark::State& state) {
    for (auto _ : state)
        DrawObjects(false);
    state.counters["textures"] = kTextures;
    state.counters["size"] = textureSize;
}
BENCHMARK(FrameWithTextureObjects)->Unit(benchmark::kMillisecond);

void FrameUploadingEveryImage(benchmark::State& state) {
    for (auto _ : state)
        DrawObjects(true);
    state.counters["textures"] = kTextures;
    state.counters["size"] = textureSize;
}
BENCHMARK(FrameUploadingEveryImage)->Unit(benchmark::kMillisecond);

// Reading the scene: ten images decoded, and uploaded at the first frame. The scene
// read last stays for the frames.
void ReadTexturedScene(benchmark::State& state) {
    for (auto _ : state) {
        if (ParseTexturedScene()) state.SkipWithError("the textured scene did not load");
        UploadSceneTextures();
        DeleteReleasedTextures();
    }
    state.counters["textures"] = kTextures;
    state.counters["size"] = textureSize;
}
BENCHMARK(ReadTexturedScene)->Unit(benchmark::kMillisecond);

// One image named by range(0) Texture2 nodes, each under a shape of its own: read and
// uploaded once, so the time stays that of one image whatever the count.
void ReadOneImageUsedMany(benchmark::State& state) {
    const int uses = int(state.range(0));
    std::string text = "#VRML V1.0 ascii\n";
    for (int i = 0; i < uses; ++i)
        text += "Separator { Texture2 { filename \"texture_0.png\" } Cube { } }\n";
    SceneContext* context = GetSceneContext();
    for (auto _ : state) {
        std::snprintf(context->scenePath, sizeof context->scenePath, "%s",
                      (folder / "uses.wrl").c_str());
        char* block = static_cast<char*>(MemAlloc(0, uint32_t(text.size() + 1)));
        std::memcpy(block, text.c_str(), text.size() + 1);
        context->sceneText = context->textCursor = block;
        context->inlineActive = 0;
        ParseScene(SceneNodeTable());
        UploadSceneTextures();
        DeleteReleasedTextures();
    }
    state.counters["uses"] = uses;
    state.counters["size"] = textureSize;
}
BENCHMARK(ReadOneImageUsedMany)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (std::getenv("LUMVANE_BENCH_SMOKE")) textureSize = 64;
    MemReset();
    std::string reason;
    gl = HeadlessGLContext::Create(kSurface, kSurface, &reason);
    if (!gl || !GetSceneContext()) {
        std::fprintf(stderr, "no GL context: %s\n", reason.c_str());
        return 1;
    }
    SetDefaultSettings();
    ErrorListOpen(nullptr, 0);
    folder = fs::temp_directory_path() / ("lumvane_texture_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    WriteTextures();
    sceneText = SceneText();
    if (ParseTexturedScene()) {
        std::fprintf(stderr, "the textured scene did not load\n");
        return 1;
    }
    UploadSceneTextures();
    CompileUploadLists();
    SetUpView();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const auto& [entry, list] : uploadLists)
        glDeleteLists(list, 1);
    ClearObjects(GetSceneContext());
    ErrorListClose();
    gl.reset();
    fs::remove_all(folder);
    return 0;
}
