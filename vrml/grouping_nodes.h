// Grouping nodes: Separator, TransformSeparator and Group only open their brace and
// push traversal state; the parse loop reads their children and, at their closing
// brace, calls the end operation of the current state's group kind. WWWInline
// switches the loop to another file's text, which ends with EndInline.
#pragma once

#include "vrml/scene_context.h"

#include <cstddef>

int SeparatorHandler(SceneContext* context);
int TransformSeparatorHandler(SceneContext* context);
int GroupHandler(SceneContext* context);
int WWWInlineHandler(SceneContext* context);
// WWWAnchor and LOD are groups too: their handlers read "{" and their own fields, and
// leave the cursor on the first child.
int WWWAnchorHandler(SceneContext* context);
int LODHandler(SceneContext* context);

// The children of an LOD: the parse loop begins one before it dispatches a word read on
// the LOD's own level (GROUP_LOD), and ends it once it has been read, which it tells by
// its level being the current one again (after a leaf node at once, after a group at the
// group's closing brace, after a WWWInline at the end of its text). Both 0 or 1; the
// end does nothing on any other level.
int BeginLODChild(SceneContext* context);
int EndFinishedLODChild(SceneContext* context);

// End operations, 0 or 1 (a failed pop, reported).
int EndSeparator(SceneContext* context);          // state and arrays come back; also an LOD
int EndTransformSeparator(SceneContext* context); // state only
int EndGroup(SceneContext* context);              // the children's state stays in force
// Ends the inlined text being read: back to the text that holds the WWWInline node,
// with the traversal state of that node's level.
int EndInline(SceneContext* context);

// Resolves a file name that a scene file names: an absolute name stands as it is; a
// relative one is taken in the folder of the naming file (baseFile) when a file of
// that name can be read there, else as it is (the current directory). The result is
// cut to outSize - 1 characters.
void ResolveSceneName(const char* baseFile, const char* name, char* out, size_t outSize);
