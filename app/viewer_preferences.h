// The viewer's own preferences, kept beside the rendering settings (profile.cfg, whose
// 52-byte record they do not touch): the navigation mode, the background colour and the
// recent files. They live in the INI file "viewer.ini" of the program's settings folder
// ($XDG_CONFIG_HOME/lumvane, by default ~/.config/lumvane), through QSettings.
#pragma once

#include <QColor>
#include <QStringList>

struct ViewerPreferences {
    bool examine = false;          // left drag turns the scene (else it walks)
    QColor background = Qt::black; // what the frame clears to
    QStringList recentFiles;       // newest first
};

ViewerPreferences LoadViewerPreferences();
void SaveViewerPreferences(const ViewerPreferences& preferences);
