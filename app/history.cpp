/*
 * Keeps the visited scene paths with an index into them, sorts a link's text into camera, scene or
 * other, and keeps the list of recent files.
 */
#include "app/history.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

void HistoryVisit(SceneHistory& history, const QString& path) {
    // HistoryBack and HistoryForward have already moved current when their path is opened, so this
    // return is what keeps the entries ahead of it.
    if (history.current >= 0 && history.paths[history.current] == path) return;
    // With A, B, C and current at 0, visiting D drops C, then B, and leaves A, D with current at
    // 1.
    while (history.paths.size() > history.current + 1)
        history.paths.removeLast();
    history.paths.append(path);
    history.current = int(history.paths.size()) - 1;
}

bool HistoryCanGoBack(const SceneHistory& history) {
    return history.current > 0;
}

bool HistoryCanGoForward(const SceneHistory& history) {
    return history.current + 1 < history.paths.size();
}

QString HistoryBack(SceneHistory& history) {
    if (!HistoryCanGoBack(history)) return {};
    return history.paths[--history.current];
}

QString HistoryForward(SceneHistory& history) {
    if (!HistoryCanGoForward(history)) return {};
    return history.paths[++history.current];
}

LinkTarget ResolveLink(const QString& link, const QString& scenePath) {
    const QString text = link.trimmed();
    if (text.isEmpty()) return {};
    if (text.startsWith(QLatin1Char('#'))) return {LinkKind::Camera, text.mid(1)};
    const QUrl url(text);
    // A scheme of one letter is a drive, not a scheme; file: URLs name local files.
    if (url.scheme().size() > 1 && url.scheme() != QLatin1String("file"))
        return {LinkKind::Other, text};
    QString file = url.scheme() == QLatin1String("file") ? url.toLocalFile() : text;
    // A camera named after the file ("other.wrl#Entrance") is not followed: the scene
    // opens with its own first view.
    const qsizetype mark = file.indexOf(QLatin1Char('#'));
    if (mark >= 0) file.truncate(mark);
    if (file.isEmpty()) return {};
    // In the scene /m/a/x.wrl the link "../b.wrl" becomes /m/a/../b.wrl, which cleanPath turns
    // into /m/b.wrl.
    if (QDir::isRelativePath(file)) file = QFileInfo(scenePath).absoluteDir().filePath(file);
    return {LinkKind::Scene, QDir::cleanPath(QFileInfo(file).absoluteFilePath())};
}

void AddRecentFile(QStringList& recent, const QString& path) {
    // Removing first moves a reopened file to the front without repeating it.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentFiles)
        recent.removeLast();
}
