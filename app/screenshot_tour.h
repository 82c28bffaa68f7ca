// The pictures of the user guide, made by the viewer itself (`lumvane --screenshots
// FOLDER FILE`, run by scripts/screenshots under Xvfb): once FILE is shown and its
// normals are smoothed, the tour walks, spins and switches the window as a person
// would, through the same fields and commands as the mouse and the toolbar, and saves
// a picture of the window at each stop into FOLDER. Then it ends the program, with
// status 0, or 1 when a picture could not be made.
//
// The pictures, in this order:
//   viewer.png            the main window with the scene as it opens
//   walk.png              after walking forward (a button-1 drag held upwards)
//   spin.png              the scene opened again and spun (a button-2 drag held)
//   lines.png             polygons drawn as lines
//   options-quality.png   the options window's pages
//   options-lighting.png
//   options-messages.png
#pragma once

#include <QString>

class MainWindow;

// Starts the tour on a window that has been given its file; it runs from the event loop
// and owns itself.
void StartScreenshotTour(MainWindow* window, const QString& folder);

// The names of the pictures, in the order they are made.
const char* const* ScreenshotNames(int* count);
