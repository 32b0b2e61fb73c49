/*
 * Feeds downloads to a shared HTTP client a few at a time. add() queues an address, fill() starts
 * it when a place is free, and poll() matches the client's ended ids to running items and refills.
 */
#include "platform/io/DownloadQueue.h"

#include <algorithm>

// At least 1: with 0, fill() would start nothing and finished() would stay false after an add().
TDownloadQueue::TDownloadQueue(THttpClient &http, const THttpLimits &limits, int inFlight)
    : m_http(http), m_limits(limits), m_inFlight(std::max(1, inFlight))
{
}

TDownloadQueue::~TDownloadQueue()
{
    cancel();
}

void TDownloadQueue::add(const QByteArray &url, int tag)
{
    m_waiting.push_back({tag, url, 0});
}

void TDownloadQueue::fill()
{
    while (!m_waiting.empty() && int(m_running.size()) < m_inFlight) {
        TItem item = m_waiting.front();
        m_waiting.pop_front();
        QIODevice *out = DeviceFor ? DeviceFor(item.tag) : nullptr;
        // start() only registers the request; even a bad address gets an id and comes back as an
        // error from the client's poll().
        item.id = m_http.start(item.url, m_limits, out);
        m_running.push_back(item);
    }
}

std::vector<TDownloadQueue::TEnded> TDownloadQueue::poll(int waitMs)
{
    fill();
    std::vector<TEnded> result;
    if (m_running.empty())
        return result;
    for (THttpClient::TTransferEnd &end : m_http.poll(waitMs)) {
        const auto it =
            std::find_if(m_running.begin(), m_running.end(), [&](const TItem &item) { return item.id == end.id; });
        // Another user of the client.
        if (it == m_running.end())
            continue;
        TEnded ended;
        ended.tag = it->tag;
        ended.url = it->url;
        ended.body = std::move(end.body);
        ended.contentType = std::move(end.contentType);
        ended.error = std::move(end.error);
        if (ended.error)
            m_failures.append({ended.tag, ended.url, *ended.error});
        // erase() keeps the start order, so the front stays the oldest, as current() needs.
        m_running.erase(it);
        result.push_back(std::move(ended));
    }
    // Takes the places just freed; these requests go out when the client is next polled.
    fill();
    return result;
}

void TDownloadQueue::cancel()
{
    // Otherwise the client would keep these transfers and their device pointers.
    for (const TItem &item : m_running)
        m_http.cancel(item.id);
    m_running.clear();
    m_waiting.clear();
}

qint64 TDownloadQueue::bytesUnderWay() const
{
    qint64 bytes = 0;
    for (const TItem &item : m_running)
        bytes += m_http.received(item.id);
    return bytes;
}

QByteArray TDownloadQueue::current() const
{
    return m_running.empty() ? QByteArray() : m_running.front().url;
}
