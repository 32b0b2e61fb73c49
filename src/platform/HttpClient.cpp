/*
 * Fetches one answer at a time over plain HTTP with libcurl and writes the body of a 2xx answer to
 * the caller's device. `get` checks the address, reuses or reopens the handles, resets the
 * request's state and calls `transfer`, which drives curl. Curl calls back into onHeader and
 * onBody, which pass the bytes to `header` and `body`, and body bytes go on to `deliver`. An
 * exception raised on that path is parked in `error` and rethrown by `get` after curl has
 * returned. The limits and the device are set only while a request runs.
 */
#include "platform/HttpClient.h"

#include "platform/Errors.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QScopeGuard>
#include <QUrl>

#include <curl/curl.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>

namespace
{

// Only the bytes a request line cannot carry are escaped; the rest goes as the page gave it.
QByteArray encodeForRequestLine(const QByteArray &url)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(url.size());
    for (char ch : url) {
        const auto b = static_cast<unsigned char>(ch);
        // A space becomes %20 and the byte 0xE9 becomes %E9. A "%" stays as it is, so an address
        // that is already escaped is not escaped twice.
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Owns a header list. curl_slist_append copies the text, so a line may be a temporary, but the
// list itself must live until curl is done with it, because the easy handle keeps only a pointer.
struct TCurlSlist {
    curl_slist *list = nullptr;
    ~TCurlSlist() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

struct TCurlUrl {
    CURLU *h = curl_url();
    ~TCurlUrl() { curl_url_cleanup(h); }
    // The text is copied before curl's own string is freed. A part the address lacks gives an
    // empty array, which is how `get` sees that no port was named.
    QByteArray part(CURLUPart what) const
    {
        char *s = nullptr;
        if (curl_url_get(h, what, &s, 0) != CURLUE_OK)
            return {};
        QByteArray v(s);
        curl_free(s);
        return v;
    }
};

[[noreturn]] void fail(THttpFailure failure, const std::string &text, int status = 0)
{
    throw THttpError(failure, status, text);
}

// `get` asks this only after parked errors, time limits and its own stop flags are ruled out. A
// callback that refuses bytes also makes curl report a failure, and that code would come out here
// as Transfer.
THttpFailure fnCurlFailure(CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return THttpFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return THttpFailure::TimeOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return THttpFailure::Address;
    default:
        return THttpFailure::Transfer;
    }
}

// Bytes the kernel has received on a TCP socket so far, headers and all; -1 when unknown.
qint64 fnReceivedBytes(curl_socket_t fd)
{
    if (fd == CURL_SOCKET_BAD)
        return -1;
    tcp_info info{};
    socklen_t length = sizeof info;
    // A kernel with a shorter tcp_info fills in less and says so in the length. Without that check
    // the zero the field started with would pass for a real count.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        return -1;
    return qint64(info.tcpi_bytes_received);
}

// Cookies as browsers keep them: bounded per domain and in all, the oldest going first.
class TCookieJar : public QNetworkCookieJar
{
public:
    explicit TCookieJar(const THttpClient &owner) : m_owner(owner) {}

    bool insertCookie(const QNetworkCookie &cookie) override
    {
        // Name and value count together against the bound, read from the client at each insertion,
        // so a changed bound applies to the next cookie.
        if (cookie.name().size() + cookie.value().size() > m_owner.maxCookieBytes)
            return false;
        if (!QNetworkCookieJar::insertCookie(cookie))
            return false;
        trim(cookie.domain());
        return true;
    }

private:
    // The jar appends what it stores, so the oldest come first.
    void trim(const QString &domain)
    {
        QList<QNetworkCookie> all = allCookies();
        qsizetype inDomain =
            std::count_if(all.cbegin(), all.cend(), [&](const QNetworkCookie &c) { return c.domain() == domain; });
        const qsizetype before = all.size();
        // With a bound of 50 and 52 cookies of this domain, the first two found go. The index
        // stays put after a removal because the next cookie has moved into its place.
        for (qsizetype i = 0; i < all.size() && inDomain > m_owner.maxCookiesPerDomain;) {
            if (all[i].domain() == domain) {
                all.removeAt(i);
                --inDomain;
            } else {
                ++i;
            }
        }
        // The bound over all domains comes second, when the domain's own surplus is already gone.
        // A negative bound counts as 0, so the number removed cannot exceed the number held.
        if (all.size() > m_owner.maxCookies)
            all.remove(0, all.size() - qMax(0, m_owner.maxCookies));
        if (all.size() != before)
            setAllCookies(all);
    }

    const THttpClient &m_owner;
};

} // namespace

struct THttpClient::Impl {
    explicit Impl(THttpClient *owner) : q(owner), cookies(*owner) {}

