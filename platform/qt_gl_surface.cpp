/*
 * Lets frame code draw into a QOpenGLWidget, smoothed through a multisampled framebuffer kept
 * beside the widget's own. BeginFrame binds that framebuffer and Present copies it into the
 * widget's; frameBegun_ tells Present whether there is a frame to copy. Once refused_ is set,
 * later frames go straight into the widget's framebuffer.
 */
#include "platform/qt_gl_surface.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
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
    // The default alignment of 4 would pad a row of 3 pixels from 9 bytes to 12 and write past the
    // end of bottomUp.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glPopClientAttrib();
    if (glGetError() != GL_NO_ERROR) return 1;
    const size_t row = size_t(width) * 3;
    // OpenGL gives the bottom row first: with height 4, row 0 of the image comes from row 3 of
    // bottomUp.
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

WidgetGLContext::WidgetGLContext(QOpenGLWidget* widget) : widget_(widget) {}

WidgetGLContext::~WidgetGLContext() = default;

void WidgetGLContext::BeginFrame() {
    frameBegun_ = false;
    const QSize size(Width(), Height());
    // frameBegun_ stays false here, so Present only flushes.
    if (refused_ || size.isEmpty()) return;
    if (!multisampled_ || multisampled_->size() != size) {
        // Dropped before the checks, so that after a refusal FrameSamples gives 0 and no
        // framebuffer of the old size remains.
        multisampled_.reset();
        // A driver without the samples is not asked again at every frame.
        refused_ = !QOpenGLFramebufferObject::hasOpenGLFramebufferBlit();
        if (refused_) return;
        QOpenGLFramebufferObjectFormat format;
        format.setSamples(kWindowSamples);
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        format.setInternalTextureFormat(GL_RGBA8);
        auto made = std::make_unique<QOpenGLFramebufferObject>(size, format);
        // Qt may grant fewer samples than asked for; the format read back holds the real number,
        // and below 2 nothing is smoothed.
        refused_ = !made->isValid() || made->format().samples() < 2;
        if (refused_) return;
        multisampled_ = std::move(made);
    }
    frameBegun_ = multisampled_->bind();
}

void WidgetGLContext::ReleaseFrameBuffer() {
    multisampled_.reset();
    frameBegun_ = false;
}

int WidgetGLContext::FrameSamples() const {
    return multisampled_ ? multisampled_->format().samples() : 0;
}

int WidgetGLContext::MakeCurrent() {
    if (!widget_->context()) return 1;
    widget_->makeCurrent(); // binds the widget's framebuffer object
    // makeCurrent returns no result, so success is seen by comparing contexts.
    return QOpenGLContext::currentContext() == widget_->context() ? 0 : 1;
}

int WidgetGLContext::Width() const {
    // Converts to device pixels, dropping the fraction: 333 at a ratio of 1.5 gives 499.
    return int(widget_->width() * widget_->devicePixelRatioF());
}

int WidgetGLContext::Height() const {
    return int(widget_->height() * widget_->devicePixelRatioF());
}

int WidgetGLContext::Resize(int width, int height) {
    return width == Width() && height == Height() ? 0 : 1;
}

int WidgetGLContext::Present() {
    if (frameBegun_) {
        // Cleared so that a second Present without a new BeginFrame copies nothing.
        frameBegun_ = false;
        const GLuint target = widget_->defaultFramebufferObject();
        QOpenGLExtraFunctions* gl = QOpenGLContext::currentContext()->extraFunctions();
        glPushAttrib(GL_SCISSOR_BIT); // the copy is clipped by the scissor test
        glDisable(GL_SCISSOR_TEST);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampled_->handle());
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        const int width = multisampled_->width(), height = multisampled_->height();
        // Resolving samples needs source and target rectangles of the same size, so nothing is
        // scaled.
        gl->glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        glPopAttrib();
        // Puts the widget's framebuffer back for both reading and drawing.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
    }
    glFlush();
    return 0;
}

int WidgetGLContext::ReadPixels(RGBImage& image) {
    // Binds the widget's framebuffer, since glReadPixels cannot read a multisampled one; a
    // smoothed frame is there only after Present.
    if (MakeCurrent()) return 1;
    return ReadBoundPixels(Width(), Height(), image);
}
