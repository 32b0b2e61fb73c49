/*
 * Drives THttpClient against a fake search service, over plain HTTP, through a TLS front and
 * through nghttpx, and checks which certificates, redirects and cookies it goes along with. The
 * service records the requests that reach it, so a test can compare what the client reported with
 * what was really sent. Several tests run once through get() and once through start() and poll();
 * both ways are reduced to the same result string. The authority is shared by a suite, while
 * service, front, client and limits are new for each test. Its file is named to the client through
 * environment variables, which must be set before a request.
 */
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TlsFront.h"
#include "core/Errors.h"
#include "platform/io/HttpClient.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkCookie>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <string>

using namespace Qt::StringLiterals;

namespace
{

// The fake service over HTTPS, with a test authority made for the run.
class HttpWeb : public testing::Test
{
protected:
    // gtest calls this pair once for each suite, and the fixtures derived from this one are suites
    // too. Each makes its own authority in the same static pointer, which works because suites run
    // one after another.
    static void SetUpTestSuite() { ca = new TTestCa; }
    static void TearDownTestSuite()
    {
        delete ca;
        ca = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(ca->valid()) << ca->error().toStdString();
        ASSERT_TRUE(svc.start());
        // The service must be listening by now, since its port is handed to the front here.
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), svc.port());
        ASSERT_TRUE(front->start());
        // A value left in the caller's environment would be asked before SSL_CERT_FILE, and the
        // test authority would then not be the one consulted.
        qunsetenv("CURL_CA_BUNDLE");
        qputenv("SSL_CERT_FILE", ca->caFile().toLocal8Bit());
        // Default limits refuse https addresses and follow no redirect; with this switch on the
        // client does both. Tests that need the default behaviour pass fresh THttpLimits instead
        // of this member.
        web.policy.web = true;
        web.deadlineMs = 10000;
    }
    void TearDown() override { qunsetenv("SSL_CERT_FILE"); }

    // The port is known only after SetUp(), so addresses are built on demand. The host is the
    // caller's choice because the redirect rules compare hosts: src.localhost and cdn.localhost
    // reach the same front yet count as different sites.
    QByteArray https(const QByteArray &host, const QByteArray &path) const
    {
        return "https://" + host + ":" + QByteArray::number(front->port()) + path;
    }

    // The body, or the failure's kind and text.
    std::string get(const QByteArray &url, QByteArray &body, const THttpLimits &limits)
    {
        // The buffer writes straight into the caller's array, so bytes delivered before a failure
        // would show up there. That is what gives the checks for an empty body their meaning.
        QBuffer out(&body);
        out.open(QIODevice::WriteOnly);
        try {
            client.get(url, out, limits);
        } catch (const THttpError &e) {
            // The failure's number comes first so that a test can match the kind by prefix:
            // rfind(prefix, 0) returns 0 only when the text starts with it.
            return "failure " + std::to_string(int(e.failure())) + ": " + e.what();
        }
        return "ok";
    }

    // The same through start() and poll().
    std::string fetch(const QByteArray &url, QByteArray &body, const THttpLimits &limits)
    {
        // The loop has no time limit of its own and leaves only when poll() hands back an ended
        // transfer. One transfer is out at a time, so any end reported must carry this id. On
        // failure the body keeps what the caller had in it.
        const THttpClient::TTransferId id = client.start(url, limits);
        for (;;) {
            for (THttpClient::TTransferEnd &end : client.poll(100)) {
                EXPECT_EQ(end.id, id);
                if (end.error)
                    return "failure " + std::to_string(int(end.error->failure())) + ": " + end.error->what();
                body = end.body;
                return "ok";
            }
        }
    }

    static inline TTestCa *ca = nullptr;
    TFakeSearchService svc;
    std::unique_ptr<TTlsFront> front;
    THttpClient client;
    THttpLimits web;
};

} // namespace

TEST_F(HttpWeb, HttpsWithTheTrustedAuthorityBothWays)
{
    for (const bool polled : {false, true}) {
        QByteArray body;
        web.policy.referer = "https://web.localhost/search?q=кот";
        // Each way asks for a different picture, so a body left over from the first could not
        // satisfy the second.
        const QByteArray url = https("src.localhost", svc.sourcePath(polled ? 2 : 1));
        EXPECT_EQ(polled ? fetch(url, body, web) : get(url, body, web), "ok");
        EXPECT_EQ(body, svc.sourceBody(polled ? 2 : 1));
    }
    const QList<TFakeRequest> got = svc.requestsFor("/pictures/");
    ASSERT_EQ(got.size(), 2);
    // The referer was given with Cyrillic letters, and a header has to be ASCII. Each letter is
    // two bytes in UTF-8, so the three become six escapes: D0 BA, D0 BE, D1 82.
    EXPECT_EQ(got[0].header("Referer"), "https://web.localhost/search?q=%D0%BA%D0%BE%D1%82");
    EXPECT_FALSE(got[0].header("User-Agent").contains("Indy"));
    // The port belongs in Host because it is not the default one for https.
    EXPECT_EQ(got[0].header("Host"), "src.localhost:" + QByteArray::number(front->port()));
}

