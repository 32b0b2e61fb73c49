#pragma once
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QTimer;
class QWebEngineProfile;
class TProcessMemoryWatch;
class QWebEnginePage;
class QWebEngineLoadingInfo;
class QNetworkCookie;

// A hidden embedded browser that loads pages and exposes their image and link collections.
// It is a page without a view: the widget only holds its place under the table and
// paints nothing.
// Items are read from the current document as whole collections, in chunks so that no
// single answer is large, and kept only until the document changes or its own scripts
// change the collection. While a read waits for the page, events (user input too) are
// handled, and a cancel request that comes meanwhile ends the wait or shortens it.
// It loads no images of its own, writes nothing to disk, and opens no dialog, window or
// download.
class TWebBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget *parent = nullptr);
    ~TWebBrowser() override;

    // A failed load ends with ready state 4 and no document, so that a waiting caller
    // stops waiting and sees that there is nothing to read.
    void navigate(const QString &url);
    // The page of a later navigate(url) may load now, out of sight: the current document
    // stays as it is, and that navigate() takes the page as far as it has come. Another
    // navigate() or stopPage() drops it.
    void preload(const QString &url);
    // 0 before any navigation, 1 while loading, 4 once the page has completely loaded.
    int readyState() const { return m_readyState; }
    bool hasDocument() const { return m_hasDocument; }
    // Why the last load brought no document, in the browser's words; empty otherwise.
    QString loadError() const { return m_loadError; }

    // Limits of what a page may take, from the next navigate() on: the time to its
    // document (0: none), and the resident size of its page process (0: not watched),
    // watched until stopPage(). A load past its time ends as a failed load; a process past
    // its budget is ended, and so is its document.
    enum class TPageLimit { None, LoadTime, Memory };
    void setPageLimits(int loadMs, qint64 memoryBytes);
    // A web profile's pages keep the web transport's redirect rules (https only once there,
    // the same site, at most 5 hops); a load that breaks one ends with the rule as its
    // error, and nothing goes to the address refused.
    void setRedirectRules(bool on);
    bool redirectRules() const { return m_redirectRules; }
    // Which limit ended the page of the last navigate(), if one did.
    TPageLimit pageLimit() const { return m_pageLimit; }

    // Ends whatever the page still does (scripts, timers, loads, dialogs): the browser is
    // left with an empty page and no document. A page too busy to be replaced within a
    // moment loses its process.
    void stopPage();
    // What the ended documents left in the pages' script engines is collected now, not
    // when the engine gets round to it seconds later; once their documents have been ended
    // (endPage(), stopPage()). Nothing waits for it.
    void collectGarbage();
    // The same without waiting: the document goes now, and the empty page takes its place
    // meanwhile; the next navigate() or preload() waits for that first.
    void endPage();

    // How one read of a whole collection may go.
    struct TRead {
        QDeadlineTimer deadline{20000}; // all its script calls together
        // -1: a cancel request that comes during the wait ends it. Otherwise a cancel
        // request, also one made before, leaves the read at most this much longer.
        int graceAfterCancelMs = -1;
        // What is beyond these is left unread (the rest of the page is ignored).
        qsizetype maxItems = 100000;
        qint64 maxBytes = 64LL * 1024 * 1024;
        qint64 chunkBytes = 1024 * 1024; // brought back by one script call at most
    };
    struct TItems {
        QList<QByteArray> items; // in page order
        bool cut = false;        // the collection went beyond the read's limits
    };
    // The addresses of all the document's images (src) or links (href). Throw LumoraError
    // when the page cannot be read in time, TCancelledError when a cancel request ended
    // the wait.
    TItems readImages(const TRead &read);
    TItems readLinks(const TRead &read);
    // Starts the links read now, so that the page's process walks them while the caller
    // does other work; the next readLinks() takes its answer unless the document changed
    // meanwhile. `read` gives the limits; the deadline and grace are those of that readLinks().
    void readLinksAhead(const TRead &read);
    // Changes of the collections that the page's own scripts have made, as told so far.
    quint64 changes() const;
    // From the next navigate() or preload() on, the images and links are read inside the page
    // as soon as its markup is all there, for a readImages() and readLinks() with `read`'s
    // limits; the document is there to read from then on (hasDocument()) while its load goes
    // on. Nothing: the document is there once its load has ended.
    void readImagesAtReady(const std::optional<TRead> &read);

    // The same, item by item over the kept collection, with the default read: a count
    // reads afresh.
    int imageCount();
    QByteArray imageSrc(int index);
    int linkCount();
    QByteArray linkHref(int index);

    QWebEnginePage *page() const { return m_page; }
    QWebEngineProfile *profile() const { return m_profile; }
    QUrl url() const;

    // Where the pages keep what they store (cookies, a site's answered questions) from one
    // start to the next; empty: off the record, nothing written. A change starts a fresh
    // page with no document.
    void setStorage(const QString &folder);
    // A second browser of the program takes the profiles of the first: the same store of
    // cookies and answered questions, and the engine allows one stored profile per name.
    // Its setStorage() follows the first's, which comes before. The cookies the pages set
    // are told by the first's OnCookieAdded. Before the first setStorage().
    void shareProfilesOf(TWebBrowser &first) { m_profilesOf = &first; }
    QString storage() const { return m_profile == m_stored ? m_storage : QString(); }

    // A profile's script on the current document, as the body of a function, in the reads'
    // isolated world (the page's own scripts see nothing of it), waited for as a read is.
    // Its answer passes as JSON: strings, numbers, lists and objects only, no larger than
    // half the read's maxBytes in characters.
    QVariant runPageScript(const QString &script, const TRead &read);
    // For each CSS selector, whether the document has an element for it; one read for all.
    QList<bool> matchSelectors(const QStringList &selectors, const TRead &read);

    std::function<void()> OnDownloadBegin;
    // The page's address changed; a navigation's changes once the engine has started it.
    std::function<void()> OnAddressChange;
    std::function<void(int progress, int progressMax)> OnProgressChange;
    // Asked while a read waits; a request already made when the read began does not end it.
    std::function<bool()> CancelRequested;
    // Every cookie a page of either store sets.
    std::function<void(const QNetworkCookie &)> OnCookieAdded;

