#pragma once
#include "core/PictureList.h"
#include "core/RunEnd.h"
#include "platform/io/JpegImage.h"
#include "search/PageScript.h"
#include "search/SearchPage.h"
#include "search/ThumbnailFetcher.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>
#include <deque>
#include <optional>

class TSiteProfile;

// What a page of a run is going through; the window shows it on its lamp.
enum class TPagePhase { Loading, Harvesting };

// The side of a run that watches it: the stop request, and the updates a view makes as the
// run goes. The page and the fetcher are the run's own, given once.
class TSearchHost
{
public:
    virtual bool stopRequested() const = 0;
    virtual void pagePhase(TPagePhase phase) = 0;
    // One turn of a page wait: sleep until an event or a short timer, handle what came.
    virtual void waitTurn() = 0;
    // The newest picture is the last entry of the list: lay out, show progress, pump.
    virtual void pictureAdded() = 0;
    // Handle what came meanwhile (the stop button, Esc, resizing, a close) without waiting.
    virtual void pump() = 0;

protected:
    ~TSearchHost() = default;
};

// The harvest of one search, from the first navigation to the end of the page loop:
// for each result page the images pass (thumbnails downloaded, decoded and appended) and,
// when the page gave a picture, the links pass (source addresses cut out of its links).
// It runs synchronously; the host pumps messages at its fixed points.
class TSearchRun
{
public:
    static constexpr int kDownloadAttempts = 9;
    static constexpr int kMaxConnections = 16;
    // Thumbnails in flight over all the hosts of a page together.
    static constexpr int kMaxInFlight = 64;
    // A step that lasts longer than kIdleAfterMs lets the window answer every kIdleEveryMs.
    static constexpr int kIdleAfterMs = 100;
    static constexpr int kIdleEveryMs = 50;

    // What one thumbnail and all the pictures of a run may cost.
    struct TLimits {
        TFetchLimits download = thumbnailDownload(); // each attempt
        // What the time-outs of one thumbnail's attempts may cost together; answers and
        // refused connections cost attempts only.
        int thumbnailMs = 10000;
        TJpegLimits jpeg;
        qint64 pictureBytes = 2LL * 1024 * 1024 * 1024; // the bitmaps of the picture list together
        // Thumbnails of one host asked for at once, the next ones while the first is awaited
        // (1 to kMaxConnections; 1: one after another on each host), so that a page spread
        // over several hosts has as many more in flight, kMaxInFlight at most. Pictures are
        // added in page order whatever arrives first. With more than one, the fetcher keeps
        // the window (TFetchWindow) and sends the next the moment one comes.
        int connections = 8;
        // A read of a page's images, and its whole links pass; after a stop the links pass
        // goes on for at most graceAfterStopMs, so that the pictures shown get their sources.
        int imagesReadMs = 20000;
        int linksPassMs = 20000;
        int graceAfterStopMs = 1500;
        // What one read of a collection brings back at most; the rest of the page is ignored.
        qsizetype pageItems = 100000;
        qint64 pageBytes = 64LL * 1024 * 1024;
        // What a result page may take: the time to its document, and the resident size of
        // its page process while the run goes.
        int pageSeconds = 30;
        qint64 pageMemoryBytes = 1024LL * 1024 * 1024;

        static TFetchLimits thumbnailDownload();
    };
    TLimits limits;

    TSearchRun(TSearchHost &host, TSearchPage &page, TThumbnailFetcher &fetcher, TPictureList &pictures);

