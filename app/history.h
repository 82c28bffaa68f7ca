// The scenes opened in this window, for the Previous URL and Next URL commands, and
// where a link of a WWWAnchor leads.
#pragma once

#include <QString>
#include <QStringList>

// Opening a scene adds it after the one shown and drops the ones that were ahead of it
// (as a web browser's history does); going back and forward moves along the list
// without changing it. The same file opened again (a reload) adds nothing.
struct SceneHistory {
    QStringList paths;
    int current = -1; // the index of the scene shown, -1 for none
};

void HistoryVisit(SceneHistory& history, const QString& path);
bool HistoryCanGoBack(const SceneHistory& history);
bool HistoryCanGoForward(const SceneHistory& history);
// The scene before (or after) the one shown, which becomes the current one; empty at
// the end of the list.
QString HistoryBack(SceneHistory& history);
QString HistoryForward(SceneHistory& history);

// Where an anchor's link goes: "#Name" is the camera of that DEF name in the scene
// shown, a file name (relative to the scene's folder, or a file: URL) is a scene to open,
// and anything else (http:, mailto:) is left to the desktop.
enum class LinkKind { None, Camera, Scene, Other };
struct LinkTarget {
    LinkKind kind = LinkKind::None;
    QString target; // the camera's name, the scene's absolute path or the URL
};
LinkTarget ResolveLink(const QString& link, const QString& scenePath);

// The recent files list: path first, no repeats, at most kRecentFiles.
constexpr int kRecentFiles = 10;
void AddRecentFile(QStringList& recent, const QString& path);
