/*
 * Joins the picture table to the preview window, the clipboard and dragging. The user's commands
 * start from the grid's current cell, while the preview window calls back with picture indexes
 * through the preview methods. Both sides take addresses from previewSources, which puts them in
 * the order of trying, and look for files in the shared cache scPreviewed before falling back on
 * the thumbnail. Nothing here downloads: a source not yet in the cache is loaded by the preview
 * window, and only while the program is not busy.
 */
#include "app/unLumora.h"

#include "platform/io/PictureImage.h"
#include "platform/io/SourcePicture.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"

#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

// The menus, the save command and the grid have to exist before this call, which adds to them and
// sets their handlers.
void TfmLumora::prBindPreview()
{
    // A file already in the cache is handed over and the preview's load goes on; a miss stops the
    // load but leaves the window open.
    m_saver.TakeSource = [this](const QByteArray &address) {
        const QByteArray file = scPreviewed.find(address);
        // The download the user asked for has the line to itself; the preview loads again
        // after it (downloadEnded).
        if (file.isNull())
            prStopPreview(false);
        return file;
    };
    opPreview = new QAction(QStringLiteral("Просмотр"), pmPictures);
    opPreview->setObjectName(QStringLiteral("opPreview"));
    pmPictures->insertAction(opSavePic, opPreview);
    connect(opPreview, &QAction::triggered, this, [this] { prRunGuarded([this] { opPreviewClick(); }); });
    dgPictures->OnMiddleClick = [this] { prRunGuarded([this] { opPreviewClick(); }); };
    // Filled each time the menu is about to show, because the sources depend on the current
    // picture.
    for (QMenu *menu : {pmToClipbard, pmPage})
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { prRunGuarded([&] { prListSourcesIn(menu); }); });
    dgPictures->OnStartDrag = [this] { prRunGuarded([this] { dgPicturesStartDrag(); }); };
}

void TfmLumora::opPreviewClick()
{
    const int i = fnPictureAt(dgPictures->col(), dgPictures->row());
    if (i < 0 || m_state.busy())
        return;
    // Made at the first use and kept after that; closing only empties it, so the next call shows
    // the same window again.
    if (!fmPreview)
        fmPreview = new TfmPreview(*this, *this, scPreviewed, this);
    fmPreview->showPicture(i);
}

// Returns true when the key was used. Modifiers besides Ctrl, Alt and Shift, such as the keypad's,
// are masked out first; Ctrl+Shift+C does not match and is left to others.
bool TfmLumora::fnPreviewKeyDown(int key, Qt::KeyboardModifiers shift)
{
    const Qt::KeyboardModifiers mods = shift & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (key == Qt::Key_Space && mods == Qt::NoModifier) {
        opPreviewClick();
        return true;
    }
    if (key == Qt::Key_C && mods == Qt::ControlModifier) {
        prCopyPicture();
        return true;
    }
    return false;
}

// Closing also stops the load, through the window's closeEvent, and drops its pictures. Without
// closing, the window keeps its place among the sources and can go on from there.
void TfmLumora::prStopPreview(bool close)
{
    if (!fmPreview)
        return;
    if (close)
        fmPreview->close();
    else
        fmPreview->stopLoading();
}

// Returns the first file in the cache, in the order of trying, whose header reads well and keeps
// within the pixel limit. When there is none, `address` is not touched, so the caller's own value
// stays.
QByteArray TfmLumora::fnPreviewedSource(int index, QByteArray *address)
{
    for (const TPreviewSource &s : previewSources(index)) {
        const QByteArray cached = scPreviewed.find(s.address);
        if (!cached.isNull() && fnReadSourceHead(cached, TfmPreview::kMaxPixels).fault == TSourceFault::None) {
            if (address)
                *address = s.address;
            return cached;
        }
    }
    return {};
}

// The picture to hand to other programs: the decoded source, or the thumbnail. A good header does
// not promise good pixels, so the full decoding may still fail and fall back. `file` and `format`
// are set only with a source, so an empty file tells the caller that it got the thumbnail.
QImage TfmLumora::fnSharedPicture(int index, QByteArray *file, QByteArray *format)
{
    if (const QByteArray cached = fnPreviewedSource(index); !cached.isNull()) {
        TSourcePicture source = fnDecodeSource(cached, TfmPreview::kMaxPixels);
        if (source.fault == TSourceFault::None) {
            if (file)
                *file = cached;
            if (format)
                *format = source.format;
            return source.image;
        }
    }
    return fnDecodedPicture(previewThumbnail(index));
}

