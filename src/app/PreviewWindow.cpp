/*
 * Shows one picture at a time in a window of its own: the thumbnail at once, then the source when
 * it has arrived and been decoded. A load runs from showPicture or showSource through prLoad,
 * prTick, prArrived and prDecoded; a file in the cache skips the transfer. A failure on the way
 * goes to prFail, which moves on to the next source not yet tried. Only the decoding runs on
 * another thread, and m_serial tells its results apart: stopLoading raises the number, so a result
 * of an earlier load is dropped. Closing empties the window but keeps it for the next picture.
 */
#include "app/PreviewWindow.h"

#include "core/RussianText.h"
#include "core/SourceCache.h"
#include "platform/ui/Dialogs.h"

#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScreen>

namespace
{

// Long enough for a transfer to move a good deal, short enough that a key waits no longer.
constexpr int kPollMs = 8;

// The reason has no capital and no full stop, because prFail and fnFailedText set it inside a
// sentence of their own. Failures without a text of their own end in the general one.
QString fnTransferReason(const THttpError &error)
{
    switch (error.failure()) {
    case THttpFailure::Address:
        return QStringLiteral("такой адрес не загружается");
    case THttpFailure::Connect:
        return QStringLiteral("нет соединения с сервером");
    case THttpFailure::TimeOut:
        return QStringLiteral("сервер не ответил вовремя");
    case THttpFailure::Status:
        return QStringLiteral("сервер ответил кодом %1").arg(error.status());
    case THttpFailure::TooLarge:
        return QStringLiteral("файл больше %1 МБ").arg(TfmPreview::kMaxBytes / (1024 * 1024));
    case THttpFailure::Transfer:
        return QStringLiteral("соединение оборвалось");
    case THttpFailure::Certificate:
        return QStringLiteral("сертификат сервера не прошёл проверку");
    case THttpFailure::Redirect:
        return fnRedirectRefusalText(error.redirect());
    case THttpFailure::Write:
    case THttpFailure::Busy:
    case THttpFailure::Cancelled:
        break;
    }
    return QStringLiteral("загрузка не удалась");
}

// Meant for a picture with a fault; the size it quotes for too many pixels is the one read from
// the header.
QString fnPictureReason(const TSourcePicture &picture)
{
    switch (picture.fault) {
    case TSourceFault::Format:
        return QStringLiteral("это не картинка или её формат не читается");
    case TSourceFault::Pixels:
        return QStringLiteral("картинка %1 × %2 больше %3")
            .arg(picture.size.width())
            .arg(picture.size.height())
            .arg(fnCount(TfmPreview::kMaxPixels / 1'000'000, "мегапикселя", "мегапикселей", "мегапикселей"));
    case TSourceFault::Broken:
    case TSourceFault::None:
        break;
    }
    return QStringLiteral("картинка повреждена");
}

} // namespace

// The host, the transports and the cache are kept by reference and have to outlive the window.
TfmPreview::TfmPreview(TPreviewHost &host, TTransportHome &transports, TSourceCache &cache, QWidget *parent)
    : QWidget(parent, Qt::Window), m_host(host), m_transports(transports), m_cache(cache)
{
    setObjectName(QStringLiteral("fmPreview"));
    setWindowTitle(QStringLiteral("Просмотр"));
    // A dark ground whatever the skin, as picture viewers have.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("lbPreviewMessage"));
    // Reasons quote what a server said; never rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color: rgb(230, 230, 230); background: transparent;"));
    m_message->hide();
    m_list = new QComboBox(this);
    m_list->setObjectName(QStringLiteral("cbPreviewSource"));
    // The window's keys stay the window's: the list is for the mouse, Up and Down for the keys.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_list->setMinimumContentsLength(20);
    m_list->hide();
    // `activated` comes only from the user's choice, so setCurrentIndex in prListSources does not
    // start a load.
    connect(m_list, &QComboBox::activated, this, [this](int k) { showSource(k); });
    // With an interval of 0 the timer fires whenever the event loop has nothing else to do; the
    // waiting is done inside the poll itself.
    m_poll.setInterval(0);
    connect(&m_poll, &QTimer::timeout, this, [this] { prTick(); });
    // One thread, so that two large sources are never decoded at the same time.
    m_decoder.setMaxThreadCount(1);
}

// The decoding job uses this object, so the window must not go before the job has ended. Stopping
// first drops a job that has not started, which keeps the wait to the one running.
TfmPreview::~TfmPreview()
{
    stopLoading();
    m_decoder.waitForDone();
}

