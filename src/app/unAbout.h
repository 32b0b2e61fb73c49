#pragma once
#include <QDialog>
#include <QString>

class TEffectLabel;
class TPanel;
class TSpeedButton;

// The maker's web page and contact address, shown and opened by the About window.
inline constexpr char kMakerSite[] = "http://www.orvendel.example/";
inline constexpr char kMakerEMail[] = "lumora@orvendel.example";

// The About window: the maker, the product, its version and build time, and the
// maker's links. A new one is made for every opening and freed when it closes.
class TfmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfmAbout(QWidget *owner);

    // Controls, in the order the window creates them.
    TPanel *pnAbout = nullptr;
    TEffectLabel *lbEMail = nullptr;
    TEffectLabel *lbSite = nullptr;
    TEffectLabel *lbVersion = nullptr;
    TEffectLabel *lbName = nullptr;
    TEffectLabel *lbFirma = nullptr;
    TSpeedButton *sbOK = nullptr;

    void FormCreate();
    void FormKeyDown(int &key, Qt::KeyboardModifiers shift);
    void lbEMailClick();
    void lbSiteClick();
    void sbOKClick();

    // The executable whose version and build time the window shows; empty for the
    // running program. Lets the tests show other files.
    static void prSetExecutableFile(const QString &fileName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prBuildLayout();
};