    // Ends at the maximum (of pictures, or of their memory), a stop request, a page without
    // a document or without a new picture, a page past its time or memory (limits), or at
    // once without a site. Errors outside the download attempts and the links pass are
    // thrown; the caller's clean-up deals with the lists.
    TRunEnd run(const TSiteProfile &site, const QString &keys, int max);
    // The maximum of the run under way, changed while it goes (a search over several
    // services hands on what one left unfilled); it is looked at from the next picture on.
    void setMax(int max) { m_max = max; }
    int max() const { return m_max; }

private:
    TRunEnd harvest(const TSiteProfile &site, const QString &keys);
    bool stopped() const;
    // The images of the page, read again once in a pass when its scripts have changed them.
    void refreshImages();
    void waitForPage();
    // The page's images (or its script's thumbnails), as the images pass takes them.
    void readImages();
    // True when a page after the one whose thumbnails are `wanted` will surely be wanted.
    bool nextPageWanted(int wanted) const;
    void askForNextPage();
    int wantedOnPage(const TSiteProfile &site) const; // thumbnails of the page's images
    TSearchPage::TRead linksRead() const;
    // True when the page gave a picture; otherwise why not is in `end`.
    bool imagesPass(const TSiteProfile &site, TRunEnd &end);
    // A thumbnail of the page that has been asked for: its attempts, and what came of them.
    struct TThumbnail {
        int index = 0; // in the page's images
        QByteArray address;
        QByteArray host;                                // what counts as one host for `connections`
        qint64 timedOutMs = 0;                          // spent in attempts that timed out
        std::optional<TThumbnailFetcher::TId> transfer; // the attempt under way
        // The last attempt asked for: a fetcher that keeps a window forgets its place only
        // when told, even once it has ended.
        std::optional<TThumbnailFetcher::TId> lastAttempt;
        std::optional<QByteArray> body;
        std::optional<QImage> picture; // the body decoded by the fetcher
        std::exception_ptr decodeError;
        std::optional<TPictureLook> look;
        bool failed = false; // no further attempt
        TRunEnd failure;     // the attempts made, and why the last one failed
    };
    // The thumbnail's body, or nothing when all its attempts failed (how many, and why the
    // last one did, is in its `failure`) or a stop came first. The next thumbnails of the
    // page are asked for meanwhile.
    std::optional<QByteArray> download(TThumbnail &thumbnail, const TSiteProfile &site);
    bool lookAhead(const TSiteProfile &site); // true when it asked for one
    int aheadOn(const QByteArray &host) const;
    int hostConnections() const;
    void attempt(TThumbnail &thumbnail);
    void arrived(TThumbnailFetcher::TEnd &end);
    void dropAhead();
    void linksPass(const TSiteProfile &site);
    bool full() const;
    TRunEnd endOfLoop() const;
    TRunEnd pageNotLoaded() const;
    // How the run ends when the page's limits ended it, if they did.
    std::optional<TRunEnd> pageLimited() const;
    // Long steps let the window answer now and then.
    void keepAlive();

    TSearchHost &m_host;
    int m_max = 0;
    TSearchPage &m_page;
    TThumbnailFetcher &m_fetcher;
    TPictureList &m_pictures;
    bool m_outOfMemory = false; // the next picture would have gone beyond limits.pictureBytes
    bool m_web = false;         // the profile's transport is the web one
    qint64 m_pictureBytes = 0;  // what the list's bitmaps hold
    // The thumbnails of the page asked for and not added yet, in page order, the one whose
    // turn it is first; and the next image to look at for more.
    std::deque<TThumbnail> m_ahead;
    int m_lookAt = 0;
    int m_imageCount = 0;
    qint64 m_passPlace = 0; // where this pass's places in the fetcher's window begin
    // The page's images as read in this pass, and the change count they were read at.
    QList<QByteArray> m_images;
    quint64 m_imagesAt = 0;
    bool m_imagesReread = false;
    bool m_readCancelled = false; // a cancel request ended a read of the images
    // The next page, to be asked for once this one has given a picture; the last one asked
    // for out of sight; whether one loads meanwhile, and in place of this one (then gone).
    QString m_nextAddress;
    QString m_preloaded;
    bool m_pageLoading = false;
    bool m_leftPage = false;
    int m_wanted = 0;         // thumbnails on the page
    QByteArray m_pageAddress; // of the page whose thumbnails are asked for
    // How the page reads went, for the run's end.
    QString m_linksFailure;
    bool m_pageCut = false;
    // The result page being harvested, from 1, and the thumbnails given up that the run went
    // on past.
    int m_pageNumber = 0;
    QList<TRunEnd::TGivenUp> m_givenUp;
    QElapsedTimer m_step;
    qint64 m_lastPump = 0;
    // True when a detector of the profile knows the page; the end says which.
    bool pageRecognised(const TSiteProfile &site, TRunEnd &end);
    // False when the profile's page script gave no usable answer, or said which step failed.
    bool runScript(const TSiteProfile &site, bool laterPage, TRunEnd &end);
    // False when the page lacks a session key the profile requires.
    bool readTokens(const TSiteProfile &site, TRunEnd &end);
    // What the run's pages said that later requests need (session keys, where the next
    // page starts), the chosen filters, by name.
    QMap<QString, QString> m_pageState;
    QSet<QString> m_seen;    // the results shown so far, by fnResultKey
    int m_scriptEntries = 0; // what the script's list held, repeats and all
    bool m_lastPage = false;
    int m_repeatPages = 0; // pages in a row that held only results shown before
    static constexpr int kMaxRepeatPages = 3;
    bool passes(const TSiteProfile &site, const QByteArray &address) const;
    // The page script's results for the current page, in place of its images and links.
    std::optional<QList<TScriptResult>> m_scripted;
    QUrl m_detectedPage;

public:
    // The page a detector recognised at the end of the last run; empty otherwise.
    QUrl detectedPage() const { return m_detectedPage; }
};
