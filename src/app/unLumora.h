#pragma once
#include "app/PictureSaver.h"
#include "app/PictureShare.h"
#include "app/PreviewWindow.h"
#include "app/RunState.h"
#include "app/SearchAdapters.h"
#include "core/PictureList.h"
#include "core/SourceCache.h"
#include "platform/io/HttpClient.h"
#include "platform/io/LoopWait.h"
#include "platform/ui/CellPictureCache.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/SaveDialog.h"
#include "search/SearchRun.h"
#include "search/SiteCatalog.h"
#include "search/SiteProfile.h"
#include "session/SearchSession.h"
#include "session/SourceDownloads.h"

#include <QElapsedTimer>
#include <QHash>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QPainter;
class QComboBox;
class QMenu;
class QToolButton;
class TDrawGrid;
class TFramePacer;
class TGauge;
class THintManager;
class TIniFile;
class TMessageBar;
class TPanel;
class TSkinProvider;
class TSpeedButton;
class TSpinEdit;
class TStatusBar;
class TSwitchLed;
class TDownloadArchive;
class TWebBrowser;
struct TRect;
struct TGridDrawState;

// The main window: a view of the search session (TSearchSession owns the pictures and the
// run; the window starts it, asks it to stop and paints from its signals) and the host of
// the saver. Its handlers are spread by subject: life and keyboard in
// unLumora.cpp, layout in Layout.cpp, look in Skin.cpp, settings in Settings.cpp, the
// search handlers in SearchHandlers.cpp, the table in PictureTable.cpp, saving and sharing in
// SaveHandlers.cpp, the preview, the picture on the clipboard and dragged in Preview.cpp.
class TfmLumora : public QWidget, private TSaveHost, private TPreviewHost, private TTransportHome
{
    Q_OBJECT
public:
    // Entries the keywords history keeps, and the settings file with it.
    static constexpr int kHistorySize = 12;

    explicit TfmLumora(QWidget *parent = nullptr);
    ~TfmLumora() override;

    // The parts of the window under their own names; the window's other controls are found
    // by their object names. Controls, in the order the window creates them.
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
    // No request of its own goes out through it: its limits and the cookies it keeps are
    // those every engine's client starts from (transport()), and what their servers set
    // comes back into it.
    THttpClient IdHTTP;
    QMenu *pmToClipbard = nullptr;
    QAction *opToClipboard = nullptr;
    QAction *opOpenInBrowser = nullptr;

    // The pictures of the last search, as the session holds them.
    const TPictureList &lsPictures() const { return m_session->pictures(); }
    TSearchSession &session() { return *m_session; }
    // Busy, the stop request, the save mode and what waits for the end of a busy period.
    TRunState &runState() { return m_state; }
    const TRunState &runState() const { return m_state; }
    // The settings file ([Options], [Sites], [Filters]...), read at the start.
    TIniFile &settingsFile() { return *ifSettings; }
    // Where the services are asked ([Sites]), as the next search takes them.
    TSiteHosts &hosts() { return siteHosts; }
    // The site list's entries in its order; the classic three first.
    const TSiteCatalog &siteList() const { return sites; }
    // The preview window, once the first preview made it; the sources it fetched.
    TfmPreview *preview() const { return fmPreview; }
    const TSourceCache &previewCache() const { return scPreviewed; }
    // The last file a save or a download wrote: "Открыть папку" opens its folder.
    const QString &lastFile() const { return lastSavedFile; }
    // Ends the application's message loop; a test counts the ends instead.
    void setOnQuit(std::function<void()> quit) { OnQuit = std::move(quit); }

    // Window life and keyboard (unLumora.cpp).
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void FormKeyDown(int &key, Qt::KeyboardModifiers shift);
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

    // Search (SearchHandlers.cpp).
    void sbSearchClick();
    void cbKeysKeyDown(int &key, Qt::KeyboardModifiers shift);
    void seMaxKeyDown(int &key, Qt::KeyboardModifiers shift);
    void cbSiteSelect();
    void opShowPageClick();
    // The end bar's button: what the end's notice offers; its cross.
    void mbEndActionClick();
    void mbEndClose();
    TSiteProfile fnCurrentSite() const;
    // "Все сервисы", the site box's last entry: the profiles of [Options] Profiles, in their
    // order (every built-in web profile without it), searched one after another.
    static QString fnAllServicesCaption() { return QStringLiteral("Все сервисы"); }
    bool fnAllServicesChosen() const;
    QList<TSiteProfile> fnAllServiceSites() const;

