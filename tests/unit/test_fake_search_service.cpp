// The search-run tests trust the fake service to answer the profiles' addresses with
// pages whose thumbnails pass the filters and whose links give the right sources.
#include "FakeSearchService.h"
#include "platform/io/HttpClient.h"
#include "platform/io/JpegImage.h"
#include "search/LinkText.h"
#include "search/SiteProfile.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A failed transfer surfaces as an exception from get, which the tests of error answers rely on;
// the body is returned only after a successful one.
QByteArray fetch(THttpClient &client, const QByteArray &url)
{
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    client.get(url, buffer);
    return body;
}

// Returns the first capture group of each match, in page order. Addresses in HTML carry &amp; for
// &, and it has to be turned back before they are compared or fetched.
QList<QByteArray> attributes(const QByteArray &html, const char *pattern)
{
    QList<QByteArray> out;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QString::fromLatin1(pattern)).globalMatch(QString::fromUtf8(html));
    while (it.hasNext())
        out << it.next().captured(1).toLatin1().replace("&amp;", "&");
    return out;
}

// The two lists are filled independently, so their lengths may differ; the tests pair them by
// position.
struct Harvest {
    QList<QByteArray> thumbs;
    QList<QByteArray> sources;
};

// What a run would take from one page: filtered images, and sources by the profile's rule.
Harvest harvest(const TSiteProfile &profile, const QByteArray &html, int sourcesSoFar)
{
    Harvest h;
    for (const QByteArray &src : attributes(html, "<img src=\"([^\"]*)\"")) {
        if (profile.isThumbnail(src))
            h.thumbs << src;
    }
    // The profile is told how many sources were accepted before this link, earlier pages included.
    // With 4 from the first page and 1 found here it gets 5. A refused link does not move the
    // count.
    for (const QByteArray &href : attributes(html, "<a href=\"([^\"]*)\"")) {
        if (const auto s = profile.source(fnDecodeHex(href), sourcesSoFar + int(h.sources.size())))
            h.sources << *s;
    }
    return h;
}

} // namespace

// The parameter serves both as the TFakeSite value and as the profile index, so the two numberings
// have to agree.
class FakeService : public testing::TestWithParam<int>
{
};

TEST_P(FakeService, PagesAnswerTheProfileAddresses)
{
    TFakeSearchService svc;
    ASSERT_TRUE(svc.start());
    // Two pages of four give pictures 0 to 7. The sizes alternate by picture number: 5 is odd and
    // gets 50 x 90, 6 is even and gets 80 x 60. Picture 5, on the second page, is also the grey
    // one.
    TFakeSearchOptions opts;
    opts.perPage = 4;
    opts.pages = 2;
    opts.thumbSizes = {{80, 60}, {50, 90}};
    opts.greyThumbs = {5};
    svc.setOptions(opts);
    const auto site = TFakeSite(GetParam());
    const TSiteProfile profile = TSiteProfile::forIndex(GetParam(), svc.siteHosts());
    THttpClient client;

    int sources = 0;
    // One page more than the service has is asked for: page 2 has to answer normally but hold no
    // thumbnails and no links.
    for (int page = 0; page < 3; ++page) {
        const QString address = page == 0 ? profile.firstPage(QStringLiteral("рыжий кот"))
                                          : profile.nextPage(QStringLiteral("рыжий кот"), page);
        const Harvest h = harvest(profile, fetch(client, address.toUtf8()), sources);
        const int count = page < 2 ? 4 : 0;
        ASSERT_EQ(h.thumbs.size(), count) << "page " << page;
        ASSERT_EQ(h.sources.size(), count) << "page " << page;
        for (int i = 0; i < count; ++i) {
            // Pictures are numbered across pages: the third one of page 1 is 1 * 4 + 2 = 6.
            const int n = page * 4 + i;
            EXPECT_EQ(h.thumbs[i], svc.thumbnailUrl(site, n));
            EXPECT_EQ(h.sources[i], svc.sourceUrl(n));
        }
        // The running total feeds the next harvest call; without it the links of page 1 would be
        // judged as if they were the first ones of the run.
        sources += count;
    }

    const QImage grey = fnDecodeJpeg(fetch(client, svc.thumbnailUrl(site, 5)));
    EXPECT_EQ(grey.size(), QSize(50, 90));
    // A grey JPEG has to stay at 8 bits a pixel when decoded and not be widened to colour.
    EXPECT_EQ(grey.format(), QImage::Format_Indexed8);
    EXPECT_EQ(fnDecodeJpeg(fetch(client, svc.thumbnailUrl(site, 6))).size(), QSize(80, 60));
    EXPECT_EQ(fetch(client, svc.sourceUrl(3)), svc.sourceBody(3));
}

