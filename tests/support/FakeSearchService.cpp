/*
 * An HTTP/1.1 server on the loopback address that plays several image search services, with their
 * result pages, thumbnails and source pictures, for tests. One thread accepts connections and
 * gives each a thread of its own, which reads a request, logs it, picks an answer and sends it
 * with whatever delay, hold, drip or break the answer asks for. An answer comes from the first
 * matching rule set by the test, else from the replay set, else from the built-in pages. Options,
 * rules, log and caches are shared under one lock. Addresses carry the port, so they are right
 * only after start().
 */
#include "FakeSearchService.h"

#include "FakeReplay.h"

#include "JpegFixtures.h"
#include "search/SiteProfile.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace
{

QByteArray fnGzip(const QByteArray &plain)
{
    z_stream z{};
    // Window bits of 31 are zlib's 15 plus 16, which asks for a gzip header and trailer instead of
    // the zlib ones.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // With room for the worst case, a single deflate call with Z_FINISH is enough. The bound
    // depends on the stream's settings, so it is asked for after deflateInit2.
    QByteArray out(qsizetype(deflateBound(&z, uLong(plain.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// A monotonic clock: the values are good for order and differences, not for the time of day.
qint64 fnNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// No connection waits longer than this for a request, so a forgotten client cannot keep
// a test alive.
constexpr int kIdleMs = 30000;
// A client that sends more than this without ending its head is dropped, so the buffer cannot grow
// without limit.
constexpr qsizetype kMaxHead = 64 * 1024;

// Used when a response has no reason of its own; a status not listed still gets a word, which
// keeps the status line complete.
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 418:
        return "I'm a teapot";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    }
    return "Status";
}

// Gives the first match as it stands in the path, still percent-encoded. A missing key and an
// empty value both give an empty result, which the callers take as "first page".
QByteArray queryValue(const QByteArray &path, const QByteArray &key)
{
    const qsizetype q = path.indexOf('?');
    if (q < 0)
        return {};
    for (const QByteArray &part : path.mid(q + 1).split('&')) {
        // The "=" belongs to the comparison, so that "p" finds "p=2" but not "page=2".
        if (part.startsWith(key + "="))
            return part.mid(key.size() + 1);
    }
    return {};
}

bool sendAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        // send() may take only a part, hence the loop. MSG_NOSIGNAL turns a client that has gone
        // into an error return; without it the SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Encodes just the two characters that matter in an address used as a query value:
// "src.localhost:80/a.jpg" becomes "src.localhost%3A80%2Fa.jpg". Other bytes pass unchanged, so it
// is no general encoder.
QByteArray encodeSource(const QByteArray &s)
{
    QByteArray out;
    for (char c : s) {
        if (c == ':')
            out += "%3A";
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    return out;
}

// A small one-coloured picture whose size and hue follow from n: picture 20 is 27x25 with hue 20
// (740 % 360).
QByteArray encodedPicture(int n, const char *format)
{
    QImage image(24 + n % 17, 18 + n % 13, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A photograph-like noise field of its own for each picture, drawn large and scaled to
// `size`, so that the same picture in any size looks the same and two pictures do not.
QImage noisePicture(int n, QSize size)
{
    // Seeded from n alone, so a picture has the same field whenever it is drawn and whatever its
    // size.
    std::mt19937 random(unsigned(n) * 7919u + 13u);
    std::uniform_int_distribution<int> byte(0, 255);
    QImage scene(360, 270, QImage::Format_RGB32);
    // First a coarse 5x3 grid at full strength, then a finer 12x9 grid at 0.4. Scaled up smoothly,
    // they give large soft shapes with some detail on top.
    for (const auto &[cells, opacity] : {std::pair{5, 1.0}, std::pair{12, 0.4}}) {
        QImage grid(cells, cells * 3 / 4, QImage::Format_RGB32);
        for (int y = 0; y < grid.height(); ++y)
            for (int x = 0; x < grid.width(); ++x)
                grid.setPixel(x, y, qRgb(byte(random), byte(random), byte(random)));
        const QImage layer = grid.scaled(scene.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The opaque first layer replaces the scene, whose pixels QImage leaves uninitialised;
        // blending into it before that would mix in garbage.
        if (opacity >= 1.0) {
            scene = layer;
            continue;
        }
        for (int y = 0; y < scene.height(); ++y) {
            auto *to = reinterpret_cast<QRgb *>(scene.scanLine(y));
            const auto *from = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
            for (int x = 0; x < scene.width(); ++x)
                to[x] = qRgb(int(qRed(to[x]) * (1 - opacity) + qRed(from[x]) * opacity),
                             int(qGreen(to[x]) * (1 - opacity) + qGreen(from[x]) * opacity),
                             int(qBlue(to[x]) * (1 - opacity) + qBlue(from[x]) * opacity));
        }
    }
    return scene.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A quality of -1 leaves the choice to the image format's own default.
QByteArray writtenPicture(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QByteArray escapeAttribute(const QByteArray &s)
{
    QByteArray out = s;
    // The ampersand has to go first; done later, it would escape the entities just written and
    // turn "&quot;" into "&amp;quot;".
    out.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;").replace('>', "&gt;");
    return out;
}

QByteArray compactJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The keywords as the service's page echoes them.
QByteArray keywordsOf(const QByteArray &path, const char *key)
{
    const qsizetype q = path.indexOf('?');
    // QUrlQuery does not read "+" as a space, so keywords joined with plus signs are echoed with
    // them; "%20" does become a space.
    const QUrlQuery query(QString::fromUtf8(q < 0 ? QByteArray() : path.mid(q + 1)));
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toUtf8();
}

} // namespace

TFakeResponse TFakeResponse::ok(const QByteArray &body, const QByteArray &contentType)
{
    TFakeResponse r;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

// Goes through ok(), so an error page has a Content-Type like any other answer.
TFakeResponse TFakeResponse::error(int status, const QByteArray &body)
{
    TFakeResponse r = ok(body);
    r.status = status;
    return r;
}

// The location is sent as given: a bare path is left for the client to resolve against the
// request's address.
TFakeResponse TFakeResponse::redirect(const QByteArray &location, int status)
{
    TFakeResponse r = error(status, "<html><body>moved</body></html>");
    r.headers.append({"Location", location});
    return r;
}

// Marks the response as a wrapper: answerFor fills in status, reason, headers and body from the
// service's own answer, and the other settings are applied to that.
TFakeResponse TFakeResponse::own()
{
    TFakeResponse r;
    r.ownContent = true;
    return r;
}

// A page script that takes stepMiB more at each tick and holds on to it through `hog`. The cap is
// tested before a block is added: steps of 50 with a cap of 200 stop at 200, steps of 30 with a
// cap of 100 stop at 120.
QByteArray fnMemoryHogScript(int stepMiB, int everyMs, int capMiB)
{
    // Touching every page makes the memory resident, as real data would.
    return "<script>var hog=[];var t=setInterval(function(){if(hog.length*" + QByteArray::number(stepMiB) +
           ">=" + QByteArray::number(capMiB) + "){clearInterval(t);return;}var b=new Uint8Array(" +
           QByteArray::number(stepMiB) + "*1048576);for(var i=0;i<b.length;i+=4096)b[i]=1;hog.push(b);}," +
           QByteArray::number(everyMs) + ");</script>\n";
}

// The page's head and script go out at once, then the body trickles on without end, so the
// document stays in loading while its script eats memory.
TFakeResponse TFakeResponse::memoryHog(int stepMiB, int everyMs, int capMiB)
{
    TFakeResponse r;
    const QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>hog</title>" +
                            fnMemoryHogScript(stepMiB, everyMs, capMiB) + "</head><body>\n";
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n" + page;
    r.endless = "<p>x</p>\n";
    r.dripMs = 100;
    // The allowance covers exactly the raw part; from there on `endless` drips at one byte per 100
    // ms, about 0.9 s for each nine-byte paragraph.
    r.dripAfter = r.raw.size();
    return r;
}

// The service's own page followed by a run of links, each a little over 8 KiB. `bytes` limits the
// added links, not the page before them. The end is marked by closing the connection, since no
// length is announced.
TFakeResponse TFakeResponse::linkPage(qint64 bytes)
{
    TFakeResponse r = own();
    r.framing = Framing::Close;
    r.endless = "<a href=\"http://flood.localhost/" + QByteArray(8192, 'x') + "\">x</a>\n";
    r.endlessBytes = bytes;
    return r;
}

// Makes the links in the browser, so the answer itself stays small. The count is bytes / 8192
// rounded down: 1 MiB gives 128 links, and anything below 8,192 gives none.
QByteArray fnLinkFlood(qint64 bytes)
{
    return "<div id=\"flood\"></div><script>(function(){var d=document.getElementById('flood');"
           "var h='http://flood.localhost/'+'x'.repeat(8192);for(var i=0;i<" +
           QByteArray::number(bytes / 8192) +
           ";i++){var a=document.createElement('a');a.href=h;d.appendChild(a);}})();</script>\n";
}

// Adds the images, then gives the first one a new address every millisecond; the running number
// makes each address a fresh one. It needs at least one image, as the timer works on the first
// child.
QByteArray fnChurningImages(int images)
{
    return "<div id=\"churn\"></div><script>(function(){var d=document.getElementById('churn');"
           "for(var i=0;i<" +
           QByteArray::number(images) +
           ";i++){var m=document.createElement('img');m.src='/churn/'+i+'.png';d.appendChild(m);}"
           "var n=0;setInterval(function(){d.firstChild.src='/churn/x'+(n++)+'.png';},1);})();</script>\n";
}

// Appends without looking for a header of the same name, so a repeated name is sent twice. Returns
// the response itself to allow chained calls.
TFakeResponse &TFakeResponse::addHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

// Names are compared without regard to case and the first match wins. An absent header and one
// with an empty value look the same to the caller.
QByteArray TFakeRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// Names as the client wrote them, in its order and with repeats, for checks on the order or
// spelling of headers.
QList<QByteArray> TFakeRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &h : headers)
        names.append(h.first);
    return names;
}

// The one lock guards what the threads share. It is not recursive, so helpers that work under it,
// such as ownAnswer and the picture makers, must not take it again. It is not held while bytes are
// sent, or a slow client would stop all the others.
struct TFakeSearchService::Impl {
    struct Rule {
        QByteArray pattern;
        TFakeResponse response;
        // Set against the response's `times`; once that is reached the rule no longer matches.
        int used = 0;
        int passed = 0; // matching requests let by to the service's own answer (`after`)
    };
    // Held by the list and by its own thread, so it outlives whichever lets go first.
    struct Connection {
        int fd = -1; // closed and set to -1 under lock when the connection ends
        std::thread thread;
        // Set as the thread's last act, so that the accept loop knows which threads it can join
        // without waiting on a client.
        std::atomic<bool> done{false};
    };

    // Mutable because const members, such as pause-free readers of the state, may lock it too.
    mutable std::mutex lock;
    std::condition_variable wake; // delays and silences wait on it
    // Written under the lock and read by every wait's condition, which is how stop() ends delays,
    // holds and silences early.
    bool stopping = false;
    int listenFd = -1;
    // Wakes threads that sit in poll(), where the condition variable cannot reach them. The byte
    // stop() writes is not read by anyone, so the pipe stays readable for all of them.
    int wakePipe[2] = {-1, -1};
    quint16 port = 0;
    std::thread acceptThread;
    QList<std::shared_ptr<Connection>> connections;
    // Numbers the connections from 1 in the order they were accepted. The number goes into the log
    // and decides whose turn it is; a restart does not reset it.
    int connectionSerial = 0;
    // Answers given in turn: the connections waiting for theirs, and whether one is given.
    std::set<int> waitingTurn;
    // True from the moment one connection takes its turn until it has left; the others wait even
    // if their number is lower.
    bool givingTurn = false;
    // Once open, the gate stays open for later held answers as well, until clearResponses() shuts
    // it.
    bool heldReleased = false;
    int heldWaiting = 0;

    TFakeSearchOptions options;
    QList<Rule> rules;
    QList<TFakeRequest> log;
    quint64 logClears = 0; // an index into the log holds until the next clear
    QMap<int, QByteArray> thumbCache;
    QMap<int, QByteArray> sourceCache;
    QMap<QPair<int, int>, QByteArray> copyCache; // by picture and how many times smaller
    std::optional<TFakeReplayOptions> replay;
    // The first counts requests under way now, the second keeps the highest value seen; both start
    // over with clearRequests().
    std::map<QByteArray, int> atOnce, mostAtOnce; // by Host header

    // Under lock.
    QByteArray thumbnail(int n)
    {
        auto it = thumbCache.find(n);
        if (it != thumbCache.end())
            return *it;
        // Sizes are dealt out by number: with three sizes, picture 4 has the second one.
        const QSize size =
            options.thumbSizes.isEmpty() ? QSize(80, 60) : options.thumbSizes[n % options.thumbSizes.size()];
        const QByteArray jpeg = fnMakeJpeg(size.width(), size.height(), options.greyThumbs.contains(n), n);
        thumbCache.insert(n, jpeg);
        return jpeg;
    }
    QByteArray source(int n)
    {
        auto it = sourceCache.find(n);
        if (it != sourceCache.end())
            return *it;
        // The 1000 added to the seed gives source n another picture than thumbnail n.
        const QByteArray jpeg = fnMakeJpeg(options.sourceSize.width(), options.sourceSize.height(), false, n + 1000);
        sourceCache.insert(n, jpeg);
        return jpeg;
    }
    // A Yandex result's smaller copy of picture n: its source's announced size divided.
    QByteArray smallerCopy(int n, int divided)
    {
        auto it = copyCache.find({n, divided});
        if (it != copyCache.end())
            return *it;
        const QSize big = options.web.sourceSize;
        // An edge is kept at one pixel at least, as 3 / 4 would be 0. Adding `divided` to the seed
        // makes the half and the quarter of one picture differ in more than size.
        const QByteArray jpeg = fnMakeJpeg(std::max(1, big.width() / divided), std::max(1, big.height() / divided),
                                           false, n + 3000 + divided);
        copyCache.insert({n, divided}, jpeg);
        return jpeg;
    }
    QByteArray hostName(const char *name) const { return QByteArray(name) + ":" + QByteArray::number(port); }
    QByteArray thumbUrl(TFakeSite site, int n) const
    {
        // Spreads the thumbnails over the hosts: with three of them, picture 5 is on number 2. One
        // host or fewer puts them all on number 0.
        const QByteArray k = QByteArray::number(options.thumbHosts > 1 ? n % options.thumbHosts : 0);
        if (site == TFakeSite::Google)
            return "http://" + hostName(("t" + k + ".localhost").constData()) + "/images?q=tbn:ANd9Gc" +
                   QByteArray::number(n);
        return "http://" + hostName(("im" + k + ".localhost").constData()) + "/i?id=" + QByteArray::number(n);
    }
    QByteArray srcUrl(int n) const
    {
        return "http://" + hostName("src.localhost") + "/pictures/" + QByteArray::number(n) + ".jpg";
    }

    // The link around a result as each old service wrote it: the source's address sits encoded in
    // a query value of the service's own address, and a client has to dig it out.
    QByteArray sourceLink(TFakeSite site, int n) const
    {
        const QByteArray src = srcUrl(n);
        switch (site) {
        case TFakeSite::Yandex:
            return "http://" + hostName("yandex.localhost") + "/yandsearch?text=pictures&p=" + QByteArray::number(n) +
                   "&img_url=" + encodeSource(src.mid(7)) + "&rpt=simage";
        case TFakeSite::Google:
            return "http://" + hostName("google.localhost") + "/imgres?imgurl=" + encodeSource(src) + "&imgrefurl=" +
                   encodeSource("http://" + hostName("src.localhost") + "/page" + QByteArray::number(n) + ".html") +
                   "&h=240&w=320";
        case TFakeSite::Aport:
            return "http://" + hostName("aport.localhost") + "/go?pic=" + QByteArray::number(n) +
                   "&url=" + encodeSource(src);
        }
        return {};
    }

    // Builds a whole page: a logo and a home link that are not results, then the thumbnails, then
    // the links in a block of their own. A client has to pair the two blocks itself.
    QByteArray resultPage(TFakeSite site, int page) const
    {
        // Indexed by the enum's value, so the order must follow TFakeSite.
        static const char *names[] = {"yandex", "google", "aport"};
        const QByteArray own = "http://" + hostName((QByteArray(names[int(site)]) + ".localhost").constData());
        QByteArray html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                          QByteArray(names[int(site)]) + " page " + QByteArray::number(page) +
                          "</title></head><body>\n<img src=\"" + own + "/logo.jpg\" alt=\"logo\">\n<a href=\"" + own +
                          "/\">home</a>\n<div class=\"thumbs\">\n";
        QList<int> pictures;
        // A page outside the range is still a complete page, only without results, which is how a
        // client finds the end. With 20 per page, page 1 has pictures 20 to 39.
        if (page >= 0 && page < options.pages) {
            for (int i = 0; i < options.perPage; ++i)
                pictures.append(page * options.perPage + i);
        }
        for (int n : pictures)
            html += "<img src=\"" + thumbUrl(site, n) + "\">\n";
        html += "</div>\n<div class=\"links\">\n";
        QList<int> linked = pictures;
        // A negative linksPerPage means no limit. The cut comes before the reversal: five pictures
        // with three links, reversed, give links 2, 1, 0.
        if (options.linksPerPage >= 0 && options.linksPerPage < linked.size())
            linked = linked.mid(0, options.linksPerPage);
        if (options.linkOrder == TFakeSearchOptions::LinkOrder::Reversed)
            std::reverse(linked.begin(), linked.end());
        // The address stands in an attribute, so its ampersands are escaped; a client that does
        // not decode them gets broken query values.
        for (int n : linked)
            html += "<a href=\"" + sourceLink(site, n).replace("&", "&amp;") + "\">" + QByteArray::number(n) + "</a>\n";
        if (options.extraLinks > 0) {
            // The padding is extraLinkBytes less 30, but at least one byte, so a small setting
            // cannot ask for a negative length.
            const QByteArray filler(std::max(options.extraLinkBytes - 30, 1), 'f');
            for (int i = 0; i < options.extraLinks; ++i)
                html += "<a href=\"" + own + "/x/" + QByteArray::number(i) + "/" + filler + "\">x</a>\n";
        }
        html += "</div>\n";
        // Writes the first image's src, the logo's, back to itself at every tick, so the document
        // keeps changing while its content stays the same.
        if (options.changeEveryMs > 0)
            html += "<script>setInterval(function(){var i=document.images[0];i.setAttribute('src',i.src);}," +
                    QByteArray::number(options.changeEveryMs) + ");</script>\n";
        // Starts after the load event, then blocks the page's thread for busyMs at a time. Between
        // two blocks it only yields through a zero timeout, and each round adds an element.
        if (options.busyMs > 0)
            html += "<script>addEventListener('load',function(){function spin(){var e=Date.now()+" +
                    QByteArray::number(options.busyMs) +
                    ";while(Date.now()<e){}document.body.appendChild(document.createElement('span'));"
                    "setTimeout(spin,0);}setTimeout(spin,0);});</script>\n";
        html += options.pageExtra + "</body></html>\n";
        return html;
    }

    // Today's formats, under lock.
    QMap<int, QByteArray> webThumbCache;
    // Planted in the page by duckPage and demanded by duckResults, so a client gets results only
    // after it has found the token.
    static constexpr const char *kDuckToken = "4-31415926535897932384626433832795";

    // These addresses point at options.web.tlsPort, not at `port`, where this service listens for
    // plain HTTP.
    QByteArray tls(const char *name) const
    {
        return "https://" + QByteArray(name) + ":" + QByteArray::number(options.web.tlsPort);
    }
    bool isWebPicture(int n) const { return n >= 0 && n < options.web.results; }
    // With ownPictures: the picture a service's result n is, and the form its thumbnail
    // takes (0 Bing's, 1 DuckDuckGo's, 2 Yandex's).
    int webPicture(TFakeWeb format, int n) const
    {
        if (!options.web.ownPictures || options.web.sharedResults.contains(n))
            return n;
        // Result 7 is picture 7 for Bing, 1007 for DuckDuckGo and 2007 for Yandex; a shared result
        // is 7 for all three. The ranges stay apart only while there are no more than 1,000
        // results.
        return format == TFakeWeb::DuckDuckGo ? 1000 + n : format == TFakeWeb::YandexWeb ? 2000 + n : n;
    }
    static int webVariant(TFakeWeb format)
    {
        return format == TFakeWeb::DuckDuckGo ? 1 : format == TFakeWeb::YandexWeb ? 2 : 0;
    }
    QMap<int, QByteArray> ownThumbCache;
    QByteArray ownThumb(int picture, int variant)
    {
        // Four keys to a picture, enough for the variants 0 to 2: picture 5 in variant 2 has key
        // 22.
        const int key = picture * 4 + variant;
        auto it = ownThumbCache.find(key);
        if (it != ownThumbCache.end())
            return *it;
        QByteArray body;
        // The forms differ in size, format and compression but come from the same noise field, so
        // a shared result looks alike across services while its bytes differ.
        if (variant == 1)
            body = writtenPicture(noisePicture(picture, QSize(180, 135)), "png", -1);
        else if (variant == 2)
            body = writtenPicture(noisePicture(picture, QSize(90, 68)), "jpeg", 45);
        else
            body = writtenPicture(noisePicture(picture, QSize(120, 90)), "jpeg", 85);
        ownThumbCache.insert(key, body);
        return body;
    }
    QByteArray webThumb(int n)
    {
        auto it = webThumbCache.find(n);
        if (it != webThumbCache.end())
            return *it;
        QByteArray body;
        // Data thumbnails are PNG too, to match the type that webThumbAddress writes into their
        // address.
        if (options.web.pngThumbs.contains(n) || options.web.dataThumbs.contains(n))
            body = encodedPicture(n, "png");
        else if (options.web.webpThumbs.contains(n))
            body = encodedPicture(n, "webp");
        else
            body = thumbnail(n);
        webThumbCache.insert(n, body);
        return body;
    }
    // Tests the sets in webThumb's order, so a number listed as both PNG and WebP gets the type of
    // the body it really has.
    QByteArray webThumbType(int n) const
    {
        if (options.web.pngThumbs.contains(n))
            return "image/png";
        if (options.web.webpThumbs.contains(n))
            return "image/webp";
        return "image/jpeg";
    }
    // Empty when the result has none.
    QByteArray webThumbAddress(TFakeWeb format, int n)
    {
        // Comes first, so a result listed as missing has no address whatever else is set for it.
        if (options.web.missingThumbs.contains(n))
            return {};
        if (options.web.ownPictures) {
            const QByteArray picture = QByteArray::number(webPicture(format, n));
            // webAnswer reads this parameter back to decide which form of the picture to send.
            const QByteArray variant = "&v=" + QByteArray::number(webVariant(format));
            // The address has no scheme, so a client must resolve it against the page's own.
            if (format == TFakeWeb::YandexWeb)
                return "//avatars.mds.yandex.net/i?id=f1a2c3-" + picture + "&n=13" + variant;
            return "https://tse1.mm.bing.net/th?id=OIP." + picture + "&pid=Api" + variant;
        }
        // The thumbnail travels inside the result itself and causes no request.
        if (options.web.dataThumbs.contains(n))
            return "data:image/png;base64," + webThumb(n).toBase64();
        if (format == TFakeWeb::YandexWeb)
            return "//avatars.mds.yandex.net/i?id=f1a2c3-" + QByteArray::number(n) + "&n=13";
        // Four host names in turn: result 5 is on tse2.
        return "https://tse" + QByteArray::number(1 + n % 4) + ".mm.bing.net/th?id=OIP." + QByteArray::number(n) +
               "&pid=Api";
    }
    QByteArray webSource(TFakeWeb format, int n) const
    {
        if (!options.web.ownPictures)
            return webSource(n);
        const QByteArray picture = QByteArray::number(webPicture(format, n));
        const bool shared = options.web.sharedResults.contains(n);
        // One file under different addresses: a host in capitals and a tracking parameter here, a
        // mirror path below, the plain address for Bing. A client that merges duplicates has to
        // see through the first; the mirror's path gives nothing away.
        if (shared && format == TFakeWeb::DuckDuckGo)
            return "https://SRC.localhost:" + QByteArray::number(options.web.tlsPort) + "/pictures/" + picture +
                   ".jpg?utm_source=duckduckgo";
        if (shared && format == TFakeWeb::YandexWeb)
            return tls("src.localhost") + "/mirror/" + picture + ".jpg";
        return tls("src.localhost") + "/pictures/" + picture + ".jpg";
    }
    QByteArray webSource(int n) const
    {
        // Starts on plain HTTP at this service, which redirects to the address below, so the
        // client's handling of a moved source is tried.
        if (options.web.movedSources.contains(n))
            return "http://" + hostName("src.localhost") + "/moved/" + QByteArray::number(n) + ".jpg";
        return tls("src.localhost") + "/pictures/" + QByteArray::number(n) + ".jpg";
    }
    QByteArray webPageOf(int n) const { return tls("src.localhost") + "/page" + QByteArray::number(n) + ".html"; }
    // Quotes, an ampersand and Cyrillic letters, so that a mistake in JSON or attribute decoding
    // shows in the title.
    static QByteArray webTitle(int n) { return "Картинка " + QByteArray::number(n) + " «кот» & \"пёс\""; }
    QList<int> webRange(int first, int count) const
    {
        QList<int> out;
        // The start is raised to 0 but the end still counts from `first`: webRange(-2, 5) gives 0,
        // 1, 2. It also stops at the last result, so a page past the end is empty.
        for (int n = std::max(first, 0); n < first + count && isWebPicture(n); ++n)
            out.append(n);
        return out;
    }

    // Escapes the title itself; callers pass it raw.
    static QByteArray htmlHead(const QByteArray &title)
    {
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeAttribute(title) +
               "</title></head><body>\n";
    }

    // Bing: every result an a.iusc whose "m" holds its JSON; the first page a whole document,
    // the later ones the fragment its script appends.
    QByteArray bingItems(const QList<int> &pictures, const QByteArray &keys)
    {
        QByteArray html = "<ul class=\"dgControl_list\">\n";
        for (int n : pictures) {
            QJsonObject m;
            m.insert(QLatin1String("cid"), QStringLiteral("c%1").arg(n));
            m.insert(QLatin1String("purl"), QString::fromUtf8(webPageOf(n)));
            m.insert(QLatin1String("murl"), QString::fromUtf8(webSource(TFakeWeb::Bing, n)));
            const QByteArray thumb = webThumbAddress(TFakeWeb::Bing, n);
            if (!thumb.isEmpty())
                m.insert(QLatin1String("turl"), QString::fromUtf8(thumb));
            // Just the number spread over 32 bits and written as eight hex digits, not a digest:
            // result 1 has "9e3779b1". The factor is odd, so different results have different
            // values.
            m.insert(QLatin1String("md5"), QStringLiteral("%1").arg(n * 2654435761u, 8, 16, QLatin1Char('0')));
            m.insert(QLatin1String("shkey"), QString());
            // Bing marks the matched words with U+E000 and U+E001.
            QString title = QString::fromUtf8(webTitle(n));
            title.replace(QStringLiteral("кот"), QChar(0xE000) + QStringLiteral("кот") + QChar(0xE001));
            m.insert(QLatin1String("t"), title);
            m.insert(QLatin1String("mid"), QString());
            m.insert(QLatin1String("desc"), QString());
            html += "<li data-idx=\"" + QByteArray::number(n + 1) +
                    "\"><div class=\"iuscp isv\"><div class=\"imgpt\">"
                    "<a class=\"iusc\" m=\"" +
                    escapeAttribute(compactJson(m)) +
                    "\" href=\"/images/search?view=detailV2&amp;q=" + escapeAttribute(keys) +
                    "&amp;idx=" + QByteArray::number(n) + "\"><div class=\"img_cont hoff\">";
            // A data thumbnail appears only in the "m" JSON, so a client that looks at images
            // alone misses it.
            if (!thumb.isEmpty() && !thumb.startsWith("data:"))
                html += "<img class=\"mimg\" src=\"" + escapeAttribute(thumb) + "\" alt=\"\">";
            html += "</div></a></div></div></li>\n";
        }
        return html + "</ul>\n";
    }
    QByteArray consentBanner() const
    {
        if (!options.web.consentBanner)
            return {};
        return "<div id=\"bnp_container\" class=\"cookie-consent\" role=\"dialog\"><div class=\"bnp_cookie_banner\">"
               "We use cookies <button id=\"bnp_btn_accept\">Accept</button><button id=\"bnp_btn_reject\">Reject"
               "</button></div></div>\n";
    }
    TFakeResponse bingPage(const QByteArray &path, bool async)
    {
        const QByteArray keys = keywordsOf(path, "q");
        const QByteArray first = queryValue(path, "first");
        // "first" counts from one: first=36 starts at result 35.
        int from = first.isEmpty() ? 0 : first.toInt() - 1;
        const QByteArray count = queryValue(path, "count");
        // Only a later page obeys the client's "count"; the first page has its own size when
        // bingFirstPage is set.
        int per = async && !count.isEmpty() ? count.toInt() : options.web.bingPerPage;
        if (!async && options.web.bingFirstPage > 0)
            per = options.web.bingFirstPage;
        // Later pages start a few results early and so repeat the end of the one before: first=36
        // with an overlap of 3 and count 35 gives 32 to 66. A client must drop the repeats.
        if (async)
            from -= options.web.bingOverlap;
        // A good status with none of the expected markup, for a client that must tell a changed
        // layout from an empty result.
        if (options.web.unknownLayout)
            return TFakeResponse::ok(htmlHead(keys + " - Bing") + "<div class=\"imgGrid\"><img src=\"/logo.jpg\"></div>"
                                                                  "\n</body></html>\n",
                                     "text/html; charset=utf-8");
        const QByteArray items = bingItems(webRange(from, per), keys);
        if (async)
            return TFakeResponse::ok(items, "text/html; charset=utf-8");
        return TFakeResponse::ok(htmlHead(keys + " - Поиск в Bing по изображениям") + consentBanner() +
                                     "<div id=\"mmComponent_images_1\" class=\"dgControl\">\n" + items +
                                     "</div>\n</body></html>\n",
                                 "text/html; charset=utf-8");
    }

    // DuckDuckGo: a page that only carries the token; the results come from i.js.
    TFakeResponse duckPage(const QByteArray &path)
    {
        const QByteArray keys = keywordsOf(path, "q");
        // The bot check replaces the page, so there is no token to be found.
        if (options.web.duckAnomaly)
            return TFakeResponse::ok(
                htmlHead("DuckDuckGo") +
                    "<div class=\"anomaly-modal__modal\" id=\"anomaly-modal\"><div class=\"anomaly-"
                    "modal__title\">Unfortunately, bots use DuckDuckGo too.</div><div class=\"anomaly-"
                    "modal__puzzle\"></div></div>\n<script src=\"/dist/anomaly.js\"></script>\n"
                    "</body></html>\n",
                "text/html; charset=utf-8");
        const QByteArray token = kDuckToken;
        QByteArray carrier;
        // The same token in different wrappings, one per setting; the last one has no token at
        // all.
        switch (options.web.duckToken) {
        case TFakeWebOptions::DuckToken::Object:
            carrier = "<script type=\"text/javascript\">window.__ddg = {vqd:\"" + token + "\"};</script>";
            break;
        case TFakeWebOptions::DuckToken::DoubleQuoted:
            carrier = "<script type=\"text/javascript\">DDG.page = new DDG.Pages.SERP({vqd=\"" + token +
                      "\", ia: 'images'});</script>";
            break;
        case TFakeWebOptions::DuckToken::SingleQuoted:
            carrier = "<script type=\"text/javascript\">var vqd='" + token + "';</script>";
            break;
        case TFakeWebOptions::DuckToken::DeepInitialize:
            carrier = "<script type=\"text/javascript\">DDG.deep.initialize('/d.js?q=" +
                      QUrl::toPercentEncoding(QString::fromUtf8(keys)) + "&l=wt-wt&s=0&dl=en&ct=US&vqd=" + token +
                      "&p_ent=&ex=-1&sp=0');</script>";
            break;
        case TFakeWebOptions::DuckToken::Json:
            carrier = "<script type=\"application/json\" id=\"deep-data\">{\"ia\":\"images\",\"vqd\":\"" + token +
                      "\",\"q\":\"\"}</script>";
            break;
        case TFakeWebOptions::DuckToken::None:
            carrier = "<script type=\"text/javascript\">DDG.ready(function(){});</script>";
            break;
        }
        return TFakeResponse::ok(htmlHead(keys + " at DuckDuckGo") + consentBanner() +
                                     "<div id=\"react-layout\"></div>\n" + carrier + "\n</body></html>\n",
                                 "text/html; charset=utf-8");
    }
    TFakeResponse duckResults(const QByteArray &path)
    {
        // The checks run from the general to the particular: a forced status hides everything,
        // then the token is tested, and only then the status for later pages.
        if (options.web.duckStatus != 0)
            return TFakeResponse::error(options.web.duckStatus, "If this error persists, please let us know.");
        if (queryValue(path, "vqd") != kDuckToken)
            return TFakeResponse::error(403, "Forbidden");
        const QByteArray keys = keywordsOf(path, "q");
        const QByteArray s = queryValue(path, "s");
        // Only a follow-up request carries "s", so the first page can succeed and the next one
        // fail.
        if (!s.isEmpty() && options.web.duckLaterStatus != 0)
            return TFakeResponse::error(options.web.duckLaterStatus, "If this error persists, please let us know.");
        if (options.web.unknownLayout)
            return TFakeResponse::ok("{\"response_type\":\"places\",\"items\":[]}", "application/json; charset=UTF-8");
        const int from = s.isEmpty() ? 0 : s.toInt();
        const int per = options.web.duckPerPage;
        QJsonArray results;
        for (int n : webRange(from, per)) {
            QJsonObject r;
            r.insert(QLatin1String("height"), options.web.sourceSize.height());
            r.insert(QLatin1String("image"), QString::fromUtf8(webSource(TFakeWeb::DuckDuckGo, n)));
            r.insert(QLatin1String("image_token"), QStringLiteral("t%1").arg(n));
            r.insert(QLatin1String("source"), QStringLiteral("Bing"));
            const QByteArray thumb = webThumbAddress(TFakeWeb::DuckDuckGo, n);
            // With no thumbnail the key is left out, not set to an empty string.
            if (!thumb.isEmpty())
                r.insert(QLatin1String("thumbnail"), QString::fromUtf8(thumb));
            r.insert(QLatin1String("thumbnail_token"), QStringLiteral("tt%1").arg(n));
            r.insert(QLatin1String("title"), QString::fromUtf8(webTitle(n)));
            r.insert(QLatin1String("url"), QString::fromUtf8(webPageOf(n)));
            r.insert(QLatin1String("width"), options.web.sourceSize.width());
            results.append(r);
        }
        QJsonObject answer;
        answer.insert(QLatin1String("ads"), QJsonValue());
        answer.insert(QLatin1String("query"), QString::fromUtf8(keys));
        answer.insert(QLatin1String("queryEncoded"),
                      QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(keys))));
        answer.insert(QLatin1String("response_type"), QStringLiteral("places"));
        answer.insert(QLatin1String("results"), results);
        // Given only if there is a result beyond this page: with 150 results and 100 per page, the
        // first answer points to s=100 and the second has no "next". The address lacks the token,
        // so the client has to add it again or be refused.
        if (isWebPicture(from + per))
            answer.insert(QLatin1String("next"),
                          QStringLiteral("i.js?q=%1&o=json&p=1&s=%2&u=bing&f=,,,,,&l=wt-wt")
                              .arg(QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(keys))))
                              .arg(from + per));
        return TFakeResponse::ok(compactJson(answer), "application/json; charset=UTF-8");
    }

    // Yandex today: one element's data-state holds the page's results, keyed by an id of
    // their own (in page order, not in the keys' order).
    TFakeResponse yandexPage(const QByteArray &path)
    {
        // Two ways to meet the captcha: here it is the direct answer to the search, below the
        // client is first redirected to /showcaptcha and gets the same page there.
        if (options.web.yandexCheckbox)
            return yandexCaptchaPage();
        if (options.web.yandexCaptcha) {
            return TFakeResponse::redirect("/showcaptcha?cc=1&mt=A1B2&retpath=" +
                                           QUrl::toPercentEncoding(QString::fromUtf8(path)) + "&t=2/1700000000/0&s=ab");
        }
        const QByteArray keys = keywordsOf(path, "text");
        const QByteArray p = queryValue(path, "p");
        const int per = options.web.yandexPerPage;
        // "p" counts from zero, unlike Bing's "first": p=2 with 30 per page starts at result 60.
        const int page = p.isEmpty() ? 0 : p.toInt();
        const QSize big = options.web.sourceSize;
        // Put together as text because a QJsonObject sorts its keys, which would lose the order of
        // the page.
        QByteArray entities = "{";
        QByteArray tiles;
        for (int n : webRange(page * per, per)) {
            // One size of a picture as the page lists it. The file size is made up from the area:
            // 320x240 gives 15,360.
            auto size = [&](const QByteArray &url, int w, int h) {
                QJsonObject o;
                o.insert(QLatin1String("url"), QString::fromUtf8(url));
                o.insert(QLatin1String("w"), w);
                o.insert(QLatin1String("h"), h);
                o.insert(QLatin1String("fileSizeInBytes"), w * h / 5);
                return o;
            };
            const QByteArray smaller = tls("src.localhost") + "/smaller/" + QByteArray::number(n);
            const QJsonObject largest = size(webSource(TFakeWeb::YandexWeb, n), big.width(), big.height());
            // The smaller copies are announced at half and a quarter of the full size, which is
            // what /smaller/ then serves.
            QJsonArray dups{size(smaller + "-a.jpg", big.width() / 2, big.height() / 2)};
            QJsonArray preview{size(smaller + "-b.jpg", big.width() / 4, big.height() / 4)};
            // The largest is now among the duplicates, now among the previews, never first.
            (n % 2 ? preview : dups).append(largest);
            QJsonObject snippet;
            snippet.insert(QLatin1String("url"), QString::fromUtf8(webPageOf(n)));
            snippet.insert(QLatin1String("title"), QString::fromUtf8(webTitle(n)));
            // The entity's own snippet is the text around the picture, not its title.
            QJsonObject around;
            around.insert(QLatin1String("url"),
                          QString::fromUtf8(tls("src.localhost") + "/around" + QByteArray::number(n)));
            around.insert(QLatin1String("title"), QStringLiteral("текст рядом с картинкой %1").arg(n));
            QJsonObject viewer;
            viewer.insert(QLatin1String("dups"), dups);
            viewer.insert(QLatin1String("preview"), preview);
            viewer.insert(QLatin1String("snippet"), snippet);
            QJsonObject entity;
            entity.insert(QLatin1String("id"), QStringLiteral("e%1").arg(n));
            const QByteArray thumb = webThumbAddress(TFakeWeb::YandexWeb, n);
            if (!thumb.isEmpty())
                entity.insert(QLatin1String("image"), QString::fromUtf8(thumb));
            entity.insert(QLatin1String("snippet"), around);
            entity.insert(QLatin1String("viewerData"), viewer);
            // The older layout carries the same data in one data-bem attribute per tile, nested
            // under "serp-item"; the entities are not used in that page.
            if (options.web.yandexOldLayout) {
                QJsonObject item;
                QJsonObject thumbObject;
                if (!thumb.isEmpty())
                    thumbObject.insert(QLatin1String("url"), QString::fromUtf8(thumb));
                item.insert(QLatin1String("thumb"), thumbObject);
                item.insert(QLatin1String("dups"), dups);
                item.insert(QLatin1String("preview"), preview);
                item.insert(QLatin1String("snippet"), snippet);
                item.insert(QLatin1String("id"), QStringLiteral("e%1").arg(n));
                QJsonObject bem;
                bem.insert(QLatin1String("serp-item"), item);
                tiles += "<div class=\"serp-item serp-item_type_search i-bem\" data-bem=\"" +
                         escapeAttribute(compactJson(bem)) +
                         "\"><a class=\"serp-item__link\"><img class=\"serp-item__thumb "
                         "justifier__thumb\" src=\"" +
                         escapeAttribute(thumb) + "\"></a></div>\n";
            }
            // Longer than the opening brace means an entity is already there, so a comma is due.
            if (entities.size() > 1)
                entities += ",";
            // The first half is a scrambled number in base 36, so sorting the keys does not give
            // the page order; the result's number after the dash keeps them distinct.
            entities += "\"" + QByteArray::number((n * 2654435761u) % 1000003u, 36) + "-" + QByteArray::number(n) +
                        "\":" + compactJson(entity);
        }
        entities += "}";
        // The keywords need JSON quoting, but QJsonDocument takes only arrays and objects. So they
        // go into a one-element array, and mid(1).chopped(1) strips its brackets again: ["a"]
        // becomes "a".
        const QByteArray state =
            "{\"initialState\":{\"serpList\":{\"items\":{\"entities\":" + entities + "}},\"request\":{\"text\":" +
            QJsonDocument(QJsonArray{QString::fromUtf8(keys)}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "}}}";
        // Tested before the old layout, so with both set the unknown one wins.
        if (options.web.unknownLayout)
            return TFakeResponse::ok(htmlHead(keys + ": Яндекс Картинки") +
                                         "<div class=\"Root\" id=\"ImagesApp-R2\">"
                                         "<img src=\"/logo.jpg\"></div>\n</body></html>\n",
                                     "text/html; charset=utf-8");
        if (options.web.yandexOldLayout)
            return TFakeResponse::ok(htmlHead(keys + ": Яндекс Картинки") +
                                         "<div class=\"serp-list serp-list_type_search\">\n" + tiles +
                                         "</div>\n</body></html>\n",
                                     "text/html; charset=utf-8");
        return TFakeResponse::ok(htmlHead(keys + ": Яндекс Картинки") +
                                     "<div class=\"Root\" id=\"ImagesApp-R1\" data-state=\"" + escapeAttribute(state) +
                                     "\"></div>\n</body></html>\n",
                                 "text/html; charset=utf-8");
    }
    static TFakeResponse yandexCaptchaPage()
    {
        TFakeResponse r = TFakeResponse::ok(
            htmlHead("Вы не робот?") + "<form class=\"CheckboxCaptcha\" method=\"post\" action=\"/checkcaptcha\">"
                                       "<input class=\"CheckboxCaptcha-Button\" type=\"submit\" value=\"Я не робот\">"
                                       "</form>\n</body></html>\n",
            "text/html; charset=utf-8");
        // The captcha is announced in a header as well, so a client can notice it without reading
        // the page.
        r.addHeader("x-yandex-captcha", "captcha");
        return r;
    }

    // Answers paths in today's formats and gives nullopt for the rest, which ownAnswer then tries
    // as old ones.
    std::optional<TFakeResponse> webAnswer(const QByteArray &path)
    {
        const QByteArray bare = path.left(path.indexOf('?'));
        // Yandex and Bing share this path and are told apart by the name of the keyword parameter,
        // so this test must come before Bing's.
        if (bare == "/images/search" && path.contains("text="))
            return yandexPage(path);
        if (bare == "/images/search")
            return bingPage(path, false);
        if (bare == "/images/async")
            return bingPage(path, true);
        // Without this parameter a query on "/" belongs to Aport in ownAnswer.
        if (bare == "/" && path.contains("iax=images"))
            return duckPage(path);
        if (bare == "/i.js")
            return duckResults(path);
        if (bare == "/showcaptcha")
            return yandexCaptchaPage();
        int n = -1;
        // The prefix has 11 characters and the number ends at the next parameter:
        // "/th?id=OIP.7&pid=Api" gives 7. The Yandex prefix below has 13.
        if (path.startsWith("/th?id=OIP."))
            n = path.mid(11, path.indexOf('&') - 11).toInt();
        else if (path.startsWith("/i?id=f1a2c3-"))
            n = path.mid(13, path.indexOf('&') - 13).toInt();
        // No check against the number of results here: pictures of one service's own are numbered
        // from 1000 or 2000 up.
        if (n >= 0 && options.web.ownPictures) {
            const int at = path.indexOf("&v=");
            return TFakeResponse::ok(ownThumb(n, at < 0 ? 0 : path.mid(at + 3, 1).toInt()),
                                     at >= 0 && path.mid(at + 3, 1) == "1" ? "image/png" : "image/jpeg");
        }
        if (n >= 0)
            return isWebPicture(n) ? TFakeResponse::ok(webThumb(n), webThumbType(n)) : TFakeResponse::error(404);
        // mid(7) keeps the file name, so "/moved/7.jpg" leads to "/pictures/7.jpg" on the TLS
        // host.
        if (path.startsWith("/moved/") && path.endsWith(".jpg"))
            return TFakeResponse::redirect(tls("src.localhost") + "/pictures/" + path.mid(7), 301);
        return std::nullopt;
    }

    // The service's own answer, under lock.
    TFakeResponse ownAnswer(const QByteArray &path)
    {
        // Today's formats go first, because some of their addresses would also fit the old tests
        // below: "/i?id=f1a2c3-7" begins with "/i?id=" too.
        if (std::optional<TFakeResponse> web = webAnswer(path))
            return *web;
        const QByteArray bare = path.left(path.indexOf('?'));
        if (bare == "/yandsearch") {
            const QByteArray p = queryValue(path, "p");
            return TFakeResponse::ok(resultPage(TFakeSite::Yandex, p.isEmpty() ? 0 : p.toInt()),
                                     "text/html; charset=utf-8");
        }
        if (bare == "/search") {
            const QByteArray s = queryValue(path, "start");
            // "start" is a result's index in steps of 20, whatever perPage says: start=40 is page
            // 2.
            return TFakeResponse::ok(resultPage(TFakeSite::Google, s.isEmpty() ? 0 : s.toInt() / 20),
                                     "text/html; charset=utf-8");
        }
        if (bare == "/" && path.contains('?')) {
            const QByteArray s = queryValue(path, "start");
            // Here "start" is the page's number counted from one: start=3 is page 2.
            return TFakeResponse::ok(resultPage(TFakeSite::Aport, s.isEmpty() ? 0 : s.toInt() - 1),
                                     "text/html; charset=utf-8");
        }
        if (bare == "/i" && path.startsWith("/i?id="))
            return TFakeResponse::ok(thumbnail(path.mid(6).toInt()), "image/jpeg");
        if (bare == "/images" && path.startsWith("/images?q=tbn:ANd9Gc"))
            return TFakeResponse::ok(thumbnail(path.mid(20).toInt()), "image/jpeg");
        // Cuts the 10 characters in front and the 4 of ".jpg": "/pictures/12.jpg" gives 12.
        if (path.startsWith("/pictures/") && path.endsWith(".jpg"))
            return TFakeResponse::ok(source(path.mid(10, path.size() - 14).toInt()), "image/jpeg");
        // A source under a tracking parameter, and one's mirror, are the same file.
        const QByteArray file = path.contains('?') ? bare : path;
        if ((file.startsWith("/pictures/") || file.startsWith("/mirror/")) && file.endsWith(".jpg")) {
            // The number begins after the second slash, which works for both directories: 8 for
            // "/mirror/12.jpg", 10 for "/pictures/12.jpg".
            const qsizetype from = file.indexOf('/', 1) + 1;
            return TFakeResponse::ok(source(file.mid(from, file.size() - from - 4).toInt()), "image/jpeg");
        }
        // "/smaller/<n>-a.jpg" half the source's announced size, "-b" a quarter.
        if (file.startsWith("/smaller/") && (file.endsWith("-a.jpg") || file.endsWith("-b.jpg")))
            return TFakeResponse::ok(
                smallerCopy(file.mid(9, file.size() - 15).toInt(), file.endsWith("-a.jpg") ? 2 : 4), "image/jpeg");
        if (path == "/logo.jpg") {
            static const QByteArray logo = fnMakeJpeg(40, 20, false, 99);
            return TFakeResponse::ok(logo, "image/jpeg");
        }
        if (bare == "/imgres" || bare == "/go" || path == "/")
            return TFakeResponse::ok("<html><body>picture page</body></html>");
        return TFakeResponse::error(404, "<html><body>not found</body></html>");
    }

    TFakeResponse answerFor(const TFakeRequest &req)
    {
        // Held until the answer is complete, pictures and gzip included, because rule counters,
        // options and caches are all used on the way. The result is a copy, so the rule may change
        // while it is being sent.
        std::lock_guard<std::mutex> g(lock);
        for (Rule &rule : rules) {
            // A pattern without a final "*" must equal the whole path with its query.
            const bool prefix = rule.pattern.endsWith('*');
            const bool match =
                prefix ? req.path.startsWith(rule.pattern.left(rule.pattern.size() - 1)) : req.path == rule.pattern;
            // A negative `times` means no limit. A used-up rule is passed over, so a later rule or
            // the service's own answer takes its place.
            if (!match || (rule.response.times >= 0 && rule.used >= rule.response.times))
                continue;
            // The rule lifts itself once the client sends this text anywhere in its Cookie header,
            // like a consent page that is shown until accepted.
            if (!rule.response.unlessCookie.isEmpty() && req.header("Cookie").contains(rule.response.unlessCookie))
                continue;
            // With `after` = 2 the first two matching requests go by and the third gets this rule.
            if (rule.passed < rule.response.after) {
                ++rule.passed;
                continue;
            }
            ++rule.used;
            TFakeResponse r = rule.response;
            // Only status, reason and body are replaced; the service's headers come first and the
            // rule's are added. Delay, framing and the like stay the rule's.
            if (r.ownContent) {
                const TFakeResponse base = ownAnswer(req.path);
                r.status = base.status;
                r.reason = base.reason;
                r.headers = base.headers + r.headers;
                r.body = base.body;
            }
            // Done after the service's own body has been filled in, so that is compressed too.
            if (r.gzip) {
                r.body = fnGzip(r.body);
                r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
            }
            // The whole Cookie header must be equal, not just contain the value. The refusal still
            // counts as a use of the rule.
            if (!r.requireCookie.isEmpty() && req.header("Cookie") != r.requireCookie)
                return TFakeResponse::error(403, "<html><body>no cookie</body></html>");
            return r;
        }
        if (replay && req.path.startsWith("/replay/"))
            return fnFakeReplayAnswer(*replay, req.path, req.header("Host"), req.header("Range"));
        return ownAnswer(req.path);
    }

    // Waits up to ms, or until stop. False when stopping.
    bool pause(int ms)
    {
        // Checks the condition before it sleeps, so a call made after stop() returns at once.
        std::unique_lock<std::mutex> g(lock);
        wake.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopping; });
        return !stopping;
    }

    // Until the held answer may go; false when stopping.
    bool waitRelease(const TFakeResponse &r)
    {
        // Three things end the wait: releaseHeld(), enough logged requests with the given prefix,
        // or stop(). The count in heldWaiting lets a test see that an answer has got this far.
        std::unique_lock<std::mutex> g(lock);
        ++heldWaiting;
        wake.wait(g, [&] {
            if (stopping || heldReleased)
                return true;
            if (r.releaseAfter <= 0)
                return false;
            // Counted afresh from the log at every wake-up, so clearRequests() starts it over. The
            // held request is in the log already and counts if its own path has the prefix.
            int asked = 0;
            for (const TFakeRequest &logged : log)
                asked += logged.path.startsWith(r.releasePrefix) ? 1 : 0;
            return asked >= r.releaseAfter;
        });
        --heldWaiting;
        return !stopping;
    }

    // Reads one request head; false on close, time-out or stop.
    bool readHead(int fd, QByteArray &buffer, QByteArray &head)
    {
        for (;;) {
            // Looked for before reading: the last read may have brought the next request along,
            // and waiting for more bytes would then hang.
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                head = buffer.left(end);
                buffer.remove(0, end + 4);
                return true;
            }
            if (buffer.size() > kMaxHead)
                return false;
            // Watches the wake pipe as well, so stop() need not wait for an idle connection to run
            // out.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, kIdleMs) <= 0 || (fds[1].revents & POLLIN))
                return false;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, n);
        }
    }

    // Handles a connection's requests one after the other. Each is parsed, logged, counted as
    // under way, answered and counted off; returning from here ends the connection, which the
    // calling thread then closes.
    void serve(std::shared_ptr<Connection> conn, int serial)
    {
        const int fd = conn->fd;
        QByteArray buffer;
        QByteArray head;
        bool keepAlive = true;
        while (keepAlive && readHead(fd, buffer, head)) {
            TFakeRequest req;
            req.connection = serial;
            const QList<QByteArray> lines = head.split('\n');
            req.line = lines.value(0);
            if (req.line.endsWith('\r'))
                req.line.chop(1);
            const QList<QByteArray> parts = req.line.split(' ');
            req.method = parts.value(0);
            req.target = parts.value(1);
            req.version = parts.value(2);
            req.path = req.target;
            if (req.path.toLower().startsWith("http://")) {
                const qsizetype slash = req.path.indexOf('/', 7);
                req.path = slash < 0 ? QByteArray("/") : req.path.mid(slash);
            }
            for (qsizetype i = 1; i < lines.size(); ++i) {
                QByteArray line = lines[i];
                if (line.endsWith('\r'))
                    line.chop(1);
                // Lines without a name before the colon are skipped.
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    req.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }
            // A request body (none is expected) is read and dropped.
            qsizetype bodyLength = req.header("Content-Length").toLongLong();
            // Bytes already read with the head are used up first. Left in the buffer, a body would
            // be taken for the next request's head.
            while (bodyLength > 0) {
                if (buffer.isEmpty()) {
                    char chunk[4096];
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0)
                        return;
                    buffer.append(chunk, n);
                }
                const qsizetype take = std::min(bodyLength, buffer.size());
                buffer.remove(0, take);
                bodyLength -= take;
            }
            // Only HTTP/1.1 keeps a connection open without being asked; older versions get one
            // answer.
            if (req.version != "HTTP/1.1" || req.header("Connection").toLower() == "close")
                keepAlive = false;
            qsizetype logged = 0;
            quint64 clears = 0;
            req.receivedAtNs = fnNowNs();
            {
                std::lock_guard<std::mutex> g(lock);
                // Remembers where the entry is and how often the log had been cleared, so later
                // notes about this request can find it or see that it has gone.
                logged = log.size();
                clears = logClears;
                log.append(req);
            }
            // A held answer may wait for this one.
            wake.notify_all();
            // Notes how many requests had arrived when this answer began, this one included;
            // requestsBeforeAnswerTo() reads it. After a clear the index may belong to another
            // request, hence the comparison.
            const auto answering = [&] {
                std::lock_guard<std::mutex> g(lock);
                if (clears == logClears && logged < log.size())
                    log[logged].loggedAtAnswer = int(log.size());
            };
            // Under way until its last byte is about to go, so that a client that starts the
            // next request once it has this one's last byte is never seen with both.
            const QByteArray hostKey = req.header("Host");
            bool underWay = true;
            {
                std::lock_guard<std::mutex> g(lock);
                // If the log was cleared since this request was entered, the request belongs to
                // the time before and is left out of the new counts.
                if (clears == logClears) {
                    int &now = ++atOnce[hostKey];
                    mostAtOnce[hostKey] = std::max(mostAtOnce[hostKey], now);
                } else {
                    underWay = false;
                }
            }
            // May run up to three times for a request: just before the last byte, after sending,
            // and from the guard below. `underWay` makes only the first one count.
            const auto answered = [&] {
                std::lock_guard<std::mutex> g(lock);
                // clearRequests() empties the counters, so taking one off afterwards would leave
                // -1.
                if (underWay && clears == logClears)
                    --atOnce[hostKey];
                underWay = false;
            };
            // Covers the early returns below, which would otherwise leave the host's count too
            // high for good.
            const auto leaving = qScopeGuard(answered);
            const TFakeResponse r = answerFor(req);
            // Here the whole answer is held. With holdAfter at zero or more, send() lets the first
            // bytes go and waits there.
            if (r.held && r.holdAfter < 0 && !waitRelease(r))
                return;
            if (r.inTurn) {
                // In the order the connections were accepted, as one worker takes them.
                {
                    std::unique_lock<std::mutex> g(lock);
                    waitingTurn.insert(serial);
                    // The set is ordered, so its first element is the earliest connection among
                    // those waiting; it goes once nobody else is being served.
                    wake.wait(g, [&] { return stopping || (!givingTurn && *waitingTurn.begin() == serial); });
                    waitingTurn.erase(serial);
                    givingTurn = !stopping;
                }
                // Passes the turn on however this branch is left; without it a client that went
                // away would block all the later ones.
                const auto next = qScopeGuard([this] {
                    std::lock_guard<std::mutex> g(lock);
                    givingTurn = false;
                    wake.notify_all();
                });
                // The delay is part of the turn, so delays add up: of three connections with 100
                // ms each, the last is answered after some 300 ms.
                if (r.delayMs > 0 && !pause(r.delayMs))
                    return;
                TFakeResponse closing = r;
                // One answer per connection, as a kept connection would come back with its old low
                // number and jump the queue.
                closing.addHeader("Connection", "close");
                send(fd, closing, req.method == "HEAD");
                return;
            }
            // Reads the request and says nothing. The day-long pause really ends when the service
            // stops; a client that hangs up is not noticed before that.
            if (r.silent) {
                pause(24 * 3600 * 1000);
                return;
            }
            if (r.delayMs > 0 && !pause(r.delayMs))
                return;
            // Called after hold and delay, so requests that came in meanwhile are counted as
            // before the answer.
            answering();
            if (r.stallAfterHead) {
                // The head announces the whole body, as the real answer's would.
                if (!send(fd, r, true))
                    return;
                {
                    std::lock_guard<std::mutex> g(lock);
                    // Set once the head is out, so a test can measure how long the client put up
                    // with the missing body.
                    if (clears == logClears && logged < log.size())
                        log[logged].stalledAtNs = fnNowNs();
                }
                pause(24 * 3600 * 1000);
                return;
            }
            if (!send(fd, r, req.method == "HEAD", answered))
                return;
            answered();
            // After these the client cannot tell where another answer would begin, so the
            // connection has to end.
            if (r.framing == TFakeResponse::Framing::Close || r.breakAfter >= 0 || !r.raw.isEmpty())
                keepAlive = false;
        }
    }

    // Byte by byte, each after a pause; false on a closed connection or stop.
    bool drip(int fd, const QByteArray &bytes, int ms)
    {
        for (char c : bytes) {
            if (!pause(ms) || !sendAll(fd, &c, 1))
                return false;
        }
        return true;
    }

    // `fast`: how many bytes may still go at once before a drip starts.
    bool put(int fd, const QByteArray &bytes, int dripMs, qint64 &fast)
    {
        if (dripMs <= 0)
            return sendAll(fd, bytes.constData(), bytes.size());
        // The allowance is shared by head, body and endless part: with dripAfter 200 and a head of
        // 150 bytes, 50 bytes of the body still go at once and the rest drips.
        const qsizetype now = qsizetype(std::min<qint64>(fast, bytes.size()));
        fast -= now;
        return sendAll(fd, bytes.constData(), now) && drip(fd, bytes.mid(now), dripMs);
    }

    // Sends `endless` until the client goes or the service stops; always false.
    // With endlessBytes, only that many and then false as well.
    bool flood(int fd, const TFakeResponse &r, qint64 &fast)
    {
        // Larger pieces, so that a client reading at full speed gets a flood.
        QByteArray piece = r.endless;
        // Repeats the text until it reaches 64 KiB. `endless` must not be empty, or this would not
        // end; send() calls flood() only when it has content.
        while (r.dripMs <= 0 && piece.size() < 64 * 1024)
            piece += r.endless;
        qint64 left = r.endlessBytes;
        for (;;) {
            {
                // Asked before every piece, because sending without a drip does not look at
                // `stopping` itself.
                std::lock_guard<std::mutex> g(lock);
                if (stopping)
                    return false;
            }
            // Zero means the limit is reached; a negative value means there is none and the loop
            // runs on.
            if (left == 0)
                return false;
            // Cuts the last piece to fit: with pieces of 70,000 bytes and a limit of 100,000, the
            // second has 30,000.
            if (left > 0 && left < piece.size())
                piece.truncate(qsizetype(left));
            if (!put(fd, piece, r.dripMs, fast))
                return false;
            if (left > 0)
                left -= piece.size();
        }
    }

    // Sends one answer; false when the connection is to be closed.
    bool send(int fd, const TFakeResponse &r, bool headOnly, const std::function<void()> &beforeLastByte = {})
    {
        QByteArray head;
        QByteArray wire;
        // Raw bytes go out as they are: status, headers, framing, HEAD and breakAfter have no
        // effect on them.
        if (!r.raw.isEmpty()) {
            wire = r.raw;
        } else {
            head = "HTTP/1.1 " + QByteArray::number(r.status) + " " +
                   (r.reason.isEmpty() ? reasonFor(r.status) : r.reason) + "\r\n";
            bool hasLength = false;
            for (const auto &h : r.headers) {
                head += h.first + ": " + h.second + "\r\n";
                // A Content-Length set by the test is kept even when it does not fit the body, and
                // no second one is added.
                hasLength = hasLength || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
            }
            switch (r.framing) {
            case TFakeResponse::Framing::Length:
                // A body without end has no length to announce.
                if (!hasLength && r.endless.isEmpty())
                    head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
                wire = r.body;
                break;
            case TFakeResponse::Framing::Chunked: {
                head += "Transfer-Encoding: chunked\r\n";
                qsizetype at = 0;
                // Cuts the body by the given sizes and sends what is left as one more chunk: 10
                // bytes with sizes 4 and 3 go as 4, 3, 3. Sizes are written in hex, as the format
                // wants.
                for (int size : r.chunks) {
                    const qsizetype n = std::min<qsizetype>(size, r.body.size() - at);
                    // Also stops at a size of zero, since a chunk of that size would tell the
                    // client that the body is over.
                    if (n <= 0)
                        break;
                    wire += QByteArray::number(n, 16) + "\r\n" + r.body.mid(at, n) + "\r\n";
                    at += n;
                }
                if (at < r.body.size())
                    wire += QByteArray::number(r.body.size() - at, 16) + "\r\n" + r.body.mid(at) + "\r\n";
                // The closing chunk would end the body, so it is left out when more is to follow.
                if (r.endless.isEmpty())
                    wire += "0\r\n\r\n";
                break;
            }
            case TFakeResponse::Framing::Close:
                head += "Connection: close\r\n";
                wire = r.body;
                break;
            }
            head += "\r\n";
            // Cleared only now, so that the head still announces the length of the full body.
            if (headOnly)
                wire.clear();
            // Counts the bytes as sent, chunk sizes included. The head keeps its promise of the
            // full length, so the client sees a body broken off.
            if (r.breakAfter >= 0 && r.breakAfter < wire.size())
                wire.truncate(r.breakAfter);
        }
        qint64 fast = r.dripAfter;
        // Sends the head and the first holdAfter bytes, then waits for the release. What has gone
        // is removed, so that the code below sends only the rest.
        if (r.held && r.holdAfter >= 0 && !headOnly) {
            const QByteArray first = wire.left(qsizetype(std::min<qint64>(r.holdAfter, wire.size())));
            if (!put(fd, head, r.dripMs, fast) || !put(fd, first, r.dripMs, fast) || !waitRelease(r))
                return false;
            head.clear();
            wire.remove(0, first.size());
        }
        // Holds back a single byte and reports just before it goes. Answers that drip or have no
        // end skip this, and the caller then counts them off itself.
        if (beforeLastByte && r.dripMs <= 0 && r.endless.isEmpty() && !(head + wire).isEmpty()) {
            const QByteArray all = head + wire;
            if (!sendAll(fd, all.constData(), all.size() - 1))
                return false;
            beforeLastByte();
            return sendAll(fd, all.constData() + all.size() - 1, 1);
        }
        if (!put(fd, head, r.dripMs, fast) || !put(fd, wire, r.dripMs, fast))
            return false;
        // An endless answer returns false in the end, which closes the connection.
        return r.endless.isEmpty() || flood(fd, r, fast);
    }

    // Runs on its own thread until stop() writes to the pipe; it also joins the threads of
    // connections that have finished.
    void acceptLoop()
    {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            // The client may have gone between poll and accept; that is no reason to stop serving
            // the others.
            if (fd < 0)
                continue;
            // A head and its body go out as two sends; without this the body waits for the
            // client's delayed acknowledgement of the head (some 40 ms a request).
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_shared<Connection>();
            conn->fd = fd;
            // Held until the thread is stored in the connection. A finishing thread needs the lock
            // to set `done`, so nobody can find `done` set and the thread member still empty.
            std::lock_guard<std::mutex> g(lock);
            if (stopping) {
                ::close(fd);
                return;
            }
            // Finished connections are reaped here, so a long run holds no dead sockets.
            for (qsizetype i = connections.size() - 1; i >= 0; --i) {
                if (connections[i]->done) {
                    // `done` is set under the lock that is held here, so that thread no longer
                    // needs it and the join cannot deadlock.
                    connections[i]->thread.join();
                    connections.removeAt(i);
                }
            }
            const int serial = ++connectionSerial;
            connections.append(conn);
            conn->thread = std::thread([this, conn, serial] {
                serve(conn, serial);
                // Half-close, then drain, so the peer reads every byte sent before the end.
                ::shutdown(conn->fd, SHUT_WR);
                // Closing a socket with unread input makes TCP send a reset, which can cost the
                // peer data it has not read yet. So input is read away until the peer closes or is
                // quiet for two seconds.
                pollfd p{conn->fd, POLLIN, 0};
                char sink[4096];
                while (::poll(&p, 1, 2000) > 0 && ::recv(conn->fd, sink, sizeof sink, 0) > 0) {
                }
                // Closed under the lock because stop() calls shutdown() on these numbers;
                // otherwise it could hit a number already given to another file.
                std::lock_guard<std::mutex> g(lock);
                ::close(conn->fd);
                conn->fd = -1;
                conn->done = true;
            });
        }
    }
};