    // Saving and sharing (SaveHandlers.cpp).
    void dgPicturesDblClick();
    void dgPicturesKeyDown(int &key, Qt::KeyboardModifiers shift);
    void opSavePicClick();
    void opSaveSrcClick();
    void opToClipboardClick();
    void opOpenInBrowserClick();
    void prOpenInBrowser(const QString &address);

    // Preview, clipboard and drag (Preview.cpp).
    void opPreviewClick();
    void prCopyPicture();
    void dgPicturesStartDrag();
    // Space and Ctrl+C in the table; true when the key was theirs.
    bool fnPreviewKeyDown(int key, Qt::KeyboardModifiers shift);
    // The preview stops its load for a download, or lets go of the pictures once they go.
    void prStopPreview(bool close);

    // Many pictures at once (SelectionHandlers.cpp).
    void opDownloadSelectedClick();
    void opSaveSelectedClick();
    void opCopySelectedClick();
    void opSaveAddressListClick();
    void opOpenFolderClick();

    // A list of keywords searched one after another, each downloaded into a folder of its
    // own (KeywordList.cpp).
    void opSearchListClick();
    // The marked pictures, or the current one when none is marked.
    std::vector<int> fnPicturesToActOn() const;
    // Where the save dialogs open: the last folder, else the desktop's pictures folder.
    QString fnSaveFolder() const;
    // Tells in the status bar where a file or files went.
    void prShowSaved(const QString &text, const QString &lastFile);
    // "Сохранено: ..." for what a command on many pictures wrote into a folder.
    void prShowSavedFiles(int count, const QString &last, const QString &folder);
    // How a download of many into `folder` names, records and checks its files, as the
    // settings say; `archive` is opened here when they keep one.
    TSourceDownloads::TOptions fnDownloadOptions(const QString &folder,
                                                 std::unique_ptr<TDownloadArchive> &archive) const;
    // The summary of downloads into a folder: its lines, the first failures (all of them behind
    // "Подробнее"), and "Открыть папку".
    void prShowFolderSummary(const char *name, QStringList lines, const QStringList &failures, const QString &folder);
    // The folder dialog of the commands on many pictures; the folder chosen is remembered.
    bool fnChooseSaveFolder(const QString &title, QString &folder);

    // Settings (Settings.cpp).
    void prReadSettings();
    void prWriteSettings();
    // The window's place as the last close left it, where it still shows on a screen.
    void prReadPlace();
    // Reads the profile folders into the site list; a broken file is told, then skipped.
    void prLoadSites(const QStringList &folders);
    void prCreateFilters();
    void prUpdateFilters(); // the menu of the profile chosen now
    void prTellFilters();
    void prReadFilters();
    void prWriteFilters();
    void prCreateServiceMenu(); // ServiceMenu.cpp

    // The check of the sources as the table shows it (SourceMarks.cpp).
    enum class TCheckMark { None, Unchecked, Passed, Dead };
    TCheckMark fnCheckMark(int picture) const;
    // The candidate that passed, with its real size and type; empty when none has.
    QString fnCheckedSourceText(int picture) const;
    // The check's filters (checkedOnly, checkMinSize): a picture they leave out is veiled in
    // the table and skipped by the download of many.
    bool fnPassesCheckFilters(int picture) const;
    void prAddCheckFilters(); // to the Фильтры menu, after the profile's own
    void prSourceChecked(int picture);
    // The table's order: as found, or by the checked size (fnCheckedSizeOrder), kept as the
    // checks come. The marks and the current cell go with their pictures.
    bool sortByCheckedSize = false;
    void prOrderCells();
    // The picture shown at a place of the table (in reading order), and the place of a picture.
    int fnPictureAtPlace(int place) const;
    int fnPlaceOf(int picture) const;
    void prDrawCheckMark(QPainter &canvas, const QRect &cell, int picture);
    void opCheckSitesClick();