INSTANTIATE_TEST_SUITE_P(Sites, FakeService, testing::Values(0, 1, 2));

TEST(FakeServiceLinks, FewerAndReversed)
{
    TFakeSearchService svc;
    ASSERT_TRUE(svc.start());
    TFakeSearchOptions opts;
    opts.perPage = 4;
    // One link fewer than there are pictures, so links 2, 1 and 0 come in that order and picture 3
    // has none.
    opts.linksPerPage = 3;
    opts.linkOrder = TFakeSearchOptions::LinkOrder::Reversed;
    svc.setOptions(opts);
    THttpClient client;
    const TSiteProfile aport = TSiteProfile::forIndex(2, svc.siteHosts());
    const Harvest h = harvest(aport, fetch(client, aport.firstPage(QStringLiteral("x")).toUtf8()), 0);
    EXPECT_EQ(h.thumbs.size(), 4);
    EXPECT_EQ(h.sources, (QList<QByteArray>{svc.sourceUrl(2), svc.sourceUrl(1), svc.sourceUrl(0)}));
    // Yandex ties each link to its picture: in reverse order only the first is found at once.
    const TSiteProfile yandex = TSiteProfile::forIndex(0, svc.siteHosts());
    // Links 2 and 1 are offered while the count is still 0 and are refused; link 0 then fits. The
    // page is passed over once, so the refused ones are not tried again.
    EXPECT_EQ(harvest(yandex, fetch(client, yandex.firstPage(QStringLiteral("x")).toUtf8()), 0).sources,
              (QList<QByteArray>{svc.sourceUrl(0)}));
}

// The multi-host workloads rely on pictures spread over the hosts in turn, every one of
// them passing the profile's filter and served as the same picture it is on one host.
TEST(FakeServiceHosts, ThumbnailsSpreadOverHostsInTurn)
{
    TFakeSearchService svc;
    ASSERT_TRUE(svc.start());
    TFakeSearchOptions opts;
    opts.perPage = 6;
    opts.thumbHosts = 4;
    svc.setOptions(opts);
    THttpClient client;
    const TSiteProfile yandex = TSiteProfile::forIndex(0, svc.siteHosts());
    const Harvest h = harvest(yandex, fetch(client, yandex.firstPage(QStringLiteral("x")).toUtf8()), 0);
    ASSERT_EQ(h.thumbs.size(), 6);
    for (int n = 0; n < 6; ++n) {
        // With four hosts, pictures 4 and 5 come round to im0 and im1 again.
        EXPECT_TRUE(h.thumbs[n].startsWith("http://im" + QByteArray::number(n % 4) + ".localhost:")) << n;
        EXPECT_EQ(fetch(client, h.thumbs[n]), svc.thumbnailBody(n)) << n;
    }
}

TEST(FakeServiceRequests, AbsoluteTargetAndOrderedHeadersAreRecorded)
{
    TFakeSearchService svc;
    ASSERT_TRUE(svc.start());
    // The request is written to a plain socket so that its exact bytes are known: the full address
    // as target, and header names in a chosen order and letter case.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(svc.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const QByteArray req = "GET http://src.localhost/pictures/4.jpg HTTP/1.1\r\nHost: src.localhost\r\nX-B: 2\r\n"
                           "x-a: 1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, req.constData(), size_t(req.size()), 0), ssize_t(req.size()));
    QByteArray answer;
    char buf[4096];
    // Reads until the server closes the connection, which the Connection: close header asks for;
    // on a connection kept open this loop would go on waiting.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, n);
    ::close(fd);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.endsWith(svc.sourceBody(4)));
    const QList<TFakeRequest> reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].target, "http://src.localhost/pictures/4.jpg");
    EXPECT_EQ(reqs[0].path, "/pictures/4.jpg");
    // Names are recorded in the order and letter case they were sent, while the lookup below finds
    // x-a under X-A.
    EXPECT_EQ(reqs[0].headerNames(), (QList<QByteArray>{"Host", "X-B", "x-a", "Connection"}));
    EXPECT_EQ(reqs[0].header("X-A"), "1");
}

