#include "platform/ui/MessageBar.h"

#include "platform/ui/HintManager.h"
#include "platform/ui/SkinTheme.h"
#include "platform/ui/SpeedButton.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

namespace
{

constexpr int kPadding = 4; // inside the frame, above and below
constexpr int kIconSize = 16;
constexpr int kIconLeft = 7;
constexpr int kTextLeft = kIconLeft + kIconSize + 7;
constexpr int kGap = 8; // between the text and the buttons, and between them
constexpr int kButtonHeight = 22;
constexpr int kCloseSize = 16;
constexpr int kRight = 5;

QColor fnFrameColour(TMessageBar::TLevel level)
{
    switch (level) {
    case TMessageBar::TLevel::Information:
        return skin::border;
    case TMessageBar::TLevel::Warning:
        return {0xC8, 0x93, 0x1E};
    case TMessageBar::TLevel::Error:
        return {0xC2, 0x4A, 0x40};
    }
    return skin::border;
}

QColor fnFillColour(TMessageBar::TLevel level)
{
    switch (level) {
    case TMessageBar::TLevel::Information:
        return skin::hintBottom;
    case TMessageBar::TLevel::Warning:
        return {0xFF, 0xF1, 0xCC};
    case TMessageBar::TLevel::Error:
        return {0xFB, 0xE2, 0xDF};
    }
    return skin::hintBottom;
}

QColor fnIconColour(TMessageBar::TLevel level)
{
    switch (level) {
    case TMessageBar::TLevel::Information:
        return skin::accent;
    case TMessageBar::TLevel::Warning:
        return {0xE0, 0x9A, 0x12};
    case TMessageBar::TLevel::Error:
        return {0xD0, 0x3E, 0x33};
    }
    return skin::accent;
}

// The text's lines at a width: wrapped between words where it can, anywhere in a word
// longer than the line (an address). More than maxLines: the last one shown ends in "…".
struct TLines {
    QStringList lines;
    bool cut = false;
};

TLines fnLines(const QString &text, const QFont &font, int width, int maxLines)
{
    TLines out;
    if (text.isEmpty() || width <= 0)
        return out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (out.lines.size() == maxLines) {
            out.cut = true;
            break;
        }
        out.lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (out.cut) {
        const QFontMetrics metrics(font);
        const int last = int(out.lines.size()) - 1;
        out.lines[last] = metrics.elidedText(out.lines[last] + QChar(0x2026), Qt::ElideRight, width);
    }
    for (QString &line : out.lines)
        line = line.trimmed();
    return out;
}

void prPaintIcon(QPainter &p, const QRectF &box, TMessageBar::TLevel level)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const QColor colour = fnIconColour(level);
    if (level == TMessageBar::TLevel::Warning) {
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top() + 0.5);
        triangle.lineTo(box.right() - 0.5, box.bottom() - 1);
        triangle.lineTo(box.left() + 0.5, box.bottom() - 1);
        triangle.closeSubpath();
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour);
        p.drawPath(triangle);
    } else {
        p.setBrush(colour);
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // The sign: "i" for information, "!" otherwise, its stroke and dot in white.
    const qreal cx = box.center().x();
    const qreal w = 2.2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (level == TMessageBar::TLevel::Information) {
        p.drawEllipse(QPointF(cx, box.top() + 4.2), 1.3, 1.3);
        p.drawRoundedRect(QRectF(cx - w / 2, box.top() + 6.6, w, 6.4), 0.8, 0.8);
    } else {
        const qreal top = level == TMessageBar::TLevel::Warning ? box.top() + 5.0 : box.top() + 3.4;
        p.drawRoundedRect(QRectF(cx - w / 2, top, w, 6.2), 0.9, 0.9);
        p.drawEllipse(QPointF(cx, top + 8.4), 1.25, 1.25);
    }
    p.restore();
}

// A small cross, flat until the pointer is over it.
class TCloseCross : public QAbstractButton
{
public:
    explicit TCloseCross(QWidget *parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::ArrowCursor);
    }
    QSize sizeHint() const override { return {kCloseSize, kCloseSize}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const bool down = isDown();
        if (underMouse() || down)
            skin::prPaintGlass(p, rect(), 2, down, !down);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(down ? QColor(Qt::white) : skin::faceText, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QRectF r = QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }
};

} // namespace

