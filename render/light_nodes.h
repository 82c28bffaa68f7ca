// The light nodes DirectionalLight, PointLight and SpotLight: each node, whether or not
// it sets a field, takes the next light slot (1 to 7; slot 0 is the headlight) and
// stores its colour, its intensity, its world-space position or direction and, for a
// spot light, its cone (the angle from the axis) and its fall-off.
// Nodes beyond the seventh take no slot.
#pragma once

#include "vrml/scene_context.h"

constexpr int32_t kLightZero = 0x4000; // GL_LIGHT0, the headlight's slot
constexpr int kSceneLightSlots = 7;    // slots 1 to 7

int DirectionalLightHandler(SceneContext* context);
int PointLightHandler(SceneContext* context);
int SpotLightHandler(SceneContext* context);

// Light slots taken by the light nodes of the scene.
int SceneLightCount(const SceneContext* context);