    // Ends the program now, or once the busy handler has returned.
    void prRequestQuit();
    void prQuitIfRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The window's other controls.
    QToolButton *sbFilters = nullptr; // the chosen profile's filters; disabled when it has none
    QMenu *pmFilters = nullptr;
    // The About button's context menu: "Проверить сервисы".
    QMenu *pmService = nullptr;
    QAction *opCheckSites = nullptr;
    // Why the last run ended, above the table, when that needs the user's attention.
    TMessageBar *mbEnd = nullptr;
    QAction *opPreview = nullptr;
    // The status bar's menu after a run that met a page the site asks the user on.
    QMenu *pmPage = nullptr;
    QAction *opShowPage = nullptr;
    // The commands on the marked pictures, and the folder of the last file written.
    QAction *opDownloadSelected = nullptr;
    QAction *opSaveSelected = nullptr;
    QAction *opCopySelected = nullptr;
    QAction *opSaveAddressList = nullptr;
    QAction *opOpenFolder = nullptr;
    // The keywords box's context menu: its editor's own commands, then a search over a list.
    QAction *opSearchList = nullptr;

    // State.
    std::unique_ptr<TIniFile> ifSettings;
    Qt::CursorShape crSaved = Qt::ArrowCursor;
    TSiteHosts siteHosts;
    TSiteCatalog sites = TSiteCatalog::load({});
    // The filters chosen for each profile, by profile id: filter id to choice id ([Filters]).
    QMap<QString, QMap<QString, QString>> siteFilters;
    // The classic entry [Options] Site is written as while another profile is picked.
    int classicSite = 0;
    // The profile ids "Все сервисы" searches ([Options] Profiles).
    QStringList allServices;
    // Sources the preview fetched, for the next save, copy or drag of the same picture.
    TSourceCache scPreviewed;
    TfmPreview *fmPreview = nullptr; // made on the first preview
    // The folder of the last save or download ([Options] SaveDir), and its last file.
    QString saveDir;
    QString lastSavedFile;
    // The check's filters: "только проверенные", "не меньше W × H".
    bool checkedOnly = false;
    QSize checkMinSize;
    std::function<void()> OnQuit; // ends the application's message loop

    // Layout.cpp: the window is built in these steps, in this order.
    void prBuildLayout();
    void prCreateControls();
    void prCreateKeysPanel();
    void prCreateComponents();
    void prCreateMenus();
    void prBindEvents();
    void prArrangeClient();
    // The site box as wide as the panel lets its longest entry be, its hint naming a cut one.
    void prArrangeSiteBox();
    void prUpdateSiteHint();
    void prApplySkin();            // Skin.cpp
    void prBindPreview();          // Preview.cpp
    void prAddSelectionCommands(); // SelectionHandlers.cpp
    void prCreateKeysMenu();       // KeywordList.cpp

    // The keyword list under way, its steps each run from the event loop (KeywordList.cpp).
    struct TKeywordList;
    struct TKeywordListEnd {
        void operator()(TKeywordList *list) const;
    };
    std::unique_ptr<TKeywordList, TKeywordListEnd> m_list;
    void prListBusy();
    bool prListIdle(); // true when the list is to stop
    void prListNext();
    void prListPaused();
    void prListSearch();
    void prListSearched(); // its search has ended
    void prListDownloads();
    void prListLineDone(bool stop);
    void prListEnd();

    // The controls a busy period takes away from the user; the search button only during a
    // download, since during a run it is the stop button.
    void prEnableBusyControls(bool enable, bool searchButton);

    // Steps of a search run that stay with the window (SearchHandlers.cpp).
    void prBeginBusy();
    // The busy window painted, with its lamp, once the first page's load is under way.
    void prShowBusyLook();
    void prEndBusyHold();
    void prUpdateHistory(const QString &keys);
    void prShowProgress(int max);
    void prEmptyTable();
    void prSearchCleanUp(bool normalEnd);
    // The session's end of a search the window started; and its telling.
    void prSearchEnded(const TRunEnd &end);
    void prFinishSearch(TRunEnd end, const std::exception_ptr &error);
    void prReportError(const std::exception_ptr &error);
    // The end bar for how the run ended, when it needs the user's attention; hidden otherwise.
    void prShowEndNotice(const TRunEnd &end, const QString &text);
    void prHideEndNotice();

