#include "app/PictureSaver.h"

#include "app/RunState.h"
#include "core/Errors.h"
#include "core/PictureSniff.h"
#include "platform/io/NameFilters.h"
#include "platform/io/PictureFile.h"
#include "platform/io/TargetFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/SaveDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace
{

// Passes a body on to its file and keeps its first bytes, so that what is no picture (a
// page, an error body sent as a success) is never kept as one.
class TSniffingDevice final : public QIODevice
{
public:
    explicit TSniffingDevice(QIODevice &target) : m_target(target) { open(QIODevice::WriteOnly); }
    QByteArray head;
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        if (head.size() < kSniffBytes)
            head.append(data, qsizetype(std::min<qint64>(len, kSniffBytes - head.size())));
        const qint64 n = m_target.write(data, len);
        written += std::max<qint64>(n, 0);
        return n;
    }

private:
    QIODevice &m_target;
};

} // namespace

struct TPictureSaver::TDownload {
    QString fileName;
    bool existed = false;
    QList<QByteArray> addresses;
    qsizetype next = 0; // the address asked for after the one under way
    std::unique_ptr<TTargetFile> file;
    std::unique_ptr<TSniffingDevice> sniffing; // over `file`, while its transfer runs
    std::optional<THttpClient::TTransferId> transfer;
    // Disabling the window takes the focus from its control, and nothing would give it back.
    QPointer<QWidget> focused;
    // The body's parts as the host was told of them.
    int shownParts = 0;
    bool shownUnderWay = false;
};

TPictureSaver::TPictureSaver(TSaveHost &host, TTransportHome &transports, TRunState &state, TSaveDialog &dialog)
    : m_host(host), m_transports(transports), m_state(state), m_dialog(dialog)
{
    m_poll.setInterval(0);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { tick(); });
}

TPictureSaver::~TPictureSaver()
{
    if (m_download && m_download->transfer)
        m_http.cancel(*m_download->transfer);
}

bool TPictureSaver::save(TSaveMode mode, const QImage &picture, const QByteArray &source, const QString &proposedName,
                         const QList<QByteArray> &fallbacks)
{
    if (downloading())
        return false;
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
    const QString fileName = m_dialog.fileName;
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
    } catch (const std::exception &) {
        prShowMessage(&m_host.saveWindow(),
                      QStringLiteral("Ошибка при сохранении картинки в файл ") + fileName + QStringLiteral("!"));
        return;
    }
    m_host.saved(fileName);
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
        m_host.saved(fileName);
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
    auto d = std::make_unique<TDownload>();
    d->fileName = fileName;
    d->existed = QFileInfo::exists(fileName);
    d->addresses = QList<QByteArray>{address} + fallbacks;
    // No request goes out for a file that cannot be made.
    d->file = std::make_unique<TTargetFile>(fileName);
    if (!d->file->open())
        throw LumoraError(d->file->errorString().toStdString());
    QWidget &window = m_host.saveWindow();
    d->focused = window.focusWidget();
    window.setEnabled(false);
    m_state.setBusy(true);
    // A stop asked for before is no part of this busy period.
    m_state.clearStopRequest();
    m_download = std::move(d);
    // The cookies the thumbnails' servers and the pages set, and the transport of the search
    // whose picture it is.
    m_transport = m_transports.transport();
    m_transport.applyTo(m_http);
    startNext();
    m_poll.start();
}

bool TPictureSaver::startNext()
{
    TDownload &d = *m_download;
    if (d.next >= d.addresses.size())
        return false;
    if (d.next > 0) {
        // What the one before wrote goes; an existing file stays as it was.
        d.sniffing.reset();
        d.file = std::make_unique<TTargetFile>(d.fileName);
        if (!d.file->open())
            throw LumoraError(d.file->errorString().toStdString());
    }
    d.sniffing = std::make_unique<TSniffingDevice>(d.file->device());
    // "Success" with nothing in it is no picture, and must not empty a file that was there.
    d.transfer = m_http.start(d.addresses[d.next], fnSourceLimits(m_transport.limits()), d.sniffing.get());
    ++d.next;
    d.shownParts = 0;
    return true;
}

void TPictureSaver::tick()
{
    if (!m_download || !m_download->transfer) {
        m_poll.stop();
        return;
    }
    try {
        for (const THttpClient::TTransferEnd &end : m_http.poll(kPollMs)) {
            if (m_download && m_download->transfer && end.id == *m_download->transfer) {
                addressEnded(end);
                return;
            }
        }
        showWork(m_http.work(*m_download->transfer));
    } catch (...) {
        // The next file could not be made: the download ends, and the report tells why.
        const std::exception_ptr error = std::current_exception();
        if (m_download) {
            if (m_download->shownUnderWay)
                m_host.transferEnded();
            endDownload();
        }
        prRunGuarded([&] { std::rethrow_exception(error); });
    }
}

void TPictureSaver::showWork(const THttpClient::TWork &work)
{
    TDownload &d = *m_download;
    if (work.parts != d.shownParts) {
        d.shownParts = work.parts;
        if (d.shownUnderWay)
            m_host.transferEnded();
        d.shownUnderWay = work.underWay;
        if (work.underWay)
            m_host.transferBegun(work.expected);
    } else if (!work.underWay && d.shownUnderWay) {
        d.shownUnderWay = false;
        m_host.transferEnded();
    }
    if (d.shownUnderWay)
        m_host.transferProgress(work.count);
}

void TPictureSaver::addressEnded(const THttpClient::TTransferEnd &end)
{
    TDownload &d = *m_download;
    d.transfer.reset();
    if (d.shownUnderWay) {
        if (!end.error)
            m_host.transferProgress(d.sniffing->written);
        d.shownUnderWay = false;
        m_host.transferEnded();
    }
    const QByteArray head = d.sniffing->head;
    d.sniffing.reset();
    // The last bytes reach the disk on commit, or fail to.
    if (!end.error && fnSniffPicture(head).isPicture() && d.file->commit()) {
        const QString fileName = d.fileName;
        endDownload();
        m_host.saved(fileName);
        return;
    }
    if (startNext())
        return;
    m_poll.stop();
    // While the window is still disabled, as the download's own failure.
    prShowMessage(&m_host.saveWindow(), QStringLiteral("Ошибка при загрузке картинки ") +
                                            QString::fromUtf8(d.addresses.front()) + QStringLiteral(" в файл ") +
                                            d.fileName + QStringLiteral("!"));
    endDownload();
}

void TPictureSaver::cancel()
{
    if (!m_download)
        return;
    TDownload &d = *m_download;
    if (d.transfer)
        m_http.cancel(*d.transfer);
    d.transfer.reset();
    d.sniffing.reset();
    // The user's own cancel: an existing file stays as it was, a new one goes whole.
    d.file.reset();
    if (!d.existed)
        QFile::remove(d.fileName);
    if (d.shownUnderWay)
        m_host.transferEnded();
    m_host.downloadCancelled();
    endDownload();
}

void TPictureSaver::endDownload()
{
    m_poll.stop();
    const std::unique_ptr<TDownload> d = std::move(m_download);
    if (d->transfer)
        m_http.cancel(*d->transfer);
    m_transports.keepCookies(m_transport, m_http);
    QWidget &window = m_host.saveWindow();
    window.setEnabled(true);
    m_state.setBusy(false);
    if (d->focused && d->focused->isEnabled())
        d->focused->setFocus();
    window.raise();
    window.activateWindow();
    m_host.downloadEnded();
}
