/*
 * Turns queued answers into a chain of single-shot polls on the event loop. Arming appends to the
 * queue and starts the chain when no timer is set. A poll looks at the active modal window and
 * then either spends one answer on it, sets the next look, or gives up the whole queue once the
 * time-out has run out.
 */
#include "DialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

TDialogDriver::TDialogDriver(int timeoutMs, QObject *parent) : QObject(parent), m_timeoutMs(timeoutMs) {}

void TDialogDriver::answer(const QString &button, int count)
{
    for (int i = 0; i < count; ++i)
        arm({button, nullptr});
}

void TDialogDriver::handleNext(std::function<void(QWidget *)> action)
{
    arm({QString(), std::move(action)});
}

void TDialogDriver::arm(TAnswer answer)
{
    m_pending.append(std::move(answer));
    if (!m_scheduled) {
        m_waiting.start();
        schedule();
    }
}

void TDialogDriver::schedule()
{
    m_scheduled = true;
    QTimer::singleShot(10, this, [this, round = m_round] {
        // Tested before m_scheduled is reset: after a disarm and a new arm that flag belongs to
        // the newer timer.
        if (round != m_round)
            return;
        m_scheduled = false;
        poll();
    });
}

void TDialogDriver::disarm()
{
    m_pending.clear();
    m_scheduled = false;
    ++m_round;
}

void TDialogDriver::clear()
{
    m_seen.clear();
    m_missed = 0;
}

bool TDialogDriver::fnAnswered(QWidget *modal)
{
    // Hidden and deleted dialogs are dropped first, so a dialog object shown a second time can be
    // answered again if a check ran while it was hidden.
    m_answered.removeIf([](const QPointer<QWidget> &w) { return !w || !w->isVisible(); });
    return m_answered.contains(modal);
}

void TDialogDriver::poll()
{
    if (m_pending.isEmpty())
        return;
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || fnAnswered(modal)) {
        // One expiry ends the whole queue: with three answers armed, m_missed grows by three.
        if (m_waiting.hasExpired(m_timeoutMs)) {
            qWarning("TDialogDriver: no dialog came for %d armed answer(s) within %d ms", int(m_pending.size()),
                     m_timeoutMs);
            m_missed += int(m_pending.size());
            disarm();
        } else {
            schedule();
        }
        return;
    }
    // Taken off and the next poll set before acting: the action may arm more answers, or
    // open a nested dialog that the next answer is for.
    const TAnswer answer = m_pending.takeFirst();
    m_answered.append(modal);
    m_waiting.start();
    if (!m_pending.isEmpty())
        schedule();

    Seen seen;
    seen.title = modal->windowTitle();
    seen.objectName = modal->objectName();
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        seen.text = box->text();
    for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
        if (b->isVisible())
            seen.buttons.append(b->text());
    m_seen.append(seen);

    if (answer.action) {
        answer.action(modal);
    } else if (answer.button.isEmpty()) {
        QTest::keyClick(modal, Qt::Key_Escape);
    } else {
        QAbstractButton *target = nullptr;
        // Hidden buttons match too, unlike in the list recorded above, and of several equal
        // captions the last one found is clicked.
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
            if (QString(b->text()).remove(QLatin1Char('&')) == QString(answer.button).remove(QLatin1Char('&')))
                target = b;
        if (target)
            target->click();
        else
            modal->close();
    }
}
