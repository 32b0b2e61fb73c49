#include "app/unLumora.h"

#include "platform/ProfileFile.h"
#include "platform/SpinEdit.h"

#include <QComboBox>

namespace
{

const QString kOptions = QStringLiteral("Options");
const QString kSites = QStringLiteral("Sites");
constexpr int kMaxPageSeconds = 3600;
// Below this an ordinary result page would lose its process.
constexpr int kMinPageMegabytes = 256;
constexpr int kMaxPageMegabytes = 65536;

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
    cbSite->setCurrentIndex(site >= 0 && site <= 2 ? site : -1);

    seMax->setValue(ifSettings->readInteger(kOptions, QStringLiteral("Max"), 100));
    saveDir = ifSettings->readString(kOptions, QStringLiteral("SaveDir"), QString());

    // Where the services live; only ever read, so a user's own hosts stay as written.
    for (const TSiteHostEntry &entry : kSiteHostEntries) {
        const QString value = ifSettings->readString(kSites, QLatin1String(entry.name), QString());
        if (!value.isEmpty())
            siteHosts.*entry.host = value;
    }
    // Whatever number the file gives, the run keeps to 1 .. kMaxConnections.
    m_run.limits.connections =
        ifSettings->readInteger(kSites, QStringLiteral("Connections"), TSearchRun::TLimits().connections);
    const TSearchRun::TLimits defaults;
    m_run.limits.pageSeconds = std::clamp(
        ifSettings->readInteger(kSites, QStringLiteral("PageSeconds"), defaults.pageSeconds), 1, kMaxPageSeconds);
    const qint64 mib = 1024 * 1024;
    m_run.limits.pageMemoryBytes = mib * std::clamp(ifSettings->readInteger(kSites, QStringLiteral("PageMegabytes"),
                                                                            int(defaults.pageMemoryBytes / mib)),
                                                    kMinPageMegabytes, kMaxPageMegabytes);
}

void TfmLumora::prWriteSettings()
{
    // One write for the whole section: the file is read and replaced once.
    QList<QPair<QString, QString>> entries{{QStringLiteral("Keys"), cbKeys->currentText()}};
    // Entries above the current count stay in the file as they are.
    for (int i = 1; i <= cbKeys->count(); ++i)
        entries.append({fnHistoryEntry(i), cbKeys->itemText(i - 1)});
    entries.append({QStringLiteral("Site"), QString::number(cbSite->currentIndex())});
    entries.append({QStringLiteral("Max"), QString::number(seMax->readValue())});
    // Only once something was saved, so that a file without it stays as it was.
    if (!saveDir.isEmpty())
        entries.append({QStringLiteral("SaveDir"), saveDir});
    ifSettings->writeStrings(kOptions, entries);
}
