/*
 * Builds a fixed-size About dialog in code and fills in the version and build time of an
 * executable. The constructor lays out the controls first and then runs FormCreate, which replaces
 * the version label's initial text. Clicks and key presses reach their handlers through
 * prRunGuarded, and the OK button and the closing keys both end in close(). The executable to
 * describe is kept in one string shared by all instances and read once per window, so it must be
 * set before the window is constructed.
 */
#include "app/unAbout.h"

#include "app/EffectLabel.h"
#include "core/ExecutableInfo.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/OpenAddress.h"
#include "platform/ui/Panel.h"
#include "platform/ui/SpeedButton.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace
{

// Returned by reference, so the setter writes the very string FormCreate reads; a value stays in
// force for later windows until replaced.
QString &fnExecutableOverride()
{
    static QString fileName;
    return fileName;
}

// Sized in pixels, not points, so the text keeps step with the pixel coordinates of the layout at
// any dpi.
QFont fnTimesFont(int pixels, bool underline = false)
{
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setUnderline(underline);
    return font;
}

} // namespace

TfmAbout::TfmAbout(QWidget *owner) : QDialog(owner, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint)
{
    // Must come before FormCreate, which writes to lbVersion.
    prBuildLayout();
    prRunGuarded([this] { FormCreate(); });
}

void TfmAbout::prSetExecutableFile(const QString &fileName)
{
    fnExecutableOverride() = fileName;
}

void TfmAbout::prBuildLayout()
{
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    setFixedSize(307, 208);
    setBackgroundRole(QPalette::Button);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    pnAbout = new TPanel(this);
    pnAbout->setObjectName(QStringLiteral("pnAbout"));
    // rect() is already 307 x 208 because the fixed size was set above; no layout would correct
    // the panel if this ran earlier.
    pnAbout->setGeometry(rect());

    auto label = [this](const char *name, QRect place, const QFont &font, QPalette::ColorRole role,
                        TEffectLabel::TTextStyle style, const QString &text) {
        auto *l = new TEffectLabel(pnAbout);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(place);
        l->setFont(font);
        l->setTextRole(role);
        l->setTextStyle(style);
        l->setText(text);
        return l;
    };
    using Style = TEffectLabel::TTextStyle;
    // The address is longer than the space left of the OK button at 56, so it starts
    // under the web page address.
    lbEMail = label("lbEMail", {16, 168, 90, 17}, fnTimesFont(15, true), QPalette::WindowText, Style::RecessedLight,
                    QString::fromLatin1(kMakerEMail));
    lbEMail->setAutoSize(true);
    lbSite = label("lbSite", {16, 136, 202, 17}, fnTimesFont(15, true), QPalette::WindowText, Style::RecessedLight,
                   QString::fromLatin1(kMakerSite));
    lbSite->setAutoSize(true);
    // This text is provisional, but its size hint sets the label's height below. FormCreate
    // changes the text without resizing, so that height has to serve the final text too.
    lbVersion = label("lbVersion", {16, 112, 273, 17}, fnTimesFont(15), QPalette::WindowText, Style::Shadow,
                      QStringLiteral("Версия 1.0 от 20.09.2010"));
    lbVersion->setAlignment(Qt::AlignHCenter);
    // The stand-in font runs a little taller than the original; the shadow must not be cut.
    lbVersion->resize(lbVersion->width(), qMax(lbVersion->height(), lbVersion->sizeHint().height()));
    lbName = label("lbName", {8, 40, 289, 65}, fnTimesFont(27), QPalette::WindowText, Style::RecessedLight,
                   QStringLiteral("Lumora"));
    lbName->setAlignment(Qt::AlignHCenter);
    lbName->setWordWrap(true);
    lbFirma = label("lbFirma", {80, 8, 153, 33}, fnTimesFont(27), QPalette::ButtonText, Style::Shadow,
                    QStringLiteral("Orvendel"));
    lbFirma->setAutoSize(true);

    sbOK = new TSpeedButton(pnAbout);
    sbOK->setObjectName(QStringLiteral("sbOK"));
    sbOK->setText(QStringLiteral("ОК"));
    sbOK->setFont(fnTimesFont(13));
    // The right edge is 208 + 81 = 289, in line with the version label's 16 + 273.
    sbOK->setGeometry(208, 168, 81, 30);

    connect(lbEMail, &TEffectLabel::clicked, this, [this] { prRunGuarded([this] { lbEMailClick(); }); });
    connect(lbSite, &TEffectLabel::clicked, this, [this] { prRunGuarded([this] { lbSiteClick(); }); });
    connect(sbOK, &QAbstractButton::clicked, this, [this] { prRunGuarded([this] { sbOKClick(); }); });

    // Key preview: the window sees every key press before the control it is meant for.
    installEventFilter(this);
    // Runs after every control exists, since a child created later would go unfiltered.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
}

void TfmAbout::FormCreate()
{
    const QString fileName =
        fnExecutableOverride().isEmpty() ? QCoreApplication::applicationFilePath() : fnExecutableOverride();
    const QString version = fnGetFileVersion(fileName, false);
    const QDateTime built = fnGetBuildTime(fileName);
    // Both values are read before the label is touched, so an exception in either read leaves the
    // earlier text whole.
    lbVersion->setText(QStringLiteral("Версия ") + version + QStringLiteral(" от ") + fnDateTimeToText(built));
}

void TfmAbout::FormKeyDown(int &key, Qt::KeyboardModifiers)
{
    // Return is the main key and Enter the keypad's. Zeroing the key tells eventFilter that the
    // press is used up.
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        close();
        key = 0;
    }
}

void TfmAbout::lbEMailClick()
{
    // The label's text doubles as the address, so it must stay a bare address without added
    // wording.
    prOpenAddress(this, QStringLiteral("mailto:") + lbEMail->text());
}

void TfmAbout::lbSiteClick()
{
    prOpenAddress(this, lbSite->text());
}

void TfmAbout::sbOKClick()
{
    close();
}

bool TfmAbout::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        int key = keyEvent->key();
        prRunGuarded([&] { FormKeyDown(key, keyEvent->modifiers()); });
        // Returning true keeps the press from the focused control and from QDialog's own Escape
        // and Enter handling.
        if (key == 0)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
