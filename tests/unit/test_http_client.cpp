/*
 * Runs the HTTP client against a fake search service on localhost and checks both ends: the
 * requests the service logged and the body, events and failure the caller got. The main fixture
 * turns the client's begin, work and end callbacks into one list of strings, and its get() turns
 * an exception into its text, so that most checks are plain comparisons. Blocking requests go
 * through get(); transfers side by side are queued with start() and move on in poll(), which hands
 * back those that ended. Both ways share one client with its cookies. A canned response has to be
 * set before its request, and get() refuses to run while started transfers remain.
 */
#include "FakeSearchService.h"
#include "core/Errors.h"
#include "platform/io/HttpClient.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>

#include <string>

#include <zlib.h>

namespace
{

class HttpClient : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // service that is not listening.
        ASSERT_TRUE(svc.start());
        // The three callbacks write into one list, which keeps their order relative to each other.
        // A test that needs other behaviour replaces a callback, and from then on that kind of
        // event is missing from the list.
        client.OnWorkBegin = [this](qint64 n) { events << "begin " + QByteArray::number(n); };
        client.OnWork = [this](qint64 n) { events << "work " + QByteArray::number(n); };
        client.OnWorkEnd = [this] { events << "end"; };
    }

    // The failure text, or "ok".
    std::string get(const QByteArray &url, QIODevice &out)
    {
        // THttpError is caught here as well, as a kind of LumoraError. An exception of another
        // type passes through and fails the test in GoogleTest itself.
        try {
            client.get(url, out);
        } catch (const LumoraError &e) {
            return e.what();
        }
        return "ok";
    }

    // Starts each request from a clean slate, so body and events describe the last request alone.
    // A test that makes several requests has to check the body before it makes the next.
    std::string get(const QByteArray &url)
    {
        // QBuffer ignores setBuffer() while it is open, so the close has to come first. Without it
        // a second request would go on writing where the first one stopped.
        buffer.close();
        body.clear();
        buffer.setBuffer(&body);
        buffer.open(QIODevice::WriteOnly);
        events.clear();
        return get(url, buffer);
    }

    // Begin and end events only, each end preceded by the last count of its transfer.
    QList<QByteArray> transfers() const
    {
        // How many work events a transfer gives depends on how the bytes arrive, so only the last
        // count before each end is kept. For example "begin 10", "work 4", "work 10", "end"
        // becomes "begin 10", "work 10", "end".
        QList<QByteArray> out;
        QByteArray last;
        for (const QByteArray &e : events) {
            if (e.startsWith("work")) {
                last = e;
                continue;
            }
            // An end with no count before it is passed on alone, so a transfer that reported no
            // work shows up as a begin followed directly by an end.
            if (e == "end" && !last.isEmpty())
                out << last;
            // Cleared at a begin as well as at an end, so that a count cannot slip into the next
            // transfer.
            last.clear();
            out << e;
        }
        return out;
    }

    TFakeSearchService svc;
    THttpClient client;
    QByteArray body;
    QBuffer buffer;
    QList<QByteArray> events;
};

} // namespace

TEST_F(HttpClient, SendsExactlyTheFixedHeaders)
{
    svc.setResponse("/page", TFakeResponse::ok("hello"));
    ASSERT_EQ(get(svc.url("/page")), "ok");
    EXPECT_EQ(body, "hello");
    const QList<TFakeRequest> reqs = svc.requests();
    // Fatal rather than a mere expectation, because the next lines index into the list.
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].line, "GET /page HTTP/1.1");
    // The comparison covers names, values and order, so an extra header or two swapped ones fail
    // the test. The side-by-side test further down holds the same list with a cookie at its end; a
    // change to the headers has to be made in both.
    const QList<QPair<QByteArray, QByteArray>> expected{{"Content-Type", "text/html"},
                                                        {"Host", svc.host()},
                                                        {"Accept", "text/html, */*"},
                                                        {"Accept-Encoding", "*"},
                                                        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}};
    EXPECT_EQ(reqs[0].headers, expected);
}

TEST_F(HttpClient, EscapesOnlyWhatARequestLineCannotCarry)
{
    // Nothing is set for this path, hence the 404; the request line is what counts. The space
    // becomes %20, the control character %01 and each Cyrillic letter its two UTF-8 bytes. The dot
    // segments, the existing %41 and the characters |{} go out as they are, and the fragment is
    // left off.
    EXPECT_EQ(get(svc.url("/dir/../a b/ко\x01т?q=x y&r=%41|{}#frag")), "HTTP status 404");
    ASSERT_EQ(svc.requestCount(), 1);
    EXPECT_EQ(svc.requests()[0].line, "GET /dir/../a%20b/%D0%BA%D0%BE%01%D1%82?q=x%20y&r=%41|{} HTTP/1.1");
}

TEST_F(HttpClient, CookieIsKeptAndSentBack)
{
    TFakeResponse set = TFakeResponse::ok("set");
    set.addHeader("Set-Cookie", "session=abc123; Path=/");
    set.addHeader("Set-Cookie", "lang=ru");
    svc.setResponse("/set", set);
    TFakeResponse check = TFakeResponse::ok("checked");
    // The service compares with this exact text and answers 403 to anything else. So the
    // attributes, here Path=/, must not come back, and the two cookies have to be joined by "; "
    // in the order they were set.
    check.requireCookie = "session=abc123; lang=ru";
    svc.setResponse("/check", check);

    ASSERT_EQ(get(svc.url("/check")), "HTTP status 403"); // nothing stored yet
    ASSERT_EQ(get(svc.url("/set")), "ok");
    ASSERT_EQ(get(svc.url("/check")), "ok");
    EXPECT_EQ(body, "checked");

    const QList<TFakeRequest> reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 3);
    // A null value means that the header was absent, not that it was sent empty.
    EXPECT_TRUE(reqs[0].header("Cookie").isNull());
    EXPECT_TRUE(reqs[1].header("Cookie").isNull());
    // The cookie goes after the fixed headers and does not change their order.
    EXPECT_EQ(reqs[2].headerNames(),
              (QList<QByteArray>{"Content-Type", "Host", "Accept", "Accept-Encoding", "User-Agent", "Cookie"}));

    // Another host does not get them.
    ASSERT_EQ(get("http://" + svc.host("other.localhost") + "/check"), "HTTP status 403");
}

TEST_F(HttpClient, ConnectionIsReusedForTheSameHostAndPort)
{
    // Requests 0 to 3 name the same host and port and share a connection. Request 4 goes to the
    // same service under another host name and opens its own, which request 5 then reuses. So
    // connections are kept by the name in the address, not by where it leads.
    ASSERT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0))), "ok");
    ASSERT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 1))), "ok");
    ASSERT_EQ(get(svc.url("/missing")), "HTTP status 404"); // an error answer keeps it too
    ASSERT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 2))), "ok");
    ASSERT_EQ(get(svc.thumbnailUrl(TFakeSite::Yandex, 3)), "ok"); // another host name
    ASSERT_EQ(get(svc.thumbnailUrl(TFakeSite::Yandex, 4)), "ok");
    const QList<TFakeRequest> reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 6);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(reqs[i].connection, reqs[0].connection) << i;
    EXPECT_NE(reqs[4].connection, reqs[0].connection);
    EXPECT_EQ(reqs[5].connection, reqs[4].connection);
    EXPECT_EQ(body, svc.thumbnailBody(4));
}

struct FailCase {
    const char *name;
    TFakeResponse response;
    std::string error;
};

// TEST_P needs a fixture that carries the parameter type, so each table of cases gets a small
// class on top of the common fixture. Its tests keep svc, client, body and events.
class HttpFailure : public HttpClient, public testing::WithParamInterface<FailCase>
{
};