// Lowers the body limit to the preview's own; a stricter one set for downloads stays, and so do
// the other limits.
THttpLimits TfmPreview::fnLimits(THttpLimits downloads)
{
    downloads.maxBodyBytes = std::min(downloads.maxBodyBytes, kMaxBytes);
    return downloads;
}

QString TfmPreview::fnDescription(QSize size, const QByteArray &format, qint64 bytes)
{
    const QString amount = fnBytesText(bytes);
    // The last two values go in with one call, so a "%" inside the first of them is not taken for
    // a place to fill.
    return QStringLiteral("%1 × %2, %3, %4")
        .arg(size.width())
        .arg(size.height())
        .arg(QString::fromLatin1(format).toUpper(), amount);
}

// A line such as "2. 800 × 600 — address", numbered from 1. The service and the size appear only
// when known, and with neither the dash goes too.
QString TfmPreview::fnSourceText(int k, const TPreviewSource &source)
{
    QString text = QString::number(k + 1) + QStringLiteral(". ");
    QStringList known;
    if (!source.service.isEmpty())
        known << source.service;
    if (source.size.width() > 0 && source.size.height() > 0)
        known << QStringLiteral("%1 × %2").arg(source.size.width()).arg(source.size.height());
    if (!known.isEmpty())
        text += known.join(QStringLiteral(", ")) + QStringLiteral(" — ");
    return text + QString::fromUtf8(source.address);
}

// An index out of range is ignored, which is how a step past the end of the table does nothing.
void TfmPreview::showPicture(int index)
{
    if (index < 0 || index >= m_host.previewCount())
        return;
    QList<TPreviewSource> sources = m_host.previewSources(index);
    // The same picture again, its load given way to a download: on from the source it was at.
    const bool resumed = index == m_index && m_state == TState::Interrupted && sources.size() == m_sources.size();
    // Comes after `resumed` is worked out: stopping turns a running load into an interrupted one,
    // and the same picture shown again would then always count as resumed.
    stopLoading();
    m_index = index;
    m_sources = std::move(sources);
    if (!resumed || m_at >= m_sources.size()) {
        m_at = 0;
        m_failed.clear();
    }
    m_host.previewMoved(index);
    // Size and place are set only when the window opens; one already on the screen stays where the
    // user put it. It takes two thirds of the free screen each way.
    if (!isVisible()) {
        if (const QScreen *where = (parentWidget() ? parentWidget()->screen() : screen())) {
            resize(where->availableSize() * 2 / 3);
            prPlaceOver(this, parentWidget());
        }
        show();
    }
    raise();
    activateWindow();
    prLoad();
}

// Serves the list, the context menu and the Up and Down keys. The source being shown can be chosen
// too; it then comes from the cache if its file is still there.
void TfmPreview::showSource(int k)
{
    if (m_index < 0 || k < 0 || k >= m_sources.size())
        return;
    stopLoading();
    m_at = k;
    // Chosen again, it is asked for again.
    m_failed.removeIf([k](const QPair<int, QString> &f) { return f.first == k; });
    prLoad();
}

// Begins the source at m_at with the thumbnail on the screen. Any earlier transfer must have ended
// or been stopped before, for m_transfer holds just one. Three cases need no transfer: no address,
// a file in the cache, and a host that is busy, which leaves the state interrupted so that the
// same picture can be resumed.
void TfmPreview::prLoad()
{
    m_address = m_sources.isEmpty() ? QByteArray() : m_sources[m_at].address;
    m_head = TSourcePicture();
    m_fileBytes = 0;
    m_image = m_host.previewThumbnail(m_index);
    m_fitted = QImage();
    prListSources();
    const QByteArray cached = m_address.isEmpty() ? QByteArray() : m_cache.find(m_address);
    if (m_address.isEmpty()) {
        m_state = TState::Failed;
        prShowMessage(QStringLiteral("У этой картинки нет адреса исходной картинки."));
    } else if (!cached.isNull()) {
        // Tested for null and not for empty: an empty file in the cache counts as arrived and
        // fails there, instead of being asked for again.
        prArrived(cached);
    } else if (!m_host.previewMayLoad()) {
        m_state = TState::Interrupted;
        prShowMessage(QStringLiteral("Исходная картинка не загружается, пока идёт поиск или загрузка."));
    } else {
        m_state = TState::Loading;
        // The transport of the search whose picture it is, with the cookies its thumbnails
        // brought, under its own caps.
        m_transport = m_transports.transport();
        // The client is set up before the transfer starts, and m_transport stays as a member
        // because keepCookies needs the same one when the transfer ends.
        m_transport.applyTo(m_http);
        m_transfer = m_http.start(m_address, fnLimits(m_transport.limits()));
        // After a failure the reasons so far stay in view above the line about the source now
        // loading.
        prShowMessage(m_failed.isEmpty()
                          ? QStringLiteral("Загрузка исходной картинки...")
                          : fnFailedText() +
                                QStringLiteral("\nЗагрузка источника %1 из %2...").arg(m_at + 1).arg(m_sources.size()));
        m_poll.start();
    }
    // An unreadable file from the cache may already have led back here for the next source; the
    // title is made from the members, so it tells where the load stands now.
    prUpdateTitle();
    update();
}

