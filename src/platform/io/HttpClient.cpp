#include "platform/io/HttpClient.h"

#include "core/Errors.h"

#include <QElapsedTimer>
#include <QHash>
#include <QIODevice>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>

#include <curl/curl.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <map>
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

struct TCurlSlist {
    curl_slist *list = nullptr;
    ~TCurlSlist() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

struct TCurlUrl {
    CURLU *h = curl_url();
    ~TCurlUrl() { curl_url_cleanup(h); }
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

// How long a request's callbacks may be quiet before the kernel is asked what came.
constexpr qint64 kArrivalLookMs = 20;

[[noreturn]] void fail(THttpFailure failure, const std::string &text, int status = 0,
                       THttpRefusal refusal = THttpRefusal::None)
{
    throw THttpError(failure, status, text, TRedirectRefusal::None, refusal);
}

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
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return THttpFailure::Certificate;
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
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        return -1;
    return qint64(info.tcpi_bytes_received);
}

// The local port a socket is bound to; 0 when unknown.
int fnLocalPort(curl_socket_t fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}

bool fnIsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Cookies as browsers keep them: bounded per domain and in all, the oldest going first.
// An answer's cookies go in together and the jar is trimmed once for all of them, so that
// a flood of them costs one pass.
class TCookieJar : public QNetworkCookieJar
{
public:
    explicit TCookieJar(const THttpClient &owner) : m_owner(owner) {}

    bool insertCookie(const QNetworkCookie &cookie) override
    {
        if (cookie.name().size() + cookie.value().size() > m_owner.maxCookieBytes)
            return false;
        if (!QNetworkCookieJar::insertCookie(cookie))
            return false;
        if (!m_batch)
            trim();
        return true;
    }

    using QNetworkCookieJar::allCookies;
    // Trimmed as an answer's cookies are, which also keeps the domains known.
    void replaceAll(const QList<QNetworkCookie> &cookies)
    {
        setAllCookies(cookies);
        trim();
    }

    void takeAnswer(const QList<QNetworkCookie> &cookies, const QUrl &url)
    {
        m_batch = true;
        const auto done = qScopeGuard([this] { m_batch = false; });
        setCookiesFromUrl(cookies, url);
        trim();
    }

    // False when no cookie kept can go to the host (as the request's address writes it),
    // so that a request to a host that set none costs no look through the jar.
    bool mayHoldFor(const QByteArray &host) const
    {
        if (m_domains.isEmpty())
            return false;
        const QString h = QString::fromLatin1(host).toLower();
        for (QChar ch : h) {
            if (ch.unicode() >= 0x80 || ch == u'%' || ch == u'[')
                return true; // written another way than the jar writes it
        }
        for (const QString &domain : m_domains) {
            const QStringView d = QStringView(domain).mid(domain.startsWith(u'.') ? 1 : 0);
            if (h == d || (h.endsWith(d) && h.size() > d.size() && h[h.size() - d.size() - 1] == u'.'))
                return true;
        }
        return false;
    }

private:
    // The jar appends what it stores, so the oldest come first.
    void trim()
    {
        QList<QNetworkCookie> all = allCookies();
        QHash<QString, qsizetype> inDomain;
        for (const QNetworkCookie &c : std::as_const(all))
            ++inDomain[c.domain()];
        QList<QNetworkCookie> kept;
        kept.reserve(all.size());
        for (const QNetworkCookie &c : std::as_const(all)) {
            qsizetype &n = inDomain[c.domain()];
            if (n > m_owner.maxCookiesPerDomain)
                --n;
            else
                kept.append(c);
        }
        if (kept.size() > m_owner.maxCookies)
            kept.remove(0, kept.size() - qMax(0, m_owner.maxCookies));
        if (kept.size() != all.size())
            setAllCookies(kept);
        m_domains.clear();
        for (const QNetworkCookie &c : std::as_const(kept))
            m_domains.insert(c.domain().toLower());
    }

    const THttpClient &m_owner;
    bool m_batch = false;
    QSet<QString> m_domains; // of the cookies kept
};

// A body sent with Content-Encoding gzip or deflate, inflated as it arrives into pieces of
// a fixed size, so that a small answer that inflates without end costs no more memory than
// the body's limit lets through.
class TInflater
{
public:
    TInflater() = default;
    ~TInflater()
    {
        if (m_started)
            inflateEnd(&m_z);
    }
    TInflater(const TInflater &) = delete;
    TInflater &operator=(const TInflater &) = delete;

    // gzip or a zlib stream; raw deflate (as some servers send for "deflate") is found from
    // its first bytes.
    void begin(bool deflate) { m_deflate = deflate; }
    bool ended() const { return m_ended; }

    template <typename Sink> void feed(const char *data, qint64 size, Sink &&sink)
    {
        if (m_ended || size <= 0)
            return;
        if (!m_started) {
            const auto b0 = static_cast<unsigned char>(data[0]);
            const bool zlibHeader =
                size >= 2 && (b0 & 0x0F) == 8 && ((b0 << 8) | static_cast<unsigned char>(data[1])) % 31 == 0;
            const int bits = m_deflate && !zlibHeader ? -MAX_WBITS : MAX_WBITS + 32;
            if (inflateInit2(&m_z, bits) != Z_OK)
                fail(THttpFailure::Transfer, "the answer could not be decompressed");
            m_started = true;
        }
        m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_z.avail_in = uInt(size);
        while (m_z.avail_in > 0 && !m_ended) {
            m_z.next_out = reinterpret_cast<Bytef *>(m_piece);
            m_z.avail_out = sizeof m_piece;
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                fail(THttpFailure::Transfer, "the answer could not be decompressed");
            const qint64 produced = qint64(sizeof m_piece - m_z.avail_out);
            m_ended = rc == Z_STREAM_END;
            if (produced > 0)
                sink(m_piece, produced);
            else if (rc == Z_BUF_ERROR)
                break;
        }
    }

private:
    z_stream m_z{};
    bool m_started = false;
    bool m_ended = false;
    bool m_deflate = false;
    char m_piece[64 * 1024];
};

} // namespace

