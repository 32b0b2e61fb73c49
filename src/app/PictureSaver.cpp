#include "app/PictureSaver.h"

#include "app/RunState.h"
#include "core/Errors.h"
#include "core/PictureSniff.h"
#include "platform/io/HttpClient.h"
#include "platform/io/NameFilters.h"
#include "platform/io/PictureFile.h"
#include "platform/io/TargetFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/Screen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace
{

// Passes a body on to its file and keeps its first bytes, so that what is no picture (a
// page, an error body sent as a success) is never kept as one.
class TSniffingDevice final : public QIODevice
{
public:
    explicit TSniffingDevice(QIODevice &target) : m_target(target) { open(QIODevice::WriteOnly); }
    QByteArray head;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        if (head.size() < kSniffBytes)
            head.append(data, qsizetype(std::min<qint64>(len, kSniffBytes - head.size())));
        return m_target.write(data, len);
    }

private:
    QIODevice &m_target;
};

} // namespace

TPictureSaver::TPictureSaver(TSaveHost &host, TRunState &state, TSaveDialog &dialog, THttpClient &http)
    : m_host(host), m_state(state), m_dialog(dialog), m_http(http)
{
}

bool TPictureSaver::save(TSaveMode mode, const QImage &picture, const QByteArray &source, const QString &proposedName,
                         const QList<QByteArray> &fallbacks)
{
    if (mode == TSaveMode::TablePicture) {
        m_dialog.defaultExt = fnPictureDefaultExt();
        m_dialog.filter = fnPictureFilter();
    } else {
        // The filter shows it: what a long address gives is cut as the dialog cuts it.
        const QString extension =
            fnFitSuffix(fnSourceExtension(QString::fromUtf8(source)), fnNameMaxBytes(QDir::currentPath()));
        m_dialog.defaultExt = extension;
        m_dialog.filter = fnSourceFilter(extension);
    }
    m_dialog.fileName = proposedName;
    if (!m_dialog.execute(&m_host.saveWindow()))
        return false;
    // The window repaints where the dialog was.
    prProcessMessages();
    const QString fileName = m_dialog.fileName;
    m_succeeded = false;
    if (mode == TSaveMode::TablePicture)
        writeTablePicture(picture, fileName);
    else
        downloadSource(source, fileName, fallbacks);
    return true;
}

void TPictureSaver::writeTablePicture(const QImage &picture, const QString &fileName)
{
    try {
        prWritePictureFile(picture, fileName, fnPictureFormat(fileName));
        m_succeeded = true;
    } catch (const std::exception &) {
        prShowMessage(&m_host.saveWindow(),
                      QStringLiteral("Ошибка при сохранении картинки в файл ") + fileName + QStringLiteral("!"));
    }
}

void TPictureSaver::writeSource(const QByteArray &file, const QByteArray &address, const QString &fileName)
{
    TTargetFile target(fileName);
    if (!target.open())
        throw LumoraError(target.errorString().toStdString());
    if (target.device().write(file) != file.size() || !target.commit())
        prShowMessage(&m_host.saveWindow(), QStringLiteral("Ошибка при загрузке картинки ") +
                                                QString::fromUtf8(address) + QStringLiteral(" в файл ") + fileName +
                                                QStringLiteral("!"));
    else
        m_succeeded = true;
}

void TPictureSaver::downloadSource(const QByteArray &address, const QString &fileName,
                                   const QList<QByteArray> &fallbacks)
{
    if (TakeSource) {
        const QByteArray file = TakeSource(address);
        if (!file.isNull()) {
            writeSource(file, address, fileName);
            return;
        }
    }
    const bool existed = QFileInfo::exists(fileName);
    auto file = std::make_unique<TTargetFile>(fileName);
    QWidget &window = m_host.saveWindow();
    // Disabling the window takes the focus from its control, and nothing would give it back.
    const QPointer<QWidget> focused = window.focusWidget();
    window.setEnabled(false);
    m_state.setBusy(true);
    // Only an Esc or a close that comes from now on cancels the download.
    m_state.clearStopRequest();
    m_http.OnWorkBegin = [this](qint64 expected) { m_host.transferBegun(expected); };
    m_http.OnWork = [this](qint64 countSoFar) { m_host.transferProgress(countSoFar); };
    m_http.OnWorkEnd = [this] { m_host.transferEnded(); };
    m_http.OnIdle = [] { prProcessMessages(); };
    m_http.CancelRequested = [this] { return m_state.stopRequested(); };
    const auto cleanUp = qScopeGuard([&] {
        // Input that came during the last steps belongs to the download, not to the idle
        // window.
        prProcessMessages();
        m_state.clearStopRequest();
        window.setEnabled(true);
        m_state.setBusy(false);
        if (focused && focused->isEnabled())
            focused->setFocus();
        m_http.OnWorkBegin = nullptr;
        m_http.OnWork = nullptr;
        m_http.OnWorkEnd = nullptr;
        m_http.OnIdle = nullptr;
        m_http.CancelRequested = nullptr;
        window.raise();
        window.activateWindow();
        m_host.downloadEnded();
    });

    if (!file->open())
        throw LumoraError(file->errorString().toStdString());
    prProcessMessages();
    bool cancelled = false;
    const QList<QByteArray> addresses = QList<QByteArray>{address} + fallbacks;
    for (qsizetype k = 0; k < addresses.size() && !cancelled; ++k) {
        if (k > 0) {
            // What the one before wrote goes; an existing file stays as it was.
            file = std::make_unique<TTargetFile>(fileName);
            if (!file->open())
                throw LumoraError(file->errorString().toStdString());
        }
        try {
            TSniffingDevice sniffing(file->device());
            // "Success" with nothing in it is no picture, and must not empty a file that was there.
            m_http.get(addresses[k], sniffing, fnSourceLimits(m_http.limits));
            if (!fnSniffPicture(sniffing.head).isPicture())
                continue;
            // The last bytes reach the disk here, or fail to.
            if (!file->commit())
                throw LumoraError(file->errorString().toStdString());
            m_succeeded = true;
            return;
        } catch (const THttpError &e) {
            cancelled = e.failure() == THttpFailure::Cancelled;
        } catch (const std::exception &) {
        }
    }
    if (cancelled) {
        // The user's own cancel: an existing file stays as it was, a new one goes whole.
        file.reset();
        if (!existed)
            QFile::remove(fileName);
        m_host.downloadCancelled();
        return;
    }
    prShowMessage(&window, QStringLiteral("Ошибка при загрузке картинки ") + QString::fromUtf8(address) +
                               QStringLiteral(" в файл ") + fileName + QStringLiteral("!"));
}
