/*
 * Shows hints in a window of its own, driven by an application-wide event filter. Enter, leave and
 * move events are resolved to an owning control and one of its areas; a change of that pair starts
 * the show timer. When the timer fires, the window is filled, placed near the pointer and given a
 * time limit. Input or the time limit cancels the hint until the pair changes again.
 */
#include "platform/ui/HintManager.h"

#include "platform/ui/SkinTheme.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace
{
const char *const kHintProperty = "lumoraHint";
constexpr int kPadX = 5;
constexpr int kPadY = 3;
} // namespace

// The hint window: a small frameless top-level window painted with the skin's colours.
class THintWindow : public QWidget
{
public:
    THintWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    {
        setObjectName(QStringLiteral("ahHintWindow"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Without this the window could take the pointer from the control below it and set off
        // enter and leave events.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    QString text() const { return m_text; }

    void setHintText(const QString &text)
    {
        m_text = text;
        const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft | Qt::AlignTop, m_text);
        // Each side gets the padding plus one pixel for the border, matching the inset used in
        // painting: a text 100 wide makes a window 112 wide.
        resize(bounds.width() + 2 * kPadX + 2, bounds.height() + 2 * kPadY + 2);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, skin::hintTop);
        g.setColorAt(1, skin::hintBottom);
        p.fillRect(rect(), g);
        p.setPen(skin::border);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.setPen(skin::faceText);
        // Plain text: drawText never interprets markup.
        p.drawText(rect().adjusted(kPadX + 1, kPadY + 1, -kPadX - 1, -kPadY - 1), Qt::AlignLeft | Qt::AlignTop, m_text);
    }

private:
    QString m_text;
};

void prSetHint(QWidget *control, const QString &hint)
{
    if (control)
        control->setProperty(kHintProperty, hint);
}

QString fnHint(const QWidget *control)
{
    if (!control)
        return {};
    const QVariant own = control->property(kHintProperty);
    // A hint set to an empty text still counts as set, so it silences the control's tool tip text;
    // only a control that was given no hint falls back to it.
    return own.isValid() ? own.toString() : control->toolTip();
}

QString fnHintLines(const QString &hint)
{
    QString lines = hint;
    // The pair must go first: replacing "\r" first would turn "\r\n" into two line breaks.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

THintManager::THintManager(QObject *parent) : QObject(parent)
{
    m_showTimer.setSingleShot(true);
    m_hideTimer.setSingleShot(true);
    m_activeTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &THintManager::prShowNow);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        // Timed out: the same control shows its hint again only after the pointer has left it.
        prHideNow(false);
        m_cancelled = true;
    });
    qApp->installEventFilter(this);
}

THintManager::~THintManager()
{
    qApp->removeEventFilter(this);
    // The window has no parent, so nothing else deletes it.
    delete m_window;
}

int THintManager::pendingPause() const
{
    return m_showTimer.isActive() ? m_showTimer.interval() : -1;
}

bool THintManager::isHintShown() const
{
    return m_window && m_window->isVisible();
}

QString THintManager::shownHint() const
{
    return isHintShown() ? m_window->text() : QString();
}

QWidget *THintManager::fnHintOwner(QWidget *widget)
{
    // The search goes from the widget outwards and ends after its top-level window, so a dialog
    // does not borrow a hint from the window that owns it.
    for (QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        // A control with areas is an owner even without a hint of its own, because its areas may
        // have some.
        if (!fnHint(w).isEmpty() || dynamic_cast<THintAreas *>(w))
            return w;
    }
    return nullptr;
}