struct THttpClient::Impl {
    struct Transfer;

    explicit Impl(THttpClient *owner) : q(owner), cookies(*owner) {}
    ~Impl()
    {
        close();
        for (CURL *easy : spareEasy)
            curl_easy_cleanup(easy);
    }

    THttpClient *q;
    CURLM *multi = nullptr;
    // wake() reaches the multi handle from other threads.
    std::mutex wakeLock;
    std::atomic<bool> woken{false};
    QByteArray origin; // host and port of the request before
    // Hosts that answered over HTTP/2: their requests share one connection, as many at once
    // as kHostStreams, instead of kHostConnections.
    QSet<QByteArray> multiplexed;
    QSet<QByteArray> plainHosts; // those that answered over HTTP/1.1
    TCookieJar cookies;
    // Open ones, kept or in use, with the local port each is bound to once it is known.
    struct TSocket {
        curl_socket_t fd = CURL_SOCKET_BAD;
        int port = 0;
    };
    QList<TSocket> sockets;
    // Started with start(), in the order they were started; not yet reported.
    std::map<TTransferId, std::unique_ptr<Transfer>> transfers;
    TTransferId nextId = 1;
    bool busy = false;           // a get() is under way
    Transfer *current = nullptr; // get()'s
    // When a byte last came from a host, on any of its connections: a server that answers
    // one connection after another is not silent to those that wait their turn.
    std::map<QByteArray, QElapsedTimer> heardFrom;
    // Handles of ended requests, for the next ones: a fresh one costs its allocations.
    std::vector<CURL *> spareEasy;
    void keepEasy(CURL *easy);

    void runClocks();

    void open();
    void makeMulti();
    void close();
    void dropTransfers();
    bool prepare(Transfer &t, const QByteArray &url);
    // The next hop of a web transfer that ended in a redirect; nothing when it did not.
    // Throws THttpError when the redirect may not be followed.
    std::optional<QByteArray> redirect(const Transfer &t, CURLcode rc) const;
    static THttpLimits nextHop(const Transfer &t);
    void send(Transfer &t);
    bool sendWaiting(); // true when one went out
    int underWay(const QByteArray &origin) const;

    enum class TEnd { Done, Error, Cancelled, Stalled, Late };
    TEnd run(Transfer &t, CURLcode &rc);
    static std::exception_ptr outcome(Transfer &t, TEnd end, CURLcode rc);

    static int onSocketOpened(void *self, curl_socket_t fd, curlsocktype);
    static int onSocketClosing(void *self, curl_socket_t fd);
};

// One request: its handle and everything its answer has shown so far.
struct THttpClient::Impl::Transfer {
    Transfer(Impl &owner, const THttpLimits &requested, bool withEvents)
        : d(owner), limits(requested), events(withEvents)
    {
    }
    ~Transfer()
    {
        if (easy) {
            if (sent)
                curl_multi_remove_handle(d.multi, easy);
            d.keepEasy(easy);
        }
    }
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    Impl &d;
    const THttpLimits limits; // a copy: the caller's may change while events run
    const bool events;        // get(): work events, and cancel tests after them
    QIODevice *out = nullptr; // get(): the caller's device; otherwise `body`
    QByteArray body;
    std::optional<THttpError> refused; // could not be sent
    QByteArray wire;                   // the address as it goes on the wire
    QByteArray origin;
    QByteArray hostHeader;
    QByteArray scheme;
    QByteArray host; // as the address writes it
    // The address as parsed, handed to libcurl as it is; as a QUrl only when asked for.
    std::unique_ptr<TCurlUrl> parsed;
    mutable std::optional<QUrl> parsedUrl;
    const QUrl &url() const
    {
        if (!parsedUrl)
            parsedUrl = QUrl::fromEncoded(parsed->part(CURLUPART_URL));
        return *parsedUrl;
    }
    int redirects = 0;   // followed before this hop
    QByteArray location; // of a redirect answer
    char errorText[CURL_ERROR_SIZE] = {};
    TCurlSlist headers;
    CURL *easy = nullptr;
    bool sent = false; // handed to libcurl
    QElapsedTimer sentClock;
    // The answer's time runs once the request is on the wire and the ones sent before it
    // to the same host have ended: a server that answers in turn answers it then.
    QElapsedTimer clock;
    bool clockRunning = false;
    qint64 connectMs = -1; // from sent to the connection being there