// An answer that is not a success is still read to its end and reported through the events, but
// none of its body reaches the device. The begin count is the announced length and the last work
// count the bytes read, so both equal the size of the canned body.
TEST_P(HttpFailure, WritesNothingButReadsTheBodyThroughTheEvents)
{
    const FailCase &c = GetParam();
    svc.setResponse("/x", c.response);
    EXPECT_EQ(get(svc.url("/x")), c.error) << c.name;
    EXPECT_TRUE(body.isEmpty()) << c.name;
    const QByteArray n = QByteArray::number(c.response.body.size());
    EXPECT_EQ(transfers(), (QList<QByteArray>{"begin " + n, "work " + n, "end"})) << c.name;
    EXPECT_EQ(svc.requestCount(), 1) << c.name; // the redirect is not followed
}

// The redirects count as failures here because the limits keep their default policy. Another test
// below turns on policy.web, and there the client follows them.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpFailure,
    testing::Values(FailCase{"redirect", TFakeResponse::redirect("/elsewhere"), "HTTP status 302"},
                    FailCase{"moved", TFakeResponse::redirect("/elsewhere", 301), "HTTP status 301"},
                    FailCase{"not found", TFakeResponse::error(404), "HTTP status 404"},
                    FailCase{"server error", TFakeResponse::error(500, "oops"), "HTTP status 500"}));

// The address is turned down before anything is opened: no event fires and the service logs no
// request, although the port in the address does answer.
TEST_F(HttpClient, HttpsAndOtherSchemesFailWithoutARequest)
{
    EXPECT_NE(get("https://" + svc.host() + "/x"), "ok");
    EXPECT_NE(get("ftp://" + svc.host() + "/x"), "ok");
    EXPECT_TRUE(body.isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(svc.requestCount(), 0);
}

TEST_F(HttpClient, RefusedConnectionFails)
{
    // The address is taken while the service is still up, so that the request goes to the port it
    // has just stopped listening on.
    const QByteArray url = svc.url("/x");
    svc.stop();
    EXPECT_NE(get(url), "ok");
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(HttpClient, ChunkedBodyGivesOneTransferPerChunk)
{
    TFakeResponse r = TFakeResponse::ok("abcdefghijklmnopqrst");
    r.framing = TFakeResponse::Framing::Chunked;
    // The 20 letters go out as chunks of 3 and 12, and the 5 left over form the last one. Each
    // chunk counts as a transfer of its own, with its size at the begin and its counts starting
    // over.
    r.chunks = {3, 12};
    svc.setResponse("/chunked", r);
    ASSERT_EQ(get(svc.url("/chunked")), "ok");
    EXPECT_EQ(body, "abcdefghijklmnopqrst");
    EXPECT_EQ(transfers(), (QList<QByteArray>{"begin 3", "work 3", "end", "begin 12", "work 12", "end", "begin 5",
                                              "work 5", "end"}));
    // The connection stays usable after the last chunk.
    ASSERT_EQ(get(svc.url("/chunked")), "ok");
    EXPECT_EQ(svc.requests().at(1).connection, svc.requests().at(0).connection);
}

// With neither a length nor chunks, the close of the connection marks the end of the body. The
// begin event then says 0, meaning that the length is not known, and the work counts still grow to
// the real size.
TEST_F(HttpClient, BodyWithoutAnnouncedLengthRunsToTheClose)
{
    const QByteArray picture = svc.sourceBody(1);
    TFakeResponse r = TFakeResponse::ok(picture, "image/jpeg");
    r.framing = TFakeResponse::Framing::Close;
    svc.setResponse("/close", r);
    ASSERT_EQ(get(svc.url("/close")), "ok");
    EXPECT_EQ(body, picture);
    const QByteArray n = QByteArray::number(picture.size());
    EXPECT_EQ(transfers(), (QList<QByteArray>{"begin 0", "work " + n, "end"}));
    // The next request opens a new connection.
    ASSERT_EQ(get(svc.url("/close")), "ok");
    EXPECT_NE(svc.requests().at(1).connection, svc.requests().at(0).connection);
}

// The 3 MiB body is meant to arrive in several pieces. The raw events are checked here rather than
// transfers(), which would hide the counts in between.
TEST_F(HttpClient, ProgressCountsGrowToTheLength)
{
    const QByteArray picture = QByteArray(3 * 1024 * 1024, 'p');
    svc.setResponse("/big", TFakeResponse::ok(picture, "image/jpeg"));
    ASSERT_EQ(get(svc.url("/big")), "ok");
    EXPECT_EQ(body.size(), picture.size());
    // At least a begin, one work event and an end; first() and last() below also need a list that
    // is not empty.
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.first(), "begin " + QByteArray::number(picture.size()));
    EXPECT_EQ(events.last(), "end");
    qint64 last = 0;
    // Runs over everything between the first and the last event. The number starts at character 5,
    // after "work ". Each count has to be larger than the one before, so a repeated count fails
    // too.
    for (qsizetype i = 1; i + 1 < events.size(); ++i) {
        ASSERT_TRUE(events[i].startsWith("work ")) << events[i].constData();
        const qint64 n = events[i].mid(5).toLongLong();
        EXPECT_GT(n, last);
        last = n;
    }
    EXPECT_EQ(last, picture.size());
}

// The two byte counts differ when the body is chunked, since breakAfter includes the chunk-size
// lines and line ends while kept counts the content alone.
struct BreakCase {
    const char *name;
    TFakeResponse::Framing framing;
    qint64 breakAfter; // bytes of the body as sent
    qsizetype kept;    // bytes of the body the file must hold
};

class HttpBreak : public HttpClient, public testing::WithParamInterface<BreakCase>
{
};

// When the connection breaks in the middle of a body, what has arrived is written out before the
// failure is raised. The file must hold neither less than that nor any of the chunk framing.
TEST_P(HttpBreak, FileHoldsExactlyTheBytesReceived)
{
    const BreakCase &c = GetParam();
    const QByteArray picture = svc.sourceBody(2);
    TFakeResponse r = TFakeResponse::ok(picture, "image/jpeg");
    r.framing = c.framing;
    r.chunks = {1000, 1000};
    r.breakAfter = c.breakAfter;
    svc.setResponse("/broken", r);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("picture.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    bool endedBeforeFailure = false;
    // Replaces the fixture's callback to show the order: the end event has to fire before the
    // exception leaves get().
    client.OnWorkEnd = [&] { endedBeforeFailure = true; };
    try {
        client.get(svc.url("/broken"), file);
        ADD_FAILURE() << c.name << ": no failure";
    } catch (const LumoraError &) {
        EXPECT_TRUE(endedBeforeFailure) << c.name;
    }
    // Closing flushes what QFile still holds in its buffer; the file is then read again from the
    // start.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), picture.left(c.kept)) << c.name;
}

// For the chunked cases the size line "3e8" and its line end take 5 bytes. A break after 5 + 300
// thus leaves 300 bytes of content. A break after 5 + 1000 + 2 + 5 + 10 = 1022 bytes passes the
// first chunk, its line end and the second size line, and leaves 1000 + 10 = 1010.
INSTANTIATE_TEST_SUITE_P(Cases, HttpBreak,
                         testing::Values(BreakCase{"announced length", TFakeResponse::Framing::Length, 700, 700},
                                         BreakCase{"inside the first chunk", TFakeResponse::Framing::Chunked, 5 + 300,
                                                   300},
                                         BreakCase{"inside the second chunk", TFakeResponse::Framing::Chunked,
                                                   5 + 1000 + 2 + 5 + 10, 1010}));

TEST_F(HttpClient, SilentServerTimesOut)
{
    TFakeResponse r;
    r.silent = true;
    svc.setResponse("/silent", r);
    // Shortened so that the test does not sit through the normal stall time.
    client.limits.stallTimeoutMs = 300;
    EXPECT_EQ(get(svc.url("/silent")), "time-out: no data from the server");
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(HttpClient, StallInsideTheBodyTimesOutAndEndsTheTransfer)
{
    // The server sends half the body, then stays silent: the stall time-out ends it.
    TFakeResponse r = TFakeResponse::ok(QByteArray(2000, 'z'));
    // Announces 4000 bytes for a body of 2000, so the client goes on waiting for the rest.
    r.addHeader("Content-Length", "4000");
    svc.setResponse("/stall", r);
    client.limits.stallTimeoutMs = 300;
    EXPECT_EQ(get(svc.url("/stall")), "time-out: no data from the server");
    // The end event still comes after a time-out, and the 2000 bytes that did arrive stay in the
    // device.
    EXPECT_EQ(transfers(), (QList<QByteArray>{"begin 4000", "work 2000", "end"}));
    EXPECT_EQ(body, QByteArray(2000, 'z'));
}

TEST_F(HttpClient, ThrowingEventStopsTheTransferCleanly)
{
    // An exception from a callback has to come out of get() with its own text, neither swallowed
    // nor turned into an HTTP failure.
    client.OnWork = [](qint64) { throw LumoraError("stop"); };
    EXPECT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0))), "stop");
    // The client stays usable.
    client.OnWork = nullptr;
    // The broken-off transfer must leave no bytes or state behind that would spoil the next
    // answer.
    EXPECT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0))), "ok");
    EXPECT_EQ(body, svc.thumbnailBody(0));
}

