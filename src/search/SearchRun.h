#pragma once
#include "table/PictureList.h"

#include <QString>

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

protected:
    ~TSearchHost() = default;
};

// How a run ended, when it did not end by an error.
struct TRunEnd {
    enum class TKind {
        Maximum,         // the maximum number of pictures was reached
        Stopped,         // the user asked to stop
        NoPictures,      // a page had no image that passed the site's thumbnail filter
        ThumbnailFailed, // a page's first passing thumbnail failed all its attempts
        PageNotLoaded,   // a result page did not load
    };
    TKind kind = TKind::Maximum;
    int images = 0; // NoPictures: the images the page had
    QString reason; // ThumbnailFailed: why the last attempt failed; PageNotLoaded: the browser's reason
};

// The harvest of one search, from the first navigation to the end of the page loop:
// for each result page the images pass (thumbnails downloaded, decoded and appended) and,
// when the page gave a picture, the links pass (source addresses cut out of its links).
// It runs synchronously; the host pumps messages at its fixed points.
class TSearchRun
{
public:
    static constexpr int kDownloadAttempts = 9;

    TSearchRun(TSearchHost &host, TPictureList &pictures, TSourceList &sources);

    // Ends at the maximum, a stop request, a page without a document or without a new
    // picture. Errors outside the download attempts and the links pass are thrown; the
    // caller's clean-up deals with the lists.
    TRunEnd run(const TSiteProfile &site, const QString &keys, int max);

private:
    void waitForPage();
    // True when the page gave a picture; otherwise why not is in `end`.
    bool imagesPass(const TSiteProfile &site, int max, TRunEnd &end);
    void linksPass(const TSiteProfile &site);
    TRunEnd pageNotLoaded() const;

    TSearchHost &m_host;
    TPictureList &m_pictures;
    TSourceList &m_sources;
};
