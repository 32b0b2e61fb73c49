#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSize>

#include <memory>

struct TSiteHosts;
struct TFakeReplayOptions;

// A loopback HTTP/1.1 server (127.0.0.1 only) that answers like the three search
// services, serves their thumbnails and the source pictures, and misbehaves on request.
// It runs on threads of its own, so a caller may block (as the program's HTTP client
// does) or run its event loop meanwhile; every member may be called from any thread.
//
//   TFakeSearchService svc;
//   svc.start();                              // any free port; see port()
//   TSiteHosts hosts = svc.siteHosts();       // point the profiles at the service
//   svc.setOptions(opts);                     // pages, thumbnails, links
//   svc.setResponse("/i?id=3", TFakeResponse::status(404));
//   ... svc.requests() ...                    // everything received, in order
//
// Misbehaviour, per path (see TFakeResponse):
//   svc.setResponse("/i?id=2", TFakeResponse::ok("<html>", "text/html"));  // not a JPEG
//   svc.setResponse("/i?id=*", TFakeResponse::redirect("/elsewhere"));     // every Yandex thumbnail
//   TFakeResponse slow = TFakeResponse::own(); slow.delayMs = 500;          // own answer, late
//   TFakeResponse cut = TFakeResponse::own(); cut.breakAfter = 100;         // own answer, cut short
//   TFakeResponse fail = TFakeResponse::error(503); fail.times = 8;         // 8 failures, then normal
//   TFakeResponse later = TFakeResponse::error(404); later.after = 1;       // normal once, then failures
//   TFakeResponse drip = TFakeResponse::own(); drip.dripMs = 1000;          // one byte a second
//   TFakeResponse flood = TFakeResponse::own(); flood.endless = "x";        // a body without end
//   TFakeResponse turn = TFakeResponse::own(); turn.inTurn = true;          // one connection at a time
//   TFakeResponse stall = TFakeResponse::own(); stall.stallAfterHead = true; // headers, then nothing
//   TFakeResponse held = TFakeResponse::own(); held.held = true;            // waits for releaseHeld()
//   ... held.holdAfter = 1000;                                              // after 1000 bytes of the body
//
// Host names: every name ending in ".localhost" reaches 127.0.0.1, and the service
// answers whatever Host is asked for. It uses these:
//   yandex.localhost:PORT, google.localhost:PORT, aport.localhost:PORT  result pages
//   im0.localhost:PORT   thumbnails of Yandex and Aport   "/i?id=<n>"   (im<k> with thumbHosts)
//   t0.localhost:PORT    thumbnails of Google             "/images?q=tbn:ANd9Gc<n>"   (t<k>)
//   src.localhost:PORT   source pictures                  "/pictures/<n>.jpg"
// Pictures are numbered from 0 over all pages: page k (0 = first page) holds pictures
// k * perPage ... k * perPage + perPage - 1.
//
// Result pages, routed by path:
//   "/yandsearch?...&p=K..." (no p: page 0)     Yandex
//   "/search?...&start=S..." (page S / 20)       Google
//   "/?...start=S..." (empty or no start: page 0, else page S - 1)   Aport
// Each page is HTML with one image and one link that are neither thumbnail nor source
// ("/logo.jpg", "/"), then the page's thumbnails as <img>, then its source links as <a>:
//   Yandex  http://yandex.localhost:PORT/yandsearch?text=pictures&p=<n>&img_url=<enc>&rpt=simage
//           (<enc> = "src.localhost%3APORT%2Fpictures%2F<n>.jpg")
//   Google  http://google.localhost:PORT/imgres?imgurl=http%3A%2F%2F<...>&imgrefurl=http%3A%2F%2F<...>&h=..&w=..
//   Aport   http://aport.localhost:PORT/go?pic=<n>&url=http%3A%2F%2Fsrc.localhost%3APORT%2Fpictures%2F<n>.jpg
// Other paths: "/logo.jpg" (a 40 x 20 JPEG), "/imgres?..." and "/go?..." (a small page),
// anything else 404.
//
// Today's services, in the form their pages have (see TFakeWebOptions), over HTTPS through a
// TTlsFront whose port the options name. Their thumbnails carry the services' own hosts
// (tse1.mm.bing.net, avatars.mds.yandex.net), which the profiles' Thumbs entries replace:
//   "/images/search?q=K&first=1"                 Bing, first page: a.iusc with JSON in "m"
//   "/images/async?q=K&first=N&count=C"          Bing, the results from N on
//   "/?q=K&iax=images&ia=images"                 DuckDuckGo, the page with its vqd token
//   "/i.js?o=json&q=K&vqd=T&p=1&f=,,,,,[&s=S]"   DuckDuckGo, results from S on, "next" while more
//   "/images/search?text=K[&p=N]"                Yandex today: data-state JSON of page N
//   "/th?id=OIP.<n>&pid=Api"  "/i?id=f1a2c3-<n>&n=13"   thumbnails (Bing and DuckDuckGo; Yandex)
//   "/moved/<n>.jpg"                             a plain address that redirects to the https source
//   "/showcaptcha?..."                           Yandex's captcha page
// DuckDuckGo's "next" carries no vqd (as the service's own does not), and i.js refuses a
// request without the token with a 403.