// Elsewhere the service runs on a port that has to appear in the Host header. Only port 80 shows
// the header without it, and that port may be taken or need special rights, so the test is skipped
// when the service cannot start there.
TEST(HttpClientPort80, HostHeaderLeavesOutTheDefaultPort)
{
    TFakeSearchService svc;
    if (!svc.start(80))
        GTEST_SKIP() << "port 80 is not free here";
    THttpClient client;
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    client.get("http://src.localhost/pictures/1.jpg", buffer);
    EXPECT_EQ(body, svc.sourceBody(1));
    ASSERT_EQ(svc.requestCount(), 1);
    EXPECT_EQ(svc.requests()[0].header("Host"), "src.localhost");
}

// The name is more than a label: failureOf() compares it to choose the setup, so a new case needs
// a branch there as well. The status is 0 where the failure is not about an HTTP status.
struct KindCase {
    const char *name;
    THttpFailure failure;
    int status;
};

// Adds to the common fixture the setup of each failure, so that the blocking test and the
// side-by-side test below run against the same conditions.
class HttpFailureKind : public HttpClient, public testing::WithParamInterface<KindCase>
{
protected:
    // The failure of a request for /x, set up as the case says; nullopt when it succeeded.
    std::optional<std::pair<THttpFailure, int>> failureOf(const KindCase &c)
    {
        // Taken before the branches, because the "refused" case stops the service.
        QByteArray url = svc.url("/x");
        const std::string name = c.name;
        if (name == "refused") {
            svc.stop();
        } else if (name == "https") {
            url = "https://" + svc.host() + "/x";
        } else if (name == "silent") {
            TFakeResponse r;
            r.silent = true;
            svc.setResponse("/x", r);
            // This stays in client.limits after the call, and the side-by-side test relies on that
            // when it passes client.limits to start().
            client.limits.stallTimeoutMs = 300;
        } else if (name == "cut") {
            // 2000 bytes are announced and the connection is cut after 100, which gives a transfer
            // failure and not a time-out.
            TFakeResponse r = TFakeResponse::ok(QByteArray(2000, 'z'));
            r.breakAfter = 100;
            svc.setResponse("/x", r);
        } else if (name == "redirect") {
            svc.setResponse("/x", TFakeResponse::redirect("/elsewhere"));
        } else if (name == "not found") {
            svc.setResponse("/x", TFakeResponse::error(404));
        }
        QByteArray data;
        QBuffer out(&data);
        out.open(QIODevice::WriteOnly);
        // Catches THttpError alone, since only that type carries a kind and a status. A different
        // exception escapes and fails the test.
        try {
            client.get(url, out);
        } catch (const THttpError &e) {
            return std::make_pair(e.failure(), e.status());
        }
        return std::nullopt;
    }
};

TEST_P(HttpFailureKind, TellsWhyItFailed)
{
    const KindCase &c = GetParam();
    const auto failure = failureOf(c);
    ASSERT_TRUE(failure.has_value()) << c.name;
    // Compared as numbers so that a mismatch prints something readable.
    EXPECT_EQ(int(failure->first), int(c.failure)) << c.name;
    EXPECT_EQ(failure->second, c.status) << c.name;
}

// Side by side with one that goes well, a transfer that fails says why as get() does.
TEST_P(HttpFailureKind, TellsWhyItFailedSideBySide)
{
    const KindCase &c = GetParam();
    const bool refused = std::string(c.name) == "refused";
    // Both addresses are built before failureOf() runs, as it may stop the service.
    const QByteArray url = std::string(c.name) == "https" ? "https://" + svc.host() + "/x" : svc.url("/x");
    const QByteArray fineUrl = svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0));
    // Has to come before the first start(), because get() does not run beside started transfers.
    const auto viaGet = failureOf(c); // sets the case up as well
    ASSERT_TRUE(viaGet.has_value()) << c.name;

    const THttpClient::TTransferId failing = client.start(url, client.limits);
    if (!refused) // nothing listens any more
        client.start(fineUrl, client.limits);
    std::optional<THttpError> error;
    QElapsedTimer clock;
    clock.start();
    // The clock keeps a transfer that does not end from hanging the whole run. If the ten seconds
    // run out, the checks after the loop fail.
    while (client.transfers() > 0 && clock.elapsed() < 10000) {
        for (const THttpClient::TTransferEnd &end : client.poll(50)) {
            if (end.id == failing) {
                error = end.error;
            } else {
                // The failing neighbour must not disturb the good transfer, which has to finish
                // with its full body.
                EXPECT_FALSE(end.error.has_value()) << c.name;
                EXPECT_EQ(end.body, svc.thumbnailBody(0)) << c.name;
            }
        }
    }
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(int(error->failure()), int(viaGet->first)) << c.name;
    EXPECT_EQ(error->status(), viaGet->second) << c.name;
    EXPECT_EQ(client.transfers(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpFailureKind,
    testing::Values(KindCase{"refused", THttpFailure::Connect, 0}, KindCase{"https", THttpFailure::Address, 0},
                    KindCase{"silent", THttpFailure::TimeOut, 0}, KindCase{"cut", THttpFailure::Transfer, 0},
                    KindCase{"redirect", THttpFailure::Status, 302}, KindCase{"not found", THttpFailure::Status, 404}));

// Hostile servers: every one of them ends the request within the limits, with a failure
// that says why, and leaves the client usable.
struct HostileCase {
    const char *name;
    TFakeResponse response;
    std::function<void(THttpLimits &)> limit;
    THttpFailure failure;
    qsizetype maxKept; // bytes of the body the device may hold at the end
};

// GoogleTest finds this by the type of its argument and uses it to print the parameter. Without it
// the bytes of the struct would be printed, pointers included, which differ from run to run.
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HttpHostile : public HttpClient, public testing::WithParamInterface<HostileCase>
{
};

// Sets wide limits first and then lets the case narrow the one it is about, so that the failure
// kind shows which limit ended the request. Afterwards an ordinary request through the same client
// has to work.
TEST_P(HttpHostile, EndsWithinTheLimits)
{
    const HostileCase &c = GetParam();
    svc.setResponse("/x", c.response);
    // Everything not under test stays far away.
    client.limits.connectTimeoutMs = 5000;
    client.limits.stallTimeoutMs = 20000;
    client.limits.deadlineMs = 20000;
    // Has to come after the wide values, or they would overwrite what the case has set.
    c.limit(client.limits);
    buffer.open(QIODevice::WriteOnly);
    std::optional<THttpFailure> failure;
    try {
        client.get(svc.url("/x"), buffer);
    } catch (const THttpError &e) {
        failure = e.failure();
    }
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_EQ(int(*failure), int(c.failure)) << c.name;
    EXPECT_LE(body.size(), c.maxKept) << c.name;

    EXPECT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0))), "ok") << c.name;
    EXPECT_EQ(body, svc.thumbnailBody(0)) << c.name;
}

namespace
{

// Builds an answer from raw text, for cases where the status line, the headers or the chunk
// framing themselves are what is being tested.
TFakeResponse fnRaw(const QByteArray &head, const QByteArray &endless, int dripMs = 0)
{
    TFakeResponse r;
    r.raw = head;
    r.endless = endless;
    r.dripMs = dripMs;
    return r;
}

// Takes a well-formed answer by value and changes how its body is sent, so the caller can pass a
// temporary such as TFakeResponse::ok().
TFakeResponse fnWithBody(TFakeResponse r, TFakeResponse::Framing framing, const QByteArray &endless, int dripMs = 0)
{
    r.framing = framing;
    r.endless = endless;
    r.dripMs = dripMs;
    return r;
}

} // namespace

