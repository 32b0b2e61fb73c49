#pragma once
#include <QByteArray>
#include <QString>

class QUrl;

// Why a redirect of a web request is not followed. The HTTP client and the browser keep
// the same rules, so that a result page cannot reach what a thumbnail could not.
enum class TRedirectRefusal {
    None,
    NotHttp,   // to an address that is neither http nor https
    Insecure,  // from https to plain http
    OtherSite, // to another site than the one asked
    TooMany,   // more hops than allowed
};

constexpr int kMaxRedirects = 5;

// The site a host belongs to: its last two labels (an address literal is its own site).
// Lax for two-label suffixes such as co.uk, never wider than that.
QByteArray fnSiteOf(const QByteArray &host);

// The next hop from `from` to `to` after `followed` redirects already followed.
TRedirectRefusal fnRedirectRefusal(const QUrl &from, const QUrl &to, int followed, int maxRedirects = kMaxRedirects);

// In the user's words, for the count panel's hint.
QString fnRedirectRefusalText(TRedirectRefusal refusal);