private:
    struct TWait;
    struct TAnswer;
    std::shared_ptr<TAnswer> issue(const QString &script);
    QVariant await(const std::shared_ptr<TAnswer> &answer, TWait &wait);
    QVariant evaluate(const QString &script, TWait &wait);
    static QString firstChunkScript(const char *collection, const char *member, const TRead &read);
    int readCount(const char *collection);
    QByteArray readItem(const char *collection, const char *member, int index);
    TItems readCollection(const char *collection, const char *member, const TRead &read);
    void dropCollections();
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void prepareProfile(QWebEngineProfile *profile);
    void makePage();
    QWebEnginePage *createPage();
    void spareLoadingChanged(const QWebEngineLoadingInfo &info);
    void adoptSpare();
    void discardSpare();
    void blankSpare();
    void blankSoon();
    // Until the empty pages that end the documents have been taken, or given up on.
    void settle();
    void blankSettled();
    void stopLate();
    void endByLimit(TPageLimit limit);
    void checkMemoryWatch();
    void watchNewDocument();
    void armReadyRead(QWebEnginePage *page);
    void documentReady();
    std::optional<QVariant> *readyAnswer(const char *collection, const TRead &read) const;
    void watchSpare();
    void checkSpareWatch();

    QWebEngineProfile *m_profile = nullptr; // the current page's
    bool m_redirectRules = false;
    QWebEngineProfile *m_offRecord = nullptr;
    QWebEngineProfile *m_stored = nullptr;
    QString m_storage;
    TWebBrowser *m_profilesOf = nullptr;
    QWebEnginePage *m_page = nullptr;
    int m_readyState = 0;
    bool m_hasDocument = false;
    // navigate() was called and its load has not started yet: an end reported now
    // belongs to the load it replaces.
    bool m_awaitingStart = false;
    bool m_engineLoading = false;
    bool m_inNavigate = false;
    bool m_startedInNavigate = false;
    bool m_endedInNavigate = false;
    bool m_documentInNavigate = false;
    QString m_loadError;
    QString m_errorInNavigate;
    // Addresses of the current document's images and links, once read.
    std::optional<TItems> m_images;
    std::optional<TItems> m_links;
    // The first answer of a links read started ahead, and the changes told when it began.
    std::shared_ptr<TAnswer> m_linksAhead;
    quint64 m_linksAheadChanges = 0;
    // Changes of the collections the page's scripts have made, as told so far.
    quint64 m_changes = 0;
    std::optional<TRead> m_readyRead;
    quint64 m_readyLoads = 0; // loads whose images were asked to be read at readiness
    int m_loadMs = 0;
    qint64 m_memoryBytes = 0;
    TPageLimit m_pageLimit = TPageLimit::None;
    QTimer *m_loadDeadline = nullptr;
    QTimer *m_processLook = nullptr;
    bool m_watching = false;  // from navigate() to stopPage()
    quint64 m_navigation = 0; // navigate() calls so far
    std::unique_ptr<TProcessMemoryWatch> m_memoryWatch;
    std::unique_ptr<TProcessMemoryWatch> m_spareWatch;
    quint64 m_spareTag = 0; // preload() calls so far
    // The page that loads out of sight, and how far its load has come.
    struct TSpare {
        QWebEnginePage *page = nullptr;
        QString url;          // asked for; empty: none
        bool started = false; // its load's own start was seen
        bool ended = false;
        bool document = false;
        QString error;
        bool engineLoading = false;
        bool stopping = false;   // taking the empty page for endPage()
        bool blanking = false;   // taking the empty page at all
        bool blankLater = false; // to take it at the next turn of the events
        bool finishing = false;  // its load stopped as it gave way, the end not yet told
        bool awaited = false;    // a preload waits for it to be free
        bool overMemory = false; // its process went beyond the page's budget
        QElapsedTimer since;
    };
    TSpare m_spare;
    bool m_stopping = false; // the current page takes the empty page for endPage()
    bool m_stopKilled = false;
    QTimer *m_stopLate = nullptr;
};
