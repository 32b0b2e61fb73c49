#include "platform/ui/OpenAddress.h"

#include "platform/ui/Dialogs.h"
#include "platform/ui/EngineFlags.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace
{

int g_opening = 0;
// A page-made address may be a megabyte long; a label of that size would hang the box.
constexpr qsizetype kShownAddress = 2000;

enum class TOpenFailure { Missing, Failed };

void prTellFailure(const QPointer<QWidget> &parent, const QString &lead, const QString &what, TOpenFailure failure)
{
    const QString shown = what.size() > kShownAddress ? what.left(kShownAddress) + QChar(0x2026) : what;
    // Both cases name the package: without it there is nothing that would open anything.
    const QString advice = failure == TOpenFailure::Missing
                               ? QStringLiteral("Программа xdg-open не найдена: установите пакет xdg-utils.")
                               : QStringLiteral("Программа xdg-open (пакет xdg-utils) не нашла, чем открыть.");
    prOpenMessage(parent ? parent.data() : QApplication::activeWindow(), lead + shown + QLatin1Char('\n') + advice);
}

void prOpen(QWidget *parent, const QUrl &url, const QString &lead, const QString &shown)
{
    const QPointer<QWidget> owner(parent);
    // Qt starts xdg-open detached and takes its start for success; run here, its exit
    // status tells whether a program for the address was found.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url))
            prTellFailure(owner, lead, shown, TOpenFailure::Missing);
        return;
    }
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    // One argument and no shell; the callers pass only web and mail addresses and folders
    // as file addresses, none of which can pass for an option.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessEnvironment(fnStartEnvironment());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    ++g_opening;
    const auto ended = [process, owner, lead, shown](bool failed) {
        --g_opening;
        process->deleteLater();
        if (failed)
            prTellFailure(owner, lead, shown, TOpenFailure::Failed);
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended(true);
    });
    QObject::connect(process, &QProcess::finished, process, [ended](int code, QProcess::ExitStatus status) {
        ended(code != 0 || status != QProcess::NormalExit);
    });
    process->start();
}

} // namespace

void prOpenAddress(QWidget *parent, const QString &address)
{
    prOpen(parent, QUrl(address, QUrl::TolerantMode), QStringLiteral("Не удалось открыть адрес в броузере: "), address);
}

void prOpenFolder(QWidget *parent, const QString &folder)
{
    prOpen(parent, QUrl::fromLocalFile(folder), QStringLiteral("Не удалось открыть папку: "), folder);
}

int fnOpeningAddresses()
{
    return g_opening;
}