TFakeSearchService::TFakeSearchService() : d(std::make_unique<Impl>()) {}

// The threads use the Impl, and destroying a std::thread that is still joinable ends the program,
// so both must be over first.
TFakeSearchService::~TFakeSearchService()
{
    stop();
}

// Starts afresh even if already running. False means that no thread runs and the descriptors are
// closed again; rules, options and log survive a restart.
bool TFakeSearchService::start(quint16 port)
{
    stop();
    // Needs no lock: after stop() there is no thread of this service left.
    d->stopping = false;
    if (::pipe(d->wakePipe) != 0)
        return false;
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(d->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound to loopback only, so nothing outside the machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname below finds out which it was.
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(d->listenFd, 64) != 0 || ::getsockname(d->listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        stop();
        return false;
    }
    // Set before the thread starts, so the serving threads can read it without the lock.
    d->port = ntohs(addr.sin_port);
    d->acceptThread = std::thread([this] { d->acceptLoop(); });
    return true;
}

// The order matters: raise the flag, wake every waiter, end the accept thread, then the
// connections, and close the pipe last. Calling it twice, or before start(), does no harm, as each
// step checks whether there is something to do.
void TFakeSearchService::stop()
{
    {
        // Set under the lock so that a thread which has just checked the flag and is about to
        // sleep cannot miss the notification.
        std::lock_guard<std::mutex> g(d->lock);
        d->stopping = true;
    }
    d->wake.notify_all();
    if (d->wakePipe[1] >= 0) {
        const char c = 'x';
        (void)!::write(d->wakePipe[1], &c, 1);
    }
    // Joined before the list is taken, so no connection can be added behind its back.
    if (d->acceptThread.joinable())
        d->acceptThread.join();
    QList<std::shared_ptr<Impl::Connection>> conns;
    {
        std::lock_guard<std::mutex> g(d->lock);
        // Taken out so that the joins below run without the lock; each thread needs it once more
        // before it ends.
        conns.swap(d->connections);
        for (const auto &c : conns) {
            // shutdown() breaks off a blocked send or receive but leaves the descriptor open; the
            // connection's own thread closes it.
            if (c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    for (const auto &c : conns) {
        if (c->thread.joinable())
            c->thread.join();
    }
    // Closed only now, when no thread polls them any more. The -1 marks them closed for the next
    // call.
    for (int *fd : {&d->listenFd, &d->wakePipe[0], &d->wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

quint16 TFakeSearchService::port() const
{
    return d->port;
}

QByteArray TFakeSearchService::host(const QByteArray &name) const
{
    return name + ":" + QByteArray::number(d->port);
}

QByteArray TFakeSearchService::url(const QByteArray &path) const
{
    return "http://" + host() + path;
}

// The thumbnail hosts are given as plain "localhost", of which the t0 and im0 style hosts in the
// pages are subdomains.
TSiteHosts TFakeSearchService::siteHosts() const
{
    TSiteHosts h;
    h.yandexHost = QString::fromLatin1(host("yandex.localhost"));
    h.googleHost = QString::fromLatin1(host("google.localhost"));
    h.aportHost = QString::fromLatin1(host("aport.localhost"));
    h.yandexThumbs = QString::fromLatin1(host("localhost"));
    h.googleThumbs = QString::fromLatin1(host("localhost"));
    return h;
}

// Cached pictures depend on sizes and sets in the options, so they are dropped with the old ones;
// otherwise a test would go on getting pictures of the earlier settings.
void TFakeSearchService::setOptions(const TFakeSearchOptions &options)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->options = options;
    d->thumbCache.clear();
    d->sourceCache.clear();
    d->copyCache.clear();
    d->webThumbCache.clear();
    d->ownThumbCache.clear();
}

TFakeSearchOptions TFakeSearchService::options() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->options;
}

QByteArray TFakeSearchService::thumbnailPath(TFakeSite site, int n) const
{
    const QByteArray u = thumbnailUrl(site, n);
    return u.mid(u.indexOf('/', 7));
}

QByteArray TFakeSearchService::thumbnailUrl(TFakeSite site, int n) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->thumbUrl(site, n);
}

// Comes from the same cache as the served answer, so a test can compare the bytes directly.
QByteArray TFakeSearchService::thumbnailBody(int n) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->thumbnail(n);
}

QByteArray TFakeSearchService::sourcePath(int n) const
{
    return "/pictures/" + QByteArray::number(n) + ".jpg";
}

QByteArray TFakeSearchService::sourceUrl(int n) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->srcUrl(n);
}

QByteArray TFakeSearchService::sourceBody(int n) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->source(n);
}

// Only 2 gives the "-a" address; any other value gives "-b", which is served as a quarter. Pass 2
// or 4, so that address and yandexCopyBody() agree.
QByteArray TFakeSearchService::yandexCopyUrl(int n, int divided) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->tls("src.localhost") + "/smaller/" + QByteArray::number(n) + (divided == 2 ? "-a.jpg" : "-b.jpg");
}

