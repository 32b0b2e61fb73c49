#pragma once
#include <QByteArray>
#include <functional>
#include <memory>

#include "platform/Errors.h"

class QIODevice;

// Why a request failed.
enum class THttpFailure {
    Address,  // not a plain-HTTP address the client can send
    Connect,  // no connection: refused, or the host not found
    TimeOut,  // connecting or the answer took too long
    Status,   // an answer outside 2xx (a redirection included)
    Transfer, // the connection broke off, or the answer could not be read
    Write,    // the body could not be written to the caller's device
    Busy,     // a request was started while another one was under way
};

class THttpError : public LumoraError
{
public:
    THttpError(THttpFailure failure, int status, const std::string &text)
        : LumoraError(text), m_failure(failure), m_status(status)
    {
    }
    THttpFailure failure() const { return m_failure; }
    // The answer's status for Status, otherwise 0.
    int status() const { return m_status; }

private:
    THttpFailure m_failure;
    int m_status;
};

// Blocking HTTP/1.1 GET over plain TCP on libcurl: fixed request headers, cookies kept in
// memory for the client's life, connections kept open and reused, no redirects followed.
// Any outcome other than a 2xx status throws THttpError; nothing of an error answer's
// body reaches the caller's device. The work events fire around each body transfer (one
// transfer per chunk of a chunked body; begin gets the announced length, 0 when none), the
// end event also when the transfer breaks off, before the failure is thrown.
class THttpClient
{
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    // Writes the response body into an open device (a QBuffer or a QFile) as it arrives.
    void get(const QByteArray &url, QIODevice &out);

    // Connect time-out and stall time-out (no byte for this long once connected) in
    // milliseconds; 0 or less turns the stall time-out off.
    int connectTimeoutMs = 10000;
    int stallTimeoutMs = 15000;

    std::function<void(qint64 expected)> OnWorkBegin;
    std::function<void(qint64 countSoFar)> OnWork;
    std::function<void()> OnWorkEnd;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
