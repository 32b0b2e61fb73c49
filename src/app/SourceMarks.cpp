/*
 * Turns the session's source checks into what the table shows: a mark and a veil on each cell, a
 * text for the checked source, filter entries in a menu and an order of cells by checked size. The
 * check's results are read from the session on each call, while the filters and the order are kept
 * in the window. Two inverse vectors, m_cellOrder and m_cellPlace, translate between places and
 * pictures, and prOrderCells rebuilds both together. When a check result arrives, prSourceChecked
 * reorders first if sorting is on, then repaints the picture's cell.
 */
#include "app/unLumora.h"

#include "platform/ui/DrawGrid.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <numeric>

TfmLumora::TCheckMark TfmLumora::fnCheckMark(int picture) const
{
    const TSearchSession::TPictureCheck *check = m_session->sourceCheck(picture);
    if (!check)
        return TCheckMark::None;
    // Tested before the checked flag, so a candidate that has passed gives Passed whatever that
    // flag says.
    if (check->chosen() >= 0)
        return TCheckMark::Passed;
    return check->checked ? TCheckMark::Dead : TCheckMark::Unchecked;
}

QString TfmLumora::fnCheckedSourceText(int picture) const
{
    const TSearchSession::TPictureCheck *check = m_session->sourceCheck(picture);
    if (!check)
        return {};
    const int chosen = check->chosen();
    if (chosen < 0) {
        // No text while the check is unfinished; the reasons are told only once every hope of a
        // passing candidate is gone.
        if (!check->checked)
            return {};
        QStringList reasons;
        for (const TSourceCheckResult &r : check->results) {
            // Candidates that failed for the same reason name it once.
            if (r.dead() && !reasons.contains(r.reason))
                reasons << r.reason;
        }
        return QStringLiteral("источники не работают: ") + reasons.join(QStringLiteral(", "));
    }
    const TSourceCheckResult &r = check->results[chosen];
    QString text = QString::fromUtf8(check->candidates[chosen].url);
    if (r.size.isValid() && !r.size.isEmpty())
        text += QStringLiteral("   %1 × %2").arg(r.size.width()).arg(r.size.height());
    text += QLatin1Char(' ') + fnPictureTypeName(r.type);
    if (check->candidates[chosen].thumbnail)
        text += QStringLiteral(" (миниатюра)");
    return text;
}

bool TfmLumora::fnPassesCheckFilters(int picture) const
{
    // With both filters off even a picture without a check passes; a default QSize is -1 × -1 and
    // so counts as empty.
    if (!checkedOnly && checkMinSize.isEmpty())
        return true;
    const TSearchSession::TPictureCheck *check = m_session->sourceCheck(picture);
    const int chosen = check ? check->chosen() : -1;
    // Either filter alone needs a passed candidate, so a minimum size also leaves out pictures not
    // checked yet.
    if (chosen < 0)
        return false;
    const QSize real = check->results[chosen].size;
    // A size the header did not give cannot be known to be large enough.
    return checkMinSize.isEmpty() || (real.width() >= checkMinSize.width() && real.height() >= checkMinSize.height());
}

