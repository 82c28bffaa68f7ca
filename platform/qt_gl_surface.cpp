#include "platform/qt_gl_surface.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include <GL/gl.h>
#include <cstring>

namespace {

// Reads the colour buffer of the framebuffer bound for reading, width x height from the
// bottom left, into image with its rows top-down.
int ReadBoundPixels(int width, int height, RGBImage& image) {
    if (width < 1 || height < 1) return 1;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * size_t(height) * 3, 0);
    std::vector<uint8_t> bottomUp(image.pixels.size());
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glPopClientAttrib();
    if (glGetError() != GL_NO_ERROR) return 1;
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(&image.pixels[size_t(y) * row], &bottomUp[size_t(height - 1 - y) * row], row);
    return 0;
}

} // namespace

QSurfaceFormat ViewerSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

void PrepareOpenGLDefaults() {
    QSurfaceFormat::setDefaultFormat(ViewerSurfaceFormat());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool OpenGLAvailable() {
    if (!QCoreApplication::instance()) return false;
    QOpenGLContext probe;
    probe.setFormat(ViewerSurfaceFormat());
    return probe.create();
}

int WidgetGLContext::MakeCurrent() {
    if (!widget_->context()) return 1;
    widget_->makeCurrent(); // binds the widget's framebuffer object
    return QOpenGLContext::currentContext() == widget_->context() ? 0 : 1;
}

int WidgetGLContext::Width() const {
    return int(widget_->width() * widget_->devicePixelRatioF());
}

int WidgetGLContext::Height() const {
    return int(widget_->height() * widget_->devicePixelRatioF());
}

int WidgetGLContext::Resize(int width, int height) {
    return width == Width() && height == Height() ? 0 : 1;
}

int WidgetGLContext::Present() {
    glFlush();
    return 0;
}

int WidgetGLContext::ReadPixels(RGBImage& image) {
    if (MakeCurrent()) return 1;
    return ReadBoundPixels(Width(), Height(), image);
}

std::unique_ptr<QOffscreenSurface> WorkerGLContext::CreateSurface() {
    auto surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(ViewerSurfaceFormat());
    surface->create();
    if (!surface->isValid()) return nullptr;
    return surface;
}

std::unique_ptr<WorkerGLContext> WorkerGLContext::Create(QOffscreenSurface* surface) {
    if (!surface || !surface->isValid()) return nullptr;
    QOpenGLContext* share = QOpenGLContext::globalShareContext();
    if (!share) return nullptr;
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(ViewerSurfaceFormat());
    context->setShareContext(share);
    if (!context->create() || !context->makeCurrent(surface)) return nullptr;
    if (!QOpenGLContext::areSharing(context.get(), share)) return nullptr;
    return std::unique_ptr<WorkerGLContext>(new WorkerGLContext(std::move(context), surface));
}

WorkerGLContext::WorkerGLContext(std::unique_ptr<QOpenGLContext> context,
                                 QOffscreenSurface* surface)
    : context_(std::move(context)), surface_(surface) {}

WorkerGLContext::~WorkerGLContext() {
    if (QOpenGLContext::currentContext() == context_.get()) {
        glFinish();
        context_->doneCurrent();
    }
}

int WorkerGLContext::MakeCurrent() {
    return context_->makeCurrent(surface_) ? 0 : 1;
}

int WorkerGLContext::Width() const {
    return surface_->size().width();
}

int WorkerGLContext::Height() const {
    return surface_->size().height();
}

int WorkerGLContext::Resize(int width, int height) {
    return width == Width() && height == Height() ? 0 : 1;
}

int WorkerGLContext::Present() {
    glFinish();
    return 0;
}

int WorkerGLContext::ReadPixels(RGBImage& image) {
    if (MakeCurrent()) return 1;
    return ReadBoundPixels(Width(), Height(), image);
}
