#pragma once
#include "platform/io/HttpClient.h"

#include <QByteArray>
#include <QList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Many downloads over one client, side by side: at most `inFlight` at once (the client
// lets at most THttpClient::kHostConnections go to one host), started in the order they
// were added, each with the same limits. The client and the limits are the caller's, so
// that any transport the client offers can carry them.
class TDownloadQueue
{
public:
    struct TEnded {
        int tag = 0;
        QByteArray url;
        QByteArray body;
        QByteArray contentType;
        std::optional<THttpError> error;
    };
    struct TFailure {
        int tag = 0;
        QByteArray url;
        THttpError error;
    };

    TDownloadQueue(THttpClient &http, const THttpLimits &limits, int inFlight);
    ~TDownloadQueue(); // what is still under way is dropped

    void add(const QByteArray &url, int tag);

    // Asked as each download starts for the device its body goes into; without it, or
    // when it gives none, the body is kept in memory. The device stays the caller's.
    std::function<QIODevice *(int tag)> DeviceFor;

    // Moves the downloads along and returns those that ended, waiting at most waitMs for
    // the first of them.
    std::vector<TEnded> poll(int waitMs);
    // Drops everything waiting and under way; none of it is reported.
    void cancel();

    bool finished() const { return m_waiting.empty() && m_running.empty(); }
    int running() const { return int(m_running.size()); }
    // Body bytes of the downloads under way.
    qint64 bytesUnderWay() const;
    // The oldest download under way, or nothing.
    QByteArray current() const;
    // The failures so far, in the order they ended.
    const QList<TFailure> &failures() const { return m_failures; }

private:
    struct TItem {
        int tag = 0;
        QByteArray url;
        THttpClient::TTransferId id = 0;
    };
    void fill();

    THttpClient &m_http;
    const THttpLimits m_limits;
    const int m_inFlight;
    std::deque<TItem> m_waiting;
    std::vector<TItem> m_running;
    QList<TFailure> m_failures;
};
