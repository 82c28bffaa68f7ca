#include "vrml/traversal_state.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "core/matrix.h"
#include "vrml/text_tables.h"

#include <cstring>

namespace {

struct StackNode {
    void* record;
    StackNode* next;
};

// What an inline changes of the context and gets back when its text ends.
struct ReadingState {
    char scenePath[kScenePathSize];
    char inlineName[kScenePathSize];
    char* sceneText;
    char* textCursor;
    TextTables* textTables;
    int32_t inlineActive;
    int32_t savedLine;
    int16_t fileType;
};

StackNode* stateStack = nullptr;
StackNode* arraysStack = nullptr;
StackNode* sceneStack = nullptr;

// Levels on the state stack and the scene stack, and the scene pushes since the stacks
// were set up.
int32_t stateDepth = 0;
int32_t sceneDepth = 0;
int32_t scenePushes = 0;

int Push(StackNode** stack, void* record) {
    StackNode* node = static_cast<StackNode*>(MemAlloc(0, sizeof(StackNode)));
    if (!node) return 1;
    node->record = record;
    node->next = *stack;
    *stack = node;
    return 0;
}

// Unlinks the top node and returns its record (null when the stack is empty).
void* Pop(StackNode** stack) {
    StackNode* node = *stack;
    if (!node) return nullptr;
    void* record = node->record;
    *stack = node->next;
    MemFree(node);
    return record;
}

// The record of the top node (null when the stack is empty).
void* Top(const StackNode* stack) {
    return stack ? stack->record : nullptr;
}

// Frees a level of the arrays: its own blocks and the record.
void FreeArrays(VRMLArrays* arrays) {
    for (int i = 0; i < ARRAY_SLOTS; ++i)
        if (!IsArrayBorrowed(arrays, i)) MemFree(arrays->slots[i].values);
    MemFree(arrays);
}

// What an inline changes of the context, from the context to a saved ReadingState or
// back (the fields have the same names in both).
template <typename To, typename From> void CopyReadingState(To& to, const From& from) {
    std::memcpy(to.scenePath, from.scenePath, kScenePathSize);
    std::memcpy(to.inlineName, from.inlineName, kScenePathSize);
    to.sceneText = from.sceneText;
    to.textCursor = from.textCursor;
    to.textTables = from.textTables;
    to.inlineActive = from.inlineActive;
    to.savedLine = from.savedLine;
    to.fileType = from.fileType;
}

} // namespace

void ReplaceArray(VRMLArrays* arrays, int slot, int32_t count, void* values) {
    if (!IsArrayBorrowed(arrays, slot)) MemFree(arrays->slots[slot].values);
    arrays->borrowed &= ~(1u << slot);
    arrays->slots[slot].count = count;
    arrays->slots[slot].values = values;
}

int MakeArrayWritable(VRMLArrays* arrays, int slot) {
    if (!IsArrayBorrowed(arrays, slot)) return 0;
    void* copy = MemDuplicate(0, arrays->slots[slot].values);
    if (!copy) return 1;
    arrays->slots[slot].values = copy;
    arrays->borrowed &= ~(1u << slot);
    return 0;
}

void SetDefaultState(VRMLState* state) {
    std::memset(state, 0, sizeof *state);
    state->groupKind = GROUP_ROOT;
    state->vertexOrdering = ORDERING_UNKNOWN;
    state->shapeType = SHAPE_TYPE_UNKNOWN;
    state->creaseAngle = 0.5f;
    state->materialBinding = BINDING_DEFAULT;
    state->normalBinding = BINDING_DEFAULT;
    state->fontSize = 10.0f;
    state->fontFamily = 1;
    state->fontStyle = 1;
    state->transform = kIdentityMatrix;
    state->textureTransform = kIdentityMatrix;
}

int PushVRMLState(SceneContext* context) {
    VRMLState* copy =
        static_cast<VRMLState*>(context->currentState ? MemDuplicate(0, context->currentState)
                                                      : MemAlloc(0, sizeof(VRMLState)));
    if (!copy) return 1;
    if (Push(&stateStack, copy)) {
        MemFree(copy);
        return 1;
    }
    context->currentState = copy;
    ++stateDepth;
    return 0;
}

int PopVRMLState(SceneContext* context) {
    if (!stateStack) return 1;
    MemFree(Pop(&stateStack));
    --stateDepth;
    context->currentState = static_cast<VRMLState*>(Top(stateStack));
    return 0;
}

int PushVRMLArrays(SceneContext* context) {
    VRMLArrays* below = context->currentArrays;
    VRMLArrays* copy = static_cast<VRMLArrays*>(MemAlloc(0, sizeof(VRMLArrays)));
    if (!copy) return 1;
    if (below) {
        // The new level reads the blocks of the one below until it writes them.
        for (int i = 0; i < ARRAY_SLOTS; ++i) {
            copy->slots[i] = below->slots[i];
            if (copy->slots[i].values) copy->borrowed |= 1u << i;
        }
    }
    if (Push(&arraysStack, copy)) {
        FreeArrays(copy);
        return 1;
    }
    context->currentArrays = copy;
    return 0;
}

int PopVRMLArrays(SceneContext* context) {
    if (!arraysStack) return 1;
    FreeArrays(static_cast<VRMLArrays*>(Pop(&arraysStack)));
    context->currentArrays = static_cast<VRMLArrays*>(Top(arraysStack));
    return 0;
}

// Only the reading state comes back at PopScene, so only it is saved: everything
// else that an inline builds (objects, counters, lights) stays in the live context.
int PushScene(SceneContext* context) {
    ReadingState* saved = static_cast<ReadingState*>(MemAlloc(0, sizeof(ReadingState)));
    if (!saved) return 1;
    CopyReadingState(*saved, *context);
    if (Push(&sceneStack, saved)) {
        MemFree(saved);
        return 1;
    }
    ++sceneDepth;
    ++scenePushes;
    return 0;
}

int PopScene(SceneContext* context) {
    ReadingState* saved = static_cast<ReadingState*>(Pop(&sceneStack));
    if (!saved) return 1;
    --sceneDepth;
    CopyReadingState(*context, *saved);
    MemFree(saved);
    return 0;
}

int InitTraversalState(SceneContext* context) {
    stateStack = arraysStack = sceneStack = nullptr;
    stateDepth = sceneDepth = scenePushes = 0;
    context->currentState = nullptr;
    context->currentArrays = nullptr;
    // The bottom records start all zero; the parse fills in the state's defaults.
    if (PushVRMLState(context)) {
        ReportError("PushVRMLState() error.", ERR_INIT);
        return 1;
    }
    if (PushVRMLArrays(context)) {
        ReportError("PushVRMLArrays() error.", ERR_INIT);
        return 1;
    }
    return 0;
}

int ReleaseTraversalState(SceneContext* context) {
    while (stateStack)
        PopVRMLState(context);
    while (arraysStack)
        PopVRMLArrays(context);
    // Saved copies are left only when a parse ended inside an inline; the texts of
    // the files around it are released with them.
    while (sceneStack) {
        ReadingState* saved = static_cast<ReadingState*>(Pop(&sceneStack));
        MemFree(saved->sceneText);
        FreeTextTables(saved->textTables);
        MemFree(saved);
    }
    context->currentState = nullptr;
    context->currentArrays = nullptr;
    stateDepth = sceneDepth = 0;
    return 0;
}

int32_t StateStackDepth() {
    return stateDepth;
}

int32_t SceneStackDepth() {
    return sceneDepth;
}

int32_t ScenePushCount() {
    return scenePushes;
}
