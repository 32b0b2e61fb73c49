/*
 * Turns the settings file into a TSearchSettings, passes the values on to a run or a session, and
 * picks the profile a search would use. Reading goes key by key with the struct's own default or a
 * fixed one as the fallback, so an empty file still gives usable settings. Most numbers are
 * clamped as they are read; applying them later is plain copying, and the session form goes
 * through the limits form first.
 */
#include "session/SearchSettings.h"

#include "platform/io/SettingsFile.h"
#include "search/SiteCatalog.h"
#include "session/SearchSession.h"

#include <algorithm>

namespace
{

const QString kOptions = QStringLiteral("Options");
const QString kSites = QStringLiteral("Sites");
constexpr int kMaxPageSeconds = 3600;
// Below this an ordinary result page would lose its process.
constexpr int kMinPageMegabytes = 256;
constexpr int kMaxPageMegabytes = 65536;
constexpr int kMaxBatchPauseMs = 10 * 60 * 1000;

} // namespace

TSearchSettings fnReadSearchSettings(const TIniFile &file, const TSiteCatalog &sites)
{
    TSearchSettings s;
    // Only ever read, so that a user's own hosts stay as written.
    for (const TSiteData &data : std::as_const(sites.sites)) {
        for (const QString &what : {QStringLiteral("Host"), QStringLiteral("Thumbs")}) {
            const QString key = fnSiteHostKey(data.id, what);
            const QString value = file.readString(kSites, key, QString());
            if (!value.isEmpty())
                s.hosts.setValue(key, value);
        }
    }
    // Taken as written, without a clamp here, unlike the page limits below.
    s.connections = file.readInteger(kSites, QStringLiteral("Connections"), s.connections);
    s.pageSeconds =
        std::clamp(file.readInteger(kSites, QStringLiteral("PageSeconds"), s.pageSeconds), 1, kMaxPageSeconds);
    const qint64 mib = 1024 * 1024;
    // The file counts in MiB and the struct in bytes, so the default is divided down before the
    // read and the clamped answer multiplied back: PageMegabytes=100 is raised to 256 and stored
    // as 268435456.
    s.pageMemoryBytes =
        mib * std::clamp(file.readInteger(kSites, QStringLiteral("PageMegabytes"), int(s.pageMemoryBytes / mib)),
                         kMinPageMegabytes, kMaxPageMegabytes);
    s.batchPauseMs =
        std::clamp(file.readInteger(kSites, QStringLiteral("BatchPauseMs"), s.batchPauseMs), 0, kMaxBatchPauseMs);
    s.site = file.readInteger(kOptions, QStringLiteral("Site"), 0);
    s.profile = file.readString(kOptions, QStringLiteral("Profile"), QString());
    s.max = file.readInteger(kOptions, QStringLiteral("Max"), 100);
    s.nameTemplate = file.readString(kOptions, QStringLiteral("Template"), QString());
    s.archive = file.readInteger(kOptions, QStringLiteral("Archive"), 1) != 0;
    s.sidecars = file.readString(kOptions, QStringLiteral("Sidecars"), QString())
                     .compare(QStringLiteral("json"), Qt::CaseInsensitive) == 0;
    // [Sites] is asked first, and the first section with a non-blank value decides, since
    // checkSources is then no longer negative. Just "0" turns the check off; other text, even
    // "-1", gives 1. With both blank the -1 default stays.
    for (const QString &section : {kSites, kOptions}) {
        const QString value = file.readString(section, QStringLiteral("CheckSources"), QString()).trimmed();
        if (!value.isEmpty() && s.checkSources < 0)
            s.checkSources = value == QLatin1String("0") ? 0 : 1;
    }
    return s;
}

void prApplySearchSettings(const TSearchSettings &settings, TSearchRun::TLimits &limits)
{
    // Whatever number the file gives, the run keeps to 1 .. kMaxConnections.
    limits.connections = settings.connections;
    limits.pageSeconds = settings.pageSeconds;
    limits.pageMemoryBytes = settings.pageMemoryBytes;
}

void prApplySearchSettings(const TSearchSettings &settings, TSearchSession &session)
{
    prApplySearchSettings(settings, session.limits());
    session.setCheckSources(settings.checkSources);
}

int fnChosenSite(const TSearchSettings &settings, const TSiteCatalog &sites)
{
    const int profile = sites.indexOf(settings.profile);
    if (profile >= 0)
        return profile;
    // A saved Site counts as classic from 0 to 2 and within the catalogue, so Site=3 gives -1 even
    // when the catalogue has a fourth profile.
    const bool classic = settings.site >= 0 && settings.site <= 2 && settings.site < sites.sites.size();
    return classic ? settings.site : -1;
}
