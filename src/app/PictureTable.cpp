/*
 * Lays out and paints the table of found pictures and keeps the status bar in step with it. The
 * number of pictures and the width of the grid give its columns and rows; the grid then calls back
 * for each cell to paint and for each cell to be selected. Painting, selecting, the context menu
 * and the status text find their picture through fnPictureAt, where a negative index means that
 * the cell holds none. The handlers can be detached, so that the grid can be reset without them.
 */
#include "app/unLumora.h"

#include "core/PictureCaption.h"
#include "core/RussianText.h"
#include "core/TableGeometry.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/StatusBar.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace
{

// The least width of the count panel in pixels; prSetTextAll goes beyond it only while pictures
// are marked.
constexpr int kCountPanelWidth = 140;

// Translucent, so the cell's background still shows through; it is laid under the picture, and
// dgPicturesDrawCell puts a weaker veil over it.
QColor fnMarkTint()
{
    return QColor(47, 110, 211, 90);
}

// How many copies the services found of a picture joined in one cell, in its top right
// corner over the picture; a cell of one picture has none.
void prDrawCopiesBadge(QPainter &canvas, const QRect &cell, const TPictureEntry &entry)
{
    if (entry.copies <= 1)
        return;
    const QString text = QStringLiteral("×") + QString::number(entry.copies);
    QFont font = canvas.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int height = metrics.height();
    // Eight pixels wider than the text and two short of the cell's right edge: a text 16 wide
    // gives a badge 24 wide that begins 26 to the left of that edge.
    const QRect badge(cell.right() - metrics.horizontalAdvance(text) - 8 - 2, cell.top() + 3,
                      metrics.horizontalAdvance(text) + 8, height);
    // The canvas is the grid's and the check mark and the selection frame are drawn on it next, so
    // the font, pen, brush and smoothing go back to what they were.
    const QFont savedFont = canvas.font();
    const QPen savedPen = canvas.pen();
    const QBrush savedBrush = canvas.brush();
    const bool antialiased = canvas.testRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::Antialiasing);
    // Several services: another colour, so that a glance tells a picture only one found.
    canvas.setBrush(entry.services.size() > 1 ? QColor(196, 74, 20, 225) : QColor(60, 60, 60, 200));
    canvas.setPen(QPen(Qt::white, 1));
    // Radii of half the height make the short ends full half circles.
    canvas.drawRoundedRect(badge, height / 2.0, height / 2.0);
    canvas.setFont(font);
    canvas.drawText(badge, Qt::AlignCenter, text);
    canvas.setFont(savedFont);
    canvas.setPen(savedPen);
    canvas.setBrush(savedBrush);
    canvas.setRenderHint(QPainter::Antialiasing, antialiased);
}

} // namespace

void TfmLumora::FormResize()
{
    const int n = int(lsPictures().size());
    dgPictures->setMarkable(n);
    if (n == 0) {
        // With no pictures dgPicturesSelectCell refuses every cell of an enabled grid, the first
        // one too, so it is detached while the current cell goes back to the start.
        prAttachSelectHandler(false);
        dgPictures->setRow(0);
        dgPictures->setCol(0);
        prAttachSelectHandler(true);
        dgPictures->setRowCount(1);
        dgPictures->setColCount(1);
        dgPictures->setEnabled(false);
        sbStatus->setPopupMenu(nullptr);
        return;
    }
    const TTableShape shape = fnTableShape(n, dgPictures->clientWidth(), dgPictures->defaultColWidth());
    // Another number of columns moves every picture; more or fewer rows only add or take
    // away cells at the end, which the grid paints itself.
    if (shape.cols != dgPictures->colCount()) {
        dgPictures->setColCount(shape.cols);
        dgPictures->repaintAll();
    }
    if (shape.rows != dgPictures->rowCount())
        dgPictures->setRowCount(shape.rows);
    // The address panel takes what the count panel leaves, and the gauge lies over it: 800 wide
    // with a count panel of 140 leaves 660, and the gauge begins at 140 and is 640 wide.
    const int addressWidth = sbStatus->clientWidth() - sbStatus->panelWidth(0);
    sbStatus->setPanelWidth(1, addressWidth);
    sgWait->setGeometry(sbStatus->panelWidth(0), sgWait->y(), addressWidth - 20, sgWait->height());
}

