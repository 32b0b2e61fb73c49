/*
 * Tests a queue that runs many downloads through one shared HTTP client, against a fake server
 * started by the fixture. A test sets the server's answers, adds addresses with integer tags and
 * polls; results come out of poll() under their tag, and failures are also collected in the queue.
 * The server's request log then shows what reached the wire, in which order and over which
 * connections. Bodies land either in the result or, when DeviceFor is set, in the device it
 * returns.
 */
#include "FakeSearchService.h"
#include "platform/io/DownloadQueue.h"

#include <QBuffer>
#include <QSet>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace
{

class DownloadQueue : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(svc.start()); }

    // Polls until the queue has nothing left (or a generous number of turns has passed).
    std::map<int, TDownloadQueue::TEnded> drain(TDownloadQueue &queue, int *mostRunning = nullptr)
    {
        std::map<int, TDownloadQueue::TEnded> ended;
        for (int turn = 0; turn < 2000 && !queue.finished(); ++turn) {
            for (TDownloadQueue::TEnded &end : queue.poll(20))
                ended[end.tag] = std::move(end);
            // Sampled after a poll, so it is the highest count seen between polls. The caller must
            // start it at 0.
            if (mostRunning)
                *mostRunning = std::max(*mostRunning, queue.running());
        }
        return ended;
    }

    // Connections that carried requests for one host name.
    QSet<int> connectionsTo(const QByteArray &name) const
    {
        // A set, since a reused connection shows up in several requests. The colon added to the
        // name is the one before the port in the Host header and keeps longer names from matching.
        QSet<int> connections;
        for (const TFakeRequest &r : svc.requests())
            if (r.header("Host").startsWith(name + ":"))
                connections << r.connection;
        return connections;
    }

    // Declared before the client, so the client is destroyed first, while the server still exists.
    TFakeSearchService svc;
    THttpClient client;
};

TEST_F(DownloadQueue, StartsInTheOrderAddedAndDeliversEveryBody)
{
    // With one download at a time the server's log shows the start order. Tags are positions in
    // the list, so tag 0 is source 4.
    TDownloadQueue queue(client, client.limits, 1);
    const int order[] = {4, 0, 3, 1, 2};
    for (int i = 0; i < 5; ++i)
        queue.add(svc.sourceUrl(order[i]), i);
    const auto ended = drain(queue);
    ASSERT_EQ(ended.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(ended.at(i).error.has_value());
        EXPECT_EQ(ended.at(i).body, svc.sourceBody(order[i]));
        EXPECT_EQ(ended.at(i).contentType, "image/jpeg");
        EXPECT_EQ(ended.at(i).url, svc.sourceUrl(order[i]));
    }
    QList<QByteArray> paths;
    for (const TFakeRequest &r : svc.requests())
        paths << r.path;
    EXPECT_EQ(paths, (QList<QByteArray>{svc.sourcePath(4), svc.sourcePath(0), svc.sourcePath(3), svc.sourcePath(1),
                                        svc.sourcePath(2)}));
    EXPECT_TRUE(queue.failures().isEmpty());
}

TEST_F(DownloadQueue, KeepsItsOwnCapAndAtMostSixToAHost)
{
    // The delay keeps downloads overlapping, so the cap of 3 is really reached and the peak is
    // exactly 3.
    TFakeResponse slow = TFakeResponse::own();
    slow.delayMs = 200;
    svc.setResponse("/pictures/*", slow);
    {
        TDownloadQueue queue(client, client.limits, 3);
        for (int i = 0; i < 8; ++i)
            queue.add(svc.sourceUrl(i), i);
        int most = 0;
        EXPECT_EQ(drain(queue, &most).size(), 8u);
        EXPECT_EQ(most, 3);
        EXPECT_LE(connectionsTo("src.localhost").size(), 3);
    }
    // Otherwise the first part's connections would be counted below as well.
    svc.clearRequests();
    // Twelve to one host and four to another, all at once as far as the queue goes: the
    // answers wait until six and four are on the wire.
    slow.held = true;
    slow.releasePrefix = "/pictures/";
    // Six plus four makes 10 held requests. The queue's cap of 16 has room for all 16 downloads,
    // so it is the limit per host that holds the other six back.
    slow.releaseAfter = THttpClient::kHostConnections + 4;
    svc.setResponse("/pictures/*", slow);
    TDownloadQueue queue(client, client.limits, 16);
    for (int i = 0; i < 12; ++i)
        queue.add(svc.sourceUrl(i), i);
    // The same pictures under a second host name. Tags from 100 keep them apart, and tag % 100
    // gives the source again: 102 is source 2.
    for (int i = 0; i < 4; ++i)
        queue.add(svc.url(svc.sourcePath(i)), 100 + i);
    const auto ended = drain(queue);
    ASSERT_EQ(ended.size(), 16u);
    for (const auto &[tag, end] : ended)
        EXPECT_EQ(end.body, svc.sourceBody(tag % 100));
    const QSet<int> src = connectionsTo("src.localhost");
    EXPECT_LE(src.size(), THttpClient::kHostConnections);
    EXPECT_GE(src.size(), 2);
    EXPECT_GE(connectionsTo("127.0.0.1").size(), 2);
}