QByteArray TFakeSearchService::yandexCopyBody(int n, int divided) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->smallerCopy(n, divided);
}

// What is served while ownPictures is off; with it on, the service answers from ownThumb()
// instead.
QByteArray TFakeSearchService::webThumbnailBody(int n) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->webThumb(n);
}

// As it stands in the results: possibly empty, without a scheme, or a data address.
QByteArray TFakeSearchService::webThumbnailUrl(TFakeWeb format, int n) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->webThumbAddress(format, n);
}

QByteArray TFakeSearchService::webSourceUrl(int n) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->webSource(n);
}

// All three services share one host and are told apart by path and parameters in webAnswer.
// options() takes the lock itself, so it must not be held here.
TSiteHosts TFakeSearchService::webHosts() const
{
    const QString port = QString::number(options().web.tlsPort);
    TSiteHosts h;
    for (const char *id : {"Bing", "Duckduckgo", "Yandexweb"}) {
        h.setValue(QLatin1String(id) + QStringLiteral("Host"), QStringLiteral("web.localhost:") + port);
        h.setValue(QLatin1String(id) + QStringLiteral("Thumbs"), QStringLiteral("cdn.localhost:") + port);
    }
    return h;
}

QByteArray TFakeSearchService::duckToken()
{
    return Impl::kDuckToken;
}