// An answer given instead of (or on top of) the service's own for matching requests.
struct TFakeResponse {
    enum class Framing {
        Length,  // Content-Length (unless headers carry one of their own)
        Chunked, // Transfer-Encoding: chunked, chunk sizes from `chunks`
        Close,   // no length announced; the body ends when the connection closes
    };
    int status = 200;
    QByteArray reason;                            // empty: the usual text for the status
    QList<QPair<QByteArray, QByteArray>> headers; // sent as given, in order
    QByteArray body;
    // Keep the service's own status, headers and body; apply only the settings below.
    bool ownContent = false;
    Framing framing = Framing::Length;
    QList<int> chunks;      // sizes of the first chunks; what is left goes in one last chunk
    qint64 breakAfter = -1; // close the connection after this many bytes of the body as sent
    int delayMs = 0;        // wait this long before answering
    bool silent = false;    // read the request and never answer (until stop())
    // Send the status line and the headers, then nothing more (until stop()).
    bool stallAfterHead = false;
    // Hostile answers. `raw`, when not empty, goes on the wire instead of the status, the
    // headers and the body above; `endless` then follows for ever (until the client goes
    // or stop()); with `dripMs` every byte of it all comes alone, this long after the last.
    QByteArray raw;
    QByteArray endless;
    qint64 endlessBytes = -1; // when not negative: `endless` stops after this many bytes and the connection closes
    int dripMs = 0;
    qint64 dripAfter = 0; // with dripMs: this many bytes of the answer go at once, the drip follows
    // The body goes gzip-compressed, with "Content-Encoding: gzip".
    bool gzip = false;
    // When not empty: a request whose Cookie header is not exactly this gets a 403.
    QByteArray requireCookie;
    // When not empty: a request whose Cookie header holds this passes this answer by, to the
    // next one that matches (a page that asks until it has been answered).
    QByteArray unlessCookie;
    int times = -1; // answer this many matching requests, then fall back; -1 = all
    int after =
        0; // the first this many matching requests get the service's own answer (a check passes, a download fails)
    // As a server that serves one connection at a time: such answers are given one after
    // another over all connections, in the order asked (each after its delayMs, counted
    // from its turn), and each closes its connection.
    bool inTurn = false;
    // Held before it is given (delayMs counts from then) until the test calls releaseHeld(),
    // or, with releaseAfter, until that many requests whose path starts with releasePrefix
    // have come since the last clearRequests(): so that what must be seen while the work is
    // under way is seen however fast the machine.
    bool held = false;
    QByteArray releasePrefix;
    int releaseAfter = 0;
    // With `held`: the head and this many bytes of the body as sent (chunk lines included) go
    // at once, and the rest is what waits, so that a body can be seen half arrived.
    qint64 holdAfter = -1;

    static TFakeResponse ok(const QByteArray &body, const QByteArray &contentType = "text/html");
    static TFakeResponse error(int status, const QByteArray &body = "<html><body>error</body></html>");
    static TFakeResponse redirect(const QByteArray &location, int status = 302);
    static TFakeResponse own(); // ownContent = true

    // Hostile pages and servers, for the tests and the demo service:
    // a page whose head script holds `stepMiB` more every `everyMs` (up to `capMiB`) while
    // its body drips for ever;
    static TFakeResponse memoryHog(int stepMiB, int everyMs, int capMiB);
    // the service's own page followed by links of 8 KiB addresses, `bytes` of page in all.
    static TFakeResponse linkPage(qint64 bytes);
    TFakeResponse &addHeader(const QByteArray &name, const QByteArray &value);
};

