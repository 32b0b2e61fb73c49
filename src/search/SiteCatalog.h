#pragma once
#include "search/SiteProfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A profile file read: its data unless it has an error, and every problem found in the
// user's words (the file, the key and the problem), one a line: the errors that refuse the
// file, then the warnings (keys it does not know) that do not.
struct TSiteParse {
    std::optional<TSiteData> data;
    QString message;
};
TSiteParse fnParseSiteProfile(const QByteArray &json, const QString &file);
// The known key a mistyped one most likely meant, or empty when none is near enough.
QString fnNearestKey(const QString &unknown, const QStringList &known);

// The site list: the built-in profiles first (the three classic ones in their order, then
// today's services), then
// those of the folders, a later file replacing an earlier one of the same id in its place.
// A broken file is left out with its message; it never stops the rest.
class TSiteCatalog
{
public:
    static constexpr qint64 kMaxFileBytes = 256 * 1024;
    static constexpr int kMaxFilesPerFolder = 200;

    // Compiled in; never fails.
    static const QList<TSiteData> &builtIn();
    // $XDG_DATA_DIRS/lumora/sites, least important first, then $XDG_CONFIG_HOME/lumora/sites.
    static QStringList folders();
    static TSiteCatalog load(const QStringList &folders);

    QList<TSiteData> sites;
    QStringList messages;

    int indexOf(const QString &id) const;

private:
    void add(const TSiteData &data);
    void readFolder(const QString &folder);
};
