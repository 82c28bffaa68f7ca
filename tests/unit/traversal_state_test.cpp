/*
 * Checks the stacks kept in a SceneContext: graphics states, array levels and saved reading
 * positions. The fixture sets up fresh stacks before a test and releases them after it, so a test
 * may leave them at any depth. Array levels borrow blocks from the level below until they are
 * written, which is checked once by hand and once against a model that copies everything. Pushes,
 * pops and the other status calls return 0 on success, and a pop from an empty stack returns 1.
 */
#include "geometry/shape_builder.h"
#include "core/allocator.h"
#include "core/matrix.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The caller gets a block from MemAlloc and passes it to ReplaceArray; no test frees it
// afterwards. ReplaceArray's count is in elements, not floats: six floats of coordinates go in
// with a count of 2.
float* Floats(std::initializer_list<float> values) {
    float* block = static_cast<float*>(MemAlloc(0, uint32_t(values.size() * sizeof(float))));
    std::copy(values.begin(), values.end(), block);
    return block;
}

class TraversalState : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(InitTraversalState(context), 0);
        // Has to follow InitTraversalState, which supplies the state level that is filled here.
        SetDefaultState(context->currentState);
    }
    // Also runs after tests that have popped the bottom levels themselves, so the release has to
    // cope with empty stacks.
    void TearDown() override { ReleaseTraversalState(context); }
};

} // namespace

TEST_F(TraversalState, BottomLevelsHoldTheStartingValues) {
    const VRMLState* s = context->currentState;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->groupKind, GROUP_ROOT);
    EXPECT_EQ(s->textureOn, 0);
    EXPECT_EQ(s->cullBackFaces, 0);
    EXPECT_EQ(s->vertexOrdering, ORDERING_UNKNOWN);
    EXPECT_EQ(s->shapeType, SHAPE_TYPE_UNKNOWN);
    EXPECT_FLOAT_EQ(s->creaseAngle, 0.5f);
    EXPECT_EQ(s->materialBinding, BINDING_DEFAULT);
    EXPECT_EQ(s->normalBinding, BINDING_DEFAULT);
    EXPECT_FLOAT_EQ(s->fontSize, 10.0f);
    EXPECT_EQ(s->fontFamily, 1);
    EXPECT_EQ(s->fontStyle, 1);
    // A bytewise comparison is stricter than one by value: a negative zero in the matrix would
    // fail it.
    EXPECT_EQ(std::memcmp(&s->transform, &kIdentityMatrix, sizeof(Matrix4)), 0);
    EXPECT_EQ(std::memcmp(&s->textureTransform, &kIdentityMatrix, sizeof(Matrix4)), 0);
    ASSERT_NE(context->currentArrays, nullptr);
    for (const ArraySlot& slot : context->currentArrays->slots) {
        EXPECT_EQ(slot.count, 0);
        EXPECT_EQ(slot.values, nullptr);
    }
}

TEST_F(TraversalState, PoppedStateBringsBackTheOneBelow) {
    ASSERT_EQ(PushVRMLState(context), 0);
    context->currentState->creaseAngle = 1.25f;
    // Element 12 is the x translation in column-by-column storage and is 0 in the identity, so a 7
    // left after the pop would show.
    context->currentState->transform[12] = 7;
    ASSERT_EQ(PopVRMLState(context), 0);
    EXPECT_FLOAT_EQ(context->currentState->creaseAngle, 0.5f);
    EXPECT_EQ(context->currentState->transform[12], 0);
}