TMessageBar::TMessageBar(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_action = new TSpeedButton(this);
    m_action->setObjectName(QStringLiteral("btAction"));
    m_action->hide();
    m_close = new TCloseCross(this);
    m_close->setObjectName(QStringLiteral("btClose"));
    prSetHint(m_close, QStringLiteral("Закрыть"));
    connect(m_action, &QAbstractButton::clicked, this, &TMessageBar::actionClicked);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        hide();
        emit closed();
    });
    hide();
}

void TMessageBar::showMessage(TLevel level, const QString &text, const QString &actionText)
{
    m_level = level;
    m_text = text;
    m_action->setText(actionText);
    m_action->setVisible(!actionText.isEmpty());
    placeButtons();
    updateHint();
    show();
    updateGeometry();
    update();
}

QString TMessageBar::actionText() const
{
    return m_action->isHidden() ? QString() : m_action->text();
}

QAbstractButton *TMessageBar::actionButton() const
{
    return m_action;
}

QAbstractButton *TMessageBar::closeButton() const
{
    return m_close;
}

int TMessageBar::textWidth(int width) const
{
    int right = kRight + kCloseSize;
    if (!m_action->isHidden())
        right += kGap + m_action->width();
    return std::max(0, width - kTextLeft - kGap - right);
}

QRect TMessageBar::textRect(int width, int height) const
{
    return {kTextLeft, 0, textWidth(width), height};
}

int TMessageBar::heightForWidth(int width) const
{
    const int lines = std::max<int>(1, int(fnLines(m_text, font(), textWidth(width), kMaxLines).lines.size()));
    const int textHeight = lines * QFontMetrics(font()).lineSpacing();
    return std::max(textHeight, kButtonHeight) + 2 * kPadding;
}

QSize TMessageBar::sizeHint() const
{
    const int w = std::max(width(), 200);
    return {w, heightForWidth(w)};
}

QSize TMessageBar::minimumSizeHint() const
{
    return {kTextLeft + kGap + kCloseSize + kRight, kButtonHeight + 2 * kPadding};
}

void TMessageBar::placeButtons()
{
    const int actionWidth = m_action->fontMetrics().horizontalAdvance(m_action->text()) + 24;
    const int middle = height() / 2;
    m_close->setGeometry(width() - kRight - kCloseSize, middle - kCloseSize / 2, kCloseSize, kCloseSize);
    m_action->setGeometry(m_close->x() - kGap - actionWidth, middle - kButtonHeight / 2, actionWidth, kButtonHeight);
}

void TMessageBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
    updateHint();
}

void TMessageBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        placeButtons();
        updateHint();
        updateGeometry();
    }
}

void TMessageBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill = fnFillColour(m_level);
    QLinearGradient g(frame.topLeft(), frame.bottomLeft());
    g.setColorAt(0.0, fill.lighter(104));
    g.setColorAt(1.0, fill);
    p.setBrush(g);
    p.setPen(QPen(fnFrameColour(m_level), 1.0));
    p.drawRoundedRect(frame, 3, 3);
    // The level's colour down the left edge, as a mark that reads without the icon.
    p.setPen(Qt::NoPen);
    p.setBrush(fnFrameColour(m_level));
    p.drawRoundedRect(QRectF(1, 1, 3, height() - 2), 1.5, 1.5);
    p.setRenderHint(QPainter::Antialiasing, false);

    prPaintIcon(p, QRectF(kIconLeft, (height() - kIconSize) / 2, kIconSize, kIconSize), m_level);

    const QRect room = textRect(width(), height());
    const TLines lines = fnLines(m_text, font(), room.width(), kMaxLines);
    const QFontMetrics metrics(font());
    const int step = metrics.lineSpacing();
    int y = (height() - int(lines.lines.size()) * step) / 2;
    p.setPen(skin::faceText);
    for (const QString &line : lines.lines) {
        p.drawText(QRect(room.left(), y, room.width(), step), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   line);
        y += step;
    }
}

void TMessageBar::updateHint()
{
    // What does not fit is read in the hint.
    const bool cut = fnLines(m_text, font(), textWidth(width()), kMaxLines).cut;
    prSetHint(this, cut ? m_text : QString());
}
