#pragma once
#include <QByteArray>
#include <functional>
#include <memory>

class QIODevice;

// Blocking HTTP/1.1 GET over plain TCP on libcurl: fixed request headers, cookies kept in
// memory for the client's life, connections kept open and reused, no redirects followed.
// Any outcome other than a 2xx status throws LumoraError; nothing of an error answer's
// body reaches the caller's device. The work events fire around each body transfer.
class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    // Writes the response body into an open device (a QBuffer or a QFile) as it arrives.
    void get(const QByteArray &url, QIODevice &out);

    // Connect time-out and stall time-out (no byte for this long) in milliseconds.
    int connectTimeoutMs = 10000;
    int stallTimeoutMs = 15000;

    std::function<void(qint64 expected)> OnWorkBegin;
    std::function<void(qint64 countSoFar)> OnWork;
    std::function<void()> OnWorkEnd;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