    int status = 0;
    bool chunked = false;
    qint64 announced = -1;
    bool twoLengths = false; // Content-Length given twice with different values
    QByteArray encoding;     // Content-Encoding, in lower case; empty for none
    std::unique_ptr<TInflater> inflater;
    qint64 decodedBytes = 0;
    QList<QByteArray> setCookies;
    bool inWork = false;
    qint64 workCount = 0;
    qint64 workExpected = 0;
    int workParts = 0;    // begun, over all the hops of one transfer
    qint64 bodyBytes = 0; // of the whole body, over all its chunks
    qint64 headBytes = 0;
    bool connected = false;
    QElapsedTimer sinceByte;
    std::exception_ptr error;
    bool writeFailed = false;
    bool errorBodyCut = false;
    bool enough = false; // firstBytes have come and more was on its way
    QByteArray contentRange;
    // The connection's socket, and what had arrived on it when last looked.
    curl_socket_t socket = CURL_SOCKET_BAD;
    qint64 socketBytes = 0;
    qint64 socketStart = -1;   // what had arrived on it when the request went out
    qint64 receivedAtEnd = -1; // and once the body announced had come

    // The raw chunked body is decoded here so that each chunk gets its own events.
    enum class Chunk { Size, Data, DataEnd, Trailer, Done } chunk = Chunk::Size;
    QByteArray chunkLine;
    qint64 chunkLeft = 0;
    qint64 chunkEndBytes = 0;

    bool success() const { return status >= 200 && status <= 299; }
    bool halted() const { return writeFailed || errorBodyCut || enough; }

    // After every event of the caller's, which may have handled the user's input.
    void testCancel()
    {
        if (events && d.q->CancelRequested && d.q->CancelRequested())
            fail(THttpFailure::Cancelled, "cancelled");
    }

    void beginWork(qint64 expected)
    {
        inWork = true;
        workCount = 0;
        workExpected = expected;
        ++workParts;
        if (events && d.q->OnWorkBegin)
            d.q->OnWorkBegin(expected);
        testCancel();
    }
    void endWork()
    {
        inWork = false;
        if (events && d.q->OnWorkEnd)
            d.q->OnWorkEnd();
    }
    // An error answer's body is read all the same (keeping the connection usable) but never
    // reaches the caller's device.
    void deliver(const char *data, qint64 size)
    {
        if (size <= 0)
            return;
        if (!success()) {
            if (bodyBytes + size > limits.maxErrorBodyBytes) {
                errorBodyCut = true;
                return;
            }
        } else {
            if (bodyBytes + size > limits.maxBodyBytes)
                fail(THttpFailure::TooLarge, "the answer is larger than allowed");
            if (inflater)
                inflater->feed(data, size, [this](const char *piece, qint64 n) { keep(piece, n); });
            else
                keep(data, size);
            if (writeFailed || enough)
                return;
        }
        bodyBytes += size;
        workCount += size;
        if (events && d.q->OnWork)
            d.q->OnWork(workCount);
        testCancel();
    }

    // The body as the caller gets it, decoded: its limit counts here too.
    void keep(const char *data, qint64 size)
    {
        if (writeFailed || enough)
            return;
        if (limits.firstBytes > 0 && decodedBytes + size > limits.firstBytes) {
            size = limits.firstBytes - decodedBytes;
            enough = true;
        }
        if (decodedBytes + size > limits.maxBodyBytes)
            fail(THttpFailure::TooLarge, "the answer is larger than allowed");
        decodedBytes += size;
        if (out) {
            if (out->write(data, size) != size)
                writeFailed = true;
        } else {
            body.append(data, size);
        }
    }

    void countHead(qint64 size)
    {
        headBytes += size;
        if (headBytes > limits.maxHeadBytes)
            fail(THttpFailure::TooLarge, "the answer's head is larger than allowed");
    }