TEST(FakeServiceRequests, OverrideForALimitedNumberOfRequests)
{
    TFakeSearchService svc;
    ASSERT_TRUE(svc.start());
    TFakeResponse fail = TFakeResponse::error(503);
    // The limit counts requests over the whole pattern, not for each address: thumbnails 0 and 1
    // use up the two failures, and the third request gets the real picture.
    fail.times = 2;
    svc.setResponse("/i?id=*", fail);
    THttpClient client;
    EXPECT_THROW(fetch(client, svc.thumbnailUrl(TFakeSite::Yandex, 0)), std::exception);
    EXPECT_THROW(fetch(client, svc.thumbnailUrl(TFakeSite::Yandex, 1)), std::exception);
    EXPECT_EQ(fetch(client, svc.thumbnailUrl(TFakeSite::Yandex, 0)), svc.thumbnailBody(0));
}

// A held answer waits for the test, or for the requests it names, and then goes as usual.
TEST(FakeServiceRequests, HeldAnswersWaitUntilReleased)
{
    TFakeSearchService svc;
    ASSERT_TRUE(svc.start());
    TFakeResponse held = TFakeResponse::own();
    held.held = true;
    svc.setResponse("/pictures/*", held);
    // The request for thumbnail 0 counts as the first of the two itself, so it stays held until
    // one more address with this prefix is asked for.
    TFakeResponse untilTwo = TFakeResponse::ok("two");
    untilTwo.held = true;
    untilTwo.releasePrefix = "/i?id=";
    untilTwo.releaseAfter = 2;
    svc.setResponse("/i?id=0", untilTwo);
    THttpClient client;
    std::map<THttpClient::TTransferId, QByteArray> ended;
    // Transfers move on only while the client is polled, so waiting has to do the polling. Every
    // finished body is kept by its id, as a transfer may end while another is being waited for.
    // After 10 seconds the condition is returned as it stands, so the caller sees a failure and
    // not a hang.
    const auto wait = [&](const std::function<bool()> &condition) {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 10000) {
            for (THttpClient::TTransferEnd &end : client.poll(20))
                ended[end.id] = end.body;
        }
        return condition();
    };
    const auto body = [&](THttpClient::TTransferId id) {
        wait([&] { return ended.count(id) > 0; });
        // The marker tells a transfer that did not end in time from one that ended with an empty
        // body.
        return ended.count(id) ? ended[id] : QByteArray("<none>");
    };
    const auto source = client.start(svc.sourceUrl(1), client.limits);
    const auto first = client.start(svc.thumbnailUrl(TFakeSite::Yandex, 0), client.limits);
    ASSERT_TRUE(wait([&] { return svc.heldCount() == 2; }));
    EXPECT_TRUE(ended.empty());
    // The second thumbnail asked for lets the first go; the source still waits.
    const auto second = client.start(svc.thumbnailUrl(TFakeSite::Yandex, 1), client.limits);
    EXPECT_EQ(body(second), svc.thumbnailBody(1));
    EXPECT_EQ(body(first), "two");
    EXPECT_EQ(svc.heldCount(), 1);
    EXPECT_EQ(ended.count(source), 0u);
    svc.releaseHeld();
    EXPECT_EQ(body(source), svc.sourceBody(1));
    // Released, later ones go at once, until the responses are cleared.
    EXPECT_EQ(fetch(client, svc.sourceUrl(2)), svc.sourceBody(2));
    // Setting the same response again after clearing makes it hold once more; the earlier release
    // does not carry over.
    svc.clearResponses();
    svc.setResponse("/pictures/*", held);
    const auto again = client.start(svc.sourceUrl(3), client.limits);
    ASSERT_TRUE(wait([&] { return svc.heldCount() == 1; }));
    EXPECT_EQ(ended.count(again), 0u);
    svc.releaseHeld();
    EXPECT_EQ(body(again), svc.sourceBody(3));
}
