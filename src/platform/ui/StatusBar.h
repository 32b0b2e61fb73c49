#pragma once
#include "platform/ui/HintManager.h"

#include <QString>
#include <QVector>
#include <QWidget>

class QMenu;
class QTimer;

// A status bar of fixed-width text panels with a size grip at its right end that resizes the
// window; its hint is plain text, and its context menu is whatever menu is attached at the
// moment. A panel may have a hint of its own, shown while the pointer is over that panel
// instead of the bar's.
class TStatusBar : public QWidget, public THintAreas
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    void setPanelCount(int count);
    int panelWidth(int index) const { return m_panels.value(index).width; }
    void setPanelWidth(int index, int width);
    QString panelText(int index) const { return m_panels.value(index).text; }
    void setPanelText(int index, const QString &text);
    // A message shown over a panel's text for `ms`, the text itself untouched; an empty
    // message ends the one shown.
    void showMessage(int index, const QString &text, int ms);
    QString message() const { return m_message; }

    QString hint() const { return m_hint; }
    void setHint(const QString &hint);
    QString panelHint(int index) const { return m_panels.value(index).hint; }
    void setPanelHint(int index, const QString &hint);
    // The panel under a point of the bar, or -1.
    int panelAt(QPoint local) const;

    int hintAreaAt(QPoint local) const override;
    QString areaHint(int area) const override { return panelHint(area); }

    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    QMenu *popupMenu() const { return m_popupMenu; }

    int clientWidth() const { return width(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect gripRect() const;
    bool gripUsable() const;
    // A panel's frame and text, in the bar's coordinates.
    QRect panelRect(int index) const;

    struct Panel {
        int width = 0;
        QString text;
        QString hint;
    };
    // The last panel takes the rest of the bar.
    int fnPanelWidth(int index) const;
    QVector<Panel> m_panels;
    QString m_message;
    int m_messagePanel = -1;
    QTimer *m_messageTimer = nullptr;
    QString m_hint;
    QMenu *m_popupMenu = nullptr;
    // A drag of the grip that the window system left to us: where it began.
    bool m_gripDrag = false;
    QPointF m_gripStart;
    QSize m_gripStartSize;
};
