#pragma once
#include "platform/io/HttpClient.h"

#include <QList>
#include <QNetworkCookie>
#include <memory>

// How the requests of one engine (a download, the preview) go out, fixed as it starts: the
// limits of a request with the transport of the profile whose pictures it fetches, and the
// cookies the engines share with the bounds they are kept in. Each engine has a client of its
// own set up from it; what the servers set meanwhile goes back with giveBack().
class TTransport
{
public:
    TTransport() = default;
    // What `home` holds (its limits, its cookies and their bounds), `policy` in the limits.
    TTransport(const THttpClient &home, const THttpPolicy &policy);

    const THttpLimits &limits() const { return m_limits; }
    const QList<QNetworkCookie> &cookies() const { return m_cookies; }

    // The client takes its limits, its cookies' bounds and its cookies in place of its own;
    // its connections stay.
    void applyTo(THttpClient &client) const;
    std::unique_ptr<THttpClient> makeClient() const;
    // What the servers of `client`, set up from this transport, have set or dropped since,
    // done to `home` too; the cookies `home` got meanwhile from elsewhere stay.
    void giveBack(const THttpClient &client, THttpClient &home) const;

private:
    THttpLimits m_limits;
    QList<QNetworkCookie> m_cookies;
    int m_perAnswer = 0;
    int m_perDomain = 0;
    int m_all = 0;
    int m_cookieBytes = 0;
    int m_headerBytes = 0;
};

// Where the engines of a window take their transport, and give back what their servers set.
class TTransportHome
{
public:
    virtual TTransport transport() const = 0;
    virtual void keepCookies(const TTransport &given, const THttpClient &client) = 0;

protected:
    ~TTransportHome() = default;
};