TEST_F(DownloadQueue, CollectsFailuresWithTheirReasonAndGoesOn)
{
    svc.setResponse(svc.sourcePath(1), TFakeResponse::error(404));
    // This answer breaks off after 100 bytes and so fails as a transfer, while the 404 is an
    // answer with an error status.
    TFakeResponse cut = TFakeResponse::own();
    cut.breakAfter = 100;
    svc.setResponse(svc.sourcePath(3), cut);
    TDownloadQueue queue(client, client.limits, 2);
    for (int i = 0; i < 5; ++i)
        queue.add(svc.sourceUrl(i), i);
    // Failed downloads are returned too, so five ends are expected and not three.
    const auto ended = drain(queue);
    ASSERT_EQ(ended.size(), 5u);
    for (int i : {0, 2, 4})
        EXPECT_EQ(ended.at(i).body, svc.sourceBody(i));
    ASSERT_EQ(queue.failures().size(), 2);
    std::map<int, TDownloadQueue::TFailure> failures;
    for (const TDownloadQueue::TFailure &f : queue.failures())
        failures.emplace(f.tag, f);
    ASSERT_TRUE(failures.count(1) && failures.count(3));
    EXPECT_EQ(failures.at(1).error.failure(), THttpFailure::Status);
    EXPECT_EQ(failures.at(1).error.status(), 404);
    EXPECT_EQ(failures.at(1).url, svc.sourceUrl(1));
    EXPECT_EQ(failures.at(3).error.failure(), THttpFailure::Transfer);
    EXPECT_TRUE(ended.at(1).body.isEmpty());
}

TEST_F(DownloadQueue, BodiesGoIntoTheDevicesGivenAtTheirStart)
{
    // Owns the buffers, while the queue gets bare pointers. Declared before the queue, it outlives
    // it.
    std::map<int, std::unique_ptr<QBuffer>> devices;
    TDownloadQueue queue(client, client.limits, 2);
    queue.DeviceFor = [&](int tag) -> QIODevice * {
        auto buffer = std::make_unique<QBuffer>();
        // The third one cannot be written into.
        buffer->open(tag == 2 ? QIODevice::ReadOnly : QIODevice::WriteOnly);
        return devices.emplace(tag, std::move(buffer)).first->second.get();
    };
    for (int i = 0; i < 4; ++i)
        queue.add(svc.sourceUrl(i), i);
    const auto ended = drain(queue);
    ASSERT_EQ(ended.size(), 4u);
    ASSERT_EQ(devices.size(), 4u);
    for (int i : {0, 1, 3}) {
        EXPECT_FALSE(ended.at(i).error.has_value());
        EXPECT_TRUE(ended.at(i).body.isEmpty());
        EXPECT_EQ(devices.at(i)->data(), svc.sourceBody(i));
    }
    ASSERT_TRUE(ended.at(2).error.has_value());
    EXPECT_EQ(ended.at(2).error->failure(), THttpFailure::Write);
}

