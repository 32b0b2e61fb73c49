#pragma once
#include "app/PictureSaver.h"
#include "platform/CellPictureCache.h"
#include "platform/HttpClient.h"
#include "platform/ImageList.h"
#include "platform/SaveDialog.h"
#include "search/SearchRun.h"
#include "search/SiteCatalog.h"
#include "search/SiteProfile.h"
#include "table/PictureList.h"

#include <QWidget>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QMenu;
class TDrawGrid;
class TFramePacer;
class TGauge;
class THintManager;
class TIniFile;
class TPanel;
class TSkinProvider;
class TSpeedButton;
class TSpinEdit;
class TStatusBar;
class TSwitchLed;
class TWebBrowser;
struct TRect;
struct TGridDrawState;

// The main window. It is the host of the search run and of the saver, the two long jobs
// its handlers start. Its handlers are spread by subject: life and keyboard in
// unLumora.cpp, layout in Layout.cpp, look in Skin.cpp, settings in Settings.cpp, the
// search handlers in Search.cpp, the table in PictureTable.cpp, saving and sharing in
// SaveHandlers.cpp.
class TfmLumora : public QWidget, private TSearchHost, private TSaveHost
{
    Q_OBJECT
public:
    // Entries the keywords history keeps, and the settings file with it.
    static constexpr int kHistorySize = 12;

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
    TImageList ilButtons;
    TSaveDialog sdSaveDialog;
    THintManager *ahAlphaHints = nullptr;
    QMenu *pmPictures = nullptr;
    QAction *opSavePic = nullptr;
    QAction *opSaveSrc = nullptr;
    QAction *opURLToClipboard = nullptr;
    QAction *opOpenURLToBrowser = nullptr;
    THttpClient IdHTTP;
    QMenu *pmToClipbard = nullptr;
    QAction *opToClipboard = nullptr;
    QAction *opOpenInBrowser = nullptr;
    // The status bar's menu after a run that met a page the site asks the user on.
    QMenu *pmPage = nullptr;
    QAction *opShowPage = nullptr;

    // State.
    std::unique_ptr<TIniFile> ifSettings;
    TPictureList lsPictures;
    TSourceList lsSources;
    Qt::CursorShape crSaved = Qt::ArrowCursor;
    TSiteHosts siteHosts;
    // The site list's entries in its order; the classic three first.
    TSiteCatalog sites = TSiteCatalog::load({});
    // The classic entry [Options] Site is written as while another profile is picked.
    int classicSite = 0;

    // Busy exactly while the keywords box is disabled.
    bool fnBusy() const;
    // The stop request lives in the gauge's tag.
    bool stopRequested() const override;
    void requestStop();
    void clearStopRequest() override;
    // The save mode lives in the save dialog's tag.
    TSaveMode saveMode() const;
    void setSaveMode(TSaveMode mode);

    // Window life and keyboard (unLumora.cpp).
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void FormKeyDown(int &key, Qt::KeyboardModifiers shift);
    void wbWebBrowserDownloadBegin();
    void wbWebBrowserProgressChange(int progress, int progressMax);
    void sbAboutClick();

    // Picture table (PictureTable.cpp).
    void FormResize();
    void dgPicturesDrawCell(int col, int row, const TRect &rect, TGridDrawState state);
    void dgPicturesSelectCell(int col, int row, bool &canSelect);
    void dgPicturesContextPopup(QPoint mousePos, bool &handled);
    void prSetTextAll();
    void prSetTextOne(int col, int row);
    void prAttachCellPainter(bool attach);
    void prAttachSelectHandler(bool attach);
    // Index of the picture in a cell of the table, or -1 when it holds none.
    int fnPictureAt(int col, int row) const;

    // Search (Search.cpp).
    void sbSearchClick();
    void cbKeysKeyDown(int &key, Qt::KeyboardModifiers shift);
    void cbSiteSelect();
    void opShowPageClick();
    TSiteProfile fnCurrentSite() const;

    // Saving and sharing (SaveHandlers.cpp).
    void dgPicturesDblClick();
    void dgPicturesKeyDown(int &key, Qt::KeyboardModifiers shift);
    void opSavePicClick();
    void opSaveSrcClick();
    void opToClipboardClick();
    void opOpenInBrowserClick();
    void IdHTTPWorkBegin(qint64 expected) override;
    void IdHTTPWork(qint64 countSoFar) override;
    void IdHTTPWorkEnd() override;

    // Settings (Settings.cpp).
    void prReadSettings();
    void prWriteSettings();
    // Reads the profile folders into the site list; a broken file is told, then skipped.
    void prLoadSites(const QStringList &folders);

    // Ends the program now, or once the busy handler has returned.
    void prRequestQuit();
    std::function<void()> OnQuit; // ends the application's message loop
    void prQuitIfRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prBuildLayout();   // Layout.cpp
    void prArrangeClient(); // Layout.cpp
    void prApplySkin();     // Skin.cpp

    // The controls a busy period takes away from the user; the search button only during a
    // download, since during a run it is the stop button.
    void prEnableBusyControls(bool enable, bool searchButton);

    // Steps of a search run that stay with the window (Search.cpp).
    void prBeginBusy();
    void prUpdateHistory(const QString &keys);
    void prShowProgress(int max);
    void prEmptyTable();
    void prSearchCleanUp(bool normalEnd);
    void prReportError(const std::exception_ptr &error);

    // TSearchHost.
    TWebBrowser &browser() override;
    THttpClient &http() override;
    void pagePhase(TPagePhase phase) override;
    void waitTurn() override;
    void pictureAdded() override;
    void pump() override;

    // TSaveHost.
    void downloadEnded() override;

    TSearchRun m_run{*this, lsPictures, lsSources};
    TPictureSaver m_saver{*this, *this, sdSaveDialog, IdHTTP};
    // A run adds pictures faster than a screen shows them.
    TFramePacer *m_framePacer = nullptr;
    TCellPictureCache m_cellPictures;
    bool m_quitRequested = false;
    bool m_eatRightButton = false;
    // The search button was pressed while it was the stop button.
    bool m_pressedOnStop = false;
    // The window was closed while a download had it disabled.
    bool m_closeAfterDownload = false;
};
