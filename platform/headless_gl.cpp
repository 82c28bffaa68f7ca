#include "platform/headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace {

// The surfaceless display is one per process: eglGetPlatformDisplayEXT hands out the
// same handle on every call and eglTerminate ends it for every context on it at once.
// So the contexts count their uses and the last one out terminates it.
std::mutex displayMutex;
EGLDisplay sharedDisplay = EGL_NO_DISPLAY;
int displayUsers = 0;

bool HasExtension(const char* list, const char* name) {
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord) return true;
    }
    return false;
}

std::string EGLFailure(const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04X)", what,
                  static_cast<unsigned>(eglGetError()));
    return text;
}

EGLDisplay AcquireDisplay(std::string& reason) {
    std::lock_guard lock(displayMutex);
    if (displayUsers > 0) {
        ++displayUsers;
        return sharedDisplay;
    }
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExtensions, "EGL_EXT_platform_base") ||
        !HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        reason = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless); is Mesa's "
                 "EGL (libegl-mesa0) installed?";
        return EGL_NO_DISPLAY;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        reason = "eglGetPlatformDisplayEXT is missing";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        reason = EGLFailure("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        reason = EGLFailure("eglInitialize");
        return EGL_NO_DISPLAY;
    }
    sharedDisplay = display;
    displayUsers = 1;
    return display;
}

void ReleaseDisplay() {
    std::lock_guard lock(displayMutex);
    if (--displayUsers == 0) {
        eglTerminate(sharedDisplay);
        sharedDisplay = EGL_NO_DISPLAY;
    }
}

// An RGBA 8-bit, depth 24, single-sampled desktop GL configuration (the multisampling
// is the surface's own, in the framebuffer object). eglChooseConfig
// sorts deeper colour first, so the exact match is looked for among its answers.
bool ChooseConfig(EGLDisplay display, EGLConfig& chosen, std::string& reason) {
    const EGLint wanted[] = {EGL_SURFACE_TYPE,
                             0, // no surface: the context draws into a framebuffer object
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_BIT,
                             EGL_CONFORMANT,
                             EGL_OPENGL_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_ALPHA_SIZE,
                             8,
                             EGL_DEPTH_SIZE,
                             24,
                             EGL_SAMPLE_BUFFERS,
                             0,
                             EGL_NONE};
    EGLConfig configs[64];
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, configs, 64, &count)) {
        reason = EGLFailure("eglChooseConfig");
        return false;
    }
    for (EGLint i = 0; i < count; ++i) {
        EGLint red = 0, green = 0, blue = 0, alpha = 0, samples = 0;
        eglGetConfigAttrib(display, configs[i], EGL_RED_SIZE, &red);
        eglGetConfigAttrib(display, configs[i], EGL_GREEN_SIZE, &green);
        eglGetConfigAttrib(display, configs[i], EGL_BLUE_SIZE, &blue);
        eglGetConfigAttrib(display, configs[i], EGL_ALPHA_SIZE, &alpha);
        eglGetConfigAttrib(display, configs[i], EGL_SAMPLES, &samples);
        if (red == 8 && green == 8 && blue == 8 && alpha == 8 && samples == 0) {
            chosen = configs[i];
            return true;
        }
    }
    if (count > 0) {
        chosen = configs[0];
        return true;
    }
    reason = "no EGL configuration with desktop OpenGL, RGBA 8 bits and depth 24";
    return false;
}

} // namespace

// Samples of the surface's pixels for smooth edges, where the driver offers them.
constexpr GLint kSurfaceSamples = 4;

