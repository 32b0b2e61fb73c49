#pragma once
#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/Errors.h"
#include "core/RedirectRules.h"

class QIODevice;
class QNetworkCookie;

// Why a request failed.
enum class THttpFailure {
    Address,   // not a plain-HTTP address the client can send
    Connect,   // no connection: refused, or the host not found
    TimeOut,   // connecting, a silence or the whole answer took too long
    Status,    // an answer outside 2xx (a redirection included)
    Transfer,  // the connection broke off, or the answer could not be read
    Write,     // the body could not be written to the caller's device
    Busy,      // a request was started while another one was under way
    Cancelled, // the caller asked to stop
    TooLarge,  // the answer's body or head is larger than the limits allow
    // the server's certificate did not pass verification
    Certificate,
    Redirect, // a redirect the web form does not follow; see THttpError::redirect()
};

// What was wrong with an answer that was refused, where the failure alone does not say.
enum class THttpRefusal {
    None,
    Empty,  // a 2xx answer without a body where one was required (Transfer)
    Length, // more came than its length said, or two lengths (Transfer)
};

class THttpError : public LumoraError
{
public:
    THttpError(THttpFailure failure, int status, const std::string &text,
               TRedirectRefusal redirect = TRedirectRefusal::None, THttpRefusal refusal = THttpRefusal::None,
               QByteArray target = {})
        : LumoraError(text), m_failure(failure), m_status(status), m_redirect(redirect), m_refusal(refusal),
          m_target(std::move(target))
    {
    }
    THttpFailure failure() const { return m_failure; }
    // The answer's status for Status and Redirect, otherwise 0.
    int status() const { return m_status; }
    // Redirect: the rule it broke.
    TRedirectRefusal redirect() const { return m_redirect; }
    THttpRefusal refusal() const { return m_refusal; }
    // Redirect: where the refused redirect pointed.
    const QByteArray &target() const { return m_target; }

private:
    THttpFailure m_failure;
    int m_status;
    TRedirectRefusal m_redirect;
    THttpRefusal m_refusal;
    QByteArray m_target;
};

// How a request goes out. The default is the classic form: plain HTTP, fixed headers, no
// redirect followed.
struct THttpPolicy {
    // As browsers do: HTTPS verified against the system's trust store (or the bundle named by
    // CURL_CA_BUNDLE or SSL_CERT_FILE), HTTP/2 where the server offers it, redirects followed
    // to https and within the same site, browser-like headers.
    bool web = false;
    int maxRedirects = kMaxRedirects;
    QByteArray referer; // sent when not empty (web only)
};

// What one request may cost. Times in milliseconds; 0 or less turns a time limit off.
struct THttpLimits {
    qint64 maxBodyBytes = 2LL * 1024 * 1024 * 1024; // a longer body fails with TooLarge
    // An error answer's body is read (so that the connection stays usable) up to this
    // much; a longer one is cut off with its connection.
    qint64 maxErrorBodyBytes = 64 * 1024;
    qint64 maxHeadBytes = 256 * 1024; // status line, header lines and chunk trailers together
    int maxChunkLineBytes = 1024;     // a chunk-size line with its extensions
    int connectTimeoutMs = 10000;
    int stallTimeoutMs = 15000; // no byte from the server for this long once connected
    int deadlineMs = 0;         // the whole answer, from when its request is on the wire (its redirects included)
    // A 2xx answer without a body fails (Transfer, refusal Empty).
    bool bodyRequired = false;
    THttpPolicy policy;
    // More than 0: only the body's first bytes are wanted. The request asks for them
    // ("Range: bytes=0-N"), and where the server sends more anyway the transfer ends once
    // they have come, its connection closed.
    qint64 firstBytes = 0;
};

// A source picture's download, alone or one of many: the client's transport and limits (its
// policy's redirects and Referer, its cookies), and an answer that brings no body is none.
THttpLimits fnSourceLimits(THttpLimits clientLimits);

