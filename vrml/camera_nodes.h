// PerspectiveCamera and OrthographicCamera: each node becomes a camera of the scene's
// list (vrml/scene_records.h), in world space, with its DEF name. The cameras that the
// preparation set aside from Switch children it did not choose are read where the Switch
// stood, with the state in force there, through ReadNodeName.
#pragma once

#include "vrml/lexer.h"
#include "vrml/scene_context.h"
#include "vrml/text_tables.h"

int PerspectiveCameraHandler(SceneContext* context);
int OrthographicCameraHandler(SceneContext* context);

// Reads the set-aside nodes of the context's text tables whose places lie in the text
// from `from` up to but not including `to` (to the end of the text when to is null).
void ReadSetAsideNodes(SceneContext* context, const char* from, const char* to);

// Reads the nodes set aside at the place the word read now passes over, then the word.
const char* ReadNodeNameAfterAsides(SceneContext* context);

// The next word where the parse loop expects a node name, as ReadToken reads it; the
// set-aside nodes in front of it are read first.
inline const char* ReadNodeName(SceneContext* context) {
    const TextTables* tables = context->textTables;
    if (!tables || tables->asideCount <= 0) return ReadToken(&context->textCursor);
    return ReadNodeNameAfterAsides(context);
}
