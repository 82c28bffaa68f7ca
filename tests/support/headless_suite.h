// A suite of GL tests with one headless context for all its tests, as one window has one
// for its life: made when the suite begins, at Width x Height, and current, at that size and
// with the default settings, as each test begins.
#pragma once

#include "core/error_list.h"
#include "platform/headless_gl.h"
#include "render/settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

template <int Width, int Height> class HeadlessSuite : public ::testing::Test {
  protected:
    static inline std::unique_ptr<HeadlessGLContext> gl;
    static inline std::string reason;

    static void SetUpTestSuite() {
        ErrorListOpen(nullptr, 0);
        gl = HeadlessGLContext::Create(Width, Height, &reason);
    }
    static void TearDownTestSuite() { gl.reset(); }

    void SetUp() override {
        ASSERT_TRUE(gl) << "no headless OpenGL context: " << reason;
        ASSERT_EQ(gl->MakeCurrent(), 0);
        ASSERT_EQ(gl->Resize(Width, Height), 0);
        ASSERT_EQ(SetDefaultSettings(), 0);
    }
};
