// An OpenGL context that the engine draws its frames into. The render code sees only
// this interface, never the thing behind it: the headless renderer and the GL tests
// use a context without any display (platform/headless_gl.h), and the viewer's window
// provides one of its own. Every context is a desktop GL context with the
// fixed-function pipeline (compatibility profile), single-sampled, RGBA 8 bits a
// channel with a 24-bit depth buffer.
//
// A context belongs to the thread that made it current; each call below must be made
// on that thread. Results follow the project's rule: 0 for success, 1 for failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// A picture in memory: 8-bit RGB, three bytes a pixel, rows packed without padding,
// the first row being the top of the picture.
struct RGBImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 3 bytes
};

class GLContext {
  public:
    GLContext() = default;
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;
    virtual ~GLContext() = default;

    // A number of this context's own, never given to another context of the process:
    // what the render code keys the objects it makes in a context by (an address can
    // be taken again by a later context).
    uint64_t Serial() const { return serial_; }

    // Makes the context current on the calling thread, with its surface as the target
    // of drawing and reading.
    virtual int MakeCurrent() = 0;

    // The size of the surface in pixels.
    virtual int Width() const = 0;
    virtual int Height() const = 0;

    // Gives the surface a new size (both at least 1); its contents are undefined
    // afterwards and the viewport covers the whole new surface. Display lists,
    // textures and the rest of the GL state survive. A window's context follows its
    // window and may refuse a size other than the window's.
    virtual int Resize(int width, int height) = 0;

    // Ends a frame: swaps the buffers of a window, waits for the drawing to finish
    // (glFinish) on a surface without a display.
    virtual int Present() = 0;

    // Reads the colour buffer of the surface into image, rows top-down, the size
    // being the surface's.
    virtual int ReadPixels(RGBImage& image) = 0;

  private:
    static inline std::atomic<uint64_t> nextSerial{1};
    const uint64_t serial_ = nextSerial.fetch_add(1);
};
