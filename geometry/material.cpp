#include "geometry/material.h"

#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/field_readers.h"
#include "vrml/lexer.h"
#include "vrml/traversal_state.h"

#include <cstring>

namespace {

struct MaterialField {
    const char* name;
    int slot;
    MFValue (*reader)(char** cursor);
    float first[3]; // the one entry every Material node starts with
    int width;      // floats per entry
};

const MaterialField kFields[] = {
    {"ambientColor", ARRAY_AMBIENT, ReadMFVec3f, {0.2f, 0.2f, 0.2f}, 3},
    {"diffuseColor", ARRAY_DIFFUSE, ReadMFVec3f, {0.8f, 0.8f, 0.8f}, 3},
    {"specularColor", ARRAY_SPECULAR, ReadMFVec3f, {0.0f, 0.0f, 0.0f}, 3},
    {"emissiveColor", ARRAY_EMISSIVE, ReadMFVec3f, {0.0f, 0.0f, 0.0f}, 3},
    {"shininess", ARRAY_SHININESS, ReadMFFloat, {0.2f}, 1},
    {"transparency", ARRAY_TRANSPARENCY, ReadMFFloat, {}, 0}, // starts with no entry
};

// Every Material node replaces the whole material, so the lists start from the
// defaults whichever fields the node names.
int SetDefaults(VRMLArrays* arrays) {
    for (const MaterialField& field : kFields) {
        if (field.width == 0) {
            ReplaceArray(arrays, field.slot, 0, nullptr);
            continue;
        }
        float* entry = static_cast<float*>(MemAlloc(0, uint32_t(field.width * sizeof(float))));
        if (!entry) return 1;
        std::memcpy(entry, field.first, field.width * sizeof(float));
        ReplaceArray(arrays, field.slot, 1, entry);
    }
    return 0;
}

// Transparencies become opacities; a list without any transparency is no list, so
// that shapes built with it do not blend.
void ToOpacities(VRMLArrays* arrays) {
    ArraySlot& slot = arrays->slots[ARRAY_TRANSPARENCY];
    float* values = static_cast<float*>(slot.values);
    bool transparent = false;
    for (int32_t i = 0; i < slot.count; ++i)
        transparent = transparent || values[i] > 0;
    if (!transparent) {
        ReplaceArray(arrays, ARRAY_TRANSPARENCY, 0, nullptr);
        return;
    }
    for (int32_t i = 0; i < slot.count; ++i)
        values[i] = 1 - values[i];
}

} // namespace

int MaterialHandler(SceneContext* context) {
    VRMLArrays* arrays = context->currentArrays;
    if (SetDefaults(arrays)) return 1;
    char** cursor = &context->textCursor;
    bool opened = false;
    for (;;) {
        const char* word = ReadToken(cursor);
        if (!word) return 1;
        const MaterialField* field = nullptr;
        for (const MaterialField& candidate : kFields)
            if (std::strcmp(word, candidate.name) == 0) field = &candidate;
        if (field) {
            MFValue list = field->reader(cursor);
            if (list.count < 0) {
                // An empty list ("[ ]") leaves the field as the node began it, as other
                // readers of such files do; only the end of the text stops the node.
                if (**cursor == 0) return 1;
                continue;
            }
            ReplaceArray(arrays, field->slot, list.count, list.values);
            if (field->slot == ARRAY_TRANSPARENCY) ToOpacities(arrays);
        } else if (word[0] == '{' && word[1] == 0) {
            opened = true;
        } else if (word[0] == '}' && word[1] == 0) {
            if (opened) return 0;
            return ReportFormatted(ERR_SCENE, "Unbalance brace (Line:%d).", currentLine);
        } else {
            ReportUnknownField("Material", word);
        }
    }
}
