// OpenGL contexts of the viewer over Qt.
//
// The window's frames are drawn by the GUI thread into a QOpenGLWidget; WidgetGLContext
// is the GLContext the frame code sees there. Its drawing target is the widget's own
// framebuffer object, which Qt composes into the window: nothing here binds
// framebuffer 0.
//
// The Scene Engine compiles display lists and textures while it parses, on its own
// thread, so it has a context of its own in the same share group as the window's
// (the application's global share context, Qt::AA_ShareOpenGLContexts): WorkerGLContext,
// current on an offscreen surface. Qt wants that surface made and destroyed on the GUI
// thread; the context is made, used and destroyed on the worker thread.
#pragma once

#include "platform/gl_context.h"

#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLWidget;
class QSurfaceFormat;

// The format every context of the program asks for: desktop OpenGL, compatibility
// profile (the fixed-function pipeline), RGBA 8 bits a channel, 24-bit depth buffer,
// double-buffered.
QSurfaceFormat ViewerSurfaceFormat();

// Sets ViewerSurfaceFormat as the default format and asks Qt to share one group of GL
// objects between all contexts. Both must happen before the application object exists.
void PrepareOpenGLDefaults();

// True when an OpenGL context of the viewer's format can be made (an application object
// exists).
bool OpenGLAvailable();

// Samples a pixel of the window's frames, for smooth edges.
constexpr int kWindowSamples = 4;

class WidgetGLContext final : public GLContext {
  public:
    explicit WidgetGLContext(QOpenGLWidget* widget);
    ~WidgetGLContext() override;

    // In the paint, with the widget's context current: binds a multisampled framebuffer
    // of the widget's size for the frame (kWindowSamples where the driver offers them),
    // which Present resolves into the widget's own. Without one the frame is drawn
    // into the widget's framebuffer as it is. Qt's widget takes its samples from what
    // the window system's configurations offer, often none; this one is the driver's.
    void BeginFrame();
    // Drops the multisampled framebuffer, with the widget's context current (before the
    // context goes).
    void ReleaseFrameBuffer();
    // The samples of the framebuffer frames are drawn into, 0 when single-sampled.
    int FrameSamples() const;

    // Makes the widget's context current with its framebuffer bound; 1 before the
    // widget has a context (it has not been shown yet).
    int MakeCurrent() override;
    // The size of the widget in device pixels.
    int Width() const override;
    int Height() const override;
    // The widget's framebuffer follows the widget: only its own size is accepted.
    int Resize(int width, int height) override;
    // Resolves a multisampled frame into the widget's framebuffer, which Qt shows when
    // the paint ends, and flushes the commands.
    int Present() override;
    int ReadPixels(RGBImage& image) override;

  private:
    QOpenGLWidget* widget_;
    std::unique_ptr<QOpenGLFramebufferObject> multisampled_;
    bool frameBegun_ = false;
    bool refused_ = false; // the driver made no multisampled framebuffer
};

class WorkerGLContext final : public GLContext {
  public:
    // On the GUI thread: the surface a worker's context draws on.
    static std::unique_ptr<QOffscreenSurface> CreateSurface();

    // On the worker thread: a context sharing with the global share context, made
    // current on surface (which outlives it). Null when it cannot be made or made
    // current.
    static std::unique_ptr<WorkerGLContext> Create(QOffscreenSurface* surface);

    // Releases the context on the thread that made it.
    ~WorkerGLContext() override;

    int MakeCurrent() override;
    int Width() const override;
    int Height() const override;
    // An offscreen surface keeps its size.
    int Resize(int width, int height) override;
    // Waits for the GL work to finish (glFinish), so that another context of the group
    // sees finished objects.
    int Present() override;
    int ReadPixels(RGBImage& image) override;

  private:
    WorkerGLContext(std::unique_ptr<QOpenGLContext> context, QOffscreenSurface* surface);

    std::unique_ptr<QOpenGLContext> context_;
    QOffscreenSurface* surface_;
};
