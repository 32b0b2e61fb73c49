#include "platform/ui/OpenAddress.h"

#include "platform/io/EngineFlags.h"
#include "platform/ui/Dialogs.h"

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

void prTellFailure(const QPointer<QWidget> &parent, const QString &address)
{
    const QString shown = address.size() > kShownAddress ? address.left(kShownAddress) + QChar(0x2026) : address;
    prOpenMessage(parent ? parent.data() : QApplication::activeWindow(),
                  QStringLiteral("Не удалось открыть адрес в браузере: ") + shown);
}

} // namespace

void prOpenAddress(QWidget *parent, const QString &address)
{
    const QPointer<QWidget> owner(parent);
    const QUrl url(address, QUrl::TolerantMode);
    // Qt starts xdg-open detached and takes its start for success; run here, its exit
    // status tells whether a program for the address was found.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url))
            prTellFailure(owner, address);
        return;
    }
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    // One argument and no shell; the callers pass only web and mail addresses, which
    // cannot pass for an option.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessEnvironment(fnStartEnvironment());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    ++g_opening;
    const auto ended = [process, owner, address](bool failed) {
        --g_opening;
        process->deleteLater();
        if (failed)
            prTellFailure(owner, address);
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

int fnOpeningAddresses()
{
    return g_opening;
}