    void header(const QByteArray &line)
    {
        sinceByte.restart();
        countHead(line.size());
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            status = parts.value(1).toInt();
            announced = -1;
            twoLengths = false;
            encoding.clear();
            chunked = false;
            location.clear();
            contentRange.clear();
            return;
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            if (status < 200) // an interim answer; the real one follows
                return;
            if (!setCookies.isEmpty()) {
                QList<QNetworkCookie> parsed;
                for (const QByteArray &v : std::as_const(setCookies))
                    parsed += QNetworkCookie::parseCookies(v);
                // The newest of an answer, as the jar keeps the newest.
                if (parsed.size() > d.q->maxCookiesPerAnswer)
                    parsed.remove(0, parsed.size() - qMax(0, d.q->maxCookiesPerAnswer));
                d.cookies.takeAnswer(parsed, url());
                setCookies.clear();
            }
            if (success() && limits.firstBytes <= 0 && announced > limits.maxBodyBytes)
                fail(THttpFailure::TooLarge, "the answer is larger than allowed");
            // Which length holds is anybody's guess; HTTP says such an answer is broken.
            if (twoLengths)
                fail(THttpFailure::Transfer, "the answer gives two different lengths", 0, THttpRefusal::Length);
            if (success() && !encoding.isEmpty() && encoding != "identity") {
                if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
                    fail(THttpFailure::Transfer, "the answer's encoding is not supported");
                inflater = std::make_unique<TInflater>();
                inflater->begin(encoding == "deflate");
            }
            if (chunked) {
                chunk = Chunk::Size;
                chunkLine.clear();
            } else {
                beginWork(announced >= 0 ? announced : 0);
                noteBodyEnd();
            }
            return;
        }
        const qsizetype colon = trimmed.indexOf(':');
        if (colon <= 0)
            return;
        const QByteArray name = trimmed.left(colon).trimmed().toLower();
        const QByteArray value = trimmed.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // "100, 100" is one length; a list that differs, or no number, is none.
            for (const QByteArray &item : value.split(',')) {
                bool number = false;
                const qint64 length = item.trimmed().toLongLong(&number);
                twoLengths = twoLengths || !number || length < 0 || (announced >= 0 && length != announced);
                announced = length;
            }
        } else if (name == "content-encoding") {
            encoding = value.toLower();
        } else if (name == "transfer-encoding") {
            chunked = value.toLower().contains("chunked");
        } else if (name == "set-cookie") {
            setCookies.append(value);
            // Only the last ones are taken; the others need not wait for the head's end.
            if (setCookies.size() > d.q->maxCookiesPerAnswer)
                setCookies.removeFirst();
        } else if (name == "location") {
            location = value;
        } else if (name == "content-range") {
            contentRange = value;
        }
    }

    // Appends to the chunk line up to its line end; true once the line is whole.
    bool takeLine(const char *&data, qint64 &size)
    {
        const char *nl = static_cast<const char *>(memchr(data, '\n', size_t(size)));
        const qint64 take = nl ? nl - data + 1 : size;
        if (chunkLine.size() + take > limits.maxChunkLineBytes)
            fail(THttpFailure::TooLarge, "a chunk line is longer than allowed");
        if (chunk == Chunk::Trailer)
            countHead(take);
        chunkLine.append(data, take);
        data += take;
        size -= take;
        return nl != nullptr;
    }

    void received(const char *data, qint64 size)
    {
        sinceByte.restart();
        d.heardFrom[origin].start();
        if (!chunked) {
            deliver(data, size);
            noteBodyEnd();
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
                if (chunkEndBytes > limits.maxChunkLineBytes)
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

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<Transfer *>(self);
        t->d.heardFrom[t->origin].start();
        try {
            t->header(QByteArray(data, qsizetype(size * count)));
        } catch (...) {
            t->error = std::current_exception();
            return 0;
        }
        return size * count;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *t = static_cast<Transfer *>(self);
        try {
            t->received(data, qint64(size * count));
        } catch (...) {
            t->error = std::current_exception();
            return 0;
        }
        return t->halted() ? 0 : size * count;
    }

    // The connection is there, new or kept: its socket is the open one bound to its port.
    static int onPrereq(void *self, char *, char *, int, int localPort)
    {
        auto *t = static_cast<Transfer *>(self);
        t->connected = true;
        t->socket = CURL_SOCKET_BAD;
        // A kept connection's port is asked of the kernel once, not once a request.
        for (TSocket &s : t->d.sockets) {
            if (s.port == 0)
                s.port = fnLocalPort(s.fd);
            if (s.port == localPort) {
                t->socket = s.fd;
                break;
            }
        }
        t->socketBytes = fnReceivedBytes(t->socket);
        t->socketStart = t->socketBytes;
        t->sinceByte.restart();
        t->connectMs = t->sentClock.elapsed();
        return CURL_PREREQFUNC_OK;
    }

    // A silence counts bytes as the kernel receives them, so that a head dripping in byte
    // by byte is no silence.
    void noteArrivals()
    {
        const qint64 n = fnReceivedBytes(socket);
        if (n >= 0 && n != socketBytes) {
            socketBytes = n;
            sinceByte.restart();
            d.heardFrom[origin].start();
        }
    }

    // How long nothing came from the server for this request, nor from its host.
    qint64 silence() const
    {
        const auto host = d.heardFrom.find(origin);
        const qint64 own = sinceByte.elapsed();
        return host == d.heardFrom.end() || !host->second.isValid() ? own : std::min(own, host->second.elapsed());
    }

    // The time this attempt has been on its own clocks: connecting, then its answer's time.
    qint64 activeMs() const
    {
        if (!sent && connectMs < 0)
            return 0;
        const qint64 connecting = connectMs >= 0 ? connectMs : sentClock.elapsed();
        return connecting + (clockRunning ? clock.elapsed() : 0);
    }

    // More came than the length announced: the body taken is not the one that was sent.
    // Looked at when the body is complete, before the connection can carry anything else;
    // what arrives only after that goes unnoticed.
    void noteBodyEnd()
    {
        if (!chunked && announced >= 0 && bodyBytes == announced && receivedAtEnd < 0)
            receivedAtEnd = fnReceivedBytes(socket);
    }
    bool overran() const
    {
        // Over TLS the kernel counts the records, not the answer's bytes.
        if (enough || chunked || announced < 0 || socketStart < 0 || receivedAtEnd < 0 || scheme == "https")
            return false;
        // The kernel counts the server's closing of the connection as one byte.
        return receivedAtEnd - socketStart > headBytes + bodyBytes + 1;
    }

    // The time limit that has struck, if any. The kernel's count is asked for only once
    // the callbacks have been quiet for a while: a question per request and turn of the
    // loop costs more than the whole transfer of a small thumbnail. What a host sent on
    // one connection is thus known to the others kArrivalLookMs late at most.
    std::optional<TEnd> overTime()
    {
        if (sinceByte.elapsed() >= kArrivalLookMs)
            noteArrivals();
        if (limits.deadlineMs > 0 && clockRunning && clock.elapsed() >= limits.deadlineMs)
            return TEnd::Late;
        if (limits.stallTimeoutMs > 0 && connected && silence() >= limits.stallTimeoutMs)
            return TEnd::Stalled;
        return std::nullopt;
    }

    // How long until a time limit may strike; `cap` when that is sooner.
    qint64 untilLimit(qint64 cap) const
    {
        qint64 wait = cap;
        if (limits.deadlineMs > 0 && clockRunning)
            wait = std::min<qint64>(wait, limits.deadlineMs - clock.elapsed());
        if (limits.stallTimeoutMs > 0 && connected)
            wait = std::min<qint64>(wait, limits.stallTimeoutMs - silence());
        return wait;
    }
};

