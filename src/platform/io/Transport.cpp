#include "platform/io/Transport.h"

#include <algorithm>

TTransport::TTransport(const THttpClient &home, const THttpPolicy &policy)
    : m_limits(home.limits), m_cookies(home.cookies()), m_perAnswer(home.maxCookiesPerAnswer),
      m_perDomain(home.maxCookiesPerDomain), m_all(home.maxCookies), m_cookieBytes(home.maxCookieBytes),
      m_headerBytes(home.maxCookieHeaderBytes)
{
    m_limits.policy = policy;
}

void TTransport::applyTo(THttpClient &client) const
{
    client.limits = m_limits;
    // A default transport leaves the client's own bounds.
    if (m_all > 0) {
        client.maxCookiesPerAnswer = m_perAnswer;
        client.maxCookiesPerDomain = m_perDomain;
        client.maxCookies = m_all;
        client.maxCookieBytes = m_cookieBytes;
        client.maxCookieHeaderBytes = m_headerBytes;
    }
    client.setCookies(m_cookies);
}

std::unique_ptr<THttpClient> TTransport::makeClient() const
{
    auto client = std::make_unique<THttpClient>();
    applyTo(*client);
    return client;
}

void TTransport::giveBack(const THttpClient &client, THttpClient &home) const
{
    const QList<QNetworkCookie> now = client.cookies();
    const auto within = [](const QList<QNetworkCookie> &list, const QNetworkCookie &c) {
        return std::any_of(list.begin(), list.end(), [&](const QNetworkCookie &k) { return k.hasSameIdentifier(c); });
    };
    QList<QNetworkCookie> kept = home.cookies();
    bool changed = false;
    // Dropped by a server (expired, or replaced by one of another path): gone from home too,
    // unless home has another one of that name since.
    for (const QNetworkCookie &before : m_cookies) {
        if (within(now, before))
            continue;
        const qsizetype at = kept.indexOf(before);
        if (at >= 0) {
            kept.removeAt(at);
            changed = true;
        }
    }
    // Set or changed by a server: the newest goes last, as the jar orders them.
    for (const QNetworkCookie &c : now) {
        if (m_cookies.contains(c))
            continue;
        kept.erase(
            std::remove_if(kept.begin(), kept.end(), [&](const QNetworkCookie &k) { return k.hasSameIdentifier(c); }),
            kept.end());
        kept.append(c);
        changed = true;
    }
    if (changed)
        home.setCookies(kept);
}