// A known pattern keeps its place among the rules and starts its count of uses anew. A new one
// goes to the end, so an earlier rule that also matches, such as a wildcard, is tried before it.
void TFakeSearchService::setResponse(const QByteArray &pattern, const TFakeResponse &response)
{
    std::lock_guard<std::mutex> g(d->lock);
    for (Impl::Rule &rule : d->rules) {
        if (rule.pattern == pattern) {
            rule.response = response;
            rule.used = 0;
            return;
        }
    }
    d->rules.append({pattern, response, 0});
}

// Shuts the gate again too, so held answers of the next test case wait as they should.
void TFakeSearchService::clearResponses()
{
    std::lock_guard<std::mutex> g(d->lock);
    d->rules.clear();
    d->heldReleased = false;
}

// Opens the gate for the answers waiting now and for those that come later.
void TFakeSearchService::releaseHeld()
{
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->heldReleased = true;
    }
    d->wake.notify_all();
}

// Lets a test wait until an answer is really being held before it goes on.
int TFakeSearchService::heldCount() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->heldWaiting;
}

QList<TFakeRequest> TFakeSearchService::requests() const
{
    // A list of its own, not one shared with the log that the serving threads append to.
    std::lock_guard<std::mutex> g(d->lock);
    QList<TFakeRequest> copy;
    copy.reserve(d->log.size());
    for (const TFakeRequest &r : d->log)
        copy.append(r);
    return copy;
}