struct HeadlessGLContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0; // the surface: a colour and a depth renderbuffer
    GLuint colour = 0;
    GLuint depth = 0;
    // With multisampling, the surface's renderbuffers hold samples pixels each, and
    // reading resolves them into the single-sampled colour renderbuffer of this one.
    GLint samples = 0;
    GLuint resolveFramebuffer = 0;
    GLuint resolveColour = 0;

    // The GL entry points beyond OpenGL 1.3 that the surface needs.
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLGETRENDERBUFFERPARAMETERIVPROC getRenderbufferParameteriv = nullptr;
    PFNGLBINDBUFFERPROC bindBuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC renderbufferStorageMultisample = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;

    ~Impl() {
        if (context != EGL_NO_CONTEXT) {
            // The objects can only be deleted where the context can be made current;
            // otherwise they go with the context. Another context current on this
            // thread is current again afterwards.
            eglBindAPI(EGL_OPENGL_API);
            const EGLContext previous = eglGetCurrentContext();
            const EGLDisplay previousDisplay = eglGetCurrentDisplay();
            const EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
            const EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                if (framebuffer) {
                    bindFramebuffer(GL_FRAMEBUFFER, 0);
                    deleteFramebuffers(1, &framebuffer);
                }
                if (resolveFramebuffer) deleteFramebuffers(1, &resolveFramebuffer);
                if (colour) deleteRenderbuffers(1, &colour);
                if (depth) deleteRenderbuffers(1, &depth);
                if (resolveColour) deleteRenderbuffers(1, &resolveColour);
                if (previous != EGL_NO_CONTEXT && previous != context)
                    eglMakeCurrent(previousDisplay, previousDraw, previousRead, previous);
                else
                    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
        if (display != EGL_NO_DISPLAY) ReleaseDisplay();
    }

    bool LoadEntryPoints() {
        auto load = [](auto& pointer, const char* name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
                eglGetProcAddress(name));
            return pointer != nullptr;
        };
        return load(genFramebuffers, "glGenFramebuffers") &&
               load(deleteFramebuffers, "glDeleteFramebuffers") &&
               load(bindFramebuffer, "glBindFramebuffer") &&
               load(framebufferRenderbuffer, "glFramebufferRenderbuffer") &&
               load(checkFramebufferStatus, "glCheckFramebufferStatus") &&
               load(genRenderbuffers, "glGenRenderbuffers") &&
               load(deleteRenderbuffers, "glDeleteRenderbuffers") &&
               load(bindRenderbuffer, "glBindRenderbuffer") &&
               load(renderbufferStorage, "glRenderbufferStorage") &&
               load(getRenderbufferParameteriv, "glGetRenderbufferParameteriv") &&
               load(bindBuffer, "glBindBuffer") &&
               load(renderbufferStorageMultisample, "glRenderbufferStorageMultisample") &&
               load(blitFramebuffer, "glBlitFramebuffer");
    }

    // The current context EGL reports is that of the thread's bound API, which is
    // OpenGL ES on a thread that has not chosen one.
    bool Current() const {
        eglBindAPI(EGL_OPENGL_API);
        return eglGetCurrentContext() == context ||
               eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }

    // Gives a renderbuffer its storage (the first binding makes it a renderbuffer) and
    // checks that it took the size.
    bool Store(GLuint buffer, GLenum format, GLint bufferSamples, int width, int height) const {
        bindRenderbuffer(GL_RENDERBUFFER, buffer);
        if (bufferSamples > 0)
            renderbufferStorageMultisample(GL_RENDERBUFFER, bufferSamples, format, width, height);
        else
            renderbufferStorage(GL_RENDERBUFFER, format, width, height);
        GLint storedWidth = 0, storedHeight = 0;
        getRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &storedWidth);
        getRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &storedHeight);
        bindRenderbuffer(GL_RENDERBUFFER, 0);
        return storedWidth == width && storedHeight == height;
    }

    // Gives the surface's renderbuffers (and the resolving one) the size.
    bool Allocate(int width, int height) {
        const bool surface = Store(colour, GL_RGBA8, samples, width, height) &&
                             Store(depth, GL_DEPTH_COMPONENT24, samples, width, height);
        return surface && (!samples || Store(resolveColour, GL_RGBA8, 0, width, height));
    }

    bool Complete() const {
        if (samples) {
            bindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer);
            if (checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        }
        bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        return checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // The surface's framebuffer object with the chosen samples, complete and bound.
    bool MakeSurface(int width, int height) {
        genFramebuffers(1, &framebuffer);
        genRenderbuffers(1, &colour);
        genRenderbuffers(1, &depth);
        if (samples) {
            genFramebuffers(1, &resolveFramebuffer);
            genRenderbuffers(1, &resolveColour);
        }
        if (!Allocate(width, height)) return false;
        if (samples) {
            bindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer);
            framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                    resolveColour);
        }
        bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        return Complete();
    }

    void DeleteSurface() {
        bindFramebuffer(GL_FRAMEBUFFER, 0);
        deleteFramebuffers(1, &framebuffer);
        deleteRenderbuffers(1, &colour);
        deleteRenderbuffers(1, &depth);
        if (resolveFramebuffer) deleteFramebuffers(1, &resolveFramebuffer);
        if (resolveColour) deleteRenderbuffers(1, &resolveColour);
        framebuffer = colour = depth = resolveFramebuffer = resolveColour = 0;
    }

    // Binds the framebuffer to read the picture from: the surface itself, or with
    // multisampling the resolving one, the samples averaged into it first. The surface
    // stays bound for drawing.
    void BindResolvedPicture(int width, int height) const {
        bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (!samples) return;
        glPushAttrib(GL_SCISSOR_BIT); // the copy is clipped by the scissor test
        glDisable(GL_SCISSOR_TEST);
        bindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        bindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer);
        blitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glPopAttrib();
        bindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        bindFramebuffer(GL_READ_FRAMEBUFFER, resolveFramebuffer);
    }

    bool SizeFits(int width, int height) const {
        GLint largest = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
        return width >= 1 && height >= 1 && width <= largest && height <= largest;
    }
};

