#pragma once
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "search/RunEnd.h"
#include "table/PictureList.h"

#include <QElapsedTimer>
#include <QString>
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

    // What one thumbnail and all the pictures of a run may cost.
    struct TLimits {
        THttpLimits download = thumbnailDownload(); // each attempt
        int thumbnailMs = 10000;                    // all the attempts of one thumbnail together
        TJpegLimits jpeg;
        qint64 pictureBytes = 2LL * 1024 * 1024 * 1024; // the bitmaps of the picture list together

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
    // The thumbnail's body, or nothing when all its attempts failed (how many, and why the
    // last one did, is in `failed`).
    std::optional<QByteArray> download(const QByteArray &address, TRunEnd &failed);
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
    QElapsedTimer m_step;
    qint64 m_lastPump = 0;
};
