// The one process-wide record of the scene engine. Each subsystem owns a group of
// fields; the record is plain data so that an inline's save (PushScene) can copy it whole.
#pragma once

#include <cstdint>

constexpr int kScenePathSize = 4096;

enum : int16_t {
    FileTypeNone = 0,
    FileTypeV10 = 1,
    FileTypeV11 = 2,
    FileTypeV20 = 4,
};

struct SceneContext {
    // Scene file reading and preparation.
    char scenePath[kScenePathSize];
    int16_t fileType;
    char* sceneText;
    char* textCursor;
};

// The first call allocates the record zero-filled; a failed allocation returns null
// and is tried again on the next call.
SceneContext* GetSceneContext();