HeadlessGLContext::HeadlessGLContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HeadlessGLContext::~HeadlessGLContext() = default;

std::unique_ptr<HeadlessGLContext> HeadlessGLContext::Create(int width, int height,
                                                             std::string* reason) {
    std::string why;
    auto fail = [&](std::string text) {
        if (reason) *reason = std::move(text);
        return std::unique_ptr<HeadlessGLContext>();
    };
    if (width < 1 || height < 1) return fail("the surface size must be at least 1 x 1");

    auto impl = std::make_unique<Impl>();
    impl->display = AcquireDisplay(why);
    if (impl->display == EGL_NO_DISPLAY) return fail(why);
    if (!HasExtension(eglQueryString(impl->display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
        return fail("the EGL display cannot make a context current without a surface "
                    "(EGL_KHR_surfaceless_context)");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail(EGLFailure("eglBindAPI(EGL_OPENGL_API)"));
    EGLConfig config = nullptr;
    if (!ChooseConfig(impl->display, config, why)) return fail(why);

    // The highest compatibility-profile version the driver has; a driver without
    // profiles (EGL 1.4 without EGL_KHR_create_context) gets the plain request.
    const EGLint compatibility[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    impl->context = eglCreateContext(impl->display, config, EGL_NO_CONTEXT, compatibility);
    if (impl->context == EGL_NO_CONTEXT)
        impl->context = eglCreateContext(impl->display, config, EGL_NO_CONTEXT, nullptr);
    if (impl->context == EGL_NO_CONTEXT) return fail(EGLFailure("eglCreateContext"));
    if (!eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context))
        return fail(EGLFailure("eglMakeCurrent without a surface"));

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) return fail("the new context answers no GL_VERSION");
    int major = 0;
    std::sscanf(version, "%d", &major);
    if (major >= 3) {
        GLint profile = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        if (profile & GL_CONTEXT_CORE_PROFILE_BIT)
            return fail(std::string("only a core-profile context without the fixed-function "
                                    "pipeline was given: ") +
                        version);
    }
    // eglGetProcAddress answers for any name under the vendor-neutral dispatch, so the
    // version or the extension tells whether framebuffer objects are really there.
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if ((major < 3 && !HasExtension(extensions, "GL_ARB_framebuffer_object")) ||
        !impl->LoadEntryPoints())
        return fail(std::string("the context has no framebuffer objects: ") + version);
    if (!impl->SizeFits(width, height)) return fail("the surface size is larger than GL allows");

    // Multisampled where the driver offers the samples; a surface it will not make
    // with them is made single-sampled.
    GLint largestSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &largestSamples);
    impl->samples = std::min(kSurfaceSamples, largestSamples);
    if (impl->samples < 2) impl->samples = 0;
    if (impl->samples && !impl->MakeSurface(width, height)) {
        impl->DeleteSurface();
        impl->samples = 0;
        while (glGetError() != GL_NO_ERROR)
            continue; // the refused request's, none of the engine's
    }
    if (!impl->framebuffer && !impl->MakeSurface(width, height))
        return fail("the framebuffer object for the surface is incomplete");

    // With no surface the default viewport is empty; a window system would have set
    // it to the window's size on the first MakeCurrent, so do the same.
    glViewport(0, 0, width, height);
    if (impl->samples)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);

    std::unique_ptr<HeadlessGLContext> result(new HeadlessGLContext(std::move(impl)));
    result->width_ = width;
    result->height_ = height;
    return result;
}