    THttpClient *q;
    CURLM *multi = nullptr;
    CURL *curl = nullptr;
    QByteArray origin; // scheme-less host and port the open handles talk to
    TCookieJar cookies;
    // The connection's socket, and what had arrived on it when last looked.
    curl_socket_t socket = CURL_SOCKET_BAD;
    qint64 socketBytes = 0;

    void open();
    void close();

    // State of the request under way.
    const THttpLimits *limits = nullptr;
    QIODevice *out = nullptr;
    QUrl url;
    int status = 0;
    bool chunked = false;
    // -1 means that the head named no length.
    qint64 announced = -1;
    QList<QByteArray> setCookies;
    bool inWork = false;
    qint64 workCount = 0;
    qint64 bodyBytes = 0; // of the whole body, over all its chunks
    qint64 headBytes = 0;
    bool connected = false;
    QElapsedTimer sinceByte;
    // Curl is C code that an exception must not unwind through, so the callbacks keep it here and
    // tell curl to stop.
    std::exception_ptr error;
    bool writeFailed = false;
    bool errorBodyCut = false;
    bool busy = false;

    // The raw chunked body is decoded here so that each chunk gets its own events.
    enum class Chunk { Size, Data, DataEnd, Trailer, Done } chunk = Chunk::Size;
    QByteArray chunkLine;
    qint64 chunkLeft = 0;
    qint64 chunkEndBytes = 0;

    bool success() const { return status >= 200 && status <= 299; }
    bool halted() const { return writeFailed || errorBodyCut; }

    // After every event of the caller's, which may have handled the user's input.
    void testCancel()
    {
        if (q->CancelRequested && q->CancelRequested())
            fail(THttpFailure::Cancelled, "cancelled");
    }

    // A chunked body comes here once per chunk, so the count given to OnWork starts again with
    // each chunk, while bodyBytes runs on for the size limits. The flag is set before the event,
    // so `get` still ends the work if the event throws.
    void beginWork(qint64 expected)
    {
        inWork = true;
        workCount = 0;
        if (q->OnWorkBegin)
            q->OnWorkBegin(expected);
        testCancel();
    }
    void endWork()
    {
        // Cleared before the event: if OnWorkEnd throws, `get` does not call it a second time.
        inWork = false;
        if (q->OnWorkEnd)
            q->OnWorkEnd();
    }
    // An error answer's body is read all the same (keeping the connection usable) but never
    // reaches the caller's device.
    void deliver(const char *data, qint64 size)
    {
        if (size <= 0)
            return;
        if (!success()) {
            // With a limit of 1000 and 900 bytes read, another 200 set the flag instead of
            // throwing, so `get` can still report the HTTP status, which tells the caller more
            // than the size would.
            if (bodyBytes + size > limits->maxErrorBodyBytes) {
                errorBodyCut = true;
                return;
            }
        } else {
            if (bodyBytes + size > limits->maxBodyBytes)
                fail(THttpFailure::TooLarge, "the answer is larger than allowed");
            if (out->write(data, size) != size) {
                writeFailed = true;
                return;
            }
        }
        bodyBytes += size;
        workCount += size;
        if (q->OnWork)
            q->OnWork(workCount);
        testCancel();
    }

    void countHead(qint64 size)
    {
        // The total runs over interim answers, the final head and the trailer lines after a
        // chunked body; only a new request sets it back to 0.
        headBytes += size;
        if (headBytes > limits->maxHeadBytes)
            fail(THttpFailure::TooLarge, "the answer's head is larger than allowed");
    }