// At 20 ms a byte the dripping body of 1000 bytes would need 20 seconds, so the 400 ms deadline
// ends it first. In the endless chunks the size 1000 is hexadecimal, 4096 bytes; after the leading
// "x", the 25th of them passes 100 KiB. The huge announced length fails on the header alone. An
// endless error body still reports the status and not its size. Trailer lines count against the
// same limit as the head.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHostile,
    testing::Values(
        // One byte every 20 ms is never a silence; only the deadline ends it.
        HostileCase{"dripping body",
                    fnWithBody(TFakeResponse::ok(QByteArray(1000, 'd')), TFakeResponse::Framing::Length, "", 20),
                    [](THttpLimits &l) { l.deadlineMs = 400; }, THttpFailure::TimeOut, 1000},
        HostileCase{"endless body", fnWithBody(TFakeResponse::ok("x"), TFakeResponse::Framing::Close, "flood"),
                    [](THttpLimits &l) { l.maxBodyBytes = 100 * 1024; }, THttpFailure::TooLarge, 100 * 1024},
        HostileCase{"endless chunks",
                    fnWithBody(TFakeResponse::ok("x"), TFakeResponse::Framing::Chunked,
                               "1000\r\n" + QByteArray(4096, 'c') + "\r\n"),
                    [](THttpLimits &l) { l.maxBodyBytes = 100 * 1024; }, THttpFailure::TooLarge, 100 * 1024},
        HostileCase{"announced length above the limit",
                    TFakeResponse::ok("short").addHeader("Content-Length", "1000000000000"),
                    [](THttpLimits &l) { l.maxBodyBytes = 100 * 1024; }, THttpFailure::TooLarge, 0},
        HostileCase{"endless error body", fnWithBody(TFakeResponse::error(404), TFakeResponse::Framing::Close, "nope"),
                    [](THttpLimits &l) { l.maxErrorBodyBytes = 8 * 1024; }, THttpFailure::Status, 0},
        // libcurl stops at a long size itself, but not at a long extension.
        HostileCase{"endless chunk-size line",
                    fnRaw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=", "e"), [](THttpLimits &) {},
                    THttpFailure::TooLarge, 0},
        HostileCase{"endless chunk line end", fnRaw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx", " "),
                    [](THttpLimits &) {}, THttpFailure::TooLarge, 1},
        HostileCase{"endless trailer", fnRaw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "T: t\r\n"),
                    [](THttpLimits &l) { l.maxHeadBytes = 16 * 1024; }, THttpFailure::TooLarge, 0},
        HostileCase{"endless head", fnRaw("HTTP/1.1 200 OK\r\n", "Set-Cookie: a=b\r\n"),
                    [](THttpLimits &l) { l.maxHeadBytes = 16 * 1024; }, THttpFailure::TooLarge, 0},
        HostileCase{"dripping head", fnRaw("HTTP/1.1 200 OK\r\n", "X: y\r\n", 20),
                    [](THttpLimits &l) { l.deadlineMs = 400; }, THttpFailure::TimeOut, 0}));

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "x-gzip" becomes
// "x_gzip". Names must also stay distinct within a suite: "a b" and "a-b" would both turn into
// "a_b".
std::string fnTestName(std::string n)
{
    // isalnum() is undefined for negative values, which a plain char can hold; hence the cast.
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// windowBits as zlib has them: 15 a zlib stream, 31 gzip, -15 raw deflate.
QByteArray fnCompressed(const QByteArray &plain, int windowBits, qint64 zeros = 0)
{
    // Zeroing the structure also clears the allocator fields, which tells zlib to use its own
    // allocation.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    char piece[64 * 1024];
    // A long run of zeros is fed from this single 1 MiB block, so a 128 MiB bomb is built without
    // ever holding its plain form in memory.
    const QByteArray zeroBlock(1024 * 1024, '\0');
    // Passes one piece of input through deflate and collects the output. Z_NO_FLUSH lets zlib hold
    // data back for a later call, and Z_FINISH makes it write out all that is left and close the
    // stream.
    auto pump = [&](const QByteArray &in, int flush) {
        // zlib declares next_in without const but only reads from it, so the cast does not put the
        // QByteArray at risk.
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        // A completely filled output piece means that more may be waiting, so deflate is called
        // again. Space left over means that it has taken all the input and has nothing more to
        // give for now.
        do {
            z.next_out = reinterpret_cast<Bytef *>(piece);
            z.avail_out = sizeof piece;
            deflate(&z, flush);
            out.append(piece, qsizetype(sizeof piece - z.avail_out));
        } while (z.avail_out == 0);
    };
    pump(plain, Z_NO_FLUSH);
    // Works in whole blocks, so the count is rounded up to a full MiB: 64 MiB takes 64 rounds, and
    // 1.5 MiB would become 2. The callers ask for whole MiB.
    for (qint64 left = zeros; left > 0; left -= zeroBlock.size())
        pump(zeroBlock, Z_NO_FLUSH);
    // Without this last call the stream would lack its end and its checksum and would count as cut
    // short.
    pump(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Wraps a body that is already encoded; nothing is compressed here. The header and the body may
// therefore disagree on purpose, as some of the broken cases need.
TFakeResponse fnEncoded(const QByteArray &encoding, const QByteArray &body,
                        TFakeResponse::Framing framing = TFakeResponse::Framing::Length)
{
    TFakeResponse r = TFakeResponse::ok(body, "image/jpeg");
    r.addHeader("Content-Encoding", encoding);
    r.framing = framing;
    // A gzip header takes 10 bytes, so a first chunk of 7 ends inside it. The decoder then has to
    // carry its state from one chunk to the next.
    if (framing == TFakeResponse::Framing::Chunked)
        r.chunks = {7, 100};
    return r;
}

struct EncodedCase {
    const char *name;
    TFakeResponse response;
};

class DecodedBody : public HttpClient, public testing::WithParamInterface<EncodedCase>
{
};

// What the service compresses arrives as it was before, whatever its framing.
TEST_P(DecodedBody, ArrivesAsSent)
{
    svc.setResponse("/thumb", GetParam().response);
    ASSERT_EQ(get(svc.url("/thumb")), "ok") << GetParam().name;
    EXPECT_EQ(body, QByteArray(3000, 'j') + "tail") << GetParam().name;
    // A client that decodes must still send the same header as before and not list the encodings
    // it knows.
    EXPECT_EQ(svc.requests().value(0).header("Accept-Encoding"), "*");
}

// 3000 + 4 = 3004 bytes, the number that the Content-Length cases below use as the true size. The
// test above spells out the same bytes, so a change has to be made in both places.
const QByteArray kPlain = QByteArray(3000, 'j') + "tail";

// Side by side, as thumbnails go: the body handed back is the decoded one, and a bomb
// fails at the limit.
TEST_F(HttpClient, SideBySideBodiesAreDecodedUnderTheLimit)
{
    svc.setResponse("/small", fnEncoded("gzip", fnCompressed(kPlain, 31)));
    svc.setResponse("/bomb", fnEncoded("gzip", fnCompressed("", 31, 64LL * 1024 * 1024)));
    // start() takes its limits with each call, so a changed copy is enough and client.limits keeps
    // its values.
    THttpLimits limits = client.limits;
    limits.maxBodyBytes = 4 * 1024 * 1024;
    const THttpClient::TTransferId small = client.start(svc.url("/small"), limits);
    const THttpClient::TTransferId bomb = client.start(svc.url("/bomb"), limits);
    std::map<THttpClient::TTransferId, THttpClient::TTransferEnd> ends;
    while (client.transfers() > 0) {
        // Moved out of the list that poll() returned, to spare a copy of each body. The ends may
        // come in either order, so they are looked up by id afterwards.
        for (THttpClient::TTransferEnd &end : client.poll(50))
            ends[end.id] = std::move(end);
    }
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[small].error.has_value());
    EXPECT_EQ(ends[small].body, kPlain);
    ASSERT_TRUE(ends[bomb].error.has_value());
    EXPECT_EQ(ends[bomb].error->failure(), THttpFailure::TooLarge);
    // The bomb unpacks to 64 MiB against a limit of 4 MiB. What was decoded before the failure is
    // not handed back.
    EXPECT_TRUE(ends[bomb].body.isEmpty());
}

// The encoding name is matched whatever its case, and "deflate" has to be accepted both as a zlib
// stream and as raw deflate data. The identity case shows that a plain body passes through even
// with a Content-Encoding header.
INSTANTIATE_TEST_SUITE_P(Cases, DecodedBody,
                         testing::Values(EncodedCase{"gzip", fnEncoded("gzip", fnCompressed(kPlain, 31))},
                                         EncodedCase{"x-gzip", fnEncoded("x-gzip", fnCompressed(kPlain, 31))},
                                         EncodedCase{"deflate", fnEncoded("deflate", fnCompressed(kPlain, 15))},
                                         EncodedCase{"raw deflate", fnEncoded("Deflate", fnCompressed(kPlain, -15))},
                                         EncodedCase{"gzip in chunks", fnEncoded("gzip", fnCompressed(kPlain, 31),
                                                                                 TFakeResponse::Framing::Chunked)},
                                         EncodedCase{"identity", fnEncoded("identity", kPlain)}),
                         [](const testing::TestParamInfo<EncodedCase> &info) { return fnTestName(info.param.name); });

// The failure is compared as a whole text, so a changed message in the client has to be changed
// here too.
struct BrokenBodyCase {
    const char *name;
    TFakeResponse response;
    std::string failure;
    qsizetype maxKept; // bytes the device may hold at the end
};

class BrokenBody : public HttpClient, public testing::WithParamInterface<BrokenBodyCase>
{
};

// A body whose length or encoding does not add up fails its request.
TEST_P(BrokenBody, Fails)
{
    const BrokenBodyCase &c = GetParam();
    // Lies far above the 3004 bytes of the ordinary cases and far below the 128 MiB of the bomb,
    // so only the bomb meets it.
    client.limits.maxBodyBytes = 4 * 1024 * 1024;
    svc.setResponse("/thumb", c.response);
    EXPECT_EQ(get(svc.url("/thumb")), c.failure) << c.name;
    EXPECT_LE(body.size(), c.maxKept) << c.name;
}

// Of the lengths 100 and 3004 the second is the true one, yet the answer is refused rather than
// guessed at, in two headers or in one list. With 100 announced and 3004 sent, at most the first
// 100 bytes may be kept. With 5000 announced, all 3004 may be, since the shortage shows only at
// the close; that message ends in libcurl's own text. An unknown encoding writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenBody,
    testing::Values(
        // 128 MiB of zeros in some 128 KiB.
        BrokenBodyCase{"gzip bomb", fnEncoded("gzip", fnCompressed("", 31, 128LL * 1024 * 1024)),
                       "the answer is larger than allowed", 4 * 1024 * 1024},
        BrokenBodyCase{"gzip cut short", fnEncoded("gzip", fnCompressed(kPlain, 31).left(30)),
                       "the compressed answer is cut short", kPlain.size()},
        BrokenBodyCase{"gzip that is none", fnEncoded("gzip", kPlain), "the answer could not be decompressed",
                       kPlain.size()},
        BrokenBodyCase{"unknown encoding", fnEncoded("br", kPlain), "the answer's encoding is not supported", 0},
        BrokenBodyCase{"two different lengths",
                       fnRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 3004\r\n\r\n" + kPlain, ""),
                       "the answer gives two different lengths", 0},
        BrokenBodyCase{"a list of two lengths",
                       fnRaw("HTTP/1.1 200 OK\r\nContent-Length: 100, 3004\r\n\r\n" + kPlain, ""),
                       "the answer gives two different lengths", 0},
        BrokenBodyCase{"more than the length announced",
                       fnRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + kPlain, ""),
                       "the answer is longer than its Content-Length", 100},
        BrokenBodyCase{"less than the length announced",
                       fnRaw("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + kPlain, ""),
                       "HTTP request failed: Transferred a partial file", kPlain.size()}),
    [](const testing::TestParamInfo<BrokenBodyCase> &info) { return fnTestName(info.param.name); });

// The counterpart of the two differing lengths above: a repeated value is accepted, both as a
// second header and as a list in one header.
TEST_F(HttpClient, TheSameLengthTwiceIsOneLength)
{
    svc.setResponse("/twice", fnRaw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\ntail", ""));
    EXPECT_EQ(get(svc.url("/twice")), "ok");
    EXPECT_EQ(body, "tail");
    svc.setResponse("/list", fnRaw("HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\ntail", ""));
    EXPECT_EQ(get(svc.url("/list")), "ok");
    EXPECT_EQ(body, "tail");
}

// A silence is measured in bytes: a head that trickles in, each line taking longer than
// the stall limit, is no silence.
TEST_F(HttpClient, SlowHeaderLinesAreNoSilence)
{
    // The X-Pad line is 7 + 40 + 2 = 49 bytes long. At 10 ms a byte it takes about 490 ms, more
    // than twice the stall limit of 200 ms set below. A client that timed whole lines instead of
    // bytes would give up here.
    TFakeResponse r =
        fnRaw("HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(40, 'p') + "\r\nContent-Length: 2\r\n\r\nok", "", 10);
    svc.setResponse("/slow", r);
    client.limits.stallTimeoutMs = 200;
    EXPECT_EQ(get(svc.url("/slow")), "ok");
    EXPECT_EQ(body, "ok");
}

TEST_F(HttpClient, IdleEventComesOnlyOnceATransferTakesItsTime)
{
    QElapsedTimer clock;
    QList<qint64> idles;
    client.OnIdle = [&] { idles << clock.elapsed(); };

    clock.start();
    ASSERT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0))), "ok");
    const qint64 fast = clock.elapsed();
    // On a slow machine even this small request may take long enough for an idle event, so silence
    // is demanded only when it was fast.
    if (fast < THttpClient::kIdleAfterMs) {
        EXPECT_TRUE(idles.isEmpty());
    }

    // Held until the idle events have come, however slow the machine.
    TFakeResponse late = TFakeResponse::ok("late");
    late.held = true;
    svc.setResponse("/late", late);
    // Releases the answer from inside the third idle event, so the request cannot end before three
    // have come. The equality makes sure the release happens once even if further events follow.
    client.OnIdle = [&] {
        idles << clock.elapsed();
        if (idles.size() == 3)
            svc.releaseHeld();
    };
    idles.clear();
    // Restarted just before the request, so that the first recorded time can be compared with
    // kIdleAfterMs directly.
    clock.restart();
    ASSERT_EQ(get(svc.url("/late")), "ok");
    ASSERT_GE(idles.size(), 3);
    EXPECT_GE(idles.first(), THttpClient::kIdleAfterMs);
    // elapsed() gives whole milliseconds, so a gap can read up to one millisecond short; hence the
    // allowance of 1.
    for (qsizetype i = 1; i < idles.size(); ++i)
        EXPECT_GE(idles[i] - idles[i - 1], THttpClient::kIdleEveryMs - 1) << i;
}

