#pragma once
#include "search/SiteProfile.h"
#include "table/PictureList.h"

#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QMenu;
class TDrawGrid;
class TGauge;
class THintManager;
class THttpClient;
class TImageList;
class TIniFile;
class TPanel;
class TSaveDialog;
class TSkinProvider;
class TSpeedButton;
class TSpinEdit;
class TStatusBar;
class TSwitchLed;
class TWebBrowser;
struct TRect;
struct TGridDrawState;

// The main window. Its handlers live with their subsystem: the search run in
// search/SearchRun.cpp, the table in table/PictureTable.cpp, saving in table/Saving.cpp,
// the About button in about/unAbout.cpp, the layout in app/Layout.cpp and the settings
// in app/Settings.cpp.
class TfmLumora : public QWidget
{
    Q_OBJECT
public:
    explicit TfmLumora(QWidget *parent = nullptr);
    ~TfmLumora() override;

    // Controls, in the order the window creates them.
    TWebBrowser *wbWebBrowser = nullptr;
    TPanel *pnKeys = nullptr;
    TSpeedButton *sbSearch = nullptr;
    TSpeedButton *sbAbout = nullptr;
    TSwitchLed *slLamp = nullptr;
    QComboBox *cbKeys = nullptr;
    QComboBox *cbSite = nullptr;
    TSpinEdit *seMax = nullptr;
    TDrawGrid *dgPictures = nullptr;
    TStatusBar *sbStatus = nullptr;
    TGauge *sgWait = nullptr;

    // Components.
    TSkinProvider *spSkinProvider = nullptr;
    TImageList *ilButtons = nullptr;
    TSaveDialog *sdSaveDialog = nullptr;
    THintManager *ahAlphaHints = nullptr;
    QMenu *pmPictures = nullptr;
    QAction *opSavePic = nullptr;
    QAction *opSaveSrc = nullptr;
    QAction *opURLToClipboard = nullptr;
    QAction *opOpenURLToBrowser = nullptr;
    THttpClient *IdHTTP = nullptr;
    QMenu *pmToClipbard = nullptr;
    QAction *opToClipboard = nullptr;
    QAction *opOpenInBrowser = nullptr;

    // State.
    std::unique_ptr<TIniFile> ifSettings;
    TPictureList lsPictures;
    TSourceList lsSources;
    Qt::CursorShape crSaved = Qt::ArrowCursor;
    TSiteHosts siteHosts;

    // Busy exactly while the keywords box is disabled.
    bool fnBusy() const;

    // Window life and keyboard (app/unLumora.cpp).
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void FormKeyDown(int &key, Qt::KeyboardModifiers shift);
    void wbWebBrowserDownloadBegin();
    void wbWebBrowserProgressChange(int progress, int progressMax);

    // Picture table (table/PictureTable.cpp).
    void FormResize();
    void dgPicturesDrawCell(int col, int row, const TRect &rect, TGridDrawState state);
    void dgPicturesSelectCell(int col, int row, bool &canSelect);
    void dgPicturesContextPopup(QPoint mousePos, bool &handled);
    void prSetTextAll();
    void prSetTextOne(int col, int row);
    void prAttachCellPainter(bool attach);
    void prAttachSelectHandler(bool attach);

    // Search run (search/SearchRun.cpp).
    void sbSearchClick();
    void cbKeysKeyDown(int &key, Qt::KeyboardModifiers shift);
    void cbSiteSelect();
    void prSearchPages(const QString &keys);
    void prWaitForPage();
    bool prImagesPass(const TSiteProfile &site, int max);
    void prLinksPass(const TSiteProfile &site);
    void prSearchCleanUp(bool normalEnd);

    // Saving and sharing (table/Saving.cpp).
    void dgPicturesDblClick();
    void dgPicturesKeyDown(int &key, Qt::KeyboardModifiers shift);
    void opSavePicClick();
    void opSaveSrcClick();
    void opToClipboardClick();
    void opOpenInBrowserClick();
    void IdHTTPWorkBegin(qint64 expected);
    void IdHTTPWork(qint64 countSoFar);
    void IdHTTPWorkEnd();

    // About window (about/unAbout.cpp).
    void sbAboutClick();

    // Settings (app/Settings.cpp).
    void prReadSettings();
    void prWriteSettings();

    // Ends the program now, or once the busy handler has returned.
    void prRequestQuit();
    std::function<void()> OnQuit; // ends the application's message loop
    void prQuitIfRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prBuildLayout();   // app/Layout.cpp
    void prArrangeClient(); // app/Layout.cpp
    void prApplySkin();     // app/Skin.cpp

    bool m_quitRequested = false;
    bool m_eatRightButton = false;
};
