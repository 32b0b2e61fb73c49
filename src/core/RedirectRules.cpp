/*
 * Decides whether the next redirect hop may be followed, and words the refusal. fnRedirectRefusal
 * returns the first rule broken, using fnSiteOf to compare the two hosts, and
 * fnRedirectRefusalText turns that result into text, empty for None.
 */
#include "core/RedirectRules.h"

#include <QUrl>

QByteArray fnSiteOf(const QByteArray &host)
{
    const QByteArray h = host.toLower();
    // Without its dots an IPv4 literal is a plain number, while a name parses to 0. All zeros also
    // parse to 0, hence the separate comparison.
    if (h.startsWith('[') || QByteArray(h).replace('.', "").toULongLong() > 0 || h == "0.0.0.0")
        return h;
    const QList<QByteArray> labels = h.split('.');
    if (labels.size() <= 2)
        return h;
    return labels[labels.size() - 2] + "." + labels.last();
}

TRedirectRefusal fnRedirectRefusal(const QUrl &from, const QUrl &to, int followed, int maxRedirects)
{
    // The count excludes this hop: with a limit of 5, values 0 to 4 pass.
    if (followed >= maxRedirects)
        return TRedirectRefusal::TooMany;
    const QString scheme = to.scheme().toLower();
    // A relative target has no scheme and is refused here, so resolve it first.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return TRedirectRefusal::NotHttp;
    if (from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
        return TRedirectRefusal::Insecure;
    if (fnSiteOf(to.host().toUtf8()) != fnSiteOf(from.host().toUtf8()))
        return TRedirectRefusal::OtherSite;
    return TRedirectRefusal::None;
}

QString fnRedirectRefusalText(TRedirectRefusal refusal)
{
    switch (refusal) {
    case TRedirectRefusal::NotHttp:
        return QStringLiteral("перенаправление на адрес не HTTP отклонено");
    case TRedirectRefusal::Insecure:
        return QStringLiteral("перенаправление на незащищённый адрес отклонено");
    case TRedirectRefusal::OtherSite:
        return QStringLiteral("перенаправление на другой сайт отклонено");
    case TRedirectRefusal::TooMany:
        return QStringLiteral("слишком много перенаправлений");
    case TRedirectRefusal::None:
        break;
    }
    return {};
}