// A client that goes in the middle of a long answer (here one too large for it) costs the
// test front that connection's writes, not its process: the next request is answered.
TEST_F(HttpWeb, AClientGoneMidAnswerLeavesTheFrontServing)
{
    svc.setResponse("/large", TFakeResponse::ok(QByteArray(16 * 1024 * 1024, 'x')));
    THttpLimits small = web;
    // The answer is 16 MiB and the limit 64 KiB, so the client stops after a small part and closes
    // while much is still unsent.
    small.maxBodyBytes = 64 * 1024;
    // Whether the front is still writing when the client's end arrives is up to the
    // scheduler: enough goes make it all but certain.
    for (int n = 0; n < 10; ++n) {
        QByteArray body;
        EXPECT_EQ(get(https("cdn.localhost", "/large"), body, small).rfind("failure", 0), 0u) << n;
    }
    QByteArray body;
    EXPECT_EQ(get(https("cdn.localhost", "/i?id=1"), body, web), "ok");
    EXPECT_FALSE(body.isEmpty());
}

TEST_F(HttpWeb, AnUntrustedCertificateEndsWithItsReason)
{
    // Replaces the file SetUp() named with that of an authority that did not sign the front's
    // certificate.
    qputenv("SSL_CERT_FILE", ca->otherCaFile().toLocal8Bit());
    for (const bool polled : {false, true}) {
        QByteArray body;
        const QByteArray url = https("src.localhost", svc.sourcePath(1));
        const std::string got = polled ? fetch(url, body, web) : get(url, body, web);
        EXPECT_EQ(got.rfind("failure " + std::to_string(int(THttpFailure::Certificate)), 0), 0u) << got;
        EXPECT_NE(got.find("certificate"), std::string::npos) << got;
        EXPECT_TRUE(body.isEmpty());
    }
    // The handshake fails before any request is written, so the service must have seen nothing
    // from either way.
    EXPECT_TRUE(svc.requestsFor("/pictures/").isEmpty());
    // CURL_CA_BUNDLE is asked first, as the curl tool does.
    qputenv("CURL_CA_BUNDLE", ca->caFile().toLocal8Bit());
    QByteArray body;
    // SSL_CERT_FILE still names the wrong authority, so success here can come only from
    // CURL_CA_BUNDLE.
    EXPECT_EQ(get(https("src.localhost", svc.sourcePath(1)), body, web), "ok");
    qunsetenv("CURL_CA_BUNDLE");
}

TEST_F(HttpWeb, TheClassicFormTakesNoHttps)
{
    QByteArray body;
    const std::string got = get(https("src.localhost", svc.sourcePath(1)), body, THttpLimits());
    EXPECT_EQ(got.rfind("failure " + std::to_string(int(THttpFailure::Address)), 0), 0u) << got;
}

// Parameters are made before any service has a port, so a location carries placeholders that the
// test body fills in.
struct RedirectCase {
    const char *name;
    QByteArray location; // "%T" the TLS port, "%P" the plain one
    const char *outcome; // "ok" or the start of the failure's text
};

class HttpWebRedirect : public HttpWeb, public testing::WithParamInterface<RedirectCase>
{
};