void TfmLumora::prAddCheckFilters()
{
    if (!pmFilters || !m_session)
        return;
    if (!m_session->checksSources(fnCurrentSite()))
        return;
    if (!pmFilters->isEmpty())
        pmFilters->addSeparator();
    // Captures only the window, so the handlers below can keep copies of it after this method
    // returns.
    const auto changed = [this] {
        dgPictures->repaintAll();
        prSetTextOne(dgPictures->col(), dgPictures->row());
    };
    QAction *checked = pmFilters->addAction(QStringLiteral("только проверенные"));
    checked->setObjectName(QStringLiteral("opCheckedOnly"));
    checked->setCheckable(true);
    // Set before the connect, so building the menu doesn't run the handler and repaint the table.
    checked->setChecked(checkedOnly);
    connect(checked, &QAction::toggled, this, [this, changed](bool on) {
        checkedOnly = on;
        changed();
    });
    QMenu *sizes = pmFilters->addMenu(QStringLiteral("не меньше W × H"));
    sizes->setObjectName(QStringLiteral("pmMinSize"));
    auto *group = new QActionGroup(sizes);
    // Lets the user untick the chosen size, which is the way back to no minimum.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const QSize size : {QSize(640, 480), QSize(1280, 720), QSize(1920, 1080)}) {
        QAction *action = sizes->addAction(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()));
        action->setCheckable(true);
        action->setData(size);
        group->addAction(action);
        action->setChecked(checkMinSize == size);
        connect(action, &QAction::toggled, this, [this, size, changed](bool on) {
            // Going from 640 × 480 to 1280 × 720 toggles two actions. The comparison lets the old
            // one's "off" clear the minimum only while it is still its own, so the new size
            // survives whichever signal comes first.
            if (on)
                checkMinSize = size;
            else if (checkMinSize == size)
                checkMinSize = QSize();
            changed();
        });
    }
    QMenu *order = pmFilters->addMenu(QStringLiteral("порядок"));
    order->setObjectName(QStringLiteral("pmOrder"));
    auto *orders = new QActionGroup(order);
    QAction *found = order->addAction(QStringLiteral("как найдены"));
    found->setObjectName(QStringLiteral("opFoundOrder"));
    QAction *bySize = order->addAction(QStringLiteral("по проверенному размеру"));
    bySize->setObjectName(QStringLiteral("opSizeOrder"));
    for (QAction *action : {found, bySize}) {
        action->setCheckable(true);
        orders->addAction(action);
    }
    (sortByCheckedSize ? bySize : found)->setChecked(true);
    // One connection serves both entries: the group is exclusive, so choosing the other one
    // toggles this one off.
    connect(bySize, &QAction::toggled, this, [this](bool on) {
        sortByCheckedSize = on;
        prOrderCells();
        prSetTextOne(dgPictures->col(), dgPictures->row());
    });
    sbFilters->setEnabled(true);
}

// Places past the end of the order map to themselves: with the order {2, 0, 1} and five pictures,
// place 1 gives picture 0 and place 4 gives picture 4.
int TfmLumora::fnPictureAtPlace(int place) const
{
    const size_t n = lsPictures().size();
    if (place < 0 || size_t(place) >= n)
        return -1;
    // An order longer than the list is an earlier search's.
    return size_t(place) < m_cellOrder.size() && m_cellOrder.size() <= n ? m_cellOrder[size_t(place)] : place;
}

int TfmLumora::fnPlaceOf(int picture) const
{
    const size_t n = lsPictures().size();
    if (picture < 0 || size_t(picture) >= n)
        return -1;
    return size_t(picture) < m_cellPlace.size() && m_cellPlace.size() <= n ? m_cellPlace[size_t(picture)] : picture;
}

