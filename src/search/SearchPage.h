#pragma once
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// A result page as the run sees it: it is loaded, its collections are read whole, and it is
// stopped. Reads throw LumoraError when the page cannot be read in time and
// TCancelledError when a stop request ended the wait (platform/Errors.h). A page script of
// a site (a list of addresses in page order) is one more collection of the same shape.
class TSearchPage
{
public:
    struct TRead {
        QDeadlineTimer deadline{20000}; // the whole read
        // -1: a stop request that comes during the wait ends it. Otherwise a stop request,
        // also one made before, leaves the read at most this much longer.
        int graceAfterStopMs = -1;
        // What is beyond these is left unread.
        qsizetype maxItems = 100000;
        qint64 maxBytes = 64LL * 1024 * 1024;
    };
    struct TItems {
        QList<QByteArray> items; // in page order
        bool cut = false;        // the page had more than the read takes
    };

    // A load that fails ends with readyState() 4 and no document.
    virtual void navigate(const QString &url) = 0;
    // The page of a later navigate(url) may start loading now, out of sight, while the current
    // document stays as it is. Only a hint.
    virtual void preload(const QString &url) { Q_UNUSED(url); }
    // 1 while loading, 4 once the load has ended.
    virtual int readyState() const = 0;
    // There is a document to read: once its load has ended, or while it loads once its
    // markup is all there, when imagesAtReady() asked for that.
    virtual bool hasDocument() const = 0;
    // From the next navigate() on, the images are read as soon as the document's markup is
    // all there, for images() with `read`'s limits, and the document counts as there from
    // then on. Nothing: only once its load has ended. Only a hint.
    virtual void imagesAtReady(const std::optional<TRead> &read) { Q_UNUSED(read); }
    // Why the last load brought no document; empty otherwise.
    virtual QString loadError() const = 0;
    // The addresses of the document's images (src) and links (href).
    virtual TItems images(const TRead &read) = 0;
    virtual TItems links(const TRead &read) = 0;
    // The links read may start now, to be taken by the next links() while the document stays
    // as it is; its deadline and grace are that links() call's. Only a hint.
    virtual void linksAhead(const TRead &read) { Q_UNUSED(read); }
    // Changes of the collections the page's own scripts have made so far.
    virtual quint64 changes() const = 0;
    // Ends whatever the page still does; no document afterwards.
    virtual void stop() = 0;

    // The document's address.
    virtual QString address() const { return {}; }
    // For each CSS selector whether the document has an element for it, in one read.
    virtual QList<bool> selectors(const QStringList &selectors, const TRead &read)
    {
        Q_UNUSED(read);
        return QList<bool>(selectors.size(), false);
    }
    // A profile's page script (the body of a function) run apart from the page's own
    // scripts; its answer as the page gave it, for the run to check.
    virtual QVariant script(const QString &body, const TRead &read)
    {
        Q_UNUSED(body);
        Q_UNUSED(read);
        return {};
    }

    // What a page may take from the next navigate() on: the time to its document (0: none)
    // and the resident size of its page process until stop() (0: not watched). A page past
    // either ends as a load without a document, and its reads fail.
    enum class TLimit { None, LoadTime, Memory };
    virtual void setLimits(int loadMs, qint64 memoryBytes) = 0;
    // Which limit ended the page of the last navigate(), if one did.
    virtual TLimit limit() const = 0;

protected:
    ~TSearchPage() = default;
};
