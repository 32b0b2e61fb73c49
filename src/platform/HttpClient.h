#pragma once
#include <QByteArray>
#include <functional>
#include <memory>

class QIODevice;

// Blocking HTTP/1.1 GET over plain TCP on libcurl: fixed request headers, cookies kept in
// memory for the client's life, connections kept open and reused, no redirects followed.
// Any outcome other than a 2xx status throws LumoraError; nothing of an error answer's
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