TEST_P(HttpWebRedirect, FollowedOnlyToHttpsAndWithinTheSite)
{
    const RedirectCase &c = GetParam();
    QByteArray location = c.location;
    location.replace("%T", QByteArray::number(front->port())).replace("%P", QByteArray::number(svc.port()));
    svc.setResponse("/moved/1.jpg", TFakeResponse::redirect(location, 301));
    // Only the loop case comes here: /moved leads to /again and back until the limit on redirects
    // ends it.
    svc.setResponse("/again/1.jpg", TFakeResponse::redirect("/moved/1.jpg", 307));
    for (const bool polled : {false, true}) {
        QByteArray body;
        // The first request is plain HTTP, so the relative location stays on plain HTTP and is
        // followed all the same. The rule against leaving HTTPS has its own tests below.
        const QByteArray url = "http://src.localhost:" + QByteArray::number(svc.port()) + "/moved/1.jpg";
        const std::string got = polled ? fetch(url, body, web) : get(url, body, web);
        if (std::string(c.outcome) == "ok") {
            EXPECT_EQ(got, "ok") << c.name;
            EXPECT_EQ(body, svc.sourceBody(1)) << c.name;
        } else {
            EXPECT_NE(got.find(c.outcome), std::string::npos) << c.name << ": " << got;
            // A refusal, not an error answer: the fetcher makes no second attempt at it.
            EXPECT_EQ(got.rfind("failure " + std::to_string(int(THttpFailure::Redirect)), 0), 0u) << c.name << got;
            EXPECT_TRUE(body.isEmpty()) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpWebRedirect,
                         testing::Values(RedirectCase{"to https", "https://src.localhost:%T/pictures/1.jpg", "ok"},
                                         RedirectCase{"within the host", "/pictures/1.jpg", "ok"},
                                         RedirectCase{"a loop", "/again/1.jpg", "too many redirects"},
                                         RedirectCase{"to another site", "https://cdn.localhost:%T/pictures/1.jpg",
                                                      "another site"},
                                         RedirectCase{"not http", "file:///etc/passwd", "not HTTP"}));

// Each refusal names its rule, and nothing goes to the address refused.
TEST_F(HttpWeb, ARefusedRedirectNamesItsRuleAndSendsNothingThere)
{
    const QByteArray plain = QByteArray::number(svc.port());
    struct {
        QByteArray location;
        TRedirectRefusal refusal;
    } const cases[] = {
        {"http://src.localhost:" + plain + "/refused/plain.jpg", TRedirectRefusal::Insecure},
        {https("cdn.localhost", "/refused/other.jpg"), TRedirectRefusal::OtherSite},
        {"/chain/1", TRedirectRefusal::TooMany},
    };
    svc.setResponse("/chain/*", TFakeResponse::redirect("/chain/n"));
    for (const auto &c : cases) {
        svc.setResponse("/start.jpg", TFakeResponse::redirect(c.location));
        // Requests of the case before are dropped, so the check after the attempt sees this case
        // alone.
        svc.clearRequests();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        try {
            client.get(https("src.localhost", "/start.jpg"), out, web);
            ADD_FAILURE() << c.location.constData() << " was followed";
        } catch (const THttpError &e) {
            EXPECT_EQ(e.failure(), THttpFailure::Redirect) << e.what();
            EXPECT_EQ(e.redirect(), c.refusal) << e.what();
            // The refusal still carries the status of the answer that held the location.
            EXPECT_EQ(e.status(), 302);
        }
        EXPECT_TRUE(svc.requestsFor("/refused/").isEmpty()) << c.location.constData();
    }
}

TEST_F(HttpWeb, NoDowngradeAndAtMostFiveRedirects)
{
    svc.setResponse("/down", TFakeResponse::redirect("http://src.localhost:" + QByteArray::number(svc.port()) + "/x"));
    QByteArray body;
    EXPECT_NE(get(https("src.localhost", "/down"), body, web).find("from HTTPS to plain HTTP"), std::string::npos);

    svc.setResponse("/hop/*", TFakeResponse::redirect("/hop/n"));
    svc.clearRequests();
    const std::string got = get(https("src.localhost", "/hop/0"), body, web);
    EXPECT_NE(got.find("too many redirects"), std::string::npos) << got;
    EXPECT_EQ(svc.requestsFor("/hop/").size(), 6); // the first and five redirects

    // The classic form follows none.
    svc.clearRequests();
    // With default limits the 302 itself is reported as the error, and the single request shows
    // that its location was not tried.
    const std::string classic = get("http://src.localhost:" + QByteArray::number(svc.port()) + "/hop/0", body, {});
    EXPECT_NE(classic.find("HTTP status 302"), std::string::npos) << classic;
    EXPECT_EQ(svc.requestsFor("/hop/").size(), 1);
}

TEST_F(HttpWeb, TheBrowsersCookiesGoAlong)
{
    QNetworkCookie cookie("answered", "yes");
    // The leading dot makes the cookie valid for hosts under localhost, src.localhost among them.
    cookie.setDomain(u".localhost"_s);
    cookie.setPath(u"/"_s);
    client.addCookie(cookie);
    QByteArray body;
    EXPECT_EQ(get(https("src.localhost", svc.sourcePath(1)), body, web), "ok");
    // value(0) gives an empty request when none arrived, so the comparison fails instead of
    // indexing past the end.
    EXPECT_EQ(svc.requestsFor("/pictures/").value(0).header("Cookie"), "answered=yes");
}

namespace
{

// nghttpx in front of the fake service: HTTP/2 over TLS by ALPN, the same certificate; its
// access log names each request's client port and protocol.
class HttpWebH2 : public HttpWeb
{
protected:
    void SetUp() override
    {
        HttpWeb::SetUp();
        // A failed ASSERT in the base SetUp() returns only from that function, so it has to be
        // asked about here.
        if (HasFatalFailure())
            return;
        const QString nghttpx = QStandardPaths::findExecutable(u"nghttpx"_s, {u"/usr/sbin"_s, u"/usr/bin"_s});
        ASSERT_FALSE(nghttpx.isEmpty()) << "nghttpx (nghttp2-proxy, from scripts/install-deps) is not installed";
        ASSERT_TRUE(logs.isValid());
        {
            // Listening without a port number makes the system pick a free one. The block closes
            // the probe again, so that nghttpx can bind the same port.
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
            h2Port = probe.serverPort();
        }
        // The empty configuration keeps the machine's own nghttpx settings out. The log format is
        // divided by spaces and the request line has spaces too, so a line splits into port,
        // protocol, method, path and HTTP version.
        proxy.start(nghttpx, {u"--conf=/dev/null"_s, u"--frontend=127.0.0.1,%1"_s.arg(h2Port),
                              u"--backend=127.0.0.1,%1"_s.arg(svc.port()), u"--workers=1"_s,
                              u"--backend-connections-per-host=1000"_s, u"--no-ocsp"_s,
                              u"--accesslog-file="_s + logs.filePath(u"access.log"_s),
                              u"--errorlog-file="_s + logs.filePath(u"error.log"_s),
                              u"--accesslog-format=$remote_port $alpn $request"_s, ca->keyFile(), ca->certFile()});
        ASSERT_TRUE(proxy.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        // A started process need not be listening yet, so the port is tried until it accepts. The
        // loop gives up after ten seconds, or at once if nghttpx has ended.
        for (;;) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, h2Port);
            if (probe.waitForConnected(200))
                break;
            ASSERT_LT(waited.elapsed(), 10000) << "nghttpx does not listen";
            ASSERT_EQ(proxy.state(), QProcess::Running) << "nghttpx ended";
            QThread::msleep(20);
        }
    }
    void TearDown() override
    {
        proxy.terminate();
        proxy.waitForFinished();
        HttpWeb::TearDown();
    }

    QByteArray h2(const QByteArray &path) const { return "https://cdn.localhost:" + QByteArray::number(h2Port) + path; }
    // Its access log: client port, protocol and request line of each answered request.
    QList<QList<QByteArray>> logged() const
    {
        QFile f(logs.filePath(u"access.log"_s));
        QList<QList<QByteArray>> lines;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    lines.append(line.split(' '));
        return lines;
    }

    QTemporaryDir logs;
    QProcess proxy;
    quint16 h2Port = 0;
};

} // namespace

// Once a host has answered over HTTP/2, its requests share one connection, and more of them
// go at once than the six connections an HTTP/1.1 host gets.
TEST_F(HttpWebH2, AnHttp2HostTakesManyRequestsAtOnceOnOneConnection)
{
    QByteArray body;
    ASSERT_EQ(fetch(h2("/logo.jpg"), body, web), "ok");
    // Held: those that reach the service stay there, so all of them were out at once.
    TFakeResponse held = TFakeResponse::own();
    held.silent = true;
    svc.setResponse("/th?id=*", held);
    std::vector<THttpClient::TTransferId> ids;
    // Three times the connections one host may have: with six that is 18 requests, which separate
    // connections could not carry at once.
    constexpr int kHeld = 3 * THttpClient::kHostConnections;
    for (int n = 0; n < kHeld; ++n)
        ids.push_back(client.start(h2("/th?id=OIP." + QByteArray::number(n) + "&pid=Api"), web));
    QElapsedTimer waited;
    waited.start();
    // A held request must not end, so each poll has to come back empty while the service's count
    // rises.
    while (svc.requestsFor("/th?id=").size() < kHeld && waited.elapsed() < 10000)
        EXPECT_TRUE(client.poll(50).empty());
    EXPECT_EQ(svc.requestsFor("/th?id=").size(), kHeld);
    for (const THttpClient::TTransferId id : ids)
        client.cancel(id);
    // The connection goes on serving after its streams were dropped.
    for (int n = 0; n < 4; ++n) {
        ASSERT_EQ(fetch(h2(svc.thumbnailPath(TFakeSite::Yandex, n)), body, web), "ok");
        EXPECT_EQ(body, svc.thumbnailBody(n));
    }
    QList<QList<QByteArray>> answered;
    // Field 3 is the path. Held requests are left out, so the count does not depend on whether a
    // cancelled one gets logged.
    for (const QList<QByteArray> &line : logged())
        if (line.size() >= 4 && !line[3].startsWith("/th?id="))
            answered.append(line);
    // The logo and the four thumbnails.
    ASSERT_EQ(answered.size(), 5);
    for (const QList<QByteArray> &line : answered) {
        EXPECT_EQ(line[1], "h2") << line.join(' ').toStdString();
        // One client port for all lines means one connection.
        EXPECT_EQ(line[0], answered[0][0]) << "a connection of its own: " << line.join(' ').toStdString();
    }
}