int THttpClient::Impl::onSocketOpened(void *self, curl_socket_t fd, curlsocktype)
{
    static_cast<Impl *>(self)->sockets.append(TSocket{fd, 0});
    return CURL_SOCKOPT_OK;
}

int THttpClient::Impl::onSocketClosing(void *self, curl_socket_t fd)
{
    auto *d = static_cast<Impl *>(self);
    d->sockets.removeIf([fd](const TSocket &s) { return s.fd == fd; });
    const auto closing = [fd](Transfer &t) {
        if (t.socket == fd)
            t.socket = CURL_SOCKET_BAD;
    };
    for (auto &[id, t] : d->transfers)
        closing(*t);
    if (d->current)
        closing(*d->current);
    return ::close(fd);
}

// A fresh multi handle: closing the old one closes the connections kept open before.
void THttpClient::Impl::open()
{
    close();
    makeMulti();
}

void THttpClient::Impl::makeMulti()
{
    {
        const std::lock_guard lock(wakeLock);
        multi = curl_multi_init();
    }
    if (!multi)
        fail(THttpFailure::Transfer, "HTTP client could not start");
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(kKeptConnections));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(kHostConnections));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
}

// Out of the list before they go: letting their handles go may close sockets, and that
// looks through the list.
void THttpClient::Impl::dropTransfers()
{
    auto doomed = std::move(transfers);
    transfers.clear();
    doomed.clear();
}

void THttpClient::Impl::close()
{
    dropTransfers();
    {
        const std::lock_guard lock(wakeLock);
        if (multi)
            curl_multi_cleanup(multi);
        multi = nullptr;
    }
    sockets.clear();
}

// Parses the address; false (with the failure in `refused`) when it cannot be sent.
bool THttpClient::Impl::prepare(Transfer &t, const QByteArray &url)
{
    t.wire = encodeForRequestLine(url);
    t.parsed = std::make_unique<TCurlUrl>();
    const TCurlUrl &parsed = *t.parsed;
    if (curl_url_set(parsed.h, CURLUPART_URL, t.wire.constData(), CURLU_GUESS_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
        t.refused.emplace(THttpFailure::Address, 0, "bad address");
        return false;
    }
    t.scheme = parsed.part(CURLUPART_SCHEME).toLower();
    const bool https = t.scheme == "https" && t.limits.policy.web;
    if (t.scheme != "http" && !https) {
        t.refused.emplace(THttpFailure::Address, 0,
                          t.limits.policy.web ? "only HTTP and HTTPS are supported" : "only plain HTTP is supported");
        return false;
    }
    t.host = parsed.part(CURLUPART_HOST);
    const QByteArray port = parsed.part(CURLUPART_PORT);
    const QByteArray usual = https ? "443" : "80";
    t.hostHeader = port.isEmpty() || port == usual ? t.host : t.host + ":" + port;
    t.origin = (https ? "https://" : "") + t.host + ":" + (port.isEmpty() ? usual : port);
    return true;
}

// Reset, a handle keeps its buffers but none of the request before.
void THttpClient::Impl::keepEasy(CURL *easy)
{
    if (int(spareEasy.size()) >= kKeptConnections) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    spareEasy.push_back(easy);
}

// Hands the request to libcurl, with the cookies the jar holds now; its times start here.
void THttpClient::Impl::send(Transfer &t)
{
    if (!multi)
        makeMulti();
    if (!spareEasy.empty()) {
        t.easy = spareEasy.back();
        spareEasy.pop_back();
    } else {
        t.easy = curl_easy_init();
    }
    if (!t.easy)
        fail(THttpFailure::Transfer, "HTTP client could not start the request");
    CURL *c = t.easy;
    const bool web = t.limits.policy.web;
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, web ? "http,https" : "http");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, web ? "http,https" : "http");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, web ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (web) {
        // Until the host's first connection knows whether it speaks HTTP/2 (only TLS offers
        // it), the requests beside it wait to share it rather than open connections of their
        // own. Not once it is known to speak HTTP/1.1: a request would wait there behind a
        // connection that a cancel left to close.
        if (t.scheme == "https" && !plainHosts.contains(t.origin))
            curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);
        // libcurl reads no environment of its own; these are the curl tool's and OpenSSL's.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
        if (bundle.isEmpty())
            bundle = qgetenv("SSL_CERT_FILE");
        if (!bundle.isEmpty())
            curl_easy_setopt(c, CURLOPT_CAINFO, bundle.constData());
        const QByteArray folder = qgetenv("SSL_CERT_DIR");
        if (!folder.isEmpty())
            curl_easy_setopt(c, CURLOPT_CAPATH, folder.constData());
    }
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Impl::onSocketOpened);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onSocketClosing);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);

    if (t.limits.firstBytes > 0)
        t.headers.add("Range: bytes=0-" + QByteArray::number(t.limits.firstBytes - 1));
    if (web) {
        t.headers.add("Accept: image/webp,image/png,image/*,*/*;q=0.8");
        t.headers.add("Accept-Encoding: identity");
        t.headers.add("User-Agent: Mozilla/5.0 (X11; Linux x86_64) Lumora/1.1");
        if (!t.limits.policy.referer.isEmpty())
            t.headers.add("Referer: " + encodeForRequestLine(t.limits.policy.referer));
    } else {
        // libcurl would put its own Host first; the empty "Host:" turns that off so that ours
        // goes in its place in the list.
        t.headers.add("Host:");
        t.headers.add("Content-Type: text/html");
        t.headers.add("Host: " + t.hostHeader);
        t.headers.add("Accept: text/html, */*");
        t.headers.add("Accept-Encoding: *");
        t.headers.add("User-Agent: Mozilla/3.0 (compatible; Indy Library)");
    }
    QByteArray cookie;
    const QByteArray cookieName = "Cookie: ";
    const QList<QNetworkCookie> held =
        cookies.mayHoldFor(t.host) ? cookies.cookiesForUrl(t.url()) : QList<QNetworkCookie>();
    for (const QNetworkCookie &k : held) {
        const QByteArray pair = k.toRawForm(QNetworkCookie::NameAndValueOnly);
        const qsizetype grown = cookieName.size() + cookie.size() + (cookie.isEmpty() ? 0 : 2) + pair.size();
        if (grown > q->maxCookieHeaderBytes)
            continue;
        cookie += (cookie.isEmpty() ? "" : "; ") + pair;
    }
    if (!cookie.isEmpty())
        t.headers.add(cookieName + cookie);

    curl_easy_setopt(c, CURLOPT_CURLU, t.parsed->h);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers.list);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(t.limits.connectTimeoutMs, 0)));
    if (curl_multi_add_handle(multi, c) != CURLM_OK)
        fail(THttpFailure::Transfer, "HTTP client could not start the request");
    t.sent = true;
    t.sentClock.start();
    t.sinceByte.start();
}