    void header(const QByteArray &line)
    {
        sinceByte.restart();
        countHead(line.size());
        if (line.startsWith("HTTP/")) {
            // "HTTP/1.1 200 OK" gives 200; a line without a number gives 0, which is no success.
            // Length and chunking are forgotten because each interim answer has a head of its own.
            const QList<QByteArray> parts = line.simplified().split(' ');
            status = parts.value(1).toInt();
            announced = -1;
            chunked = false;
            return;
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            if (status < 200) // an interim answer; the real one follows
                return;
            // Stored at the end of the head, before the status is judged, so an error answer can
            // set cookies too. The jar fills in a missing domain or path from the request's
            // address.
            if (!setCookies.isEmpty()) {
                QList<QNetworkCookie> parsed;
                for (const QByteArray &v : std::as_const(setCookies))
                    parsed += QNetworkCookie::parseCookies(v);
                cookies.setCookiesFromUrl(parsed, url);
                setCookies.clear();
            }
            // Refused on the announced length, before a byte of the body reaches the device;
            // `deliver` still counts what really arrives.
            if (success() && announced > limits->maxBodyBytes)
                fail(THttpFailure::TooLarge, "the answer is larger than allowed");
            if (chunked) {
                chunk = Chunk::Size;
                chunkLine.clear();
            } else {
                // An unchunked body has one span of work, begun here even if no byte follows and
                // ended by `get`. An unknown length is passed on as 0.
                beginWork(announced >= 0 ? announced : 0);
            }
            return;
        }
        const qsizetype colon = trimmed.indexOf(':');
        if (colon <= 0)
            return;
        const QByteArray name = trimmed.left(colon).trimmed().toLower();
        const QByteArray value = trimmed.mid(colon + 1).trimmed();
        if (name == "content-length")
            announced = value.toLongLong();
        else if (name == "transfer-encoding")
            chunked = value.toLower().contains("chunked");
        else if (name == "set-cookie")
            setCookies.append(value);
    }

    // Appends to the chunk line up to its line end; true once the line is whole.
    bool takeLine(const char *&data, qint64 &size)
    {
        // A line may be split between two calls of onBody: "1A" alone is kept and gives false, and
        // the line end in the next call completes it. Data and size move past what was taken, so
        // the caller goes on behind it.
        const char *nl = static_cast<const char *>(memchr(data, '\n', size_t(size)));
        const qint64 take = nl ? nl - data + 1 : size;
        if (chunkLine.size() + take > limits->maxChunkLineBytes)
            fail(THttpFailure::TooLarge, "a chunk line is longer than allowed");
        if (chunk == Chunk::Trailer)
            countHead(take);
        chunkLine.append(data, take);
        data += take;
        size -= take;
        return nl != nullptr;
    }

    void body(const char *data, qint64 size)
    {
        sinceByte.restart();
        if (!chunked) {
            deliver(data, size);
            return;
        }
        while (size > 0 && !halted()) {
            switch (chunk) {
            case Chunk::Size:
            case Chunk::Trailer: {
                if (!takeLine(data, size))
                    break;
                const QByteArray line = chunkLine.trimmed();
                chunkLine.clear();
                if (chunk == Chunk::Trailer) {
                    if (line.isEmpty())
                        chunk = Chunk::Done;
                    break;
                }
                const qsizetype ext = line.indexOf(';');
                bool ok = false;
                // Sizes are hexadecimal and may carry an extension: "1a;x=y" is cut to "1a" and
                // gives 26 bytes. A size of 0 marks the last chunk, after which trailer lines run
                // up to an empty one.
                chunkLeft = (ext >= 0 ? line.left(ext) : line).trimmed().toLongLong(&ok, 16);
                if (!ok || chunkLeft <= 0) {
                    chunk = Chunk::Trailer;
                    break;
                }
                chunk = Chunk::Data;
                chunkEndBytes = 0;
                beginWork(chunkLeft);
                break;
            }
            case Chunk::Data: {
                // A chunk may span several calls: with 26 bytes left and 10 at hand, 10 are
                // delivered and 16 stay due. When more is at hand than the chunk holds, the rest
                // is left for the next state.
                const qint64 take = std::min(chunkLeft, size);
                deliver(data, take);
                data += take;
                size -= take;
                chunkLeft -= take;
                if (chunkLeft == 0 && !halted()) {
                    chunk = Chunk::DataEnd;
                    endWork();
                    testCancel();
                }
                break;
            }
            case Chunk::DataEnd: {
                // Only the line end belongs here.
                const char *nl = static_cast<const char *>(memchr(data, '\n', size_t(size)));
                const qint64 take = nl ? nl - data + 1 : size;
                chunkEndBytes += take;
                if (chunkEndBytes > limits->maxChunkLineBytes)
                    fail(THttpFailure::TooLarge, "a chunk line is longer than allowed");
                data += take;
                size -= take;
                if (nl)
                    chunk = Chunk::Size;
                break;
            }
            case Chunk::Done:
                return;
            }
        }
    }