struct CancelCase {
    const char *name;
    TFakeResponse response;
    bool fromWorkEvent; // the cancel comes up in a work event rather than an idle one
};

void PrintTo(const CancelCase &c, std::ostream *os)
{
    *os << c.name;
}

class HttpCancel : public HttpClient, public testing::WithParamInterface<CancelCase>
{
};

// The callback merely sets a flag, which the client reads through CancelRequested. The cancel thus
// takes the client's own path and is reported as Cancelled, unlike an exception thrown from a
// callback.
TEST_P(HttpCancel, DropsTheTransferAtOnce)
{
    const CancelCase &c = GetParam();
    svc.setResponse("/x", c.response);
    // Far above the 10 seconds allowed below, so a client that missed the cancel and waited for
    // the stall limit would fail on the time as well as on the kind.
    client.limits.stallTimeoutMs = 20000;
    buffer.open(QIODevice::WriteOnly);
    bool stop = false;
    client.CancelRequested = [&] { return stop; };
    if (c.fromWorkEvent)
        client.OnWork = [&](qint64) { stop = true; };
    else
        client.OnIdle = [&] { stop = true; };
    QElapsedTimer clock;
    clock.start();
    std::optional<THttpFailure> failure;
    try {
        client.get(svc.url("/x"), buffer);
    } catch (const THttpError &e) {
        failure = e.failure();
    }
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_EQ(int(*failure), int(THttpFailure::Cancelled)) << c.name;
    EXPECT_LT(clock.elapsed(), 10000) << c.name;
    // The silent server gives no events at all. Once a body has begun, the end event has to come
    // even for a cancelled transfer.
    if (!events.isEmpty()) {
        EXPECT_EQ(events.last(), "end") << c.name;
    }

    // CancelRequested stays installed, so the flag has to go back to false or the next request
    // would be cancelled too.
    stop = false;
    client.OnWork = nullptr;
    client.OnIdle = nullptr;
    EXPECT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0))), "ok") << c.name;
}

