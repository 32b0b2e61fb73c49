/*
 * Downloads numbered pictures into one folder behind a modal dialog, with a Russian reason for
 * each that fails. The constructor queues the items, each tagged with its index, and a timer in
 * the dialog's event loop polls the queue. A body arrives in a temporary file in the target
 * folder, or in memory, and gets its final name only when whole. Temporary files belong to the map
 * of parts until their download ends or the user cancels, and run() returns the outcome.
 */
#include "app/BulkSave.h"

#include "core/BulkRules.h"
#include "core/RussianText.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// Turns a transfer error into the short text listed beside the failed picture.
QString fnFailureReason(const THttpError &error)
{
    const QString text = QString::fromStdString(error.what());
    // The text is looked at before the kind, so a failed connection whose message speaks of a
    // certificate is reported as a certificate error. "SSL" is matched in capitals only, so that
    // "ssl" inside a host name does not count.
    if (text.contains(QLatin1String("certificate"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("SSL"), Qt::CaseSensitive))
        return QStringLiteral("ошибка сертификата");
    switch (error.failure()) {
    case THttpFailure::Status:
        return QStringLiteral("ответ HTTP %1").arg(error.status());
    case THttpFailure::TimeOut:
        return QStringLiteral("время ожидания истекло");
    case THttpFailure::TooLarge:
        return QStringLiteral("файл слишком большой");
    case THttpFailure::Connect:
        return QStringLiteral("нет соединения с сервером");
    case THttpFailure::Address:
        return QStringLiteral("адрес не поддерживается");
    case THttpFailure::Cancelled:
        return QStringLiteral("отменено");
    case THttpFailure::Write:
        return QStringLiteral("файл не записан");
    case THttpFailure::Certificate:
        return QStringLiteral("ошибка сертификата");
    // These two have no text of their own and take the general one after the switch.
    case THttpFailure::Transfer:
    case THttpFailure::Busy:
        break;
    }
    return QStringLiteral("соединение прервано");
}

TBulkDownload::TBulkDownload(QWidget *parent, THttpClient &http, const THttpLimits &limits, int connections,
                             QString folder, QString stem, QList<TBulkItem> items)
    : QDialog(parent), m_queue(http, limits, connections), m_folder(std::move(folder)), m_stem(std::move(stem)),
      m_items(std::move(items))
{
    setObjectName(QStringLiteral("fmBulkDownload"));
    setWindowTitle(QStringLiteral("Загрузка исходных картинок"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    m_files = new QLabel(this);
    m_files->setObjectName(QStringLiteral("lbFiles"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("pbFiles"));
    m_bytes = new QLabel(this);
    m_bytes->setObjectName(QStringLiteral("lbBytes"));
    m_current = new QLabel(this);
    m_current->setObjectName(QStringLiteral("lbCurrent"));
    // Addresses come from remote pages.
    m_current->setTextFormat(Qt::PlainText);
    m_current->setMinimumWidth(420);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("btCancel"));
    for (QWidget *w : std::initializer_list<QWidget *>{m_files, m_bar, m_bytes, m_current})
        layout->addWidget(w);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    connect(m_cancel, &QPushButton::clicked, this, &TBulkDownload::reject);
    // The tag is the item's index and store() uses it to find the item again, so the list must not
    // be reordered or shortened after this.
    for (int i = 0; i < m_items.size(); ++i)
        m_queue.add(m_items[i].url, i);
    // The map owns the file and the queue gets a bare pointer, so an entry has to stay until the
    // queue is done with its tag. The file lies in the target folder so that its later rename
    // stays within one file system.
    m_queue.DeviceFor = [this](int tag) -> QIODevice * {
        auto part = std::make_unique<QTemporaryFile>(QDir(m_folder).filePath(QStringLiteral(".lumora-XXXXXX.part")));
        // One that cannot be made takes no byte, and its download fails as unwritten.
        part->open();
        return m_parts.emplace(tag, std::move(part)).first->second.get();
    };
    m_outcome.total = int(m_items.size());
    m_bar->setRange(0, std::max(1, int(m_items.size())));
    m_timer = new QTimer(this);
    // The queue's poll sleeps until a transfer moves or a few milliseconds pass; the
    // window answers in between.
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &TBulkDownload::tick);
    showProgress();
}

TBulkOutcome TBulkDownload::run()
{
    m_clock.start();
    // An empty list shows no dialog: no tick would be needed to end it.
    if (!m_items.isEmpty()) {
        m_timer->start();
        exec();
    }
    m_timer->stop();
    std::sort(m_outcome.failures.begin(), m_outcome.failures.end(),
              [](const TBulkFailure &a, const TBulkFailure &b) { return a.number < b.number; });
    return m_outcome;
}

void TBulkDownload::reject()
{
    if (!m_queue.finished()) {
        // The queue is stopped before the parts are cleared, because it may still hold pointers to
        // them. Clearing them also removes their files from the disk.
        m_queue.cancel();
        m_outcome.cancelled = true;
    }
    // What arrived of the bodies under way goes with them.
    m_parts.clear();
    m_timer->stop();
    QDialog::reject();
}

void TBulkDownload::tick()
{
    // Ended downloads are stored before the queue is asked whether it has finished, so the last
    // file is counted before the dialog closes.
    for (const TDownloadQueue::TEnded &ended : m_queue.poll(20))
        store(ended);
    showProgress();
    if (m_queue.finished()) {
        m_timer->stop();
        accept();
    }
}

// Files one ended download under its final name or records why it could not be. Exactly one entry
// is added, to the written files or to the failures.
void TBulkDownload::store(const TDownloadQueue::TEnded &ended)
{
    ++m_ended;
    const TBulkItem &item = m_items[ended.tag];
    std::unique_ptr<QTemporaryFile> part;
    // The part leaves the map and belongs to this call. On each early return it is destroyed, and
    // its temporary file goes with it. Finding none means that the body came in memory.
    if (const auto found = m_parts.find(ended.tag); found != m_parts.end()) {
        part = std::move(found->second);
        m_parts.erase(found);
    }
    if (ended.error) {
        m_outcome.failures.append({item.number, item.url, fnFailureReason(*ended.error)});
        return;
    }
    const QDir dir(m_folder);
    // The folder is looked at afresh for each file, so names written earlier in this run count as
    // taken, just like files that were there before.
    const QString name = fnFreeFileName(
        fnNumberedFileName(m_stem, item.number, fnSourceFileExt(ended.contentType, QString::fromUtf8(item.url))),
        [&](const QString &candidate) { return QFileInfo::exists(dir.filePath(candidate)); });
    const QString path = dir.filePath(name);
    qint64 bytes = ended.body.size();
    QString error;
    if (part) {
        bytes = part->size();
        // The last bytes reach the disk here, or fail to; only a whole file is renamed.
        if (!part->flush() || part->error() != QFileDevice::NoError || !part->rename(path))
            error = part->errorString();
        else
            part->setAutoRemove(false);
    } else {
        // QSaveFile writes beside the target and puts the file in place on commit(), so a write
        // that fails leaves no partial file under the final name.
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        // The conditions run from left to right: a short write skips commit(), and the unfinished
        // file is then discarded.
        if (!file.open(QIODevice::WriteOnly) || file.write(ended.body) != ended.body.size() || !file.commit())
            error = file.errorString();
    }
    // Both ways of saving report here. An item whose download succeeded but whose file was not
    // written is listed as failed, and its bytes are not counted.
    if (!error.isEmpty()) {
        m_outcome.failures.append({item.number, item.url, QStringLiteral("файл не записан: ") + error});
        return;
    }
    m_outcome.bytes += bytes;
    m_outcome.written.append({item.url, path});
}
void TBulkDownload::showProgress()
{
    m_files->setText(QStringLiteral("Файлы: %1 из %2").arg(m_ended).arg(m_items.size()));
    m_bar->setValue(m_ended);
    // Bytes of stored files plus those still arriving; a download that fails drops out of the sum,
    // so the figure can go down.
    const qint64 bytes = m_outcome.bytes + m_queue.bytesUnderWay();
    // Before run() starts the clock this is 1, which keeps the division below valid. 500,000 bytes
    // in 250 ms are shown as 2,000,000 a second.
    const qint64 ms = std::max<qint64>(1, m_clock.isValid() ? m_clock.elapsed() : 1);
    m_bytes->setText(QStringLiteral("Получено: %1, %2/с").arg(fnBytesText(bytes), fnBytesText(bytes * 1000 / ms)));
    const QString current = QString::fromUtf8(m_queue.current());
    m_current->setText(QStringLiteral("Загружается: ") +
                       m_current->fontMetrics().elidedText(current, Qt::ElideMiddle, 400));
}