// One request as received.
struct TFakeRequest {
    int connection = 0;      // serial number of the TCP connection it came on, from 1
    QByteArray line;         // request line without CRLF
    QByteArray method;       // "GET"
    QByteArray target;       // as sent: "/path?query" or "http://host/path?query"
    QByteArray path;         // target without any "http://host" prefix
    QByteArray version;      // "HTTP/1.1"
    int loggedAtAnswer = -1; // requests logged when its answer began to go out; -1 before
    // When its head had been read, and when the head of a stallAfterHead answer had gone out
    // (-1 before): std::chrono::steady_clock's time since its epoch, in nanoseconds.
    qint64 receivedAtNs = 0;
    qint64 stalledAtNs = -1;
    QList<QPair<QByteArray, QByteArray>> headers;    // name and value as received, in order
    QByteArray header(const QByteArray &name) const; // first value, name case-insensitive; null when absent
    QList<QByteArray> headerNames() const;
};

enum class TFakeSite { Yandex = 0, Google = 1, Aport = 2 };
enum class TFakeWeb { Bing, DuckDuckGo, YandexWeb };

// The formats of today's services. Picture n of a format is result n over all its pages.
struct TFakeWebOptions {
    quint16 tlsPort = 0; // the TLS front before the service: https addresses in the pages use it
    int results = 100;   // results of a search in all
    int bingPerPage = 35;
    int duckPerPage = 100;
    int yandexPerPage = 30;
    QList<int> pngThumbs;         // picture numbers whose thumbnail is a PNG ...
    QList<int> webpThumbs;        // ... a WebP ...
    QList<int> dataThumbs;        // ... a data: address in the results themselves (a PNG)
    QList<int> missingThumbs;     // ... or none at all: the result has no thumbnail address
    QList<int> movedSources;      // sources given as a plain address that redirects to https
    bool yandexCaptcha = false;   // Yandex's result pages redirect to its captcha
    bool yandexCheckbox = false;  // Yandex's result pages are its checkbox captcha page, no redirect
    bool yandexOldLayout = false; // Yandex's tiles each a .serp-item with its data-bem JSON
    int duckStatus = 0;           // not 0: DuckDuckGo's i.js answers with this status
    int duckLaterStatus = 0;      // not 0: i.js answers a later page (one with s) with this status
    // How DuckDuckGo's page writes its vqd token.
    enum class DuckToken { Object, DoubleQuoted, SingleQuoted, DeepInitialize, Json, None };
    DuckToken duckToken = DuckToken::Object;
    bool duckAnomaly = false;     // DuckDuckGo's page is its anomaly page: a challenge, no token
    bool consentBanner = false;   // Bing's and DuckDuckGo's pages carry a cookie-consent banner over the results
    int bingFirstPage = 0;        // not 0: the results on Bing's first page (else bingPerPage)
    int bingOverlap = 0;          // each /images/async batch starts this many results before its first
    bool unknownLayout = false;   // the result pages hold their results in markup no profile knows
    QSize sourceSize{1920, 1080}; // what the results say of their sources' size
    // Each service its own pictures, as three services' results differ: Bing's result n is
    // picture n, DuckDuckGo's 1000 + n, Yandex's 2000 + n, each thumbnail a noise field of
    // its own (the default gradients look alike); except the results in sharedResults, which
    // all three give as picture n in their own size and encoding (Bing a 120 x 90 JPEG,
    // DuckDuckGo a PNG half as large again, Yandex a rougher JPEG at three quarters). Their
    // sources: Bing's and DuckDuckGo's the same address in other forms (host case, a
    // tracking parameter), Yandex's one of its own ("/mirror/<n>.jpg").
    bool ownPictures = false;
    QList<int> sharedResults;
};

struct TFakeSearchOptions {
    enum class LinkOrder { InOrder, Reversed };
    int perPage = 5; // thumbnails on each result page
    int pages = 3;   // pages that have thumbnails; later pages have none and no source links
    LinkOrder linkOrder = LinkOrder::InOrder;
    int linksPerPage = -1;             // source links per page (for its first pictures); -1: one per picture
    QList<QSize> thumbSizes{{80, 60}}; // width x height, cycled by picture number
    QList<int> greyThumbs;             // picture numbers whose thumbnails are greyscale
    QSize sourceSize{320, 240};
    // Thumbnails spread over this many hosts, picture n on host n % thumbHosts (im<k>, t<k>),
    // as real services spread them.
    int thumbHosts = 1;
    // Result pages whose script, once loaded, keeps the page busy for this long again and
    // again (yielding a moment between), adding an element each time; 0: none.
    int busyMs = 0;
    // Result pages whose script changes an image's attribute this often; 0: never.
    int changeEveryMs = 0;
    // Links after the page's own, each this long, pointing nowhere the sites know.
    int extraLinks = 0;
    int extraLinkBytes = 100;
    TFakeWebOptions web;
    QByteArray pageExtra; // put at the end of every result page's body, as it stands
};

