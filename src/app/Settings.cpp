#include "app/unLumora.h"
#include "session/SearchSettings.h"

#include "core/WindowPlace.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/SpinEdit.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace
{

const QString kOptions = QStringLiteral("Options");
// [Options] Profile of "Все сервисы": no profile id has a star.
const QString kAllServicesId = QStringLiteral("*");
const QString kWindow = QStringLiteral("Window");

QString fnHistoryEntry(int n)
{
    return QStringLiteral("Keys") + QString::number(n);
}

} // namespace

void TfmLumora::prReadSettings()
{
    const QString keys = ifSettings->readString(kOptions, QStringLiteral("Keys"), QString());
    QStringList history;
    for (int n = 1; n <= kHistorySize; ++n) {
        const QString item = ifSettings->readString(kOptions, fnHistoryEntry(n), QString());
        if (item.isEmpty())
            break;
        history.append(item);
    }
    cbKeys->addItems(history);
    // Filling the list picks its first item into the edit field; the text is the "Keys" entry.
    cbKeys->setCurrentIndex(-1);
    cbKeys->setEditText(keys);

    const int site = ifSettings->readInteger(kOptions, QStringLiteral("Site"), 0);
    const bool classic = site >= 0 && site <= 2 && site < sites.sites.size();
    classicSite = classic ? site : 0;
    // A known profile wins; an unknown one (its file gone) leaves the classic choice.
    const QString chosen = ifSettings->readString(kOptions, QStringLiteral("Profile"), QString());
    const int profile = chosen == kAllServicesId ? int(sites.sites.size()) : sites.indexOf(chosen);
    cbSite->setCurrentIndex(profile >= 0 ? profile : classic ? site : -1);
    // Those "Все сервисы" searches; without the entry, every built-in web profile.
    allServices.clear();
    const QString profiles = ifSettings->readString(kOptions, QStringLiteral("Profiles"), QString());
    for (const QString &id : profiles.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (sites.indexOf(id.trimmed()) >= 0 && !allServices.contains(id.trimmed()))
            allServices.append(id.trimmed());
    }
    if (allServices.isEmpty()) {
        for (const TSiteData &data : TSiteCatalog::builtIn()) {
            if (data.transport == TSiteTransport::Web && sites.indexOf(data.id) >= 0)
                allServices.append(data.id);
        }
    }

    seMax->setValue(ifSettings->readInteger(kOptions, QStringLiteral("Max"), 100));
    prReadFilters();
    saveDir = ifSettings->readString(kOptions, QStringLiteral("SaveDir"), QString());

    // Where the services live, how hard they are asked and whether their sources are
    // checked: read as the command line reads them.
    const TSearchSettings search = fnReadSearchSettings(*ifSettings, sites);
    siteHosts = search.hosts;
    prApplySearchSettings(search, *m_session);
    prUpdateFilters();
    prReadPlace();
}

void TfmLumora::prReadPlace()
{
    const QRect saved(ifSettings->readInteger(kWindow, QStringLiteral("Left"), 0),
                      ifSettings->readInteger(kWindow, QStringLiteral("Top"), 0),
                      ifSettings->readInteger(kWindow, QStringLiteral("Width"), 0),
                      ifSettings->readInteger(kWindow, QStringLiteral("Height"), 0));
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    // A first start, or a place on a screen that is gone: the layout's size, centred.
    const std::optional<QRect> place = fnRestoredPlace(saved, screens, minimumSize());
    if (!place)
        return;
    setGeometry(*place);
    if (ifSettings->readInteger(kWindow, QStringLiteral("Maximized"), 0) != 0)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TfmLumora::prWriteSettings()
{
    // One write for the whole section: the file is read and replaced once.
    QList<QPair<QString, QString>> entries{{QStringLiteral("Keys"), cbKeys->currentText()}};
    // Entries above the current count stay in the file as they are.
    for (int i = 1; i <= cbKeys->count(); ++i)
        entries.append({fnHistoryEntry(i), cbKeys->itemText(i - 1)});
    const int index = cbSite->currentIndex();
    entries.append({QStringLiteral("Site"), QString::number(index <= 2 ? index : classicSite)});
    entries.append({QStringLiteral("Max"), QString::number(seMax->readValue())});
    // Only where Site alone cannot tell the choice, or would be overruled by an older entry.
    const QString id = index >= 0 && index < sites.sites.size() ? sites.sites[index].id
                       : fnAllServicesChosen()                  ? kAllServicesId
                                                                : QString();
    if (index > 2 || !ifSettings->readString(kOptions, QStringLiteral("Profile"), QString()).isEmpty())
        entries.append({QStringLiteral("Profile"), id});
    // Only once something was saved, so that a file without it stays as it was.
    if (!saveDir.isEmpty())
        entries.append({QStringLiteral("SaveDir"), saveDir});
    ifSettings->writeStrings(kOptions, entries);
    prWriteFilters();

    // The place the window comes back to, also when it is maximised now.
    const bool maximized = isMaximized();
    const QRect place = maximized ? normalGeometry() : geometry();
    ifSettings->writeStrings(kWindow, {{QStringLiteral("Left"), QString::number(place.x())},
                                       {QStringLiteral("Top"), QString::number(place.y())},
                                       {QStringLiteral("Width"), QString::number(place.width())},
                                       {QStringLiteral("Height"), QString::number(place.height())},
                                       {QStringLiteral("Maximized"), QString::number(maximized ? 1 : 0)}});
}

void TfmLumora::prLoadSites(const QStringList &folders)
{
    sites = TSiteCatalog::load(folders);
    cbSite->clear();
    for (const TSiteData &site : std::as_const(sites.sites))
        cbSite->addItem(site.name);
    cbSite->addItem(fnAllServicesCaption());
    cbSite->setCurrentIndex(0);
    prUpdateFilters();
    prArrangeSiteBox();
    if (sites.messages.isEmpty())
        return;
    // Told once the window is up; the rest of the list works meanwhile.
    const QString text = sites.messages.join(QLatin1Char('\n'));
    QTimer::singleShot(0, this, [this, text] { prShowMessage(this, text); });
}
