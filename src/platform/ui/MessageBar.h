#pragma once
#include <QString>
#include <QWidget>

class QAbstractButton;
class TSpeedButton;

// A message in a bar of its own above the window's content, not a window: an icon, a
// sentence of plain text, a button where one helps, and a cross that closes it. Neither it
// nor its buttons ever take the focus, so the keys go on reaching what they reached before.
// Its height follows its width (the text wraps, anywhere in a long address too); the one
// who places it asks heightForWidth. A text too long for its lines is cut, whole in the
// bar's hint.
class TMessageBar : public QWidget
{
    Q_OBJECT
public:
    enum class TLevel { Information, Warning, Error };
    static constexpr int kMaxLines = 3;

    explicit TMessageBar(QWidget *parent = nullptr);

    // Shows the bar with this message; an empty action text shows no button.
    void showMessage(TLevel level, const QString &text, const QString &actionText = {});
    TLevel level() const { return m_level; }
    QString text() const { return m_text; }
    QString actionText() const;
    QAbstractButton *actionButton() const;
    QAbstractButton *closeButton() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void actionClicked();
    // The cross hid the bar.
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The room the text has at this width of the bar.
    QRect textRect(int width, int height) const;
    int textWidth(int width) const;
    void placeButtons();
    void updateHint();

    TLevel m_level = TLevel::Information;
    QString m_text;
    TSpeedButton *m_action = nullptr;
    QAbstractButton *m_close = nullptr;
};