namespace
{

TFakeResponse fnSilent()
{
    TFakeResponse r;
    r.silent = true;
    return r;
}

} // namespace

// The first two are cancelled from an idle event, as they bring little or no data. The floods are
// cancelled from a work event, while data keeps coming. The size 10 in the endless chunks is
// hexadecimal for their 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpCancel,
    testing::Values(
        CancelCase{"silent server", fnSilent(), false},
        CancelCase{"dripping body",
                   fnWithBody(TFakeResponse::ok(QByteArray(1000, 'd')), TFakeResponse::Framing::Length, "", 20), false},
        CancelCase{"endless body, from its progress",
                   fnWithBody(TFakeResponse::ok("x"), TFakeResponse::Framing::Close, "flood"), true},
        CancelCase{"endless chunks, from their progress",
                   fnWithBody(TFakeResponse::ok("x"), TFakeResponse::Framing::Chunked,
                              "10\r\n" + QByteArray(16, 'c') + "\r\n"),
                   true}));

TEST_F(HttpClient, CookiesAreKeptAsBrowsersKeepThem)
{
    // 50 answers that set 100 cookies each.
    for (int round = 0; round < 50; ++round) {
        // The names run from c0 to c4999 without a repeat, so each cookie is a new one and none
        // replaces another.
        TFakeResponse set = TFakeResponse::ok("set");
        for (int i = 0; i < 100; ++i)
            set.addHeader("Set-Cookie", "c" + QByteArray::number(round * 100 + i) + "=value; Path=/");
        svc.setResponse("/set", set);
        ASSERT_EQ(get(svc.url("/set")), "ok") << round;
    }
    // One too large to keep.
    TFakeResponse big = TFakeResponse::ok("big");
    // The value alone has the maximum size, so the name and the equals sign push the cookie over
    // it.
    big.addHeader("Set-Cookie", "big=" + QByteArray(client.maxCookieBytes, 'b'));
    svc.setResponse("/big", big);
    ASSERT_EQ(get(svc.url("/big")), "ok");

    // Drops the log of the setup requests, so that index 0 below is the request for /after. That
    // one ends in a 404 but carries the cookies like any other.
    svc.clearRequests();
    ASSERT_EQ(get(svc.url("/after")), "HTTP status 404");
    ASSERT_EQ(svc.requestCount(), 1);
    const QByteArray cookie = svc.requests()[0].header("Cookie");
    // The 8 stands for "Cookie: ", which counts towards the header limit.
    EXPECT_LE(cookie.size() + 8, client.maxCookieHeaderBytes);
    const QList<QByteArray> sent = cookie.split(';');
    EXPECT_LE(sent.size(), client.maxCookiesPerDomain);
    EXPECT_TRUE(cookie.contains("c4999=value")); // the newest stay
    EXPECT_FALSE(cookie.contains("c0=value"));
    EXPECT_FALSE(cookie.contains("big="));
}

// A flood of cookies in one answer costs no more than its last few: the rest are dropped
// whatever room the jar has.
TEST_F(HttpClient, OnlyTheLastCookiesOfAnAnswerAreTaken)
{
    // Both limits are raised well above 200, so that the cap on a single answer is the one that
    // acts.
    client.maxCookiesPerDomain = 1000;
    client.maxCookies = 1000;
    TFakeResponse set = TFakeResponse::ok("set");
    for (int i = 0; i < 200; ++i)
        set.addHeader("Set-Cookie", "f" + QByteArray::number(i) + "=v");
    svc.setResponse("/set", set);
    ASSERT_EQ(get(svc.url("/set")), "ok");
    svc.clearRequests();
    ASSERT_EQ(get(svc.url("/after")), "HTTP status 404");
    const QList<QByteArray> sent = svc.requests().value(0).header("Cookie").split(';');
    EXPECT_EQ(sent.size(), client.maxCookiesPerAnswer);
    // Of f0 to f199 the last 50 are kept, which makes f150 the first one sent. The names are fixed
    // here, so a different maxCookiesPerAnswer needs a different name. The pieces keep the space
    // after the semicolon, hence trimmed().
    EXPECT_EQ(sent.value(0).trimmed(), "f150=v");
    EXPECT_EQ(sent.value(sent.size() - 1).trimmed(), "f199=v");
}

TEST_F(HttpClient, CookieHeaderKeepsWithinItsLimit)
{
    client.maxCookieHeaderBytes = 200;
    TFakeResponse set = TFakeResponse::ok("set");
    // Each cookie is 3 + 30 = 33 bytes, and 2 more separate it from the next. Five take 5 * 33 + 4
    // * 2 = 173 bytes, 181 with "Cookie: " in front; a sixth would make 216, over the limit of
    // 200. Some of the ten thus have to be left out, but not all.
    for (int i = 0; i < 10; ++i)
        set.addHeader("Set-Cookie", "k" + QByteArray::number(i) + "=" + QByteArray(30, 'v'));
    svc.setResponse("/set", set);
    ASSERT_EQ(get(svc.url("/set")), "ok");
    svc.clearRequests();
    ASSERT_EQ(get(svc.url("/after")), "HTTP status 404");
    const QByteArray cookie = svc.requests().value(0).header("Cookie");
    EXPECT_FALSE(cookie.isEmpty());
    EXPECT_LE(qsizetype(QByteArray("Cookie: ").size() + cookie.size()), 200);
}

// Cookies go to the hosts a browser sends them to, however the address writes the host.
TEST_F(HttpClient, CookiesGoWhereTheirDomainSays)
{
    struct TCookieCase {
        const char *setBy;
        const char *cookie;
        const char *askedOf;
        bool sent;
    };
    // Without a Domain a cookie goes back to the very host that set it, and letter case does not
    // matter. With a Domain it also goes to that domain and its subdomains, with or without a
    // leading dot. The match has to start at a dot, so xthumbs.localhost gets nothing, and it has
    // to reach the end of the name. A bare IP address works as a host too.
    const TCookieCase cases[] = {
        {"im0.thumbs.localhost", "k=v", "im0.thumbs.localhost", true},
        {"im0.thumbs.localhost", "k=v", "IM0.Thumbs.LOCALHOST", true},
        {"im0.thumbs.localhost", "k=v", "im1.thumbs.localhost", false},
        {"im0.thumbs.localhost", "k=v; Domain=thumbs.localhost", "im1.thumbs.localhost", true},
        {"im0.thumbs.localhost", "k=v; Domain=.thumbs.localhost", "thumbs.localhost", true},
        {"im0.thumbs.localhost", "k=v; Domain=thumbs.localhost", "xthumbs.localhost", false},
        {"im0.thumbs.localhost", "k=v; Domain=thumbs.localhost", "thumbs.localhost.other.localhost", false},
        {"127.0.0.1", "k=v", "127.0.0.1", true},
    };
    for (const TCookieCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.setBy << " " << c.cookie << " -> " << c.askedOf);
        // A new client for each case, so that a cookie from an earlier row cannot be sent in a
        // later one.
        THttpClient fresh;
        TFakeResponse set = TFakeResponse::ok("set");
        set.addHeader("Set-Cookie", c.cookie);
        svc.setResponse("/set", set);
        svc.clearRequests();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ASSERT_NO_THROW(fresh.get("http://" + svc.host(c.setBy) + "/set", out));
        // No answer is set for /after, so this request ends in a 404. Only the Cookie header it
        // carried matters.
        try {
            fresh.get("http://" + svc.host(c.askedOf) + "/after", out);
        } catch (const THttpError &) {
        }
        const QList<TFakeRequest> reqs = svc.requests();
        ASSERT_EQ(reqs.size(), 2);
        // A missing header gives a null QByteArray, which compares equal to the default one.
        EXPECT_EQ(reqs[1].header("Cookie"), c.sent ? QByteArray("k=v") : QByteArray());
    }
}

