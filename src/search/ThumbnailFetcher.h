#pragma once
#include "core/PictureLook.h"
#include "core/RunEnd.h"

#include "platform/io/JpegImage.h"
#include "platform/io/PictureImage.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>
#include <exception>
#include <optional>
#include <vector>

// What one attempt at a thumbnail may cost, and where it was found. Times in milliseconds;
// 0 or less turns a limit off. The answer's time counts from when its request is on the wire.
struct TFetchLimits {
    qint64 maxBodyBytes = 4 * 1024 * 1024;
    int connectTimeoutMs = 5000;
    int stallTimeoutMs = 5000; // no byte from the server for this long
    int deadlineMs = 10000;    // the whole answer
    QByteArray referer;        // the page the thumbnail is on, as its requests may name it
    bool web = false;          // over the web transport (HTTPS verified, redirects), as the profile asks
    // With a window, the attempt waits in the fetcher for its turn as TFetchWindow gives
    // it: its place in the page and the host it counts against. Without, it goes out at once.
    int window = 0;
    qint64 place = 0;
    QByteArray host;
};

// Thumbnails downloaded side by side: started, moved along by polling, cancelled. Nothing of
// it throws.
class TThumbnailFetcher
{
public:
    using TId = quint64;
    struct TEnd {
        TId id = 0;
        QByteArray body; // the whole body, when it succeeded
        bool failed = false;
        TRunEnd::TFailure failure = TRunEnd::TFailure::Other;
        int status = 0;                                     // Status: the answer's status
        TRedirectRefusal redirect = TRedirectRefusal::None; // Redirect: the rule it broke
        QString reason;                                     // in the transport's words
        qint64 activeMs = 0;                                // time on the attempt's own clocks
        // The body as a picture, from a fetcher that decodes; or why it is none.
        std::optional<QImage> picture;
        std::exception_ptr decodeError;
        std::optional<TPictureLook> look; // of the picture, when asked for
    };

    // Bodies that succeed come as pictures too, decoded so, when the fetcher can do it
    // itself; what is started from now on.
    virtual void decodeAs(const TPictureFormats &formats, const TJpegLimits &limits)
    {
        Q_UNUSED(formats);
        Q_UNUSED(limits);
    }

    // Each picture decoded from now on comes with its look (platform/io/PictureLookImage.h),
    // when the fetcher can work it out itself.
    virtual void setLooks(bool looks) { Q_UNUSED(looks); }

    virtual TId start(const QByteArray &address, const TFetchLimits &limits) = 0;
    // The attempts that have ended, waiting at most waitMs for the first of them.
    virtual std::vector<TEnd> poll(int waitMs) = 0;
    // The same, waiting in the thread's event loop rather than on a lock, so that what else
    // the thread serves meanwhile (a page loading) goes on; user input waits for the run.
    virtual std::vector<TEnd> pollInEventLoop(int waitMs) { return poll(waitMs); }
    // Dropped at once and never reported; an attempt that has ended gives up its place in
    // the window.
    virtual void cancel(TId id) = 0;
    // Everything under way is dropped; nothing of it runs any more when this returns.
    virtual void finish() {}

protected:
    ~TThumbnailFetcher() = default;
};
