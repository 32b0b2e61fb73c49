#include "platform/HttpClient.h"

#include "platform/Errors.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <curl/curl.h>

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

[[noreturn]] void fail(THttpFailure failure, const std::string &text, int status = 0)
{
    throw THttpError(failure, status, text);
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
    default:
        return THttpFailure::Transfer;
    }
}

} // namespace

struct THttpClient::Impl {
    THttpClient *q = nullptr;
    CURL *curl = nullptr;
    QByteArray origin; // scheme-less host and port the open handle talks to

    void open();
    QNetworkCookieJar cookies;

    // State of the request under way.
    QIODevice *out = nullptr;
    QUrl url;
    int status = 0;
    bool chunked = false;
    qint64 announced = -1;
    QList<QByteArray> setCookies;
    bool inWork = false;
    qint64 workCount = 0;
    bool connected = false;
    QElapsedTimer sinceByte;
    bool stalled = false;
    std::exception_ptr error;
    bool writeFailed = false;
    bool busy = false;

    // The raw chunked body is decoded here so that each chunk gets its own events.
    enum class Chunk { Size, Data, DataEnd, Trailer, Done } chunk = Chunk::Size;
    QByteArray chunkLine;
    qint64 chunkLeft = 0;

    bool success() const { return status >= 200 && status <= 299; }

    void beginWork(qint64 expected)
    {
        inWork = true;
        workCount = 0;
        if (q->OnWorkBegin)
            q->OnWorkBegin(expected);
    }
    void endWork()
    {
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
        if (success() && out->write(data, size) != size) {
            writeFailed = true;
            return;
        }
        workCount += size;
        if (q->OnWork)
            q->OnWork(workCount);
    }

    void header(const QByteArray &line)
    {
        sinceByte.restart();
        if (line.startsWith("HTTP/")) {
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
            if (!setCookies.isEmpty()) {
                QList<QNetworkCookie> parsed;
                for (const QByteArray &v : std::as_const(setCookies))
                    parsed += QNetworkCookie::parseCookies(v);
                cookies.setCookiesFromUrl(parsed, url);
                setCookies.clear();
            }
            if (chunked) {
                chunk = Chunk::Size;
                chunkLine.clear();
            } else {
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

    void body(const char *data, qint64 size)
    {
        sinceByte.restart();
        if (!chunked) {
            deliver(data, size);
            return;
        }
        while (size > 0 && !writeFailed) {
            switch (chunk) {
            case Chunk::Size:
            case Chunk::Trailer: {
                const char *nl = static_cast<const char *>(memchr(data, '\n', size_t(size)));
                const qint64 take = nl ? nl - data + 1 : size;
                chunkLine.append(data, take);
                data += take;
                size -= take;
                if (!nl)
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
                beginWork(chunkLeft);
                break;
            }
            case Chunk::Data: {
                const qint64 take = std::min(chunkLeft, size);
                deliver(data, take);
                data += take;
                size -= take;
                chunkLeft -= take;
                if (chunkLeft == 0) {
                    chunk = Chunk::DataEnd;
                    endWork();
                }
                break;
            }
            case Chunk::DataEnd: {
                const char *nl = static_cast<const char *>(memchr(data, '\n', size_t(size)));
                const qint64 take = nl ? nl - data + 1 : size;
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
        return d->writeFailed ? 0 : size * count;
    }

    static int onPrereq(void *self, char *, char *, int, int)
    {
        auto *d = static_cast<Impl *>(self);
        d->connected = true;
        d->sinceByte.restart();
        return CURL_PREREQFUNC_OK;
    }

    // The stall time-out runs once the connection stands; connecting has its own.
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto *d = static_cast<Impl *>(self);
        const int limit = d->q->stallTimeoutMs;
        if (limit > 0 && d->connected && d->sinceByte.elapsed() > limit) {
            d->stalled = true;
            return 1;
        }
        return 0;
    }
};

// A fresh handle per origin: closing the old handle closes its connection, which is how
// a request to another host or port drops the one kept open before.
void THttpClient::Impl::open()
{
    if (curl)
        curl_easy_cleanup(curl);
    curl = curl_easy_init();
    if (!curl)
        fail(THttpFailure::Transfer, "HTTP client could not start");
    CURL *c = curl;
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Impl::onPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
}

THttpClient::THttpClient() : d(std::make_unique<Impl>())
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->q = this;
}

THttpClient::~THttpClient()
{
    if (d->curl)
        curl_easy_cleanup(d->curl);
}

void THttpClient::get(const QByteArray &url, QIODevice &out)
{
    // A work event that pumps messages must not start a second request on this client.
    if (d->busy)
        fail(THttpFailure::Busy, "HTTP client is busy");
    const QByteArray wire = encodeForRequestLine(url);
    TCurlUrl parsed;
    if (curl_url_set(parsed.h, CURLUPART_URL, wire.constData(), CURLU_GUESS_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        fail(THttpFailure::Address, "bad address");
    if (parsed.part(CURLUPART_SCHEME).toLower() != "http")
        fail(THttpFailure::Address, "only plain HTTP is supported");
    const QByteArray host = parsed.part(CURLUPART_HOST);
    const QByteArray port = parsed.part(CURLUPART_PORT);
    const QByteArray hostHeader = port.isEmpty() || port == "80" ? host : host + ":" + port;

    Impl &s = *d;
    const QByteArray origin = host + ":" + (port.isEmpty() ? QByteArray("80") : port);
    if (!s.curl || s.origin != origin) {
        s.open();
        s.origin = origin;
    }
    s.out = &out;
    s.url = QUrl::fromEncoded(parsed.part(CURLUPART_URL));
    s.status = 0;
    s.chunked = false;
    s.announced = -1;
    s.setCookies.clear();
    s.inWork = false;
    s.connected = false;
    s.stalled = false;
    s.error = nullptr;
    s.writeFailed = false;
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
    const QList<QNetworkCookie> jar = s.cookies.cookiesForUrl(s.url);
    if (!jar.isEmpty()) {
        QByteArray cookie = "Cookie: ";
        for (qsizetype i = 0; i < jar.size(); ++i)
            cookie += (i ? "; " : "") + jar[i].toRawForm(QNetworkCookie::NameAndValueOnly);
        headers.add(cookie);
    }

    CURL *c = s.curl;
    s.busy = true;
    curl_easy_setopt(c, CURLOPT_URL, wire.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs));
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    s.out = nullptr;
    s.busy = false;

    if (s.inWork)
        s.endWork();
    if (s.error)
        std::rethrow_exception(s.error);
    if (s.stalled)
        fail(THttpFailure::TimeOut, "time-out: no data from the server");
    if (s.writeFailed)
        fail(THttpFailure::Write, "could not write the body");
    if (rc != CURLE_OK)
        fail(fnCurlFailure(rc), std::string("HTTP request failed: ") + curl_easy_strerror(rc));
    if (!s.success())
        fail(THttpFailure::Status, "HTTP status " + std::to_string(s.status), s.status);
}
