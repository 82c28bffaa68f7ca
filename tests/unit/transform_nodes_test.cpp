/*
 * Feeds short node bodies to the handlers of the transform nodes and checks the matrix they leave
 * in the current traversal state, the messages they report and their return value. A handler
 * returns 0 when parsing can go on, even after a complaint, and 1 when the text ends too early.
 * The matrix builds up from one Read to the next, so independent steps within a test call
 * SetDefaultState in between.
 */
#include "support/node_fixture.h"
#include "core/error_list.h"
#include "core/matrix.h"
#include "vrml/scene_context.h"
#include "vrml/transform_nodes.h"
#include "vrml/traversal_state.h"
#include "core/vector_math.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class TransformNodes : public NodeFixture {
  protected:
    // A reference to the live matrix, so each use sees what the latest Read left there.
    Matrix4& M() { return context->currentState->transform; }
};

using Strings = std::vector<std::string>;

void ExpectMatrix(const Matrix4& actual, const Matrix4& expected) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "element " << i;
}

// Both lists must have exactly three values: the copy fills p without a check, and three expected
// values are read. The tolerance covers angles such as 1.5707963, whose cosine is not exactly 0.
void ExpectPoint(const Matrix4& m, std::initializer_list<float> point,
                 std::initializer_list<float> expected) {
    float p[3];
    std::copy(point.begin(), point.end(), p);
    TransformPoint(m, p);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], expected.begin()[i], 1e-5f) << "component " << i;
}

} // namespace

TEST_F(TransformNodes, EachNodePlacesWhatFollows) {
    EXPECT_EQ(Read(TranslationHandler, "{ translation 1 2 3 }"), 0);
    ExpectPoint(M(), {0, 0, 0}, {1, 2, 3});

    SetDefaultState(context->currentState);
    EXPECT_EQ(Read(RotationHandler, "{ rotation 0 1 0 1.5707963 }"), 0);
    // A quarter turn about y takes the x axis to -z.
    ExpectPoint(M(), {1, 0, 0}, {0, 0, -1});

    SetDefaultState(context->currentState);
    EXPECT_EQ(Read(ScaleHandler, "{ scaleFactor 2 3 4 }"), 0);
    ExpectPoint(M(), {1, 1, 1}, {2, 3, 4});

    // The file's last row is the translation.
    SetDefaultState(context->currentState);
    EXPECT_EQ(Read(MatrixTransformHandler, "{ matrix 1 0 0 0  0 2 0 0  0 0 1 0  5 6 7 1 }"), 0);
    // y is scaled first and then moved: 1 * 2 + 6 = 8.
    ExpectPoint(M(), {0, 1, 0}, {5, 8, 7});
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TransformNodes, SuccessiveNodesCompose) {
    // The second node acts in the coordinate system of the first.
    EXPECT_EQ(Read(ScaleHandler, "{ scaleFactor 2 2 2 }"), 0);
    EXPECT_EQ(Read(TranslationHandler, "{ translation 1 0 0 }"), 0);
    // Element 12 is the x translation; the step of 1 was doubled by the scale before it.
    EXPECT_FLOAT_EQ(M()[12], 2);
    EXPECT_EQ(Read(RotationHandler, "{ rotation 0 0 1 1.5707963 }"), 0);
    // The last node acts first on a point: the turn gives (0, 1, 0), the translation (1, 1, 0) and
    // the scale (2, 2, 0).
    ExpectPoint(M(), {1, 0, 0}, {2, 2, 0});
}

