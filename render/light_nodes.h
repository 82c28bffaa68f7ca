// The light nodes DirectionalLight, PointLight and SpotLight: each node, whether or not
// it sets a field, is the scene's next light, with its colour, its intensity, its
// world-space position or direction and, for a spot light, its cone (the angle from the
// axis) and its fall-off. The first seven take the light table's slots 1 to 7 (slot 0 is
// the headlight), the others follow in moreLights. A light lights what follows it in its
// scope (the current state's light set): to the end of the Separator that holds it, or
// of the file.
#pragma once

#include "vrml/scene_context.h"

constexpr int32_t kLightZero = 0x4000; // GL_LIGHT0, the headlight's slot
constexpr int kSceneLightSlots = 7;    // slots 1 to 7

int DirectionalLightHandler(SceneContext* context);
int PointLightHandler(SceneContext* context);
int SpotLightHandler(SceneContext* context);

// The light nodes of the scene.
int SceneLightCount(const SceneContext* context);