void TfmPreview::prListSources()
{
    m_list->setVisible(m_sources.size() > 1);
    m_list->clear();
    if (m_sources.size() <= 1)
        return;
    for (int k = 0; k < m_sources.size(); ++k) {
        QString text = fnSourceText(k, m_sources[k]);
        if (std::any_of(m_failed.cbegin(), m_failed.cend(), [k](const auto &f) { return f.first == k; }))
            text += QStringLiteral(" (не загрузился)");
        m_list->addItem(text);
    }
    m_list->setCurrentIndex(m_at);
    // The list may have just appeared without any change of the window's size, so it is put in
    // place here.
    resizeEvent(nullptr);
}

// Notes the failure and starts the next source; false when none is left. With four sources and the
// third failing, the indexes go 3, 0, 1. Since prLoad can fail at once and come back here, it is
// the growing m_failed that brings the chain to an end.
bool TfmPreview::prNextSource(const QString &reason)
{
    // An older note on the same source goes first, so each source has one line with its latest
    // reason.
    m_failed.removeIf([this](const QPair<int, QString> &f) { return f.first == m_at; });
    m_failed.append({m_at, reason});
    const int count = int(m_sources.size());
    // The ones after it first, then those before it that were not asked yet.
    for (int step = 1; step < count; ++step) {
        const int k = (m_at + step) % count;
        if (std::none_of(m_failed.cbegin(), m_failed.cend(), [k](const auto &f) { return f.first == k; })) {
            m_at = k;
            prLoad();
            return true;
        }
    }
    return false;
}

// One line for each failed source, in the order they failed. The service and the reason are filled
// in together, so a "%" in the service's name cannot take the reason's place.
QString TfmPreview::fnFailedText() const
{
    QStringList lines;
    for (const auto &[k, reason] : m_failed) {
        const QString service = m_sources.value(k).service;
        lines << QStringLiteral("Источник %1%2 не загрузился: %3.")
                     .arg(k + 1)
                     .arg(service.isEmpty() ? QString() : QStringLiteral(" (") + service + QLatin1Char(')'), reason);
    }
    return lines.join(QLatin1Char('\n'));
}

// Returns whether a transfer or a decoding was under way. Only then do the state and the message
// change, so a source already on the screen stays shown as one.
bool TfmPreview::stopLoading()
{
    const bool under = m_transfer.has_value() || m_decoding;
    // A decoding that has begun cannot be stopped; with the number changed its result is dropped
    // when it arrives.
    ++m_serial;
    m_decoder.clear();
    m_poll.stop();
    if (m_transfer) {
        m_http.cancel(*m_transfer);
        // Cookies the server set before the cancel are kept as well.
        m_transports.keepCookies(m_transport, m_http);
    }
    m_transfer.reset();
    m_decoding = false;
    if (under) {
        m_state = TState::Interrupted;
        prShowMessage(QStringLiteral("Загрузка исходной картинки прервана."));
        prUpdateTitle();
    }
    return under;
}

// Asks whether the label was hidden and not whether it is visible, so the answer does not depend
// on the window being on the screen.
QString TfmPreview::message() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

void TfmPreview::prTick()
{
    if (!m_transfer) {
        m_poll.stop();
        return;
    }
    // A search or a download the user started meanwhile comes first.
    if (!m_host.previewMayLoad()) {
        stopLoading();
        return;
    }
    for (THttpClient::TTransferEnd &end : m_http.poll(kPollMs)) {
        // Checked on each pass: ends of cancelled transfers may still be reported, and handling
        // one end can begin a new transfer under another id.
        if (!m_transfer || end.id != *m_transfer)
            continue;
        // Cleared before the result is handled, because prFail and prArrived may start the next
        // source at once; clearing afterwards would drop that new transfer and stop its timer.
        m_transfer.reset();
        m_poll.stop();
        m_transports.keepCookies(m_transport, m_http);
        if (end.error)
            prFail(fnTransferReason(*end.error));
        else
            prArrived(end.body);
    }
}