// A body that comes after redirects goes into the device given at the start, as a single
// download's does; what a single download refuses fails here too.
TEST_F(DownloadQueue, EachBodyReachesItsDeviceBehindRedirectsAndAnEmptyOneFails)
{
    // /hop/<n>/<k>: k redirects before source n.
    const auto chain = [&](int n, int hops) {
        // For chain(2, 2) this points /hop/2/2 to /hop/2/1 and that to source 2. The last hop
        // redirects to a full address, the earlier ones to a bare path, so both forms have to be
        // followed.
        for (int k = hops; k >= 1; --k)
            svc.setResponse(
                "/hop/" + QByteArray::number(n) + "/" + QByteArray::number(k),
                TFakeResponse::redirect(k == 1 ? svc.sourceUrl(n)
                                               : "/hop/" + QByteArray::number(n) + "/" + QByteArray::number(k - 1)));
        return "http://" + svc.host("src.localhost") + "/hop/" + QByteArray::number(n) + "/" + QByteArray::number(hops);
    };
    TFakeResponse cut;
    // Promises 5000 bytes and sends 100, so the transfer ends short.
    cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\n" + QByteArray(100, 'x');
    svc.setResponse("/empty", TFakeResponse::ok("", "image/jpeg"));
    svc.setResponse("/cut", cut);
    // A row with a body must succeed; the others must fail with the given failure and refusal.
    // Five redirects are still followed and six are too many.
    const struct {
        QByteArray url;
        QByteArray body; // empty: it fails
        THttpFailure failure;
        THttpRefusal refusal;
    } cases[] = {
        {svc.sourceUrl(0), svc.sourceBody(0), {}, {}},
        {chain(1, 1), svc.sourceBody(1), {}, {}},
        {chain(2, 2), svc.sourceBody(2), {}, {}},
        {chain(3, 5), svc.sourceBody(3), {}, {}},
        {chain(4, 6), {}, THttpFailure::Redirect, THttpRefusal::None},
        {svc.url("/empty"), {}, THttpFailure::Transfer, THttpRefusal::Empty},
        {svc.url("/cut"), {}, THttpFailure::Transfer, THttpRefusal::None},
    };
    THttpLimits limits = client.limits;
    limits.policy.web = true;
    std::map<int, std::unique_ptr<QBuffer>> devices;
    TDownloadQueue queue(client, fnSourceLimits(limits), 3);
    queue.DeviceFor = [&](int tag) -> QIODevice * {
        auto buffer = std::make_unique<QBuffer>();
        buffer->open(QIODevice::WriteOnly);
        return devices.emplace(tag, std::move(buffer)).first->second.get();
    };
    for (int i = 0; i < int(std::size(cases)); ++i)
        queue.add(cases[i].url, i);
    const auto ended = drain(queue);
    ASSERT_EQ(ended.size(), std::size(cases));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto &c = cases[i];
        const TDownloadQueue::TEnded &end = ended.at(i);
        if (!c.body.isEmpty()) {
            // The message reads end.error, but gtest evaluates it only when the check fails, which
            // is when an error exists.
            EXPECT_FALSE(end.error.has_value()) << c.url.constData() << ": " << end.error->what();
            EXPECT_EQ(devices.at(i)->data(), c.body) << c.url.constData();
            EXPECT_EQ(end.contentType, "image/jpeg") << c.url.constData();
            continue;
        }
        ASSERT_TRUE(end.error.has_value()) << c.url.constData();
        EXPECT_EQ(end.error->failure(), c.failure) << c.url.constData();
        EXPECT_EQ(end.error->refusal(), c.refusal) << c.url.constData();
    }
    // The sixth redirect was not followed.
    EXPECT_TRUE(svc.requestsFor(svc.sourcePath(4)).isEmpty());
}

TEST_F(DownloadQueue, ABodyOverTheLimitFailsAsTooLarge)
{
    // A copy, so the lower limit is given to this queue and the client's own limits stay as they
    // are.
    THttpLimits limits = client.limits;
    limits.maxBodyBytes = 100;
    TDownloadQueue queue(client, limits, 2);
    queue.add(svc.sourceUrl(0), 0);
    const auto ended = drain(queue);
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_TRUE(ended.at(0).error.has_value());
    EXPECT_EQ(ended.at(0).error->failure(), THttpFailure::TooLarge);
}

TEST_F(DownloadQueue, CancelDropsEverythingUnderWayAndWaiting)
{
    TFakeResponse silent = TFakeResponse::own();
    silent.silent = true;
    // Source 0 gets an answer of its own, which must win over the pattern set next, under which
    // the server stays silent.
    svc.setResponse(svc.sourcePath(0), TFakeResponse::own());
    svc.setResponse("/pictures/*", silent);
    TDownloadQueue queue(client, client.limits, 3);
    for (int i = 0; i < 6; ++i)
        queue.add(svc.sourceUrl(i), i);
    std::map<int, TDownloadQueue::TEnded> ended;
    // drain() would use up its turns here, since the silent downloads do not end.
    for (int turn = 0; turn < 500 && ended.empty(); ++turn)
        for (TDownloadQueue::TEnded &end : queue.poll(20))
            ended[end.tag] = std::move(end);
    // With three slots, 0 to 2 start first and the end of 0 makes room for 3 alone, so 4 and 5 are
    // still waiting when the queue is cancelled.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.at(0).body, svc.sourceBody(0));
    EXPECT_FALSE(queue.finished());
    queue.cancel();
    EXPECT_TRUE(queue.finished());
    EXPECT_EQ(queue.running(), 0);
    // The client is shared, so its own transfers must be gone too, not just the queue's count.
    EXPECT_EQ(client.transfers(), 0);
    EXPECT_TRUE(queue.poll(20).empty());
    EXPECT_TRUE(queue.failures().isEmpty());
    // Those never started were never asked for.
    EXPECT_TRUE(svc.requestsFor(svc.sourcePath(4)).isEmpty());
    EXPECT_TRUE(svc.requestsFor(svc.sourcePath(5)).isEmpty());
}

} // namespace