TEST_F(HttpClient, CookiesAreBoundedInAll)
{
    // Ten hosts set five cookies each, 50 in all, against room for 30. No single host comes near
    // that number, so what the test sees is the total limit at work.
    client.maxCookies = 30;
    for (int host = 0; host < 10; ++host) {
        TFakeResponse set = TFakeResponse::ok("set");
        for (int i = 0; i < 5; ++i)
            set.addHeader("Set-Cookie", "h" + QByteArray::number(host) + "_" + QByteArray::number(i) + "=v");
        svc.setResponse("/set", set);
        ASSERT_EQ(get("http://" + svc.host("h" + QByteArray::number(host) + ".localhost") + "/set"), "ok");
    }
    // The oldest hosts lost theirs, the newest kept them.
    svc.clearRequests();
    get("http://" + svc.host("h0.localhost") + "/after");
    get("http://" + svc.host("h9.localhost") + "/after");
    const QList<TFakeRequest> reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 2);
    EXPECT_TRUE(reqs[0].header("Cookie").isNull());
    EXPECT_EQ(reqs[1].header("Cookie").split(';').size(), 5);
}

// Transfers side by side.
namespace
{

// Adds a way to run all started transfers to their end. It is kept apart from the common fixture
// because the plain tests start none.
class HttpSideBySide : public HttpClient
{
protected:
    // Polls until every transfer started has been reported; the ends by id.
    std::map<THttpClient::TTransferId, THttpClient::TTransferEnd> finish()
    {
        std::map<THttpClient::TTransferId, THttpClient::TTransferEnd> ends;
        QElapsedTimer clock;
        clock.start();
        // The time limit turns a transfer that hangs into a failed check after the loop instead of
        // a test that does not return.
        while (client.transfers() > 0 && clock.elapsed() < 20000) {
            for (THttpClient::TTransferEnd &end : client.poll(THttpClient::kIdleEveryMs)) {
                // Checked before the entry is stored, since a second report of the same id would
                // silently overwrite the first.
                EXPECT_EQ(ends.count(end.id), 0u) << "reported twice: " << end.id;
                ends[end.id] = std::move(end);
            }
        }
        EXPECT_EQ(client.transfers(), 0);
        return ends;
    }
};

} // namespace

TEST_F(HttpSideBySide, EachBodyAsGetWouldHaveWrittenIt)
{
    TFakeResponse set = TFakeResponse::ok("set");
    set.addHeader("Set-Cookie", "session=abc123; Path=/");
    svc.setResponse("/set", set);
    // The cookie arrives through get() and is expected in the started transfers below, which shows
    // that both use the same store.
    ASSERT_EQ(get(svc.url("/set")), "ok");
    svc.clearRequests();
    events.clear();

    std::vector<THttpClient::TTransferId> ids;
    for (int n = 0; n < 5; ++n)
        ids.push_back(client.start(svc.url(svc.thumbnailPath(TFakeSite::Yandex, n)), client.limits));
    const auto ends = finish();

    ASSERT_EQ(ends.size(), ids.size());
    for (int n = 0; n < 5; ++n) {
        // Looked up by the id from start(), as the transfers may end in any order. at() throws if
        // one was not reported.
        const THttpClient::TTransferEnd &end = ends.at(ids[size_t(n)]);
        EXPECT_FALSE(end.error.has_value()) << n << ": " << end.error->what();
        EXPECT_EQ(end.body, svc.thumbnailBody(n)) << n;
    }
    const QList<QPair<QByteArray, QByteArray>> expected{{"Content-Type", "text/html"},
                                                        {"Host", svc.host()},
                                                        {"Accept", "text/html, */*"},
                                                        {"Accept-Encoding", "*"},
                                                        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
                                                        {"Cookie", "session=abc123"}};
    const QList<TFakeRequest> reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 5);
    for (const TFakeRequest &r : reqs)
        EXPECT_EQ(r.headers, expected) << r.line.constData();
    // No event fires for them.
    EXPECT_TRUE(events.isEmpty());
}

// A host gets six connections at a time and keeps them; the rest wait in the order they
// were started.
TEST_F(HttpSideBySide, SixConnectionsToAHostKeptForTheNext)
{
    // The first six are all on the wire before any answer comes.
    TFakeResponse late = TFakeResponse::own();
    // The hold ends once six requests for such paths have arrived. If the client opened fewer
    // connections than that, no answer would come and finish() would run into its time limit.
    late.held = true;
    late.releasePrefix = "/i?id=";
    late.releaseAfter = THttpClient::kHostConnections;
    late.delayMs = 200;
    svc.setResponse("/i?id=*", late);
    std::vector<THttpClient::TTransferId> ids;
    for (int n = 0; n < 8; ++n)
        ids.push_back(client.start(svc.url(svc.thumbnailPath(TFakeSite::Yandex, n)), client.limits));
    auto ends = finish();
    ASSERT_EQ(ends.size(), 8u);
    for (const auto &[id, end] : ends)
        EXPECT_FALSE(end.error.has_value()) << id;
    // Eight transfers went over six connections, so the last two reused connections that had come
    // free.
    EXPECT_EQ(svc.connectionCount(), THttpClient::kHostConnections);
    const QList<TFakeRequest> reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 8);
    // The two that waited go out only once connections come free, both at about the same
    // moment, so the service may log either first.
    QSet<QByteArray> first, last;
    for (int n = 0; n < 6; ++n)
        first.insert(reqs[n].path);
    last = {reqs[6].path, reqs[7].path};
    EXPECT_EQ(last,
              (QSet<QByteArray>{svc.thumbnailPath(TFakeSite::Yandex, 6), svc.thumbnailPath(TFakeSite::Yandex, 7)}));
    EXPECT_EQ(first.size(), 6);
    EXPECT_FALSE(first.contains(svc.thumbnailPath(TFakeSite::Yandex, 6)));
    EXPECT_FALSE(first.contains(svc.thumbnailPath(TFakeSite::Yandex, 7)));

    // A second round after everything has ended: the count of connections must not grow, so the
    // idle ones were kept and used again.
    for (int n = 0; n < 6; ++n)
        client.start(svc.url(svc.thumbnailPath(TFakeSite::Yandex, n)), client.limits);
    ends = finish();
    EXPECT_EQ(ends.size(), 6u);
    EXPECT_EQ(svc.connectionCount(), THttpClient::kHostConnections);
}