// Paints in layers, and the order matters: background, mark tint, picture, veil and mark lines,
// caption, badge, check mark, and the dotted frame of the current cell on top. The background
// comes before the look-up of the picture, so that cells after the last picture are cleared as
// well.
void TfmLumora::dgPicturesDrawCell(int col, int row, const TRect &rect, TGridDrawState state)
{
    QPainter *canvas = dgPictures->canvas();
    canvas->fillRect(QRect(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top), canvas->brush());
    const int i = fnPictureAt(col, row);
    if (i < 0)
        return;
    const TPictureEntry &entry = lsPictures()[size_t(i)];
    if (entry.bitmap.isNull())
        return;
    const int h = QFontMetrics(canvas->font()).height();
    // The scaled picture and the laid-out caption come from a cache, so a repaint need not scale
    // again; the count of cells in view goes along with the request.
    const TCellPictureCache::TReady &ready =
        m_cellPictures.ready(i, entry.bitmap, entry.caption, canvas->font(), dgPictures->cellsInView());
    const QImage &bitmap = ready.picture;
    const QRect cell(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
    if (state.marked)
        canvas->fillRect(cell, fnMarkTint());
    // Centred in what the caption leaves, its line height and two pixels: in a cell 120 high with
    // a line of 16, a picture 80 high starts (120 - 16 - 2 - 80) / 2 = 11 below the top.
    const QPoint at(rect.Left + (rect.Right - rect.Left - bitmap.width()) / 2,
                    rect.Top + (rect.Bottom - rect.Top - h - 2 - bitmap.height()) / 2);
    canvas->drawImage(at, bitmap);
    if (state.marked) {
        // A veil over the picture too, so that one filling its cell still shows it; dark
        // and white lines read on any picture and on the skin's colours. The caption goes
        // over them.
        canvas->fillRect(QRect(at, bitmap.size()).intersected(cell), QColor(47, 110, 211, 60));
        const QPen saved = canvas->pen();
        const QBrush brush = canvas->brush();
        canvas->setBrush(Qt::NoBrush);
        canvas->setPen(QPen(QColor(20, 60, 150), 2));
        canvas->drawRect(cell.adjusted(2, 2, -2, -2));
        canvas->setPen(QPen(Qt::white, 1));
        canvas->drawRect(cell.adjusted(4, 4, -5, -5));
        canvas->setPen(saved);
        canvas->setBrush(brush);
    }
    canvas->drawStaticText(rect.Left + (rect.Right - rect.Left - ready.captionWidth) / 2, rect.Bottom - h - 1,
                           ready.caption);
    prDrawCopiesBadge(*canvas, cell, entry);
    prDrawCheckMark(*canvas, cell, i);
    if (state.selected || state.focused) {
        const QPen saved = canvas->pen();
        // A pen of width 0 is one device pixel wide whatever the painter's scale.
        canvas->setPen(QPen(QColor(255, 0, 0), 0, Qt::DotLine));
        canvas->drawLine(rect.Left, rect.Top, rect.Right, rect.Top);
        canvas->drawLine(rect.Right, rect.Top, rect.Right, rect.Bottom);
        canvas->drawLine(rect.Right, rect.Bottom, rect.Left, rect.Bottom);
        canvas->drawLine(rect.Left, rect.Bottom, rect.Left, rect.Top);
        canvas->setPen(saved);
    }
}

// Refuses cells after the last picture, which leaves the status text at the picture before. A
// disabled grid accepts the cell but the text is not touched.
void TfmLumora::dgPicturesSelectCell(int col, int row, bool &canSelect)
{
    canSelect = true;
    if (!dgPictures->isEnabled())
        return;
    if (fnPictureAt(col, row) < 0) {
        canSelect = false;
        return;
    }
    prSetTextOne(col, row);
}

void TfmLumora::dgPicturesContextPopup(QPoint mousePos, bool &handled)
{
    // Handled means no menu; it is taken back only once a picture is known to lie under the mouse.
    handled = true;
    int col = -1, row = -1;
    dgPictures->mouseToCell(mousePos.x(), mousePos.y(), col, row);
    if (col < 0 || col > dgPictures->colCount() - 1 || row < 0 || row > dgPictures->rowCount() - 1)
        return;
    if (fnPictureAt(col, row) < 0)
        return;
    handled = false;
    // The menu's commands work on the current cell, so the cell clicked has to become it before
    // the menu opens.
    dgPictures->setCurrent(col, row);
}

// Fills the count panel: the number of pictures, and the number marked when there are any.
void TfmLumora::prSetTextAll()
{
    const int n = int(lsPictures().size());
    const int marked = dgPictures->marks().count();
    QString text = n == 0 ? QStringLiteral("Нет картинок") : QStringLiteral("Всего картинок - %1").arg(n);
    if (n > 0 && marked > 0)
        text += QStringLiteral(", выбрано - %1").arg(marked);
    sbStatus->setPanelText(0, text);
    // The count panel grows for the selection's count and back.
    sbStatus->setPanelWidth(0, marked > 0
                                   ? std::max(kCountPanelWidth, sbStatus->fontMetrics().horizontalAdvance(text) + 12)
                                   : kCountPanelWidth);
}

// Shows the picture's address in the second panel and the details in the hint. Without a picture
// or a source both stay empty, which clears what the last cell left there.
void TfmLumora::prSetTextOne(int col, int row)
{
    const int i = fnPictureAt(col, row);
    QString text;
    QString hint;
    // During a run the newest pictures have no source yet.
    if (i >= 0 && lsPictures()[size_t(i)].source) {
        text = QString::fromUtf8(*lsPictures()[size_t(i)].source);
        hint = fnSourceHint(text, lsPictures()[size_t(i)].sourceSize);
        // Once checked, the address is the candidate that passed, with its real size and type.
        if (const QString checked = fnCheckedSourceText(i); !checked.isEmpty()) {
            // The check may have chosen another address than the one first found, so the text is
            // replaced along with the hint.
            if (const TSearchSession::TPictureCheck *c = m_session->sourceCheck(i); c && c->chosen() >= 0)
                text = QString::fromUtf8(c->candidates[c->chosen()].url);
            hint = checked;
        }
        // A picture several services found: who found it, and every source.
        const TPictureEntry &entry = lsPictures()[size_t(i)];
        if (entry.copies > 1 || !entry.otherSources.isEmpty()) {
            hint += QStringLiteral("\rНайдена ") + QString::number(entry.copies) + QLatin1Char(' ') +
                    fnPlural(entry.copies, "раз", "раза", "раз") + QStringLiteral(": ") +
                    entry.services.join(QStringLiteral(", "));
            for (const QByteArray &other : entry.otherSources)
                hint += QLatin1Char('\r') + QString::fromUtf8(other);
        }
    }
    sbStatus->setPanelText(1, text);
    sbStatus->setHint(hint);
    // A hint that would only repeat the address in the panel is left out.
    sbStatus->setPanelHint(1, hint == text ? QString() : hint);
}

void TfmLumora::prAttachCellPainter(bool attach)
{
    if (attach)
        dgPictures->OnDrawCell = [this](int c, int r, const TRect &rect, TGridDrawState s) {
            prRunGuarded([&] { dgPicturesDrawCell(c, r, rect, s); });
        };
    else
        dgPictures->OnDrawCell = nullptr;
}

// Assigning replaces the handler, so attaching twice still leaves one.
void TfmLumora::prAttachSelectHandler(bool attach)
{
    if (attach)
        dgPictures->OnSelectCell = [this](int c, int r, bool &can) {
            prRunGuarded([&] { dgPicturesSelectCell(c, r, can); });
        };
    else
        dgPictures->OnSelectCell = nullptr;
}

// Goes in two steps, because the place of a cell in the table and the index of a picture in
// lsPictures() may differ: column and row give the place, and fnPictureAtPlace gives the index
// shown there. Code that starts from an index has to go back through fnPlaceOf, as previewMoved
// does.
int TfmLumora::fnPictureAt(int col, int row) const
{
    return fnPictureAtPlace(fnCellIndex(col, row, dgPictures->colCount(), int(lsPictures().size())));
}
