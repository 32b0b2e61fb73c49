#include "app/unLumora.h"

#include "platform/ui/SkinTheme.h"
#include "platform/ui/SpinEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>

namespace
{
// The window's own colour and font, kept instead of the skin's.
const QColor clBtnFace{0xF0, 0xF0, 0xF0};

QFont fnFormFont()
{
    // "MS Sans Serif" 8 point is 11 pixels high at 96 dpi; Liberation Sans has close metrics.
    QFont font;
    // Glyphs it lacks come from DejaVu Sans through the font configuration.
    font.setFamily(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    return font;
}

QPalette fnSkinPalette()
{
    QPalette pal;
    pal.setColor(QPalette::Window, skin::face);
    pal.setColor(QPalette::WindowText, skin::faceText);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::AlternateBase, skin::glassTop);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Button, skin::glassMid);
    pal.setColor(QPalette::ButtonText, skin::faceText);
    pal.setColor(QPalette::BrightText, Qt::white);
    pal.setColor(QPalette::Light, skin::glassTop);
    pal.setColor(QPalette::Midlight, skin::glassMid);
    pal.setColor(QPalette::Mid, skin::borderLight);
    pal.setColor(QPalette::Dark, skin::border);
    pal.setColor(QPalette::Shadow, skin::border.darker(150));
    pal.setColor(QPalette::Highlight, skin::accent);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, skin::hintBottom);
    pal.setColor(QPalette::ToolTipText, skin::faceText);
    pal.setColor(QPalette::PlaceholderText, skin::disabledText);
    pal.setColor(QPalette::Link, skin::accent);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, skin::disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Base, skin::glassTop);
    return pal;
}

QString fnSkinStyleSheet()
{
    QString sheet = QStringLiteral(R"(
TPanel {
    border: none;
    border-bottom: 1px solid @border;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @glassTop, stop:0.48 @glassMid,
                                stop:0.49 @glassLow, stop:1 @glassBottom);
}
TPanel QLabel { background: transparent; color: @faceText; }
QComboBox QAbstractItemView {
    background: white; color: black; border: 1px solid @border;
    selection-background-color: @accent; selection-color: white;
}
QPushButton {
    min-width: 72px; min-height: 21px; padding: 1px 8px;
    color: @faceText; border: 1px solid @border; border-radius: 3px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @glassTop, stop:0.48 @glassMid,
                                stop:0.49 @glassLow, stop:1 @glassBottom);
}
QPushButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @hover, stop:0.48 @glassMid,
                                stop:0.49 @glassLow, stop:1 @glassBottom);
}
QPushButton:default, QPushButton:focus { border-color: @accent; }
QPushButton:pressed {
    color: white;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @accentLight, stop:0.48 @accentLight,
                                stop:0.49 @accent, stop:1 @accent);
}
QPushButton:disabled { color: @disabledText; border-color: @borderLight; }
QMenu {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 @glassMid, stop:1 @glassMid);
    border: 1px solid @border; padding: 2px;
}
QMenu::item {
    background: white; color: @faceText;
    margin-left: 22px; padding: 4px 18px 4px 8px;
}
QMenu::item:selected {
    color: white;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @accentLight, stop:0.48 @accentLight,
                                stop:0.49 @accent, stop:1 @accent);
}
QMenu::item:disabled { color: @disabledText; }
QMenu::separator { height: 1px; background: @borderLight; margin: 2px 4px 2px 26px; }
TDrawGrid { border: 1px solid @border; }
QToolTip { background: @hintBottom; color: @faceText; border: 1px solid @border; }
)");
    const std::pair<const char *, QColor> colours[] = {
        {"@glassTop", skin::glassTop},       {"@glassMid", skin::glassMid},       {"@glassLow", skin::glassLow},
        {"@glassBottom", skin::glassBottom}, {"@borderLight", skin::borderLight}, {"@border", skin::border},
        {"@accentLight", skin::accentLight}, {"@accent", skin::accent},           {"@hover", skin::hover},
        {"@hintBottom", skin::hintBottom},   {"@faceText", skin::faceText},       {"@disabledText", skin::disabledText},
    };
    // Longer names first, so that "@border" does not eat the start of "@borderLight".
    for (const auto &[name, colour] : colours)
        sheet.replace(QLatin1String(name), colour.name());
    return sheet;
}

// The skin manager's part: one look for every window, dialog, menu and message box.
void prInstallSkin()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(fnSkinPalette());
    QApplication::setFont(fnFormFont());
    qApp->setStyleSheet(fnSkinStyleSheet());
    // Windows appear and vanish without animation.
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    QApplication::setEffectEnabled(Qt::UI_FadeMenu, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
}
} // namespace

void TfmLumora::prApplySkin()
{
    prInstallSkin();

    // The window keeps its own colour and font.
    QPalette own = palette();
    own.setColor(QPalette::Window, clBtnFace);
    setPalette(own);
    setAutoFillBackground(true);
    // Under a style sheet fonts do not pass on to grandchildren; give each its own.
    const QFont font = fnFormFont();
    setFont(font);
    for (QWidget *w : findChildren<QWidget *>())
        w->setFont(font);

    // The input fields: black on white in the window's font.
    for (QWidget *input :
         {static_cast<QWidget *>(cbKeys), static_cast<QWidget *>(cbSite), static_cast<QWidget *>(seMax)}) {
        QPalette pal = input->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        input->setPalette(pal);
    }

    // Labels sized themselves in the default font; place them again in this one.
    prArrangeClient();
}
