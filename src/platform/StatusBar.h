#pragma once
#include <QString>
#include <QVector>
#include <QWidget>

class QMenu;

// A status bar of fixed-width text panels with a size grip at its right end; its hint is
// plain text, and its context menu is whatever menu is attached at the moment.
class TStatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    void setPanelCount(int count);
    int panelWidth(int index) const { return m_panels.value(index).width; }
    void setPanelWidth(int index, int width);
    QString panelText(int index) const { return m_panels.value(index).text; }
    void setPanelText(int index, const QString &text);

    QString hint() const { return m_hint; }
    void setHint(const QString &hint);

    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    QMenu *popupMenu() const { return m_popupMenu; }

    int clientWidth() const { return width(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // A panel's frame and text, in the bar's coordinates.
    QRect panelRect(int index) const;

    struct Panel {
        int width = 0;
        QString text;
    };
    QVector<Panel> m_panels;
    QString m_hint;
    QMenu *m_popupMenu = nullptr;
};