    // Returning another number than the bytes offered makes curl end the transfer; 0 does so after
    // an error.
    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<Impl *>(self);
        try {
            d->header(QByteArray(data, qsizetype(size * count)));
        } catch (...) {
            d->error = std::current_exception();
            return 0;
        }
        return size * count;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<Impl *>(self);
        try {
            d->body(data, qint64(size * count));
        } catch (...) {
            d->error = std::current_exception();
            return 0;
        }
        // `deliver` has set a flag but thrown nothing, so curl is stopped by the return value and
        // `get` reads the flag before curl's result code.
        return d->halted() ? 0 : size * count;
    }

    // Curl calls this once the connection stands, new or reused, and before the request goes out.
    // The silence limit starts here, so connecting does not count towards it. A reused socket
    // already has bytes from earlier requests, which become the baseline.
    static int onPrereq(void *self, char *, char *, int, int)
    {
        auto *d = static_cast<Impl *>(self);
        d->connected = true;
        d->socketBytes = fnReceivedBytes(d->socket);
        d->sinceByte.restart();
        return CURL_PREREQFUNC_OK;
    }

    static int onSocketOpened(void *self, curl_socket_t fd, curlsocktype)
    {
        auto *d = static_cast<Impl *>(self);
        d->socket = fd;
        d->socketBytes = 0;
        return CURL_SOCKOPT_OK;
    }

    // With this callback set, curl leaves the closing to it. The descriptor is forgotten first,
    // since the system may give the same number to something else.
    static int onSocketClosing(void *self, curl_socket_t fd)
    {
        auto *d = static_cast<Impl *>(self);
        if (d->socket == fd)
            d->socket = CURL_SOCKET_BAD;
        return ::close(fd);
    }

    // A silence counts bytes as the kernel receives them, so that a head dripping in byte
    // by byte is no silence.
    void noteArrivals()
    {
        const qint64 n = fnReceivedBytes(socket);
        // An unknown count changes nothing; the silence is then measured only from what reaches
        // `header` and `body`.
        if (n >= 0 && n != socketBytes) {
            socketBytes = n;
            sinceByte.restart();
        }
    }

    enum class TEnd { Done, Error, Cancelled, Stalled, Late };
    TEnd transfer(CURLcode &rc);
};

// One multi handle with one easy handle in flight. A request to another host or port gets
// fresh handles: closing the old ones closes the connection kept open before.
void THttpClient::Impl::open()
{
    close();
    multi = curl_multi_init();
    curl = curl_easy_init();
    if (!multi || !curl)
        fail(THttpFailure::Transfer, "HTTP client could not start");
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    CURL *c = curl;
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    // Redirects are not followed, so a 3xx answer ends in `get` as a Status failure.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The empty proxy also keeps curl from taking one from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Dot segments such as "/../" are sent as the address has them instead of being resolved
    // first.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The chunk framing must arrive raw, because `body` decodes it; if curl decoded it too, the
    // picture's own bytes would be read as chunk sizes.
    curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::onPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Impl::onSocketOpened);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onSocketClosing);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
}

