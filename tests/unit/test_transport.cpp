#include "FakeSearchService.h"
#include "platform/io/Transport.h"

#include <QBuffer>
#include <QNetworkCookie>

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

QNetworkCookie cookie(const char *name, const char *value, const char *domain = "src.localhost")
{
    QNetworkCookie c(name, value);
    c.setDomain(QString::fromLatin1(domain));
    c.setPath(QStringLiteral("/"));
    return c;
}

QByteArray names(const QList<QNetworkCookie> &cookies)
{
    QByteArrayList out;
    for (const QNetworkCookie &c : cookies)
        out << c.name() + '=' + c.value();
    std::sort(out.begin(), out.end());
    return out.join(' ');
}

} // namespace

// An engine's client starts with what the home holds and the profile's transport; what its
// servers set, change or drop goes back, and what the home got meanwhile stays.
TEST(Transport, AClientOfItsOwnGivesBackWhatItsServersSet)
{
    TFakeSearchService svc;
    ASSERT_TRUE(svc.start());
    THttpClient home;
    home.limits.maxBodyBytes = 12345;
    home.maxCookies = 77;
    home.addCookie(cookie("kept", "1"));
    home.addCookie(cookie("changed", "old"));
    home.addCookie(cookie("dropped", "1"));
    THttpPolicy web;
    web.web = true;
    const TTransport transport(home, web);
    EXPECT_TRUE(transport.limits().policy.web);
    EXPECT_EQ(transport.limits().maxBodyBytes, 12345);
    EXPECT_FALSE(home.limits.policy.web);

    const std::unique_ptr<THttpClient> client = transport.makeClient();
    EXPECT_TRUE(client->limits.policy.web);
    EXPECT_EQ(client->maxCookies, 77);
    EXPECT_EQ(names(client->cookies()), "changed=old dropped=1 kept=1");

    TFakeResponse set = TFakeResponse::ok("set");
    set.addHeader("Set-Cookie", "changed=new; Path=/; Domain=src.localhost");
    set.addHeader("Set-Cookie", "dropped=; Path=/; Domain=src.localhost; Max-Age=0");
    set.addHeader("Set-Cookie", "learned=1; Path=/");
    svc.setResponse("/set", set);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    THttpLimits plain = client->limits;
    plain.policy = {};
    client->get("http://" + svc.host("src.localhost") + "/set", out, plain);
    EXPECT_EQ(names(client->cookies()), "changed=new kept=1 learned=1");

    // Meanwhile the browser gave the home one more; the engine never saw it.
    home.addCookie(cookie("browser", "1"));
    transport.giveBack(*client, home);
    EXPECT_EQ(names(home.cookies()), "browser=1 changed=new kept=1 learned=1");
    // Given back once, nothing changes a second time.
    transport.giveBack(*client, home);
    EXPECT_EQ(names(home.cookies()), "browser=1 changed=new kept=1 learned=1");
}
