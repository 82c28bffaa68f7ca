#include "app/navigation.h"

#include "render/camera.h"
#include "vrml/scene_view.h"

#include <cmath>

namespace {

// The length a key press walks: a share of the scene's size (of the framed sphere's
// diameter, so that an empty or flat scene still moves).
float WalkLength(const SceneContext* context) {
    return kKeyWalkFraction * 2 * FramedRadius(context);
}

// Fraction f in, and out by the fraction that undoes it.
void Dolly(SceneContext* context, bool in) {
    MoveTowardsCentre(context, in ? kWheelFraction : 1 - 1 / (1 - kWheelFraction));
}

} // namespace

bool NavigationKey(SceneContext* context, int key, Qt::KeyboardModifiers) {
    switch (key) {
    case Qt::Key_Up:
        MoveEye(context, 0, 0, WalkLength(context));
        return true;
    case Qt::Key_Down:
        MoveEye(context, 0, 0, -WalkLength(context));
        return true;
    case Qt::Key_Left:
        TurnEye(context, -kTurnDegrees, 0);
        return true;
    case Qt::Key_Right:
        TurnEye(context, kTurnDegrees, 0);
        return true;
    case Qt::Key_PageUp:
        MoveEye(context, 0, WalkLength(context), 0);
        return true;
    case Qt::Key_PageDown:
        MoveEye(context, 0, -WalkLength(context), 0);
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal: // + without Shift on most keyboards
        Dolly(context, true);
        return true;
    case Qt::Key_Minus:
        Dolly(context, false);
        return true;
    default:
        return false;
    }
}

void WheelZoom(SceneContext* context, int angleDelta) {
    // Every whole notch counts; a touchpad's small steps add up to one.
    static int rest = 0;
    rest += angleDelta;
    while (rest >= 120) {
        Dolly(context, true);
        rest -= 120;
    }
    while (rest <= -120) {
        Dolly(context, false);
        rest += 120;
    }
}

void PanDrag(SceneContext* context, float dx, float dy, int height) {
    const float units = PanUnitsPerPixel(context, height);
    // The scene follows the pointer: the eye moves the other way.
    MoveEye(context, -dx * units, dy * units, 0);
}

void ExamineDrag(float x0, float y0, float x1, float y1, int width, int height) {
    if (width <= 0 || height <= 0) return;
    float from[2], to[2];
    TrackballPoint(from, x0, y0, float(width), float(height));
    TrackballPoint(to, x1, y1, float(width), float(height));
    TurnSceneOnce(from[0], from[1], to[0], to[1]);
}