    // The session's signals (SearchHandlers.cpp).
    void prPagePhase(TPagePhase phase);
    void prSearchWaits();
    void prPictureAdded(int index);
    // A service's picture joined the cell of the same one: that cell is painted again.
    void prRegrouped(int cell);
    // A stop asked for by the stop button, Esc or a close, of a search or a download.
    void prRequestStop();

    // TSaveHost (SaveHandlers.cpp).
    QWidget &saveWindow() override;
    void transferBegun(qint64 expected) override;
    void transferProgress(qint64 received) override;
    void transferEnded() override;
    void saved(const QString &fileName) override;
    void downloadCancelled() override;
    void downloadEnded() override;

    // TTransportHome: the engines' transport is the last search's, their limits and cookies
    // those IdHTTP keeps for them (SaveHandlers.cpp).
    TTransport transport() const override;
    void keepCookies(const TTransport &given, const THttpClient &client) override;

    // TPreviewHost.
    int previewCount() const override;
    QImage previewThumbnail(int index) const override;
    QByteArray previewSource(int index) const override;
    void previewMoved(int index) override;
    void previewSave(int index) override;
    bool previewMayLoad() const override;
    QString previewChecked(int index) const override;
    QList<TPreviewSource> previewSources(int index) const override;
    // The current picture's sources in the address panel's menu, when it has several.
    void prListSourcesIn(QMenu *menu);
    int previewStep(int index, int step) const override;

    // The picture to hand on: the source when the cache has it and it decodes, else the
    // thumbnail; with the source file as it came and its format, when there is one.
    QImage fnSharedPicture(int index, QByteArray *file, QByteArray *format);
    // The first of the picture's sources that the cache holds as a picture, and its address;
    // null when none: the one the preview showed, whichever of them it was.
    QByteArray fnPreviewedSource(int index, QByteArray *address = nullptr);

    TRunState m_state;
    std::unique_ptr<TBrowserPage> m_searchPage; // made with the browser
    TThreadedThumbnailFetcher m_fetcher{IdHTTP};
    std::unique_ptr<TSearchSession> m_session; // over the page and the fetcher above
    // The hidden browser, page and fetcher of each service beyond the first of a search over
    // several, made when first needed and kept.
    struct TServicePlace;
    std::vector<std::shared_ptr<TServicePlace>> m_servicePlaces;
    TSearchSession::TRunPlace prMakeServicePlace();
    // The browsers of a search take what the first one has: storage, redirect rules, the
    // stop request.
    void prPrepareBrowser(TWebBrowser &browser);
    void prAddCookieTo(TServicePlace &place, const QNetworkCookie &cookie);
    void prDropServicePlaces();
    TPictureSaver m_saver{*this, *this, m_state, sdSaveDialog};
    // A run adds pictures faster than a screen shows them.
    TFramePacer *m_framePacer = nullptr;
    // The busy window is not painted yet: it waits for the first page's load, a while at most.
    static constexpr int kBusyLookLatestMs = 50;
    bool m_busyLookDue = false;
    bool m_pageUnderWay = false;
    QElapsedTimer m_busySince;
    // The last run's pictures, freed with the busy window's first paint.
    TPictureList::TEntries m_lastPictures;
    TCellPictureCache m_cellPictures;
    TDragFiles m_dragFiles;
    // What the event filter keeps of a press until its release.
    bool m_eatRightButton = false;
    // The search button was pressed while it was the stop button.
    bool m_pressedOnStop = false;
    // The search the end bar's "Повторить" starts again, and what the bar's button does.
    struct TEndedSearch {
        QString keys;
        int site = -1;
        int max = 1;
    };
    TEndedSearch m_endedSearch;
    TRunEndNotice::TAction m_endAction = TRunEndNotice::TAction::None;
    // The order by the checked size, picture of each place and place of each picture; the
    // pictures beyond them (those added since) in the order found. Empty: as found.
    std::vector<int> m_cellOrder;
    std::vector<int> m_cellPlace;
    // Sources downloaded since the start, by folder and address: the file written.
    QHash<QString, QString> m_downloaded;
};