TEST_F(TransformNodes, TransformAppliesItsFieldsInOrder) {
    // The fields are written in another order than they are applied in. The centre (1, 1, 1) is
    // unmoved by the scale and ends at (2, 1, 1) through the translation alone.
    EXPECT_EQ(Read(TransformHandler, "{ scaleFactor 2 2 2 center 1 1 1 translation 1 0 0 }"), 0);
    Matrix4 expected = kIdentityMatrix;
    MatrixTranslate(expected, 1, 0, 0);
    MatrixTranslate(expected, 1, 1, 1);
    MatrixScale(expected, 2, 2, 2);
    MatrixTranslate(expected, -1, -1, -1);
    ExpectMatrix(M(), expected);

    // A scale oriented by a quarter turn about z scales x by the y factor and back.
    SetDefaultState(context->currentState);
    EXPECT_EQ(Read(TransformHandler, "{ scaleFactor 1 3 1 scaleOrientation 0 0 1 1.5707963 "
                                     "rotation 0 1 0 1.5707963 }"),
              0);
    // Turned back about z the point is (0, -1, 0), scaled (0, -3, 0), turned forward (3, 0, 0),
    // and the rotation about y takes it to (0, 0, -3).
    ExpectPoint(M(), {1, 0, 0}, {0, 0, -3});
    ExpectPoint(M(), {0, 1, 0}, {0, 1, 0});

    SetDefaultState(context->currentState);
    EXPECT_EQ(Read(TransformHandler, "{ }"), 0);
    // Compares bits, so an empty Transform may not even turn a 0 into -0.
    EXPECT_EQ(std::memcmp(&M(), &kIdentityMatrix, sizeof(Matrix4)), 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TransformNodes, MissingFieldsAndStrayWordsChangeNothing) {
    struct Case {
        int (*handler)(SceneContext*);
        const char* body;
        Strings messages;
    } cases[] = {
        {TranslationHandler, "{ }", {"Missing translation values (Line:0)."}},
        {RotationHandler, "{\n}", {"Missing rotation values (Line:1)."}},
        {ScaleHandler,
         "{ scale 2 }",
         {"Found <scale> in a Scale NODE (Line:0).",
          "Missing scaleFactor values (Line:0)."}},
        {MatrixTransformHandler, "{ }", {"Missing matrix values (Line:0)."}},
        {TranslationHandler, "} { translation 1 2 3 }", {"Unbalance brace (Line:0)."}},
        {TransformHandler,
         "{ scale 2 }",
         {"Found <scale> in a Transform NODE (Line:0).",}},
    };
    for (const Case& c : cases) {
        // The list is opened anew because each case expects its own messages only. The matrix
        // needs no reset, as every case must leave it at identity.
        ErrorListOpen(nullptr, 0);
        EXPECT_EQ(Read(c.handler, c.body), 0) << c.body;
        EXPECT_EQ(Messages(), c.messages) << c.body;
        EXPECT_EQ(std::memcmp(&M(), &kIdentityMatrix, sizeof(Matrix4)), 0) << c.body;
    }
}

TEST_F(TransformNodes, AShortValueRunsOnToTheNextBrace) {
    // The node's own brace is read as the third number; the words behind the node
    // are then reported ("{" only opens the node again) and the translation is applied
    // at the next closing brace.
    EXPECT_EQ(Read(TranslationHandler, "{ translation 1 2 }\nCube { }\nSphere"), 0);
    EXPECT_EQ(Messages(), (Strings{"Found <Cube> in a Translation NODE (Line:1)."}));
    ExpectPoint(M(), {0, 0, 0}, {1, 2, 0});
    EXPECT_EQ(Rest(), "\nSphere");
}

TEST_F(TransformNodes, TheEndOfTheTextStopsTheParse) {
    const char* bodies[] = {"{ translation 1 2", "{ translation 1 2 3", "{ rotation 0 1 0",
                            "{ matrix 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 }", "{ center 1 }"};
    for (const char* body : bodies) {
        // The third character, just behind "{ ", picks the handler.
        int (*handler)(SceneContext*) = body[2] == 'm'   ? MatrixTransformHandler
                                        : body[2] == 'r' ? RotationHandler
                                        : body[2] == 'c' ? TransformHandler
                                                         : TranslationHandler;
        // A complete value is not enough: without the closing brace nothing is applied. In the
        // matrix body the brace is taken as the sixteenth number, and in the center body as the
        // second, so none is left to close the node.
        EXPECT_EQ(Read(handler, body), 1) << body;
        EXPECT_EQ(std::memcmp(&M(), &kIdentityMatrix, sizeof(Matrix4)), 0) << body;
    }
}
