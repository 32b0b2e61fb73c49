#pragma once
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;
class THintWindow;

// A control's hint, kept as plain text: it is never read as rich text. Line breaks may
// be "\r", "\n" or "\r\n"; each starts a new line in the hint window.
void prSetHint(QWidget *control, const QString &hint);
QString fnHint(const QWidget *control);
// The hint as it is shown: one "\n" between lines.
QString fnHintLines(const QString &hint);

// A control whose parts have hints of their own, as the panels of a status bar: the hint
// manager asks it which part the pointer is over, and moving to another part is moving on
// to another hint.
class THintAreas
{
public:
    // The part at a point of the control, or -1 where the control's own hint applies.
    virtual int hintAreaAt(QPoint local) const = 0;
    virtual QString areaHint(int area) const = 0;

protected:
    ~THintAreas() = default;
};

// Replaces the tool tips of the whole program by its own hint window, drawn in the skin.
// A hint appears once the pointer has rested on a control for hintPause ms; moving on to
// another control while a hint is up (or has just gone) shows that control's hint after
// hintShortPause ms; a hint stays hintHidePause ms unless the pointer leaves the control
// or a button or key is pressed. Controls without a hint of their own show their tool tip
// text, also as plain text.
class THintManager : public QObject
{
    Q_OBJECT
public:
    explicit THintManager(QObject *parent = nullptr);
    ~THintManager() override;

    int hintPause() const { return m_hintPause; }
    int hintShortPause() const { return m_hintShortPause; }
    int hintHidePause() const { return m_hintHidePause; }
    void setHintPause(int ms) { m_hintPause = ms; }
    void setHintShortPause(int ms) { m_hintShortPause = ms; }
    void setHintHidePause(int ms) { m_hintHidePause = ms; }

    // The control under the pointer whose hint is pending or shown.
    QWidget *hintControl() const { return m_control; }
    // The pause after which the pending hint appears; -1 when none is pending.
    int pendingPause() const;
    bool isHintShown() const;
    QString shownHint() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prSetControl(QWidget *control, int area);
    int fnAreaAt(QWidget *control, QPoint global) const;
    QString fnCurrentHint() const;
    void prShowNow();
    void prHideNow(bool keepActive);
    static QWidget *fnHintOwner(QWidget *widget);

    int m_hintPause = 500;
    int m_hintShortPause = 200;
    int m_hintHidePause = 10000;
    QPointer<QWidget> m_control;
    int m_area = -1; // the part of m_control under the pointer, see THintAreas
    bool m_cancelled = false;
    QPoint m_pointer;
    QTimer m_showTimer;
    QTimer m_hideTimer;
    QTimer m_activeTimer; // a hint was up a moment ago: the next one comes quickly
    THintWindow *m_window = nullptr;
};
