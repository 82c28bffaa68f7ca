// An OpenGL context without any display or window system, for the headless renderer
// and the GL tests: Mesa's EGL on its surfaceless platform, desktop GL, drawing into
// a framebuffer object of the requested size.
#pragma once

#include "platform/gl_context.h"

#include <memory>
#include <string>

class HeadlessGLContext final : public GLContext {
  public:
    // Makes a context with a surface of width x height pixels (both at least 1) and
    // leaves it current on the calling thread. Returns null when no context can be
    // made, with the reason in *reason when reason is not null.
    static std::unique_ptr<HeadlessGLContext> Create(int width, int height,
                                                     std::string* reason = nullptr);

    // Whatever context was current on the calling thread before is current again
    // afterwards, unless it was this one.
    ~HeadlessGLContext() override;

    int MakeCurrent() override;
    // Leaves the calling thread without this context current, so that another thread
    // can make it current (a context is current on one thread at a time).
    int ReleaseCurrent();
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int Resize(int width, int height) override;
    int Present() override;
    int ReadPixels(RGBImage& image) override;
    // The colour buffer with its alpha: width x height x 4 bytes, red first, rows
    // top-down (thumbnails, whose background is transparent).
    int ReadPixelsRGBA(std::vector<uint8_t>& rgba);

    struct Impl;

  private:
    explicit HeadlessGLContext(std::unique_ptr<Impl> impl);

    int ReadRows(uint32_t format, int channels, std::vector<uint8_t>& pixels);

    std::unique_ptr<Impl> impl_;
    int width_ = 0;
    int height_ = 0;
};
