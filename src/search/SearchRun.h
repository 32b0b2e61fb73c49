#pragma once
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "search/PageScript.h"
#include "search/RunEnd.h"
#include "table/PictureList.h"

#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <deque>
#include <optional>

class THttpClient;
class TSiteProfile;
class TWebBrowser;

// What a page of a run is going through; the window shows it on its lamp.
enum class TPagePhase { Loading, Harvesting };

// The window's side of a run: the browser and client the run drives, the stop request,
// and the updates the window makes as the run goes.
class TSearchHost
{
public:
    virtual TWebBrowser &browser() = 0;
    virtual THttpClient &http() = 0;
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

    // What one thumbnail and all the pictures of a run may cost.
    struct TLimits {
        THttpLimits download = thumbnailDownload(); // each attempt
        int thumbnailMs = 10000;                    // all the attempts of one thumbnail together
        TJpegLimits jpeg;
        qint64 pictureBytes = 2LL * 1024 * 1024 * 1024; // the bitmaps of the picture list together
        // Thumbnails of a page asked for at once, the next ones while the first is awaited
        // (1 to kMaxConnections; 1: one after another). Pictures are added in page order
        // whatever arrives first.
        int connections = 8;

        static THttpLimits thumbnailDownload();
    };
    TLimits limits;

    TSearchRun(TSearchHost &host, TPictureList &pictures, TSourceList &sources);

    // Ends at the maximum (of pictures, or of their memory), a stop request, a page without
    // a document or without a new picture, or at once without a site. Errors outside the
    // download attempts and the links pass are thrown; the caller's clean-up deals with the
    // lists.
    TRunEnd run(const TSiteProfile &site, const QString &keys, int max);

private:
    TRunEnd harvest(const TSiteProfile &site, const QString &keys, int max);
    void waitForPage();
    // True when the page gave a picture; otherwise why not is in `end`.
    bool imagesPass(const TSiteProfile &site, int max, TRunEnd &end);
    // A thumbnail of the page that has been asked for: its attempts, and what came of them.
    struct TThumbnail {
        int index = 0; // in the page's images
        QByteArray address;
        QElapsedTimer clock;                              // since its first attempt
        std::optional<THttpClient::TTransferId> transfer; // the attempt under way
        std::optional<QByteArray> body;
        bool failed = false; // no further attempt
        TRunEnd failure;     // the attempts made, and why the last one failed
    };
    // The thumbnail's body, or nothing when all its attempts failed (how many, and why the
    // last one did, is in its `failure`) or a stop came first. The next thumbnails of the
    // page are asked for meanwhile.
    std::optional<QByteArray> download(TThumbnail &thumbnail, const TSiteProfile &site, int max);
    bool lookAhead(const TSiteProfile &site, int max); // true when it asked for one
    void attempt(TThumbnail &thumbnail);
    void arrived(THttpClient::TTransferEnd &end);
    void dropAhead();
    void linksPass(const TSiteProfile &site);
    bool full(int max) const;
    TRunEnd endOfLoop(int max) const;
    TRunEnd pageNotLoaded() const;
    // Long steps let the window answer now and then.
    void keepAlive();

    TSearchHost &m_host;
    TPictureList &m_pictures;
    TSourceList &m_sources;
    bool m_outOfMemory = false; // the next picture would have gone beyond limits.pictureBytes
    qint64 m_pictureBytes = 0;  // what the list's bitmaps hold
    // The thumbnails of the page asked for and not added yet, in page order, the one whose
    // turn it is first; and the next image to look at for more.
    std::deque<TThumbnail> m_ahead;
    int m_lookAt = 0;
    int m_imageCount = 0;
    bool m_lookAheadFailed = false; // a read of a later image failed: its turn will tell
    QElapsedTimer m_step;
    qint64 m_lastPump = 0;
    // How the thumbnails go out: the profile's transport, the page as their Referer.
    THttpPolicy m_policy;
    void notePage();

    // True when a detector of the profile knows the page; the end says which.
    bool pageRecognised(const TSiteProfile &site, TRunEnd &end);
    // False when the profile's page script gave no usable answer.
    bool runScript(const TSiteProfile &site, TRunEnd &end);
    int imageCount();
    QByteArray imageAddress(int n);
    bool passes(const TSiteProfile &site, const QByteArray &address) const;
    // The page script's results for the current page, in place of its images and links.
    std::optional<QList<TScriptResult>> m_scripted;
    QUrl m_detectedPage;

public:
    // The page a detector recognised at the end of the last run; empty otherwise.
    QUrl detectedPage() const { return m_detectedPage; }
};