void THttpClient::Impl::close()
{
    // The cleanup closes the kept connection, which calls onSocketClosing on this object, so Impl
    // must still be whole. `transfer` has already detached the easy handle by then.
    if (multi)
        curl_multi_cleanup(multi);
    if (curl)
        curl_easy_cleanup(curl);
    multi = nullptr;
    curl = nullptr;
    socket = CURL_SOCKET_BAD;
}

// Runs the transfer to its end, or until the caller cancels it or a time limit strikes;
// the caller's idle event runs meanwhile once the transfer takes its time.
THttpClient::Impl::TEnd THttpClient::Impl::transfer(CURLcode &rc)
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        fail(THttpFailure::Transfer, "HTTP client could not start the request");
    // Runs on every way out, exceptions included. It breaks off an unfinished transfer and leaves
    // the handle free to be added again for the next request.
    const auto removed = qScopeGuard([this] { curl_multi_remove_handle(multi, curl); });
    QElapsedTimer clock;
    clock.start();
    qint64 lastIdle = -1;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == curl) {
                rc = m->data.result;
                // A parked error wins over curl's result, which would only say that a callback
                // refused its bytes.
                return error ? TEnd::Error : TEnd::Done;
            }
        }
        if (error)
            return TEnd::Error;
        noteArrivals();
        const qint64 now = clock.elapsed();
        // The deadline covers the whole request, connecting included, and is checked before the
        // silence limit, so Late is reported when both have passed.
        if (limits->deadlineMs > 0 && now >= limits->deadlineMs)
            return TEnd::Late;
        if (limits->stallTimeoutMs > 0 && connected && sinceByte.elapsed() >= limits->stallTimeoutMs)
            return TEnd::Stalled;
        if (now >= kIdleAfterMs && (lastIdle < 0 || now - lastIdle >= kIdleEveryMs)) {
            lastIdle = now;
            if (q->OnIdle) {
                try {
                    q->OnIdle();
                } catch (...) {
                    // Parked like an error from a callback, so `get` cleans up before it is
                    // rethrown.
                    error = std::current_exception();
                    return TEnd::Error;
                }
            }
        }
        if (q->CancelRequested && q->CancelRequested())
            return TEnd::Cancelled;
        qint64 wait = kIdleEveryMs;
        if (now < kIdleAfterMs)
            wait = std::min<qint64>(wait, kIdleAfterMs - now);
        if (limits->deadlineMs > 0)
            wait = std::min<qint64>(wait, limits->deadlineMs - now);
        if (limits->stallTimeoutMs > 0 && connected)
            wait = std::min<qint64>(wait, limits->stallTimeoutMs - sinceByte.elapsed());
        // Sleeps until the socket has news or the nearest limit is due: with a deadline of 5000
        // and 4980 gone, at most 20 ms. The minimum of 1 keeps a limit that has just passed from
        // giving a zero or negative wait.
        curl_multi_poll(multi, nullptr, 0, int(std::max<qint64>(wait, 1)), nullptr);
    }
}

