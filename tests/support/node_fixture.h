// What the unit tests of the readers and node handlers share: a scene text under a
// cursor, the messages of the default error list, and the traversal state of a parse in
// which a handler reads a node's body as the parse loop calls it after the node name.
#pragma once

#include "geometry/render_object.h"
#include "core/allocator.h"
#include "core/error_list.h"
#include "vrml/lexer.h"
#include "vrml/scene_context.h"
#include "vrml/traversal_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// A scene text with its read position; the line count starts at 0 as a parse does.
struct Text {
    std::string text;
    char* cursor;

    explicit Text(std::string source) : text(std::move(source)) {
        cursor = text.data();
        currentLine = 0;
    }
    Text(const Text&) = delete;

    std::string Rest() const { return cursor; }
    // Line feeds in front of the cursor: what currentLine must be after every reader.
    int LinesPassed() const { return int(std::count(text.data(), (const char*)cursor, '\n')); }
};

// The messages held by the default error list, oldest first.
inline std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    for (ErrorRecord* r = DefaultErrorList().head; r; r = r->next)
        messages.insert(messages.begin(), r->message);
    return messages;
}

// A fresh traversal state as at the start of a parse, with the default error list open
// and empty.
class NodeFixture : public ::testing::Test {
  protected:
    SceneContext* context = GetSceneContext();
    std::string text;

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ErrorListOpen(nullptr, 0);
        ASSERT_EQ(InitTraversalState(context), 0);
        SetDefaultState(context->currentState);
    }
    void TearDown() override {
        ReleaseTraversalState(context);
        ErrorListClose();
    }

    // The handler's result on body, read from line 0.
    int Read(int (*handler)(SceneContext*), std::string body) {
        text = std::move(body);
        context->textCursor = text.data();
        currentLine = 0;
        return handler(context);
    }
    std::string Rest() const { return context->textCursor; }
};

// For the shape nodes: the object list starts empty too, and messages collects every
// message as it is reported (a test may clear it).
class ShapeFixture : public NodeFixture {
  protected:
    static inline std::vector<std::string> messages;

    void SetUp() override {
        ASSERT_NE(context, nullptr);
        ClearObjects(context);
        context->objectTop = context->drawOrderTop = -1;
        NodeFixture::SetUp();
        messages.clear();
        DefaultErrorList().listener = Collect;
    }
    void TearDown() override {
        DefaultErrorList().listener = nullptr;
        NodeFixture::TearDown();
        ClearObjects(context);
    }
    void Restart() {
        TearDown();
        SetUp();
    }

    VRMLState* State() { return context->currentState; }
    void SetFloats(int slot, const std::vector<float>& values, int components) {
        void* block = MemAlloc(0, uint32_t(values.size() * sizeof(float)));
        std::memcpy(block, values.data(), values.size() * sizeof(float));
        ReplaceArray(context->currentArrays, slot, int32_t(values.size() / components), block);
    }
    void SetInts(int slot, const std::vector<int32_t>& values) {
        void* block = MemAlloc(0, uint32_t(values.size() * sizeof(int32_t)));
        if (!values.empty()) std::memcpy(block, values.data(), values.size() * sizeof(int32_t));
        ReplaceArray(context->currentArrays, slot, int32_t(values.size()), block);
    }

    // The newest object's geometry and its records.
    const GeometryBlock& Built() const { return context->objects[context->objectTop]->geometry; }
    const float* Record(int i) const { return Built().vertices + size_t(i) * Built().stride; }
    const float* Position(int i) const { return Record(i) + Built().positionOffset; }
    int Triangles() const { return Built().vertexCount / 3; }
    // The material part at slot of vertex i (in its key's row, or its record).
    const float* Part(int i, int slot) const { return MaterialPartOf(&Built(), Record(i), slot); }
    // The diffuse colour vertex i is drawn with: its material's when the materials
    // change from record to record, the block's when one material covers the set.
    const float* Diffuse(int i) const {
        return Built().flags & GEOMETRY_MATERIAL_OVERALL ? Built().diffuse
                                                         : Part(i, SLOT_DIFFUSE);
    }
    // The face normal triangle is drawn with, from the positions of its records.
    std::array<float, 3> FaceNormal(int triangle) const {
        std::array<float, 3> normal;
        ::TriangleFaceNormal(Position(3 * triangle), size_t(Built().stride), normal.data());
        return normal;
    }

  private:
    static void Collect(const char* message, uint16_t) { messages.emplace_back(message); }
};