TEST_F(TraversalState, ArraysAreSharedWithTheLevelBelowUntilWritten) {
    VRMLArrays* bottom = context->currentArrays;
    ReplaceArray(bottom, ARRAY_COORDINATES, 2, Floats({1, 2, 3, 4, 5, 6}));
    ReplaceArray(bottom, ARRAY_DIFFUSE, 1, Floats({0.5f, 0.5f, 0.5f}));
    ASSERT_EQ(PushVRMLArrays(context), 0);
    VRMLArrays* top = context->currentArrays;
    ASSERT_NE(top, bottom);
    // A Separator costs no copy: the new level reads the blocks below.
    EXPECT_EQ(top->slots[ARRAY_COORDINATES].count, 2);
    EXPECT_EQ(top->slots[ARRAY_COORDINATES].values, bottom->slots[ARRAY_COORDINATES].values);
    // Borrowing needs a block that belongs to a lower level: the top's coordinates qualify, its
    // empty normals do not, and neither does the level that owns the block.
    EXPECT_TRUE(IsArrayBorrowed(top, ARRAY_COORDINATES));
    EXPECT_FALSE(IsArrayBorrowed(top, ARRAY_NORMALS));
    EXPECT_FALSE(IsArrayBorrowed(bottom, ARRAY_COORDINATES));

    // Writing in place after MakeArrayWritable, and replacing, on the top level leave the
    // level below as it was.
    ASSERT_EQ(MakeArrayWritable(top, ARRAY_COORDINATES), 0);
    EXPECT_FALSE(IsArrayBorrowed(top, ARRAY_COORDINATES));
    // Stops the test here on failure, because the write below would otherwise go into the bottom
    // level's block.
    ASSERT_NE(top->slots[ARRAY_COORDINATES].values, bottom->slots[ARRAY_COORDINATES].values);
    // The last of the six floats shows that the copy took count times width, 2 * 3, and not just
    // two values.
    EXPECT_EQ(ArrayFloats(top, ARRAY_COORDINATES)[5], 6);
    ArrayFloats(top, ARRAY_COORDINATES)[0] = 100;
    ReplaceArray(top, ARRAY_NORMALS, 1, Floats({0, 0, 1}));
    // Unlike the normals, this slot was borrowed, so the replacement must leave the old block
    // alive for the bottom level, which is read again after the pop.
    ReplaceArray(top, ARRAY_DIFFUSE, 1, Floats({1, 0, 0}));
    // An own block stays where it is.
    void* own = top->slots[ARRAY_NORMALS].values;
    ASSERT_EQ(MakeArrayWritable(top, ARRAY_NORMALS), 0);
    EXPECT_EQ(top->slots[ARRAY_NORMALS].values, own);
    ASSERT_EQ(PopVRMLArrays(context), 0);
    EXPECT_EQ(context->currentArrays, bottom);
    EXPECT_EQ(ArrayFloats(bottom, ARRAY_COORDINATES)[0], 1);
    EXPECT_EQ(ArrayFloats(bottom, ARRAY_DIFFUSE)[0], 0.5f);
    EXPECT_EQ(bottom->slots[ARRAY_NORMALS].count, 0);
    EXPECT_EQ(bottom->slots[ARRAY_NORMALS].values, nullptr);
}

// The arrays stack against a plain model of it in which every level holds its own copy
// of every list (as a push that copies all blocks gives): after any sequence of pushes,
// pops, replacements, in-place writes and material extensions, the current level holds
// what the model's does.
TEST_F(TraversalState, SharedLevelsHoldWhatCopiedLevelsHold) {
    using Lists = std::vector<std::vector<float>>;
    std::vector<Lists> model(1, Lists(ARRAY_SLOTS));
    // The seed is fixed so that a failing step can be reproduced, and it must not be 0, which this
    // xorshift would turn into 0 for ever.
    uint32_t random = 12345;
    auto next = [&random](uint32_t range) {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        return random % range;
    };
    // Floats per element of a slot. Index slots are filled with float bits too, which does no harm
    // because only bytes are compared.
    auto width = [](int slot) {
        return slot == ARRAY_TEXTURE_COORDINATES ? 2
               : slot == ARRAY_SHININESS || slot == ARRAY_TRANSPARENCY || slot >= ARRAY_COORD_INDEX
                   ? 1
                   : 3;
    };
    for (int step = 0; step < 4000; ++step) {
        VRMLArrays* arrays = context->currentArrays;
        // Pushing to or popping from the model invalidates this reference, so those cases do not
        // use it afterwards and the check below calls model.back() again.
        Lists& current = model.back();
        const int slot = int(next(ARRAY_SLOTS));
        // Draws 4 and 5 both reach the default case, so materials are extended in about a third of
        // the steps.
        switch (next(6)) {
        case 0:
            if (model.size() < 12) {
                ASSERT_EQ(PushVRMLArrays(context), 0);
                model.push_back(model.back());
            }
            break;
        case 1:
            // The bottom level is kept, so currentArrays is not null in any step.
            if (model.size() > 1) {
                ASSERT_EQ(PopVRMLArrays(context), 0);
                model.pop_back();
            }
            break;
        case 2: {
            std::vector<float> values(size_t(width(slot)) * (1 + next(5)));
            for (float& v : values)
                v = float(next(1000));
            float* block = static_cast<float*>(MemAlloc(0, uint32_t(values.size() * 4)));
            std::memcpy(block, values.data(), values.size() * 4);
            ReplaceArray(arrays, slot, int32_t(values.size()) / width(slot), block);
            current[size_t(slot)] = values;
            break;
        }
        case 3:
            // An empty list has no element to write, and next(0) would divide by zero.
            if (!current[size_t(slot)].empty()) {
                ASSERT_EQ(MakeArrayWritable(arrays, slot), 0);
                size_t k = next(uint32_t(current[size_t(slot)].size()));
                float v = float(next(1000));
                ArrayFloats(arrays, slot)[k] = v;
                current[size_t(slot)][k] = v;
            }
            break;
        default: {
            // Materials extended by repetition, as the face builder does it.
            int32_t count = int32_t(1 + next(8));
            ASSERT_EQ(ExtendMaterials(arrays, count), 0);
            for (int m : {ARRAY_AMBIENT, ARRAY_DIFFUSE, ARRAY_SPECULAR, ARRAY_EMISSIVE,
                          ARRAY_SHININESS, ARRAY_TRANSPARENCY}) {
                std::vector<float>& list = current[size_t(m)];
                size_t period = list.size(), total = size_t(count) * width(m);
                // Extension neither fills an empty list nor shortens one. Two diffuse colours (6
                // floats) extended to 4 grow to 12 floats, with 6 to 11 repeating 0 to 5; a count
                // of 1 leaves them alone.
                if (period == 0 || period >= total) continue;
                list.resize(total);
                for (size_t f = period; f < total; ++f)
                    list[f] = list[f - period];
            }
            break;
        }
        }
        // Read again because a push or pop in this step has changed the current level.
        arrays = context->currentArrays;
        for (int i = 0; i < ARRAY_SLOTS; ++i) {
            const std::vector<float>& expected = model.back()[size_t(i)];
            // The counts must agree before the memcmp, which would otherwise read past the end of
            // a shorter block.
            ASSERT_EQ(arrays->slots[i].count, int32_t(expected.size()) / width(i)) << step;
            if (!expected.empty()) {
                ASSERT_EQ(
                    std::memcmp(arrays->slots[i].values, expected.data(), expected.size() * 4), 0)
                    << "step " << step << " slot " << i;
            }
        }
    }
}

