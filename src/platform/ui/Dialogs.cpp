#include "platform/ui/Dialogs.h"

#include "core/WindowPlace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <algorithm>

namespace
{

// Of the screen a box may take: this much of its width and this many lines.
constexpr double kWidthShare = 0.6;
constexpr int kMostLines = 20;

QScreen *fnScreenOf(const QWidget &box)
{
    const QWidget *w = box.parentWidget() ? box.parentWidget()->window() : &box;
    QScreen *screen = w->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Moves the box, once shown, wholly into its screen and no larger than it.
class TKeepOnScreen : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *box = static_cast<QWidget *>(watched);
            if (QScreen *screen = fnScreenOf(*box)) {
                const QRect room = screen->availableGeometry();
                QRect frame = box->frameGeometry();
                const QSize margins = frame.size() - box->size();
                if (frame.width() > room.width() || frame.height() > room.height()) {
                    box->resize(std::min(box->width(), room.width() - margins.width()),
                                std::min(box->height(), room.height() - margins.height()));
                    frame = box->frameGeometry();
                }
                const int x =
                    std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() + 1 - frame.width()));
                const int y =
                    std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height()));
                if (x != frame.left() || y != frame.top())
                    box->move(box->pos() + QPoint(x - frame.left(), y - frame.top()));
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The details button says "Подробнее", whatever the toolkit's own words, and keeps saying so.
void prNameDetailsButton(QMessageBox &box)
{
    const QString show = QCoreApplication::translate("QMessageBox", "Show Details...");
    const QString hide = QCoreApplication::translate("QMessageBox", "Hide Details...");
    for (QAbstractButton *b : box.findChildren<QAbstractButton *>()) {
        if (b->text() != show && b->text() != hide)
            continue;
        b->setText(QStringLiteral("Подробнее"));
        QObject::connect(b, &QAbstractButton::clicked, b, [b] { b->setText(QStringLiteral("Подробнее")); });
    }
}

} // namespace

QString fnFitMessageText(const QString &text, const QFontMetrics &metrics, int width, int lines)
{
    // The box wraps its lines at spaces; only a word wider than the box is cut (in the
    // middle: an address's end tells as much as its start), and the rows it would take
    // are counted so that the box stays within its lines.
    QStringList shown;
    int rows = 0;
    const QStringList all = text.split(QLatin1Char('\n'));
    qsizetype i = 0;
    for (; i < all.size() && rows < lines; ++i) {
        // A very long line is cut before it is measured: measuring a megabyte takes seconds.
        const bool cut = all[i].size() > 4096;
        QStringList words = (cut ? all[i].left(4096) : all[i]).split(QLatin1Char(' '));
        for (QString &word : words) {
            if (metrics.horizontalAdvance(word) > width)
                word = metrics.elidedText(word, Qt::ElideMiddle, width);
        }
        QString line = words.join(QLatin1Char(' '));
        if (cut)
            line += QChar(0x2026);
        const int need = std::max(1, int((metrics.horizontalAdvance(line) + width - 1) / width));
        if (rows + need > lines) {
            // What is left of the room takes the line's beginning.
            line = metrics.elidedText(line, Qt::ElideRight, width * (lines - rows));
            rows = lines;
        } else {
            rows += need;
        }
        shown += line;
    }
    if (i < all.size())
        shown += QStringLiteral("… и ещё %1 (\"Подробнее\")").arg(all.size() - i);
    return shown.join(QLatin1Char('\n'));
}

void prFitMessageBox(QMessageBox &box)
{
    const QString text = box.text();
    QScreen *screen = fnScreenOf(box);
    const int width = screen ? int(screen->availableGeometry().width() * kWidthShare) : 480;
    const QFontMetrics metrics(box.font());
    const int lineHeight = std::max(1, metrics.lineSpacing());
    const int lines =
        screen ? std::clamp(screen->availableGeometry().height() / 2 / lineHeight, 3, kMostLines) : kMostLines;
    const QString shown = fnFitMessageText(text, metrics, width, lines);
    if (shown != text) {
        box.setText(shown);
        if (box.detailedText().isEmpty())
            box.setDetailedText(text);
    }
    if (!box.detailedText().isEmpty())
        prNameDetailsButton(box);
    box.installEventFilter(new TKeepOnScreen(&box));
}

bool fnConfirm(QWidget *parent, const QString &text, bool yesIsDefault)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("Confirmation"));
    box.setTextFormat(Qt::PlainText);
    QPushButton *yes = box.addButton(QStringLiteral("&Да"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("&Нет"), QMessageBox::NoRole);
    box.setDefaultButton(yesIsDefault ? yes : no);
    box.setEscapeButton(no);
    prFitMessageBox(box);
    box.exec();
    return box.clickedButton() == yes;
}

void prShowMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("Message"));
    box.setTextFormat(Qt::PlainText);
    prFitMessageBox(box);
    box.exec();
}

void prOpenMessage(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("Message"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    prFitMessageBox(*box);
    box->show();
}

void prPlaceOver(QWidget *window, const QWidget *owner)
{
    const QWidget *top = owner ? owner->window() : nullptr;
    const QScreen *screen = top ? top->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is the window manager's; the owner's tells how much this one's adds.
    QMargins frame;
    if (top && top->isVisible()) {
        const QRect inner = top->geometry();
        const QRect outer = top->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    const QRect placed = fnCentredOn(top ? top->frameGeometry() : area, window->size().grownBy(frame), area);
    window->resize(placed.size().shrunkBy(frame));
    // A window's position is that of its frame.
    window->move(placed.topLeft());
}