// Finds the first request for the path whose answer has begun and gives the log up to that moment,
// that request included. If there is none, the whole log is returned.
QList<TFakeRequest> TFakeSearchService::requestsBeforeAnswerTo(const QByteArray &path) const
{
    const QList<TFakeRequest> all = requests();
    qsizetype end = all.size();
    for (const TFakeRequest &r : all) {
        if (r.path == path && r.loggedAtAnswer >= 0) {
            end = r.loggedAtAnswer;
            break;
        }
    }
    return all.mid(0, end);
}

QList<TFakeRequest> TFakeSearchService::requestsFor(const QByteArray &pathPrefix) const
{
    QList<TFakeRequest> out;
    for (const TFakeRequest &r : requests()) {
        if (r.path.startsWith(pathPrefix))
            out.append(r);
    }
    return out;
}

int TFakeSearchService::requestCount() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return int(d->log.size());
}

// Requests still being served hold an index into the old log; raising logClears tells them not to
// use it, nor to touch the new counters.
void TFakeSearchService::clearRequests()
{
    std::lock_guard<std::mutex> g(d->lock);
    d->log.clear();
    ++d->logClears;
    d->atOnce.clear();
    d->mostAtOnce.clear();
}

// From now on paths under "/replay/" are answered from this set, unless a rule matches first.
void TFakeSearchService::setReplay(const TFakeReplayOptions &options)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->replay = options;
}

// The key is the Host header as sent, port included, so ask for "r0.localhost:<port>". A host
// without requests gives 0.
int TFakeSearchService::mostAtOnce(const QByteArray &host) const
{
    std::lock_guard<std::mutex> g(d->lock);
    const auto found = d->mostAtOnce.find(host);
    return found == d->mostAtOnce.end() ? 0 : found->second;
}

// Counts all connections accepted since the object was made; neither clearRequests() nor a restart
// sets it back, so compare two readings.
int TFakeSearchService::connectionCount() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->connectionSerial;
}