// Takes a whole file, from the network or the cache, and checks its header here, so that one with
// too many pixels is refused before any decoding.
void TfmPreview::prArrived(const QByteArray &body)
{
    m_fileBytes = body.size();
    // Stored before the check, so a file that cannot be read need not be downloaded again while
    // the cache has it.
    m_cache.insert(m_address, body);
    m_head = fnReadSourceHead(body, kMaxPixels);
    if (m_head.fault != TSourceFault::None) {
        prFail(fnPictureReason(m_head));
        return;
    }
    m_state = TState::Loading;
    prShowMessage(QString());
    prUpdateTitle();
    m_decoding = true;
    // The number of this load goes with the job and is compared twice: before decoding, to save
    // the work, and in prDecoded, because the load may be stopped while the result waits in the
    // queue.
    const quint64 serial = m_serial;
    // Worked out here because the screen belongs to the window's thread; the job gets a copy.
    const QSize bound = fnDecodeBound();
    m_decoder.start([this, serial, body, bound] {
        if (serial != m_serial)
            return;
        const TSourcePicture picture = fnDecodeSource(body, kMaxPixels, bound);
        // Queued to the window, which waits for this thread before it goes.
        QMetaObject::invokeMethod(
            this, [this, serial, picture] { prDecoded(serial, picture); }, Qt::QueuedConnection);
    });
}

// Back on the window's thread. A result of a stopped or replaced load ends here, before it can put
// its picture over the current one.
void TfmPreview::prDecoded(quint64 serial, const TSourcePicture &picture)
{
    if (serial != m_serial.load() || !m_decoding)
        return;
    m_decoding = false;
    if (picture.fault != TSourceFault::None) {
        prFail(fnPictureReason(picture));
        return;
    }
    m_image = picture.image;
    m_fitted = QImage();
    m_state = TState::Source;
    prShowMessage(m_failed.isEmpty()
                      ? QString()
                      : fnFailedText() +
                            QStringLiteral(" Показан источник %1 из %2.").arg(m_at + 1).arg(m_sources.size()));
    prUpdateTitle();
    update();
}

// With several sources a failure is final only when prNextSource finds none left; until then the
// load has already moved on.
void TfmPreview::prFail(const QString &reason)
{
    if (m_sources.size() > 1 && prNextSource(reason))
        return;
    m_state = TState::Failed;
    if (m_sources.size() > 1) {
        // The last failure starts no new load, so the list is filled again here to mark that
        // source too.
        prListSources();
        prShowMessage(QStringLiteral("Исходная картинка не показана: ни один из %1 не загрузился.\n")
                          .arg(fnCount(m_sources.size(), "источника", "источников", "источников")) +
                      fnFailedText());
    } else {
        prShowMessage(QStringLiteral("Исходная картинка не показана: ") + reason + QStringLiteral("."));
    }
    prUpdateTitle();
}

// Gives the best size known: from the header of the file loaded, else from the check, else the one
// the results announced.
void TfmPreview::prUpdateTitle()
{
    QString title = QStringLiteral("Просмотр: картинка %1 из %2").arg(m_index + 1).arg(m_host.previewCount());
    if (m_sources.size() > 1)
        title += QStringLiteral(", источник %1 из %2").arg(m_at + 1).arg(m_sources.size());
    // value() gives an empty source when the list is empty. The check's text is used for the first
    // source only, since previewSources puts the chosen candidate there.
    const QSize known = m_sources.value(m_at).size;
    if (m_head.size.isValid())
        title += QStringLiteral(" — ") + fnDescription(m_head.size, m_head.format, m_fileBytes);
    else if (const QString checked = m_at == 0 ? m_host.previewChecked(m_index) : QString(); !checked.isEmpty())
        title += QStringLiteral(" — ") + checked;
    else if (known.width() > 0 && known.height() > 0)
        title += QStringLiteral(" — %1 × %2").arg(known.width()).arg(known.height());
    setWindowTitle(title);
}

// An empty text hides the label. The label's height follows from its text, so the layout is done
// again, which also drops the fitted picture.
void TfmPreview::prShowMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
    resizeEvent(nullptr);
    update();
}

// What the list above and the message below leave, with a gap of 4 pixels. In a small window the
// area can be empty, and paintEvent then draws no picture.
QRect TfmPreview::fnPictureArea() const
{
    QRect area = rect();
    if (!m_list->isHidden())
        area.setTop(m_list->geometry().bottom() + 4);
    if (!m_message->isHidden())
        area.setBottom(m_message->geometry().top() - 4);
    return area;
}

QSize TfmPreview::fnDecodeBound() const
{
    // A source larger than the screen is shown smaller anyway; decoding it no larger keeps
    // its pixels from taking hundreds of megabytes.
    const QScreen *where = screen();
    // In device pixels: a screen of 1280 × 720 at a ratio of 2 gives 2560 × 1440.
    return where ? where->size() * where->devicePixelRatio() : QSize(1920, 1080);
}