THttpClient::THttpClient() : d(std::make_unique<Impl>(this))
{
    // Curl's global setup runs once per process, even with clients made on several threads, and
    // before a handle exists, since handles are first opened by `get`.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

THttpClient::~THttpClient()
{
    // Closing here, while Impl is alive, lets the socket callback still use it.
    d->close();
}

void THttpClient::get(const QByteArray &url, QIODevice &out)
{
    get(url, out, limits);
}

void THttpClient::get(const QByteArray &url, QIODevice &out, const THttpLimits &requestLimits)
{
    // A work event that pumps messages must not start a second request on this client.
    if (d->busy)
        fail(THttpFailure::Busy, "HTTP client is busy");
    const QByteArray wire = encodeForRequestLine(url);
    TCurlUrl parsed;
    // An address without a scheme is accepted and its scheme guessed, so the test below also
    // covers guessed ones.
    if (curl_url_set(parsed.h, CURLUPART_URL, wire.constData(), CURLU_GUESS_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        fail(THttpFailure::Address, "bad address");
    if (parsed.part(CURLUPART_SCHEME).toLower() != "http")
        fail(THttpFailure::Address, "only plain HTTP is supported");
    const QByteArray host = parsed.part(CURLUPART_HOST);
    const QByteArray port = parsed.part(CURLUPART_PORT);
    const QByteArray hostHeader = port.isEmpty() || port == "80" ? host : host + ":" + port;

    Impl &s = *d;
    // The port is always written out here, so an address with ":80" and one without share a
    // connection, while the Host header leaves the default port out.
    const QByteArray origin = host + ":" + (port.isEmpty() ? QByteArray("80") : port);
    if (!s.curl || s.origin != origin) {
        s.open();
        s.origin = origin;
    }
    const THttpLimits requested = requestLimits; // the caller's may change while events run
    s.limits = &requested;
    s.out = &out;
    s.url = QUrl::fromEncoded(parsed.part(CURLUPART_URL));
    s.status = 0;
    s.chunked = false;
    s.announced = -1;
    s.setCookies.clear();
    s.inWork = false;
    s.bodyBytes = 0;
    s.headBytes = 0;
    s.connected = false;
    s.error = nullptr;
    s.writeFailed = false;
    s.errorBodyCut = false;
    s.sinceByte.start();

    // libcurl would put its own Host first; the empty "Host:" turns that off so that ours
    // goes in its place in the list.
    TCurlSlist headers;
    headers.add("Host:");
    headers.add("Content-Type: text/html");
    headers.add("Host: " + hostHeader);
    headers.add("Accept: text/html, */*");
    headers.add("Accept-Encoding: *");
    headers.add("User-Agent: Mozilla/3.0 (compatible; Indy Library)");
    QByteArray cookie;
    const QByteArray cookieName = "Cookie: ";
    for (const QNetworkCookie &c : s.cookies.cookiesForUrl(s.url)) {
        const QByteArray pair = c.toRawForm(QNetworkCookie::NameAndValueOnly);
        // Counts the whole line: 8 bytes for the name, 20 already gathered, 2 for the separator
        // and a pair of 10 make 40. A pair that doesn't fit is skipped rather than ending the
        // loop, as a shorter one may still fit.
        const qsizetype grown = cookieName.size() + cookie.size() + (cookie.isEmpty() ? 0 : 2) + pair.size();
        if (grown > maxCookieHeaderBytes)
            continue;
        cookie += (cookie.isEmpty() ? "" : "; ") + pair;
    }
    if (!cookie.isEmpty())
        headers.add(cookieName + cookie);

    CURL *c = s.curl;
    curl_easy_setopt(c, CURLOPT_URL, wire.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(requested.connectTimeoutMs, 0)));
    CURLcode rc = CURLE_OK;
    Impl::TEnd end = Impl::TEnd::Error;
    s.busy = true;
    try {
        end = s.transfer(rc);
    } catch (...) {
        s.error = std::current_exception();
    }
    // The list is freed when this function returns, but the handle lives on and must not keep a
    // pointer to it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    s.out = nullptr;
    s.limits = nullptr;
    s.busy = false;

    // Ends the work of an unchunked body, or of a chunk that broke off, so the caller's begin
    // event gets its end before a failure is thrown.
    if (s.inWork)
        s.endWork();
    // From here on the order decides which failure is told: the caller's own exception first, then
    // cancelling and time limits, then the stop flags, and only then curl's code and the status.
    if (s.error)
        std::rethrow_exception(s.error);
    if (end == Impl::TEnd::Cancelled)
        fail(THttpFailure::Cancelled, "cancelled");
    if (end == Impl::TEnd::Stalled)
        fail(THttpFailure::TimeOut, "time-out: no data from the server");
    if (end == Impl::TEnd::Late)
        fail(THttpFailure::TimeOut, "time-out: the answer took too long");
    if (s.writeFailed)
        fail(THttpFailure::Write, "could not write the body");
    if (s.errorBodyCut)
        fail(THttpFailure::Status, "HTTP status " + std::to_string(s.status), s.status);
    if (rc != CURLE_OK)
        fail(fnCurlFailure(rc), std::string("HTTP request failed: ") + curl_easy_strerror(rc));
    if (!s.success())
        fail(THttpFailure::Status, "HTTP status " + std::to_string(s.status), s.status);
}