// Before a request is on the wire only the connect time-out counts; the answer's time
// starts once it is, and it is the first of its host's line.
void THttpClient::Impl::runClocks()
{
    if (current && current->connected && !current->clockRunning) {
        current->clockRunning = true;
        current->clock.start();
    }
    std::map<QByteArray, bool> lineHeadSeen;
    for (auto &[id, t] : transfers) {
        if (!t->sent)
            continue;
        bool &headSeen = lineHeadSeen[t->origin];
        if (headSeen)
            continue;
        headSeen = true;
        if (t->connected && !t->clockRunning) {
            t->clockRunning = true;
            t->clock.start();
        }
    }
}

int THttpClient::Impl::underWay(const QByteArray &to) const
{
    int n = 0;
    for (const auto &[id, t] : transfers)
        n += t->sent && t->origin == to ? 1 : 0;
    return n;
}

// Waiting transfers go out in the order they were started, as connections to their host
// allow.
bool THttpClient::Impl::sendWaiting()
{
    bool any = false;
    for (auto &[id, t] : transfers) {
        if (t->sent || t->refused ||
            underWay(t->origin) >= (multiplexed.contains(t->origin) ? kHostStreams : kHostConnections))
            continue;
        try {
            send(*t);
            any = true;
        } catch (const THttpError &e) {
            t->refused = e;
        }
    }
    return any;
}

// Runs get()'s transfer to its end, or until the caller cancels it or a time limit strikes;
// the caller's idle event runs meanwhile once the transfer takes its time.
THttpClient::Impl::TEnd THttpClient::Impl::run(Transfer &t, CURLcode &rc)
{
    qint64 lastIdle = -1;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == t.easy) {
                rc = m->data.result;
                return t.error ? TEnd::Error : TEnd::Done;
            }
        }
        if (t.error)
            return TEnd::Error;
        runClocks();
        if (const std::optional<TEnd> late = t.overTime())
            return *late;
        const qint64 now = t.sentClock.elapsed();
        if (now >= kIdleAfterMs && (lastIdle < 0 || now - lastIdle >= kIdleEveryMs)) {
            lastIdle = now;
            if (q->OnIdle) {
                try {
                    q->OnIdle();
                } catch (...) {
                    t.error = std::current_exception();
                    return TEnd::Error;
                }
            }
        }
        if (q->CancelRequested && q->CancelRequested())
            return TEnd::Cancelled;
        qint64 wait = kIdleEveryMs;
        if (now < kIdleAfterMs)
            wait = std::min<qint64>(wait, kIdleAfterMs - now);
        wait = t.untilLimit(wait);
        curl_multi_poll(multi, nullptr, 0, int(std::max<qint64>(wait, 1)), nullptr);
    }
}