void TfmPreview::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        showPicture(m_host.previewStep(m_index, -1));
        break;
    case Qt::Key_Right:
        showPicture(m_host.previewStep(m_index, 1));
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (m_sources.size() > 1) {
            const int count = int(m_sources.size());
            // Going back is count - 1 steps forward, which keeps the remainder from being
            // negative: with 3 sources at index 0, Up gives (0 + 2) % 3 = 2, the last one.
            showSource((m_at + (event->key() == Qt::Key_Down ? 1 : count - 1)) % count);
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_index >= 0)
            m_host.previewSave(m_index);
        break;
    case Qt::Key_Escape:
    case Qt::Key_Space:
        close();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TfmPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // With WA_OpaquePaintEvent Qt does not clear the window first, so the whole of it is filled
    // here.
    painter.fillRect(rect(), QColor(32, 32, 32));
    const QRect area = fnPictureArea();
    if (m_image.isNull() || area.isEmpty())
        return;
    QSize target = m_image.size();
    // The thumbnail is enlarged to the window; a source only ever made smaller.
    if (m_state != TState::Source || target.width() > area.width() || target.height() > area.height())
        target = target.scaled(area.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Made once per size, in device pixels, so that a high-density screen gets them all.
    const qreal ratio = devicePixelRatioF();
    // A target of 800 × 450 at a ratio of 1.5 is made 1200 × 675 and drawn into the 800 × 450
    // place. A side is never less than 1, so a very thin picture does not vanish in the rounding.
    const QSize device = (QSizeF(target) * ratio).toSize().expandedTo(QSize(1, 1));
    const QSize wanted = ratio > 1 ? device : target;
    // Only the sizes are compared, so whoever changes m_image must clear m_fitted, or the former
    // picture would stay on the screen when both fit to the same size.
    if (m_fitted.size() != wanted) {
        m_fitted = wanted == m_image.size() ? m_image
                                            : m_image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const QRect place(area.left() + (area.width() - target.width()) / 2,
                      area.top() + (area.height() - target.height()) / 2, target.width(), target.height());
    if (m_fitted.size() == target)
        painter.drawImage(place.topLeft(), m_fitted);
    else
        painter.drawImage(place, m_fitted);
}

void TfmPreview::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_sources.isEmpty())
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmPreview"));
    if (m_sources.size() > 1) {
        auto *group = new QActionGroup(&menu);
        for (int k = 0; k < m_sources.size(); ++k) {
            // An address's "&" is no mnemonic.
            QAction *a = menu.addAction(fnSourceText(k, m_sources[k]).replace(QLatin1Char('&'), QStringLiteral("&&")));
            a->setCheckable(true);
            a->setChecked(k == m_at);
            group->addAction(a);
            connect(a, &QAction::triggered, this, [this, k] { showSource(k); });
        }
        menu.addSeparator();
    }
    // The load goes on while the menu is open and may move to another source, so the command keeps
    // the address the menu was opened on.
    const QByteArray address = m_address;
    connect(menu.addAction(QStringLiteral("Адрес источника в буфер обмена")), &QAction::triggered, this,
            [address] { QGuiApplication::clipboard()->setText(QString::fromUtf8(address)); });
    menu.exec(event->globalPos());
}

// Also called with a null event when the list or the message changes, so the event must not be
// used here. The list lies along the top and the message along the bottom, 8 pixels from the
// edges, as high as its wrapped text needs.
void TfmPreview::resizeEvent(QResizeEvent *)
{
    if (!m_list->isHidden())
        m_list->setGeometry(8, 8, std::max(1, this->width() - 16), m_list->sizeHint().height());
    const int width = std::max(1, this->width() - 16);
    const int height = m_message->heightForWidth(width);
    m_message->setGeometry(8, this->height() - height - 8, width, height);
    m_fitted = QImage();
}

// The window is hidden and not destroyed, so it is brought back to the state of one that has shown
// nothing.
void TfmPreview::closeEvent(QCloseEvent *event)
{
    stopLoading();
    // A closed preview holds no pixels; the cache keeps the files.
    m_image = QImage();
    m_fitted = QImage();
    m_head = TSourcePicture();
    // Set after stopLoading, which may have left the state interrupted. With no index, Enter and
    // the choice of a source do nothing, and the next picture starts from its first source.
    m_state = TState::Empty;
    m_index = -1;
    m_sources.clear();
    m_failed.clear();
    m_at = 0;
    event->accept();
}