TEST_F(HttpSideBySide, ACancelledTransferIsDroppedAndNeverReported)
{
    TFakeResponse silent;
    silent.silent = true;
    svc.setResponse("/silent", silent);
    // Held until the cancels, so that none has ended before.
    TFakeResponse late = TFakeResponse::ok("late");
    late.held = true;
    svc.setResponse("/late", late);
    // Started first, so it takes one of the six connections. Five of the six transfers for /late
    // get the others, and the last one has to wait.
    const THttpClient::TTransferId dropped = client.start(svc.url("/silent"), client.limits);
    std::vector<THttpClient::TTransferId> waiting;
    for (int n = 0; n < THttpClient::kHostConnections; ++n)
        waiting.push_back(client.start(svc.url("/late"), client.limits));
    // Polled until the silent one has been asked for; the last one still waits for a connection.
    QElapsedTimer clock;
    clock.start();
    // Nothing moves without poll(), so the requests go out from within this loop. Since each
    // answer is silent or held, no end may be reported yet.
    while (svc.requestCount() < THttpClient::kHostConnections && clock.elapsed() < 5000)
        EXPECT_TRUE(client.poll(10).empty());
    ASSERT_EQ(svc.requestCount(), THttpClient::kHostConnections);
    // One cancel hits a transfer already on the wire, the other one that has not been sent. Of the
    // seven started, five remain, which is kHostConnections - 1.
    client.cancel(dropped);
    client.cancel(waiting.back());
    EXPECT_EQ(client.transfers(), THttpClient::kHostConnections - 1);
    svc.releaseHeld();

    const auto ends = finish();
    EXPECT_EQ(ends.size(), size_t(THttpClient::kHostConnections - 1));
    EXPECT_EQ(ends.count(dropped), 0u);
    EXPECT_EQ(ends.count(waiting.back()), 0u);
    // The cancelled one that waited must not be sent later, when a connection comes free.
    EXPECT_EQ(svc.requestsFor("/late").size(), THttpClient::kHostConnections - 1);
    EXPECT_EQ(svc.requestsFor("/silent").size(), 1);

    // A get() goes on afterwards, where a cancelled one once was.
    EXPECT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0))), "ok");
}

// A transfer of start() shows its bodies as get()'s events would: held inside each part,
// the part is seen with its own length and what of it has come.
TEST_F(HttpSideBySide, WorkShowsThePartUnderWay)
{
    const QByteArray picture(50000, 'w');
    struct {
        TFakeResponse::Framing framing;
        QList<int> chunks;
        qint64 holdAfter; // bytes of the body as sent
        // The values stand for parts, underWay, expected and count. An unknown length gives 0 as
        // expected, and in the chunked case the numbers are those of the second chunk alone.
        THttpClient::TWork seen;
    } cases[] = {
        {TFakeResponse::Framing::Length, {}, 20000, {1, true, 50000, 20000}},
        {TFakeResponse::Framing::Close, {}, 20000, {1, true, 0, 20000}},
        // "3e8\r\n" and 1000 bytes, "\r\n", "7530\r\n" and 5000 of the second chunk's
        {TFakeResponse::Framing::Chunked, {1000, 30000}, 5 + 1000 + 2 + 6 + 5000, {2, true, 30000, 5000}},
    };
    for (const auto &c : cases) {
        svc.clearResponses();
        TFakeResponse r = TFakeResponse::ok(picture, "image/jpeg");
        r.framing = c.framing;
        r.chunks = c.chunks;
        r.held = true;
        r.holdAfter = c.holdAfter;
        svc.setResponse("/held", r);
        const THttpClient::TTransferId id = client.start(svc.url("/held"), client.limits);
        // No poll() has run yet, so no part of a body can have begun.
        EXPECT_EQ(client.work(id).parts, 0);
        QElapsedTimer clock;
        clock.start();
        // Waits until the expected bytes have come in. In the chunked case the 1000 bytes of the
        // first chunk stay below 5000, so the loop does not stop there too early.
        while (client.work(id).count < c.seen.count && clock.elapsed() < 10000)
            EXPECT_TRUE(client.poll(10).empty());
        const THttpClient::TWork seen = client.work(id);
        EXPECT_EQ(seen.parts, c.seen.parts);
        EXPECT_EQ(seen.underWay, c.seen.underWay);
        EXPECT_EQ(seen.expected, c.seen.expected);
        EXPECT_EQ(seen.count, c.seen.count);
        svc.releaseHeld();
        const auto ends = finish();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends.begin()->second.body, picture);
        EXPECT_EQ(client.work(id).parts, 0); // reported: gone
    }
}

// Despite its name the point is the refusal: with a transfer started, get() fails at once instead
// of waiting for it or running beside it. A start() that has not been polled yet already counts,
// and cancel() is enough to free the client.
TEST_F(HttpSideBySide, GetWaitsForNoTransfer)
{
    const THttpClient::TTransferId started =
        client.start(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 0)), client.limits);
    EXPECT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 1))), "HTTP client is busy");
    client.cancel(started);
    EXPECT_EQ(client.transfers(), 0);
    EXPECT_EQ(get(svc.url(svc.thumbnailPath(TFakeSite::Yandex, 1))), "ok");
}

TEST_F(HttpClient, FirstBytesAreAskedForAndCutWhereTheRangeIsIgnored)
{
    // Answers with all 100000 bytes whatever range is asked for, so the client itself has to stop
    // after the first 1000.
    svc.setResponse("/whole", TFakeResponse::ok(QByteArray(100000, 'a'), "image/jpeg"));
    TFakeResponse ranged = TFakeResponse::ok(QByteArray(1000, 'b'), "image/jpeg");
    ranged.status = 206;
    ranged.addHeader("Content-Range", "bytes 0-999/5000");
    svc.setResponse("/ranged", ranged);
    // 1000 bytes from the start are asked for as "bytes=0-999", as both ends of a range are
    // included.
    client.limits.firstBytes = 1000;

    ASSERT_EQ(get(svc.url("/ranged")), "ok");
    EXPECT_EQ(body, QByteArray(1000, 'b'));
    ASSERT_EQ(get(svc.url("/ranged")), "ok"); // exactly what was asked: the connection stays
    // The cut at 1000 bytes counts as success, not as a body that is too large.
    ASSERT_EQ(get(svc.url("/whole")), "ok");
    EXPECT_EQ(body, QByteArray(1000, 'a'));
    ASSERT_EQ(get(svc.url("/ranged")), "ok"); // more was on its way: that one was closed
    const QList<TFakeRequest> reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 4);
    for (const TFakeRequest &r : reqs)
        EXPECT_EQ(r.header("Range"), "bytes=0-999");
    EXPECT_EQ(reqs[1].connection, reqs[0].connection);
    EXPECT_EQ(reqs[2].connection, reqs[0].connection);
    // The remaining 99000 bytes were still coming on that connection. Reusing it would have mixed
    // them into the next answer, so a new one is opened.
    EXPECT_NE(reqs[3].connection, reqs[2].connection);

    // Side by side, the answer's length headers and where it came from, redirects followed.
    svc.setResponse("/moved", TFakeResponse::redirect("/ranged"));
    THttpLimits web = client.limits;
    // Turns on following redirects for these two transfers alone; the copy also keeps firstBytes
    // at 1000.
    web.policy.web = true;
    const THttpClient::TTransferId moved = client.start(svc.url("/moved"), web);
    const THttpClient::TTransferId whole = client.start(svc.url("/whole"), web);
    std::map<THttpClient::TTransferId, THttpClient::TTransferEnd> ends;
    QElapsedTimer clock;
    clock.start();
    while (client.transfers() > 0 && clock.elapsed() < 10000) {
        for (THttpClient::TTransferEnd &end : client.poll(20))
            ends[end.id] = std::move(end);
    }
    ASSERT_EQ(ends.size(), 2u);
    const THttpClient::TTransferEnd &m = ends.at(moved);
    EXPECT_FALSE(m.error.has_value());
    EXPECT_EQ(m.status, 206);
    EXPECT_EQ(m.contentRange, "bytes 0-999/5000");
    // Both values come from the final answer and not from the redirect before it.
    EXPECT_EQ(m.contentLength, 1000);
    EXPECT_EQ(m.redirects, 1);
    EXPECT_TRUE(m.address.endsWith("/ranged"));
    const THttpClient::TTransferEnd &w = ends.at(whole);
    EXPECT_FALSE(w.error.has_value());
    EXPECT_EQ(w.body, QByteArray(1000, 'a'));
    EXPECT_EQ(w.status, 200);
    // The length the server announced, not the 1000 bytes kept. The caller can learn the full size
    // from it even though the body was cut.
    EXPECT_EQ(w.contentLength, 100000);
    EXPECT_TRUE(w.contentRange.isEmpty());
    EXPECT_EQ(w.redirects, 0);
}
