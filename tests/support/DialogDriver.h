#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Answers modal dialogs the way a user would: waits for the next modal window, records
// its title and text, and presses the button with the given caption (mnemonic "&" ignored)
// or, with an empty caption, presses Esc.
class TDialogDriver
{
public:
    struct Seen {
        QString title;
        QString text;
        QString objectName;
        QStringList buttons;
    };

    // Arms the driver for the next `count` dialogs, pressing `button` in each.
    void answer(const QString &button, int count = 1);
    // Runs a custom action on the next modal window instead of pressing a button.
    void handleNext(std::function<void(QWidget *modal)> action);

    const QList<Seen> &seen() const { return m_seen; }
    void clear() { m_seen.clear(); }

private:
    void poll();
    QList<Seen> m_seen;
    QStringList m_pending;
    std::function<void(QWidget *)> m_custom;
    bool m_polling = false;
};