// A script that holds `stepMiB` more every `everyMs`, up to `capMiB` in all.
QByteArray fnMemoryHogScript(int stepMiB, int everyMs, int capMiB);
// For TFakeSearchOptions::pageExtra: a script that adds `images` images that are no
// thumbnails, and changes one of them every millisecond for ever;
QByteArray fnChurningImages(int images);
// a script that adds links of 8 KiB addresses, `bytes` of addresses in all (one address
// for all of them, so that the page itself stays small while its links are large).
QByteArray fnLinkFlood(qint64 bytes);

class TFakeSearchService
{
public:
    TFakeSearchService();
    ~TFakeSearchService(); // stops
    TFakeSearchService(const TFakeSearchService &) = delete;
    TFakeSearchService &operator=(const TFakeSearchService &) = delete;

    // Listens on 127.0.0.1:port (0: any free port). False when the port cannot be had.
    bool start(quint16 port = 0);
    // Closes every connection (silent and delayed answers end at once) and joins the threads.
    void stop();
    quint16 port() const;

    // "name:PORT"
    QByteArray host(const QByteArray &name = "127.0.0.1") const;
    // "http://127.0.0.1:PORT" + path
    QByteArray url(const QByteArray &path) const;
    // Search hosts yandex/google/aport.localhost:PORT; both thumbnail domains "localhost:PORT".
    TSiteHosts siteHosts() const;

    void setOptions(const TFakeSearchOptions &options);
    TFakeSearchOptions options() const;

    QByteArray thumbnailPath(TFakeSite site, int n) const;
    QByteArray thumbnailUrl(TFakeSite site, int n) const;
    QByteArray thumbnailBody(int n) const; // the JPEG file served for picture n
    QByteArray sourcePath(int n) const;
    QByteArray sourceUrl(int n) const; // "http://src.localhost:PORT/pictures/<n>.jpg"
    QByteArray sourceBody(int n) const;

    // Today's formats: the served thumbnail of picture n (JPEG, PNG or WebP as the options say),
    // its data: address, its address as the results give it, and its source's address.
    QByteArray webThumbnailBody(int n) const;
    QByteArray webThumbnailUrl(TFakeWeb format, int n) const;
    QByteArray webSourceUrl(int n) const;
    // Today's Yandex gives each result two smaller copies besides its source (viewerData.dups
    // and .preview): half (`divided` 2) and a quarter (4) of the source's announced size,
    // each served as such a JPEG.
    QByteArray yandexCopyUrl(int n, int divided) const;
    QByteArray yandexCopyBody(int n, int divided) const;
    // The hosts of today's profiles on this service: result pages on web.localhost, thumbnails
    // on cdn.localhost, both on the TLS front's port.
    TSiteHosts webHosts() const;
    static QByteArray duckToken(); // the vqd the page carries and i.js wants

    // Answers for a path (with its query, as received, without scheme and host). A pattern
    // ending in "*" matches every path that starts with the rest. A later call for the same
    // pattern replaces the earlier one; the first pattern set that matches wins.
    void setResponse(const QByteArray &pattern, const TFakeResponse &response);
    void clearResponses(); // and holds held answers again
    // Lets the held answers go, those waiting and those to come, until clearResponses().
    void releaseHeld();
    // Requests whose held answer waits now.
    int heldCount() const;

    QList<TFakeRequest> requests() const;
    QList<TFakeRequest> requestsFor(const QByteArray &pathPrefix) const;
    // Those logged before the first answer to `path` began to go out (all so far while none has).
    QList<TFakeRequest> requestsBeforeAnswerTo(const QByteArray &path) const;
    int requestCount() const;
    void clearRequests();
    int connectionCount() const; // connections accepted so far

    // The replay set (FakeReplay.h), served on "/replay/..." of whatever host is asked.
    void setReplay(const TFakeReplayOptions &options);
    // The most requests to one host ("name:PORT", as its Host header says) under way at
    // once since the last clearRequests(): from when a request's head was read until its
    // answer's last byte was about to go (or the answer was given up).
    int mostAtOnce(const QByteArray &host) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
