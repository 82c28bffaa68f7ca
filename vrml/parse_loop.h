// The parse loop: reads node names one after another from the prepared text and hands
// each to its handler. Grouping nodes only push state; the loop itself handles the
// closing braces, and switches to an inlined file's text and back.
#pragma once

#include "vrml/scene_context.h"

#include <cstdint>

// A node handler reads the node's body from the context's text; it returns 0 to go
// on parsing and 1 to stop the current text.
using NodeHandler = int (*)(SceneContext* context);

// A leaf node's handler reads the whole body, through its closing brace; whatever
// stops it early (a bad value, a missing field, an unexpected word), the loop resumes
// behind that brace. A group node's handler reads its opening brace and its own fields
// and leaves the cursor on its first child; the loop reads the children and the brace
// that closes the group.
enum NodeKind : uint8_t { kLeafNode, kGroupNode };

struct NodeEntry {
    const char* name;
    NodeHandler handler;
    NodeKind kind = kLeafNode;
};

// What the loop needs from the layers above it, which build and own the render
// objects: their node handlers (compared in table order, exactly), the release of the
// previous scene's objects, the union of the objects' boxes, the signal that a scene
// is ready, the reading of an inlined file (LoadSceneText of vrml/scene_file.h:
// reads the context's scenePath, sets sceneText and textCursor, returns the file type
// code), and the box of what the objects draw, which the first view frames (called
// after sceneBounds with a box to fill that holds nothing, min above max). The engine's
// table is SceneNodeTable() (render/node_table.h).
struct LaterCopy;

struct SceneBuilder {
    const NodeEntry* nodes;
    int nodeCount;
    int (*clearObjects)(SceneContext* context);
    void (*sceneBounds)(SceneContext* context, float* boxMin, float* boxMax);
    void (*sceneReadyNotify)(SceneContext* context); // may be null
    int16_t (*loadSceneText)();                      // may be null: inlines are not found
    // May be null: the view frames the scene's bounds.
    void (*viewBounds)(SceneContext* context, float* boxMin, float* boxMax) = nullptr;
    // May be null: called for every node word that begins at offset of the scene text;
    // 1 when it has taken the node (the cursor moved behind it), -1 to stop the parse.
    int (*reachNode)(SceneContext* context, uint32_t offset) = nullptr;
    // May be null: called for every later copy of a definition (TextTables::LaterCopy)
    // that the parse reaches outside the later copies it reads; 1 when it has taken the
    // copy (its words are not read), -1 to stop the parse.
    int (*reachLaterCopy)(SceneContext* context, const LaterCopy& copy) = nullptr;
};

// Words the loop takes itself, whatever the table holds: "}" ends the current group,
// the Separator fields renderCulling and renderCaching are read and ignored, and every
// word that no entry names is skipped with its body (SkipNode).
//
// Group kinds are in vrml/traversal_state.h.
int ParseScene(const SceneBuilder& builder);
// Hands back the pages of the scene's own text that the parse has passed and will not read
// again (the words of later copies still to come stay); for a leaf node's handler that has
// read its node through the closing brace, and for the parse itself between nodes.
void ReleasePassedText(const SceneContext* context);
int BeginParse(SceneContext* context);
void EndParse(SceneContext* context, const SceneBuilder& builder);
int SkipNode(char** cursor);

// Reads the file named by the context's scenePath with the loader of the parse that
// runs (0 when there is none).
int16_t LoadInlineText();
