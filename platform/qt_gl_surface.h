// OpenGL contexts of the viewer over Qt.
//
// The window's frames are drawn by the GUI thread into a QOpenGLWidget; WidgetGLContext
// is the GLContext the frame code sees there. Its drawing target is the widget's own
// framebuffer object, which Qt composes into the window: nothing here binds
// framebuffer 0.
//
// Every context of the program shares one group of GL objects (the application's global
// share context, Qt::AA_ShareOpenGLContexts), so that the textures a scene uploaded stay
// when Qt makes the widget's context anew (as it may when the window is reparented).
#pragma once

#include "platform/gl_context.h"

#include <memory>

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