bool THintManager::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        // Qt's own tool tips would read the text as rich text and keep their own timing.
        return true;
    case QEvent::Enter:
        if (auto *w = qobject_cast<QWidget *>(watched); w && w != m_window) {
            // Entering a parent of the control is a new top-down round of enter events
            // (a window above went away); the pointer has not left the control.
            if (m_control && w != m_control && w->isAncestorOf(m_control))
                break;
            if (auto *enter = dynamic_cast<QEnterEvent *>(event))
                m_pointer = enter->globalPosition().toPoint();
            QWidget *owner = fnHintOwner(w);
            prSetControl(owner, fnAreaAt(owner, m_pointer));
        }
        break;
    case QEvent::Leave:
        if (auto *w = qobject_cast<QWidget *>(watched); w && w != m_window) {
            // The pointer is now over the parent, unless an Enter to a sibling follows.
            QWidget *owner = w->isWindow() ? nullptr : fnHintOwner(w->parentWidget());
            prSetControl(owner, fnAreaAt(owner, m_pointer));
        }
        break;
    case QEvent::MouseMove:
    case QEvent::HoverMove:
        if (auto *point = dynamic_cast<QSinglePointEvent *>(event); point && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            m_pointer = w->mapToGlobal(point->position().toPoint());
            // Over another part of the same control: another hint.
            if (m_control && (w == m_control || m_control->isAncestorOf(w)))
                prSetControl(m_control, fnAreaAt(m_control, m_pointer));
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
        // The control stays recorded, so further moves inside the same area do not start the timer
        // again.
        if (m_control) {
            prHideNow(false);
            m_cancelled = true;
        }
        break;
    case QEvent::Hide:
    case QEvent::EnabledChange:
        // This hides without cancelling. A hint still pending is left to its timer, which checks
        // that the control is visible.
        if (watched == m_control && isHintShown())
            prHideNow(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

int THintManager::fnAreaAt(QWidget *control, QPoint global) const
{
    const auto *areas = dynamic_cast<const THintAreas *>(control);
    // A control without areas, or no control at all, gives -1, which selects the control's own
    // hint.
    return areas ? areas->hintAreaAt(control->mapFromGlobal(global)) : -1;
}

QString THintManager::fnCurrentHint() const
{
    if (!m_control)
        return {};
    const auto *areas = dynamic_cast<const THintAreas *>(m_control.data());
    return areas && m_area >= 0 ? areas->areaHint(m_area) : fnHint(m_control);
}

void THintManager::prSetControl(QWidget *control, int area)
{
    // Moves within one area end here, so they neither restart the pause nor lift a cancellation.
    if (control == m_control && area == m_area)
        return;
    // With the default pauses, leaving a shown hint for bare ground and reaching another control
    // within 500 ms makes the next hint wait 200 ms instead of 500.
    const bool active = isHintShown() || m_activeTimer.isActive();
    if (isHintShown())
        prHideNow(true);
    m_showTimer.stop();
    m_control = control;
    m_area = area;
    m_cancelled = false;
    if (fnCurrentHint().isEmpty())
        return;
    m_showTimer.start(active ? m_hintShortPause : m_hintPause);
}

void THintManager::prShowNow()
{
    // The control is held by a QPointer, so it may have become null while the timer ran.
    if (!m_control || m_cancelled || !m_control->isVisible())
        return;
    const QString text = fnHintLines(fnCurrentHint());
    if (text.isEmpty())
        return;
    if (!m_window)
        m_window = new THintWindow;
    m_window->setFont(QApplication::font(m_control));
    m_window->setHintText(text);

    // Below the pointer, kept on its screen.
    QPoint at = m_pointer.isNull() ? QCursor::pos() : m_pointer;
    at += QPoint(0, 20);
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = m_control->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last column inside, hence the added one: on an area 1920 wide
        // starting at 0, a hint 200 wide starts at 1720 at most.
        at.setX(qBound(area.left(), at.x(), area.right() + 1 - m_window->width()));
        // No room below: undo the offset of 20 and leave a gap of 4 above the pointer. With the
        // pointer at 1050, a height of 24 and an area ending at 1080, the top goes from 1070 to
        // 1022 and the hint ends at 1046.
        if (at.y() + m_window->height() > area.bottom() + 1)
            at.setY(at.y() - 20 - 4 - m_window->height());
        // A hint too tall for the space above keeps its first lines in view.
        at.setY(qMax(area.top(), at.y()));
    }
    m_window->move(at);
    m_window->show();
    m_window->raise();
    m_activeTimer.stop();
    m_hideTimer.start(m_hintHidePause);
}

void THintManager::prHideNow(bool keepActive)
{
    m_showTimer.stop();
    m_hideTimer.stop();
    // Must be read before the window is hidden; only a hint that was really up earns the next one
    // the short pause.
    const bool wasShown = isHintShown();
    if (m_window)
        m_window->hide();
    if (wasShown && keepActive)
        m_activeTimer.start(m_hintPause);
    else if (!keepActive)
        m_activeTimer.stop();
}
