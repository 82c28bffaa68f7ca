/*
 * Keeps a ViewerPreferences in an INI store under three keys and reads it back. Both functions
 * must open the store with the same format, scope and names, or loading would miss what was saved.
 * Loading starts from the struct's defaults.
 */
#include "app/viewer_preferences.h"

#include "app/history.h"

#include <QSettings>

ViewerPreferences LoadViewerPreferences() {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lumvane"),
                    QStringLiteral("viewer"));
    ViewerPreferences p;
    p.examine = store.value(QStringLiteral("navigation")).toString() == QLatin1String("examine");
    const QColor background(store.value(QStringLiteral("background")).toString());
    // A missing or unparsable colour gives an invalid QColor; the test keeps the default
    // background then.
    if (background.isValid()) p.background = background;
    for (const QString& path : store.value(QStringLiteral("recentFiles")).toStringList())
        if (!path.isEmpty() && p.recentFiles.size() < kRecentFiles) p.recentFiles.append(path);
    return p;
}

void SaveViewerPreferences(const ViewerPreferences& p) {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lumvane"),
                    QStringLiteral("viewer"));
    store.setValue(QStringLiteral("navigation"),
                   p.examine ? QStringLiteral("examine") : QStringLiteral("walk"));
    store.setValue(QStringLiteral("background"), p.background.name());
    store.setValue(QStringLiteral("recentFiles"), p.recentFiles);
}
