/*
 * Downloads a list of source pictures behind a modal dialog and returns what became of each. A
 * zero-interval timer polls the job inside the dialog's own event loop, so transfers and clicks
 * share one thread without blocking each other. Each tick sorts the ended items into written,
 * already downloaded or failed, and the dialog closes itself when the job has finished. Cancelling
 * goes through reject(), and run() then returns the outcome gathered so far.
 */
#include "app/BulkDownload.h"

#include "core/BulkRules.h"
#include "core/RussianText.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// The client is made from the copied transport and the job holds a reference to the client, so the
// members have to stay declared in that order.
TBulkDownload::TBulkDownload(QWidget *parent, TTransportHome &transports, TSourceDownloads::TOptions options,
                             QList<TSourceDownloads::TItem> items)
    : QDialog(parent), m_transports(transports), m_transport(transports.transport()), m_http(m_transport.makeClient()),
      m_job(*m_http, m_transport.limits(), std::move(options), std::move(items))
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
    m_outcome.total = int(m_job.items().size());
    // A range of 0 to 0 would turn the bar into a busy indicator, hence the least maximum of 1.
    m_bar->setRange(0, std::max(1, m_outcome.total));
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
    // With nothing to download the dialog is not shown, and the empty outcome is returned at once.
    if (m_outcome.total > 0) {
        m_timer->start();
        exec();
    }
    m_timer->stop();
    // Done after a cancelled run as well as a complete one, while the client still exists.
    m_transports.keepCookies(m_transport, *m_http);
    // Items end in the order their transfers do, so the failures are put back in order of number.
    std::sort(m_outcome.failures.begin(), m_outcome.failures.end(),
              [](const TBulkFailure &a, const TBulkFailure &b) { return a.number < b.number; });
    return m_outcome;
}

void TBulkDownload::reject()
{
    // Closing counts as a cancellation only while something is still to be done.
    if (!m_job.finished()) {
        // What arrived of the bodies under way goes with them.
        m_job.cancel();
        m_outcome.cancelled = true;
    }
    m_timer->stop();
    QDialog::reject();
}

void TBulkDownload::tick()
{
    // The poll cannot see the window's own events: a sleep longer than a frame would keep a
    // click on "Отмена" waiting as long.
    for (const TSourceDownloads::TResult &r : m_job.poll(kPollMs)) {
        // Failures and files already there count as ended too, so that the bar can reach its
        // maximum.
        ++m_ended;
        const TPictureRecord &record = m_job.items()[r.index].record;
        if (!r.failure.isEmpty())
            m_outcome.failures.append({record.n, r.failures});
        else if (r.alreadyDownloaded)
            ++m_outcome.alreadyDownloaded;
        else {
            m_outcome.bytes += r.bytes;
            m_outcome.written.append({record.url, r.file});
        }
    }
    if (m_job.finished()) {
        m_timer->stop();
        // Shown without regard to the time limit below; otherwise the last files could be missing
        // from the display.
        showProgress();
        accept();
        return;
    }
    // A repaint a file costs more than the file's transfer; the eye needs no more than this.
    if (!m_shown.isValid() || m_shown.elapsed() >= kShowEveryMs)
        showProgress();
}

void TBulkDownload::showProgress()
{
    m_shown.start();
    m_files->setText(QStringLiteral("Файлы: %1 из %2").arg(m_ended).arg(m_outcome.total));
    m_bar->setValue(m_ended);
    const qint64 bytes = m_outcome.bytes + m_job.bytesUnderWay();
    // The constructor shows progress before run() starts the clock; the least value of 1 also
    // keeps the speed from dividing by zero. 3,000,000 bytes in 1,500 ms give 2,000,000 a second.
    const qint64 ms = std::max<qint64>(1, m_clock.isValid() ? m_clock.elapsed() : 1);
    m_bytes->setText(QStringLiteral("Получено: %1, %2/с").arg(fnBytesText(bytes), fnBytesText(bytes * 1000 / ms)));
    const QString current = QString::fromUtf8(m_job.current());
    m_current->setText(QStringLiteral("Загружается: ") +
                       m_current->fontMetrics().elidedText(current, Qt::ElideMiddle, 400));
}