int HeadlessGLContext::ReleaseCurrent() {
    eglBindAPI(EGL_OPENGL_API);
    if (eglGetCurrentContext() != impl_->context) return 0;
    return eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? 0 : 1;
}

int HeadlessGLContext::MakeCurrent() {
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context)) return 1;
    impl_->bindFramebuffer(GL_FRAMEBUFFER, impl_->framebuffer);
    return 0;
}

int HeadlessGLContext::Resize(int width, int height) {
    if (!impl_->Current()) return 1;
    if (width == width_ && height == height_) {
        glViewport(0, 0, width, height);
        return 0;
    }
    if (!impl_->SizeFits(width, height)) return 1;
    if (!impl_->Allocate(width, height) || !impl_->Complete()) {
        impl_->Allocate(width_, height_); // keep the old surface usable
        impl_->Complete();
        return 1;
    }
    width_ = width;
    height_ = height;
    glViewport(0, 0, width, height);
    return 0;
}

int HeadlessGLContext::Present() {
    if (!impl_->Current()) return 1;
    glFinish();
    return 0;
}

int HeadlessGLContext::ReadRows(uint32_t format, int channels, std::vector<uint8_t>& pixels) {
    if (!impl_->Current()) return 1;
    impl_->BindResolvedPicture(width_, height_);
    glReadBuffer(GL_COLOR_ATTACHMENT0);

    // Packed rows into client memory, whatever the engine left in the pack state.
    GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, packBuffer = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    if (packBuffer) impl_->bindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    const size_t rowBytes = static_cast<size_t>(width_) * channels;
    pixels.assign(rowBytes * height_, 0);
    glReadPixels(0, 0, width_, height_, format, GL_UNSIGNED_BYTE, pixels.data());

    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    if (packBuffer) impl_->bindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);

    impl_->bindFramebuffer(GL_FRAMEBUFFER, impl_->framebuffer);

    // GL's first row is the bottom one.
    for (int top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels.begin() + top * rowBytes, pixels.begin() + (top + 1) * rowBytes,
                         pixels.begin() + bottom * rowBytes);
    return 0;
}

int HeadlessGLContext::ReadPixels(RGBImage& image) {
    if (ReadRows(GL_RGB, 3, image.pixels)) return 1;
    image.width = width_;
    image.height = height_;
    return 0;
}

int HeadlessGLContext::ReadPixelsRGBA(std::vector<uint8_t>& rgba) {
    return ReadRows(GL_RGBA, 4, rgba);
}