// What get() throws for a transfer that has ended; none when it succeeded.
std::exception_ptr THttpClient::Impl::outcome(Transfer &t, TEnd end, CURLcode rc)
{
    try {
        if (t.error)
            std::rethrow_exception(t.error);
        if (end == TEnd::Cancelled)
            fail(THttpFailure::Cancelled, "cancelled");
        if (end == TEnd::Stalled)
            fail(THttpFailure::TimeOut, "time-out: no data from the server");
        if (end == TEnd::Late)
            fail(THttpFailure::TimeOut, "time-out: the answer took too long");
        if (t.writeFailed)
            fail(THttpFailure::Write, "could not write the body");
        if (t.errorBodyCut)
            fail(THttpFailure::Status, "HTTP status " + std::to_string(t.status), t.status);
        // The caller's first bytes have come; the rest was not wanted.
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.enough))
            // A certificate's failure says which check failed; the others keep libcurl's words.
            fail(fnCurlFailure(rc),
                 std::string("HTTP request failed: ") +
                     (fnCurlFailure(rc) == THttpFailure::Certificate && t.errorText[0] ? t.errorText
                                                                                       : curl_easy_strerror(rc)));
        if (!t.success())
            fail(THttpFailure::Status, "HTTP status " + std::to_string(t.status), t.status);
        if (t.inflater && !t.inflater->ended() && !t.enough)
            fail(THttpFailure::Transfer, "the compressed answer is cut short");
        if (t.overran())
            fail(THttpFailure::Transfer, "the answer is longer than its Content-Length", 0, THttpRefusal::Length);
        if (t.limits.bodyRequired && t.decodedBytes == 0)
            fail(THttpFailure::Transfer, "the answer has no body", 0, THttpRefusal::Empty);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::optional<QByteArray> THttpClient::Impl::redirect(const Transfer &t, CURLcode rc) const
{
    if (!t.limits.policy.web || !fnIsRedirect(t.status) || t.error || t.writeFailed)
        return std::nullopt;
    // A long redirect body is cut off with its connection; the redirect holds all the same.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.errorBodyCut))
        return std::nullopt;
    if (t.location.isEmpty())
        return std::nullopt;
    const QUrl target = t.url().resolved(QUrl::fromEncoded(t.location));
    // Refused at once: another attempt would meet the same rule.
    const auto refuse = [&](TRedirectRefusal why, const std::string &text) {
        throw THttpError(THttpFailure::Redirect, t.status, text, why, THttpRefusal::None, target.toEncoded());
    };
    switch (fnRedirectRefusal(t.url(), target, t.redirects, t.limits.policy.maxRedirects)) {
    case TRedirectRefusal::TooMany:
        refuse(TRedirectRefusal::TooMany, "too many redirects (HTTP status " + std::to_string(t.status) + ")");
        break;
    case TRedirectRefusal::NotHttp:
        refuse(TRedirectRefusal::NotHttp, "a redirect to an address that is not HTTP");
        break;
    case TRedirectRefusal::Insecure:
        refuse(TRedirectRefusal::Insecure, "a redirect from HTTPS to plain HTTP");
        break;
    case TRedirectRefusal::OtherSite:
        refuse(TRedirectRefusal::OtherSite, "a redirect to another site: " + target.host().toStdString());
        break;
    case TRedirectRefusal::None:
        break;
    }
    return target.toEncoded();
}

// A redirect is part of the request: what is left of its time goes on to the next hop.
THttpLimits THttpClient::Impl::nextHop(const Transfer &t)
{
    THttpLimits next = t.limits;
    if (next.deadlineMs > 0)
        next.deadlineMs = int(std::max<qint64>(1, next.deadlineMs - (t.clockRunning ? t.clock.elapsed() : 0)));
    return next;
}

THttpLimits fnSourceLimits(THttpLimits clientLimits)
{
    clientLimits.bodyRequired = true;
    return clientLimits;
}

