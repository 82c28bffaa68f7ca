// Showing a new scene: the one routine the viewer and lumvane-render call once a parse
// has made a scene ready (sceneReady 1), so that both show it the same way. What differs
// between them is the policy record.
//
// Runs on the thread where the frame surface's GL context is current (render/frame.h),
// without the frame lock held.
#pragma once

#include <cstdint>

struct ShowScenePolicy {
    // OpenGL's polygon mode after the reset (GL_FILL, GL_LINE or GL_POINT): the viewer
    // keeps the mode its polygon button chose.
    uint32_t polygonMode = 0x1B02; // GL_FILL
    // The light markers: -1 as the showLightBalls setting says, 0 none, 1 shown.
    int lightMarkers = -1;
    // true: the normal smoothing runs to its end before the first frame, so that a
    // picture does not depend on timing; false: it starts in the background once the
    // first frame is drawn, so that the frame does not share the processors with it.
    bool waitForSmoothing = true;
    // Draws the first frame (0, or 1 when it could not be drawn); null: DrawFrame. The
    // viewer repaints its window, lumvane-render times the frame with the ones after it.
    int (*drawFirstFrame)(void* data) = nullptr;
    void* data = nullptr;
    // true: the stand-ins drawn while the view moves (render/standins.h) are made in
    // the background once the first frame is drawn.
    bool makeStandIns = false;
};

// The steps, in this order:
//   1. ResetRenderState, then the policy's polygon mode;
//   2. the policy's light markers;
//   3. ApplyShadingMode;
//   4. the scene's GL resources: made by the frames on this thread (texture objects as
//      a frame begins, a font's texture at its first text);
//   5. ApplyLighting;
//   6. the first view: UpdateViewport gives the view the parse placed the projection
//      and viewport of the surface;
//   7. with waitForSmoothing, the normal smoothing, run to its end;
//   8. the first frame;
//   9. without waitForSmoothing, the normal smoothing started;
//  10. with makeStandIns, the making of the stand-ins started.
// Returns 0, or 1 when there is no scene context or the first frame was not drawn.
int ShowNewScene(const ShowScenePolicy& policy);

// Steps 1 to 6 alone: the state a frame of the new scene needs. The viewer takes them
// before whichever comes first, the scene's first frame or its refresh, so that no
// frame of the scene is drawn in the state of the one before. 0, or 1 without a scene
// context.
int PrepareNewScene(const ShowScenePolicy& policy);
