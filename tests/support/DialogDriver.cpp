#include "DialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

void TDialogDriver::answer(const QString &button, int count)
{
    for (int i = 0; i < count; ++i)
        m_pending.append(button);
    if (!m_polling) {
        m_polling = true;
        QTimer::singleShot(10, [this] { poll(); });
    }
}

void TDialogDriver::handleNext(std::function<void(QWidget *)> action)
{
    m_custom = std::move(action);
    answer(QString());
}

void TDialogDriver::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        QTimer::singleShot(10, [this] { poll(); });
        return;
    }
    const QString button = m_pending.takeFirst();
    Seen seen;
    seen.title = modal->windowTitle();
    seen.objectName = modal->objectName();
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        seen.text = box->text();
    for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
        if (b->isVisible())
            seen.buttons.append(b->text());
    m_seen.append(seen);

    if (m_custom) {
        auto action = std::move(m_custom);
        m_custom = nullptr;
        action(modal);
    } else if (button.isEmpty()) {
        QTest::keyClick(modal, Qt::Key_Escape);
    } else {
        QAbstractButton *target = nullptr;
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
            if (QString(b->text()).remove(QLatin1Char('&')) == QString(button).remove(QLatin1Char('&')))
                target = b;
        if (target)
            target->click();
        else
            modal->close();
    }
    if (m_pending.isEmpty()) {
        m_polling = false;
        return;
    }
    // Wait until this dialog has gone before looking for the next one.
    QTimer::singleShot(10, [this, modal] {
        Q_UNUSED(modal);
        poll();
    });
}
