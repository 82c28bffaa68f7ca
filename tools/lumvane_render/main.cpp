// lumvane-render: the headless sibling of the viewer. It loads a scene with the same
// engine, without any window, and reports what it holds.
#include "app/scene_file.h"
#include "vrml/allocator.h"
#include "vrml/scene_context.h"

#include <cstdio>
#include <cstring>
#include <string>

static int Usage() {
    std::fprintf(stderr, "usage: lumvane-render --prepared SCENE\n");
    return 2;
}

static const char* FileTypeReason(int16_t code) {
    return code == FileTypeV20 ? "VRML V2.0 files are not supported"
                               : "the file could not be read or prepared, or its header is unknown";
}

int main(int argc, char** argv) {
    MemReset();
    bool prepared = false;
    const char* scene = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prepared") == 0) prepared = true;
        else if (argv[i][0] == '-' && argv[i][1] == '-') return Usage();
        else if (!scene) scene = argv[i];
        else return Usage();
    }
    if (!scene || !prepared) return Usage();

    SceneContext* context = GetSceneContext();
    if (!context) {
        std::fprintf(stderr, "lumvane-render: out of memory\n");
        return 1;
    }
    if (std::strlen(scene) >= sizeof context->scenePath) {
        std::fprintf(stderr, "lumvane-render: %s: path too long\n", scene);
        return 1;
    }
    std::strcpy(context->scenePath, scene);
    int16_t code = LoadSceneText();
    context->fileType = code;
    if (code != FileTypeV10 && code != FileTypeV11) {
        std::fprintf(stderr, "lumvane-render: %s: %s (type code %d)\n", scene, FileTypeReason(code),
                     code);
        return 1;
    }
    std::fputs(context->sceneText, stdout);
    return 0;
}
