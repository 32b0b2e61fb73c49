#pragma once
#include <QPalette>
#include <QWidget>

// A transparent label that draws plain text with a three-dimensional effect:
// - Shadow: the text in the button-shadow colour 2 pixels right and down, then the text;
// - RecessedLight: the text in the button-highlight colour 1 pixel right and down, then
//   the text, which gives an engraved look.
// It emits clicked() for a left-button press and release inside it.
class TEffectLabel : public QWidget
{
    Q_OBJECT
public:
    enum class TTextStyle { None, Shadow, RecessedLight };

    explicit TEffectLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    TTextStyle textStyle() const { return m_style; }
    void setTextStyle(TTextStyle style);
    // The palette role of the text colour.
    void setTextRole(QPalette::ColorRole role);
    void setAlignment(Qt::Alignment alignment);
    void setWordWrap(bool on);
    // Sized to its text (and its effect) whenever text or font change.
    void setAutoSize(bool on);

    // How far the effect reaches beyond the text.
    int effectDepth() const;
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void prAdjustSize();

    QString m_text;
    TTextStyle m_style = TTextStyle::None;
    QPalette::ColorRole m_textRole = QPalette::WindowText;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_wordWrap = false;
    bool m_autoSize = false;
    bool m_pressed = false;
};