TEST_F(TraversalState, PopsBelowTheBottomFail) {
    EXPECT_EQ(PopVRMLState(context), 0);
    EXPECT_EQ(context->currentState, nullptr);
    // Popping the last level succeeds and leaves a null pointer; only the next pop reports
    // failure.
    EXPECT_EQ(PopVRMLState(context), 1);
    EXPECT_EQ(PopVRMLArrays(context), 0);
    EXPECT_EQ(context->currentArrays, nullptr);
    EXPECT_EQ(PopVRMLArrays(context), 1);
    // The scene stack has no starting entry, unlike the other two, so its very first pop fails.
    EXPECT_EQ(PopScene(context), 1);
}

TEST_F(TraversalState, PopSceneRestoresOnlyTheReadingState) {
    char outer[] = "outer text";
    std::strcpy(context->scenePath, "outer.wrl");
    std::strcpy(context->inlineName, "");
    context->sceneText = outer;
    context->textCursor = outer + 3;
    context->fileType = FileTypeV10;
    context->inlineActive = 0;
    context->savedLine = 12;
    context->objectTop = 4;
    ASSERT_EQ(PushScene(context), 0);

    std::strcpy(context->scenePath, "inner.wrl");
    std::strcpy(context->inlineName, "inner.wrl");
    context->sceneText = nullptr;
    context->textCursor = nullptr;
    context->fileType = FileTypeV11;
    context->inlineActive = 1;
    context->savedLine = 99;
    context->objectTop = 9;
    // Set only after the push, like the second objectTop value, so a pop that restored the whole
    // context would lose both.
    context->lastLightId = 0x4002;
    ASSERT_EQ(PopScene(context), 0);

    EXPECT_STREQ(context->scenePath, "outer.wrl");
    EXPECT_STREQ(context->inlineName, "");
    // Pointers are compared by address here, so the same text block and the same place in it must
    // come back, not an equal copy.
    EXPECT_EQ(context->sceneText, outer);
    EXPECT_EQ(context->textCursor, outer + 3);
    EXPECT_EQ(context->fileType, FileTypeV10);
    EXPECT_EQ(context->inlineActive, 0);
    EXPECT_EQ(context->savedLine, 12);
    // What the inline built stays.
    EXPECT_EQ(context->objectTop, 9);
    EXPECT_EQ(context->lastLightId, 0x4002);
    EXPECT_EQ(PopScene(context), 1);
    // The text is a local array, so the context must not keep pointing to it once the test body
    // ends.
    context->sceneText = context->textCursor = nullptr;
}

TEST_F(TraversalState, ReleaseEmptiesEveryStackWhateverItsDepth) {
    // As when a parse ends inside nested inlines: each saved copy holds the text of
    // the file around the inline, which goes with it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(PushVRMLState(context), 0);
        ASSERT_EQ(PushVRMLArrays(context), 0);
        context->sceneText = static_cast<char*>(MemAlloc(0, 16));
        ASSERT_EQ(PushScene(context), 0);
    }
    // The third saved copy already holds this block; clearing the pointer leaves it with a single
    // owner before the release.
    context->sceneText = nullptr;
    // Gives the top level a block of its own, so that the release does not meet empty slots alone.
    ReplaceArray(context->currentArrays, ARRAY_SHININESS, 1, Floats({0.5f}));
    EXPECT_EQ(ReleaseTraversalState(context), 0);
    EXPECT_EQ(context->currentState, nullptr);
    EXPECT_EQ(context->currentArrays, nullptr);
    EXPECT_EQ(PopVRMLState(context), 1);
    EXPECT_EQ(PopVRMLArrays(context), 1);
    EXPECT_EQ(PopScene(context), 1);
    // A new parse starts from scratch.
    ASSERT_EQ(InitTraversalState(context), 0);
    EXPECT_EQ(context->currentArrays->slots[ARRAY_SHININESS].count, 0);
}