void TfmLumora::prCopyPicture()
{
    const int i = fnPictureAt(dgPictures->col(), dgPictures->row());
    if (i < 0)
        return;
    // A large source is offered as it came, its PNG made on a thread of its own.
    QByteArray address = previewSource(i);
    const QByteArray cached = fnPreviewedSource(i, &address);
    if (!cached.isNull()) {
        const TSourcePicture head = fnReadSourceHead(cached, TfmPreview::kMaxPixels);
        // Multiplied in 64 bits, so that large sides cannot overflow an int. 2000 × 2000 is
        // 4,000,000 and is decoded here; 2500 × 2000 is 5,000,000, over the limit of 4,194,304,
        // and goes as a file.
        if (head.fault == TSourceFault::None &&
            qint64(head.size.width()) * head.size.height() > kClipboardEagerPixels) {
            QGuiApplication::clipboard()->setMimeData(
                fnSourceMime(cached, head.format, TfmPreview::kMaxPixels, address));
            return;
        }
    }
    const QImage picture = fnSharedPicture(i, nullptr, nullptr);
    QGuiApplication::clipboard()->setMimeData(fnPictureMime(picture, address));
}

void TfmLumora::dgPicturesStartDrag()
{
    const int i = fnPictureAt(dgPictures->col(), dgPictures->row());
    if (i < 0 || m_state.busy())
        return;
    QByteArray file, format;
    const QImage picture = fnSharedPicture(i, &file, &format);
    const QByteArray address = previewSource(i);
    // Written before the drag starts, since the offer has to name the file. With no source in the
    // cache `file` is empty and the thumbnail is written as PNG.
    const QString path = m_dragFiles.write(file, format, picture, address, i + 1);
    auto *drag = new QDrag(dgPictures);
    drag->setMimeData(fnPictureMime(picture, address, path));
    // The image under the cursor is only ever made smaller: a thumbnail of 192 × 96 becomes 96 ×
    // 48, one of 60 × 40 stays as it is.
    const QImage &thumbnail = lsPictures()[size_t(i)].bitmap;
    if (!thumbnail.isNull())
        drag->setPixmap(QPixmap::fromImage(thumbnail.scaled(QSize(96, 96).boundedTo(thumbnail.size()),
                                                            Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    drag->exec(Qt::CopyAction);
}

int TfmLumora::previewCount() const
{
    return int(lsPictures().size());
}

QImage TfmLumora::previewThumbnail(int index) const
{
    return index >= 0 && index < previewCount() ? lsPictures()[size_t(index)].bitmap : QImage();
}

QByteArray TfmLumora::previewSource(int index) const
{
    // During a run the newest pictures have no source yet.
    if (index < 0 || index >= previewCount())
        return {};
    // The first candidate that passed the check, when one has.
    if (const TSearchSession::TPictureCheck *c = m_session->sourceCheck(index); c && c->chosen() >= 0)
        return c->candidates[c->chosen()].url;
    return lsPictures()[size_t(index)].source.value_or(QByteArray());
}

// Makes the picture's cell the current one: with 3 columns, place 7 is column 1, row 2. At least
// one column is assumed, so that the division is never by zero.
void TfmLumora::previewMoved(int index)
{
    const int cols = std::max(1, dgPictures->colCount());
    const int place = fnPlaceOf(index);
    prRunGuarded([&] { dgPictures->setCurrent(place % cols, place / cols); });
}

// Steps through the places of the table and not through the indexes, so the preview follows the
// order on the screen. Past either end the result is -1, which showPicture ignores.
int TfmLumora::previewStep(int index, int step) const
{
    const int place = fnPlaceOf(index) + step;
    return place >= 0 && place < previewCount() ? fnPictureAtPlace(place) : -1;
}

void TfmLumora::previewSave(int index)
{
    prRunGuarded([&] {
        previewMoved(index);
        // The double-click handler takes no index and works from the table, so if the grid did not
        // move to this picture, nothing is saved rather than another one.
        if (fnPictureAt(dgPictures->col(), dgPictures->row()) != index)
            return;
        m_state.setSaveMode(TSaveMode::SourcePicture);
        dgPicturesDblClick();
    });
}

bool TfmLumora::previewMayLoad() const
{
    return !m_state.busy();
}

// Lists the addresses to try, each once: the one previewSource gives, then the session's order
// without the thumbnail. A picture with no first address, or an index out of range, gives an empty
// list.
QList<TPreviewSource> TfmLumora::previewSources(int index) const
{
    const QByteArray first = previewSource(index);
    if (first.isEmpty())
        return {};
    const TPictureEntry &entry = lsPictures()[size_t(index)];
    QList<QByteArray> urls{first};
    for (const QByteArray &url : m_session->sourceTryOrder(index)) {
        // The thumbnail is what the preview shows before any source.
        if (!urls.contains(url) && url != entry.thumbnail)
            urls.append(url);
    }
    // The picture's own source is at 0 and the other services' follow, in step with sourceServices
    // and sourceSizes. An address that is not in the group gets no service, and only place 0 may
    // fall back on the entry's own size.
    const QList<QByteArray> group = QList<QByteArray>{entry.source.value_or(QByteArray())} + entry.otherSources;
    const TSearchSession::TPictureCheck *check = m_session->sourceCheck(index);
    QList<TPreviewSource> sources;
    for (const QByteArray &url : std::as_const(urls)) {
        TPreviewSource s{url, {}, {}};
        if (const qsizetype at = group.indexOf(url); at >= 0) {
            s.service = entry.sourceServices.value(at);
            s.size = entry.sourceSizes.value(at);
            if (at == 0 && s.size.isEmpty())
                s.size = entry.sourceSize;
        }
        // What a check read from its header beats what the results announced.
        for (qsizetype k = 0; check && k < check->candidates.size(); ++k) {
            if (check->candidates[k].url != url)
                continue;
            // A candidate may have no result yet, so the index is checked first. A size read by a
            // passed check replaces the one known; a merely announced size fills in only when
            // there is none.
            const TSourceCheckResult *r = k < check->results.size() ? &check->results[k] : nullptr;
            if (r && r->passed() && !r->size.isEmpty())
                s.size = r->size;
            else if (s.size.isEmpty())
                s.size = check->candidates[k].announced;
        }
        sources.append(s);
    }
    return sources;
}

void TfmLumora::prListSourcesIn(QMenu *menu)
{
    // Last time's list goes; the picture may have changed since.
    for (QAction *a : menu->actions()) {
        // The property marks what this method added; the menu's own commands do not have it and
        // stay.
        if (!a->property("source").isValid())
            continue;
        // A submenu owns its action and takes it along, so deleting the action as well would free
        // it twice.
        if (QMenu *sub = a->menu())
            delete sub;
        else
            delete a;
    }
    // The menu of a page asked on offers the picture's commands only with pictures.
    if (m_state.busy() || !opToClipboard->isVisible())
        return;
    const QList<TPreviewSource> sources = previewSources(fnPictureAt(dgPictures->col(), dgPictures->row()));
    if (sources.size() <= 1)
        return;
    menu->addSeparator()->setProperty("source", -1);
    for (int k = 0; k < sources.size(); ++k) {
        const QString address = QString::fromUtf8(sources[k].address);
        // An address's "&" is no mnemonic.
        auto *sub =
            new QMenu(QStringLiteral("Источник ") +
                          TfmPreview::fnSourceText(k, sources[k]).replace(QLatin1Char('&'), QStringLiteral("&&")),
                      menu);
        sub->setObjectName(QStringLiteral("pmSource%1").arg(k + 1));
        // The address is captured by value, since the command runs long after this loop and its
        // list are gone.
        connect(sub->addAction(QStringLiteral("Адрес в буфер обмена")), &QAction::triggered, this,
                [address] { QGuiApplication::clipboard()->setText(address); });
        connect(sub->addAction(QStringLiteral("Открыть в броузере")), &QAction::triggered, this,
                [this, address] { prRunGuarded([&] { prOpenInBrowser(address); }); });
        menu->addMenu(sub)->setProperty("source", k);
    }
}

// The size and type the check read for the chosen candidate, as "800 × 600" and the type's name;
// the name alone when the size is not known, and empty when no candidate has passed.
QString TfmLumora::previewChecked(int index) const
{
    const TSearchSession::TPictureCheck *c = m_session->sourceCheck(index);
    if (!c || c->chosen() < 0)
        return {};
    const TSourceCheckResult &r = c->results[c->chosen()];
    if (r.size.isEmpty())
        return fnPictureTypeName(r.type);
    return QStringLiteral("%1 × %2 %3").arg(r.size.width()).arg(r.size.height()).arg(fnPictureTypeName(r.type));
}
