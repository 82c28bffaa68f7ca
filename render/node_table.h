// The engine's node table: every node handler of every layer, in the parse loop's
// dispatch order, with the object table's release and bounds.
#pragma once

#include "vrml/parse_loop.h"

// The table's loadSceneText is null: the layer that reads scene files (app/) sets it
// in its own copy, SceneBuilder builder = SceneNodeTable(); builder.loadSceneText =
// LoadSceneText; and so does sceneReadyNotify when someone waits for the scene.
const SceneBuilder& SceneNodeTable();