void THttpClient::addCookie(const QNetworkCookie &cookie)
{
    QNetworkCookie c = cookie;
    QString host = c.domain();
    if (host.startsWith(QLatin1Char('.')))
        host = host.mid(1);
    QUrl url;
    url.setScheme(c.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPath(c.path().isEmpty() ? QStringLiteral("/") : c.path());
    d->cookies.setCookiesFromUrl({c}, url);
}

QList<QNetworkCookie> THttpClient::cookies() const
{
    return d->cookies.allCookies();
}

void THttpClient::setCookies(const QList<QNetworkCookie> &cookies)
{
    d->cookies.replaceAll(cookies);
}

THttpClient::THttpClient() : d(std::make_unique<Impl>(this))
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

THttpClient::~THttpClient() = default;

void THttpClient::get(const QByteArray &url, QIODevice &out)
{
    get(url, out, limits);
}

void THttpClient::get(const QByteArray &url, QIODevice &out, const THttpLimits &requestLimits)
{
    Impl &s = *d;
    // A work event that pumps messages must not start a second request on this client.
    if (s.busy || !s.transfers.empty())
        fail(THttpFailure::Busy, "HTTP client is busy");
    QByteArray target = url;
    THttpLimits hopLimits = requestLimits;
    for (int redirects = 0;; ++redirects) {
        Impl::Transfer t(s, hopLimits, true);
        t.redirects = redirects;
        if (!s.prepare(t, target))
            throw *t.refused;
        t.out = &out;
        // A request to another host or port than the one before closes the connections.
        if (!s.multi || s.origin != t.origin)
            s.open();
        s.origin = t.origin;
        s.current = &t;
        const auto forget = qScopeGuard([&s] { s.current = nullptr; });
        s.send(t);

        CURLcode rc = CURLE_OK;
        Impl::TEnd end = Impl::TEnd::Error;
        s.busy = true;
        try {
            end = s.run(t, rc);
        } catch (...) {
            t.error = std::current_exception();
        }
        curl_multi_remove_handle(s.multi, t.easy);
        t.sent = false;
        t.out = nullptr;
        s.busy = false;

        if (t.inWork)
            t.endWork();
        if (end == Impl::TEnd::Done) {
            if (const std::optional<QByteArray> next = s.redirect(t, rc)) {
                target = *next;
                hopLimits = Impl::nextHop(t);
                continue;
            }
        }
        if (const std::exception_ptr failure = Impl::outcome(t, end, rc))
            std::rethrow_exception(failure);
        return;
    }
}

THttpClient::TTransferId THttpClient::start(const QByteArray &url, const THttpLimits &requestLimits)
{
    return start(url, requestLimits, nullptr);
}

THttpClient::TTransferId THttpClient::start(const QByteArray &url, const THttpLimits &requestLimits, QIODevice *out)
{
    Impl &s = *d;
    const TTransferId id = s.nextId++;
    auto t = std::make_unique<Impl::Transfer>(s, requestLimits, false);
    t->out = out;
    if (s.prepare(*t, url))
        s.origin = t->origin;
    s.transfers.emplace(id, std::move(t));
    return id;
}

std::vector<THttpClient::TTransferEnd> THttpClient::poll(int waitMs)
{
    Impl &s = *d;
    std::vector<TTransferEnd> ended;
    if (s.busy)
        return ended;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        s.sendWaiting();
        if (s.multi) {
            int running = 0;
            curl_multi_perform(s.multi, &running);
        }
        s.runClocks();
        std::map<CURL *, CURLcode> done;
        int queued = 0;
        while (CURLMsg *m = s.multi ? curl_multi_info_read(s.multi, &queued) : nullptr) {
            if (m->msg == CURLMSG_DONE)
                done[m->easy_handle] = m->data.result;
        }
        for (auto it = s.transfers.begin(); it != s.transfers.end();) {
            Impl::Transfer &t = *it->second;
            std::exception_ptr failure;
            bool over = true;
            if (t.refused) {
                failure = std::make_exception_ptr(*t.refused);
            } else if (!t.sent) {
                over = false;
            } else if (const auto found = done.find(t.easy); found != done.end()) {
                long version = 0;
                curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
                // A host that answers over HTTP/1.1 again gets its six connections again.
                if (version == CURL_HTTP_VERSION_2_0) {
                    s.multiplexed.insert(t.origin);
                    s.plainHosts.remove(t.origin);
                } else if (version != 0) {
                    s.multiplexed.remove(t.origin);
                    s.plainHosts.insert(t.origin);
                }
                std::optional<QByteArray> next;
                try {
                    next = s.redirect(t, found->second);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (next) {
                    // The next hop waits its turn as a request of its own, under the same id.
                    auto hop = std::make_unique<Impl::Transfer>(s, Impl::nextHop(t), false);
                    hop->redirects = t.redirects + 1;
                    hop->workParts = t.workParts;
                    // The body goes where the caller asked, whichever hop brings it.
                    hop->out = t.out;
                    s.prepare(*hop, *next);
                    auto node = s.transfers.extract(it++);
                    s.transfers.emplace(node.key(), std::move(hop));
                    continue;
                }
                if (!failure)
                    failure = Impl::outcome(t, t.error ? Impl::TEnd::Error : Impl::TEnd::Done, found->second);
            } else if (const std::optional<Impl::TEnd> late = t.overTime()) {
                failure = Impl::outcome(t, *late, CURLE_OK);
            } else {
                over = false;
            }
            if (!over) {
                ++it;
                continue;
            }
            TTransferEnd end;
            end.id = it->first;
            end.activeMs = t.activeMs();
            end.status = t.status;
            end.contentLength = t.announced;
            end.contentRange = t.contentRange;
            end.address = t.wire;
            end.redirects = t.redirects;
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const THttpError &e) {
                    end.error = e;
                } catch (const std::exception &e) {
                    end.error.emplace(THttpFailure::Transfer, 0, e.what());
                }
            } else {
                end.body = std::move(t.body);
                char *type = nullptr;
                if (t.easy && curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
                    end.contentType = type;
            }
            ended.push_back(std::move(end));
            // Out of the list before it goes: letting its handle go may close sockets, and
            // that looks through the list.
            auto node = s.transfers.extract(it++);
        }
        const qint64 left = waitMs - clock.elapsed();
        if (!ended.empty() || left <= 0 || s.transfers.empty() || !s.multi) {
            // A connection that came free takes the next waiting request at once, not only
            // when the caller is back.
            if (!ended.empty() && s.sendWaiting()) {
                int running = 0;
                curl_multi_perform(s.multi, &running);
            }
            return ended;
        }
        qint64 wait = left;
        for (const auto &[id, t] : s.transfers) {
            if (t->sent)
                wait = t->untilLimit(wait);
        }
        if (s.woken.exchange(false))
            return ended;
        curl_multi_poll(s.multi, nullptr, 0, int(std::max<qint64>(wait, 1)), nullptr);
        if (s.woken.exchange(false))
            return ended;
    }
}

void THttpClient::wake()
{
    // A wake not yet taken is taken with this one: the waiting thread looks at the flag
    // before and after its wait, and the first wake's signal ends that wait.
    if (d->woken.exchange(true))
        return;
    const std::lock_guard lock(d->wakeLock);
    if (d->multi)
        curl_multi_wakeup(d->multi);
}

void THttpClient::cancel(TTransferId id)
{
    auto node = d->transfers.extract(id);
}

int THttpClient::transfers() const
{
    return int(d->transfers.size());
}

qint64 THttpClient::received(TTransferId id) const
{
    const auto found = d->transfers.find(id);
    return found == d->transfers.end() ? 0 : found->second->bodyBytes;
}

THttpClient::TWork THttpClient::work(TTransferId id) const
{
    const auto found = d->transfers.find(id);
    if (found == d->transfers.end())
        return {};
    const Impl::Transfer &t = *found->second;
    return {t.workParts, t.inWork, t.inWork ? t.workExpected : 0, t.inWork ? t.workCount : 0};
}
