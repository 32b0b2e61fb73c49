#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Answers modal dialogs the way a user would: waits for the next modal window, records
// its title and text, and presses the button with the given caption (mnemonic "&" ignored)
// or, with an empty caption, presses Esc. Answers are used in the order they were armed,
// each on a dialog that has not been answered yet.
// The driver polls only while answers are armed, and never after it is gone. An answer
// whose dialog has not come within the time-out is dropped and counted as missed, so that
// it cannot answer a dialog meant for something else.
class TDialogDriver : public QObject
{
public:
    struct Seen {
        QString title;
        QString text;
        QString objectName;
        QStringList buttons;
    };

    explicit TDialogDriver(int timeoutMs = 20000, QObject *parent = nullptr);

    // Arms the driver for the next `count` dialogs, pressing `button` in each.
    void answer(const QString &button, int count = 1);
    // Runs a custom action on the next modal window instead of pressing a button.
    void handleNext(std::function<void(QWidget *modal)> action);
    // Drops the answers still armed, without counting them as missed: for a test's
    // cleanup, and for a dialog that may or may not come.
    void disarm();

    // Answers armed and not used yet.
    int pending() const { return int(m_pending.size()); }
    // Answers dropped because their dialog did not come in time.
    int missed() const { return m_missed; }
    bool allAnswered() const { return m_pending.isEmpty() && m_missed == 0; }

    const QList<Seen> &seen() const { return m_seen; }
    // Forgets what was seen and missed.
    void clear();

private:
    struct TAnswer {
        QString button;
        std::function<void(QWidget *)> action;
    };

    void arm(TAnswer answer);
    void schedule();
    void poll();
    bool fnAnswered(QWidget *modal);

    const int m_timeoutMs;
    // One single-shot timer at a time, each a new one: a timer does not fire again inside
    // its own slot, and an answer's nested dialog needs the next poll in there.
    bool m_scheduled = false;
    int m_round = 0;         // a disarm leaves the timer of an earlier round without effect
    QElapsedTimer m_waiting; // since the last dialog answered, or since arming
    QList<TAnswer> m_pending;
    QList<QPointer<QWidget>> m_answered; // still on screen: a nested dialog may be up over them
    QList<Seen> m_seen;
    int m_missed = 0;
};