// Builds the new order and its inverse, works out where each place's picture moves while the old
// order is still in force, and only then replaces the vectors and moves marks and current cell. An
// empty order means as found.
void TfmLumora::prOrderCells()
{
    const int n = int(lsPictures().size());
    std::vector<int> order;
    if (sortByCheckedSize) {
        std::vector<qint64> areas(size_t(n), 0);
        bool sized = false;
        for (int i = 0; i < n; ++i) {
            const TSearchSession::TPictureCheck *c = m_session->sourceCheck(i);
            const int chosen = c ? c->chosen() : -1;
            if (chosen < 0 || c->results[chosen].size.isEmpty())
                continue;
            // Widened before multiplying: 50000 × 50000 is 2500000000, more than a 32-bit int
            // holds.
            areas[size_t(i)] = qint64(c->results[chosen].size.width()) * c->results[chosen].size.height();
            sized = true;
        }
        if (sized)
            order = fnCheckedSizeOrder(areas);
    }
    // Starts as the identity, which stays when there is no order. The order {2, 0, 1} turns it
    // into {1, 2, 0}: picture 0 goes to place 1.
    std::vector<int> place(static_cast<size_t>(n));
    std::iota(place.begin(), place.end(), 0);
    for (size_t p = 0; p < order.size(); ++p)
        place[size_t(order[p])] = int(p);
    // Where the picture of each place goes.
    std::vector<int> to(static_cast<size_t>(n));
    bool moved = false;
    for (int p = 0; p < n; ++p) {
        // fnPictureAtPlace still answers by the old order here, while place already holds the new
        // one.
        to[size_t(p)] = place[size_t(fnPictureAtPlace(p))];
        moved = moved || to[size_t(p)] != p;
    }
    // Must be read before the order changes, since the same cell may hold another picture
    // afterwards.
    const int current = fnPictureAt(dgPictures->col(), dgPictures->row());
    m_cellOrder = std::move(order);
    m_cellPlace = m_cellOrder.empty() ? std::vector<int>() : std::move(place);
    if (!moved)
        return;
    dgPictures->moveMarks(to);
    // During a run the current cell is the one after the newest picture.
    const int cols = dgPictures->colCount();
    if (current >= 0 && !m_state.busy() && cols > 0) {
        const int at = fnPlaceOf(current);
        // Places run row by row: with 3 columns, place 7 is column 1, row 2.
        dgPictures->setCurrent(at % cols, at / cols);
    }
    dgPictures->repaintAll();
}

void TfmLumora::prSourceChecked(int picture)
{
    // The column count is a divisor below, so a table without columns ends here.
    if (picture < 0 || size_t(picture) >= lsPictures().size() || dgPictures->colCount() <= 0)
        return;
    // Comes before the place is looked up, as the new result may move the picture.
    if (sortByCheckedSize)
        prOrderCells();
    const int cols = dgPictures->colCount();
    const int place = fnPlaceOf(picture);
    dgPictures->repaintCell(place % cols, place / cols);
    if (!m_state.busy() && fnPictureAt(dgPictures->col(), dgPictures->row()) == picture)
        prSetTextOne(dgPictures->col(), dgPictures->row());
}

// In the cell's top right corner: a tick, a cross, or a faint dot while it waits; a
// picture the check's filters leave out is veiled.
void TfmLumora::prDrawCheckMark(QPainter &canvas, const QRect &cell, int picture)
{
    const TCheckMark mark = fnCheckMark(picture);
    // Filled before the mark is drawn, so the mark stays clear on top of the veil; pictures
    // without a check are veiled too.
    if (!fnPassesCheckFilters(picture))
        canvas.fillRect(cell, QColor(128, 128, 128, 150));
    if (mark == TCheckMark::None)
        return;
    const int size = 12;
    // Top left: the top right corner is the copies' badge's.
    const QRect box(cell.left() + 3, cell.top() + 3, size, size);
    // Keeps the pen, brush and antialiasing set here from leaking into later painting of the cell.
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    switch (mark) {
    case TCheckMark::None:
        break;
    case TCheckMark::Unchecked:
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor(128, 128, 128, 110));
        canvas.drawEllipse(box.center(), 2, 2);
        break;
    case TCheckMark::Passed:
    case TCheckMark::Dead: {
        const bool passed = mark == TCheckMark::Passed;
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(passed ? QColor(30, 140, 60) : QColor(200, 40, 40));
        canvas.drawEllipse(box);
        canvas.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Leaves a 6 × 6 area inside the 12 × 12 disc for the tick or cross.
        const QRectF in = QRectF(box).adjusted(3, 3, -3, -3);
        if (passed) {
            canvas.drawPolyline(QPolygonF{QPointF(in.left(), in.center().y()),
                                          QPointF(in.left() + in.width() * 0.4, in.bottom()),
                                          QPointF(in.right(), in.top())});
        } else {
            canvas.drawLine(in.topLeft(), in.bottomRight());
            canvas.drawLine(in.topRight(), in.bottomLeft());
        }
        break;
    }
    }
    canvas.restore();
}