// HTTP/1.1 GET over plain TCP on libcurl's multi interface: fixed request headers, cookies
// kept in memory for the client's life, connections kept open and reused (a get() to
// another host or port than the request before closes them), no redirects followed. Any outcome other than a 2xx status
// throws THttpError; nothing of an error answer's body reaches the caller's device. The work events fire around each
// body transfer (one transfer per chunk of a chunked body; begin gets the announced length, 0 when none), the end event
// also when the transfer breaks off, before the failure is thrown.
//
// A get() returns when its request has ended, but it need not freeze its thread: once a
// transfer has lasted kIdleAfterMs, OnIdle is called every kIdleEveryMs (a window pumps its
// messages there), and CancelRequested is asked as often and after every event; when it
// says yes the transfer is dropped with its connection and Cancelled is thrown.
//
// Transfers side by side: start() queues a GET into a body of its own, with the request form,
// cookies and limits of get(), and poll() moves all of them along at once. At most
// kHostConnections go to one host and port at a time (the rest wait their turn, in the
// order they were started); once a host has answered over HTTP/2 (web transfers over HTTPS
// only), up to kHostStreams of its requests share one connection. An attempt's answer time counts from when its request
// is on the wire and the requests sent before it to the same host have ended; a silence ends with any byte from its
// host. poll() fires none of the events: the caller keeps its window alive and cancels between calls.
class THttpClient
{
public:
    static constexpr int kIdleAfterMs = 100;
    static constexpr int kIdleEveryMs = 50;
    // As browsers keep to over HTTP/1.1, and servers expect of them.
    static constexpr int kHostConnections = 6;
    // Streams at once on one HTTP/2 connection: what servers commonly allow.
    static constexpr int kHostStreams = 100;
    // Open ones kept for reuse, all hosts together: room for all a run keeps busy, so that
    // none is closed as another comes free.
    static constexpr int kKeptConnections = 64;
    // What one read from a connection takes, as the curl tool takes it: a picture of some
    // 80 KB in one read and one write instead of five each.
    static constexpr long kReceiveBufferBytes = 100 * 1024;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    // Writes the response body into an open device (a QBuffer or a QFile) as it arrives.
    void get(const QByteArray &url, QIODevice &out);
    void get(const QByteArray &url, QIODevice &out, const THttpLimits &limits);

    // The limits of get() without limits of its own.
    THttpLimits limits;

    using TTransferId = quint64;
    struct TTransferEnd {
        TTransferId id = 0;
        QByteArray body;                 // the whole body, when it succeeded
        QByteArray contentType;          // as the answer gave it, when it succeeded
        std::optional<THttpError> error; // why it failed, as get() would have thrown it
        // Time on its own clocks: connecting, and the answer's time (not the wait for a
        // connection nor for the requests before it to the same host).
        qint64 activeMs = 0;
        // Of the last answer (a redirect's target), whether it succeeded or not.
        int status = 0;
        qint64 contentLength = -1; // -1: none announced
        QByteArray contentRange;   // as the answer gave it; empty when none
        QByteArray address;        // the last hop's, as it went on the wire
        int redirects = 0;         // followed to get there
    };
    // Never throws: a request that cannot be sent ends at the next poll() with its failure.
    TTransferId start(const QByteArray &url, const THttpLimits &limits);
    // The same with the body written into an open device as it arrives instead; a failed
    // write fails the transfer with Write.
    TTransferId start(const QByteArray &url, const THttpLimits &limits, QIODevice *out);
    // Moves the transfers along and returns those that have ended, waiting at most waitMs
    // for the first of them. Nothing moves while a get() is under way.
    std::vector<TTransferEnd> poll(int waitMs);
    // The transfer is dropped (with its connection when under way) and never reported.
    void cancel(TTransferId id);
    // Started and neither reported by poll() nor cancelled.
    int transfers() const;
    // Body bytes a transfer started with start() has received so far.
    qint64 received(TTransferId id) const;
    // Its bodies as get()'s work events would tell them, for a caller that shows them
    // between polls: the parts begun so far over all its hops (a body, or each chunk of a
    // chunked one, an error answer's too), and of the one coming now, if any, the bytes
    // announced for it (0 when none) and those of it received so far.
    struct TWork {
        int parts = 0;
        bool underWay = false;
        qint64 expected = 0;
        qint64 count = 0;
    };
    TWork work(TTransferId id) const;
    // Ends a poll() waiting on another thread now; the one call any thread may make.
    void wake();

    // Cookies are kept as browsers keep them: the oldest go first once a domain holds
    // maxCookiesPerDomain or all hold maxCookies; one larger than maxCookieBytes (name and
    // value) is not kept, and a Cookie header never grows beyond maxCookieHeaderBytes. Of
    // one answer only its last maxCookiesPerAnswer are taken.
    int maxCookiesPerAnswer = 50;
    int maxCookiesPerDomain = 50;
    int maxCookies = 3000;
    int maxCookieBytes = 4096;
    int maxCookieHeaderBytes = 8192;
    // A cookie from elsewhere (the browser's), kept as if an answer of its domain had set it.
    void addCookie(const QNetworkCookie &cookie);
    // All that are kept, oldest first; and in place of them.
    QList<QNetworkCookie> cookies() const;
    void setCookies(const QList<QNetworkCookie> &cookies);

    std::function<void(qint64 expected)> OnWorkBegin;
    std::function<void(qint64 countSoFar)> OnWork;
    std::function<void()> OnWorkEnd;
    std::function<void()> OnIdle;
    std::function<bool()> CancelRequested;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
