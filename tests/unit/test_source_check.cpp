/*
 * Runs TSourceCheck against a fake HTTP service in the same process and looks at both ends: the
 * results the check reports and the requests the service received. A test sets up the service's
 * answers and the options, constructs a check, adds pictures as lists of candidates, and polls
 * until it is idle. Pictures are numbered from 0 in the order they were added, and results and
 * choices are read back by that number. The last test runs a large generated set and then
 * downloads the chosen addresses whole, to compare them with what the check saw.
 */
#include "FakeReplay.h"
#include "FakeSearchService.h"
#include "JpegFixtures.h"
#include "session/SourceCheck.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QNetworkCookie>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

namespace
{

// The fill is needed because a new QImage's pixels are uninitialised. The writer gets its format
// by name, since a buffer has no file extension to tell it from.
QByteArray fnPng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Seven addresses go in and four come out. The copy with #x and the one in capitals both normalise
// to the source, and the thumbnail given among the others is held back for the end.
TEST(PictureCandidates, SourceThenTheOthersThenTheThumbnailEachOnce)
{
    TPictureEntry entry;
    entry.source = QByteArray("https://a.example/1.jpg");
    entry.sourceSize = QSize(800, 600);
    entry.thumbnail = "https://t.example/th?id=1";
    // The result's own further copies come before those given here.
    entry.moreSources = {{"https://c.example/1.jpg", {400, 300}}, {"https://a.example/1.jpg#x", {}}};
    const TSourceCandidates all = fnPictureCandidates(
        entry, {{"https://b.example/1.jpg", {1024, 768}, false},
                {"HTTPS://A.example:443/1.jpg?utm_source=x", {}, false}, // the source again, written otherwise
                {"https://t.example/th?id=1", {}, false}});              // the thumbnail goes last all the same
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0].url, "https://a.example/1.jpg");
    // The first mention keeps its announced size; the later spellings of this address carry an
    // empty one and must not overwrite it.
    EXPECT_EQ(all[0].announced, QSize(800, 600));
    EXPECT_FALSE(all[0].thumbnail);
    EXPECT_EQ(all[1].url, "https://c.example/1.jpg");
    EXPECT_EQ(all[1].announced, QSize(400, 300));
    EXPECT_EQ(all[2].url, "https://b.example/1.jpg");
    EXPECT_EQ(all[2].announced, QSize(1024, 768));
    EXPECT_EQ(all[3].url, "https://t.example/th?id=1");
    // The copy in the given list was not marked as a thumbnail, yet the one that remains is.
    EXPECT_TRUE(all[3].thumbnail);

    // No source yet: the thumbnail alone.
    TPictureEntry bare;
    bare.thumbnail = "https://t.example/th?id=2";
    const TSourceCandidates one = fnPictureCandidates(bare);
    ASSERT_EQ(one.size(), 1);
    EXPECT_TRUE(one[0].thumbnail);
}

// Gives each test a fresh service, limits and options. Tests change the options before they
// construct a TSourceCheck from them, and a test that needs other options later constructs a
// second check.
class SourceCheck : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on without a
        // service to talk to.
        ASSERT_TRUE(svc.start());
        limits.policy.web = true; // the web transport's rules: redirects within the site
        options.paceMs = 0;
        options.deadlineMs = 3000; // the slow servers wait it out; the others answer at once
    }

    // Moves the check along until it is idle (or a generous time has passed).
    static void drain(TSourceCheck &check, int ms = 60000)
    {
        // Running out of time is not reported, so a test that depends on a finished check has to
        // assert idle() afterwards.
        QElapsedTimer clock;
        clock.start();
        while (!check.idle() && clock.elapsed() < ms)
            check.poll(20);
    }
    // Waits for the service to have received `count` requests.
    bool received(TSourceCheck &check, int count)
    {
        // No event loop runs during the wait, so the check has to be polled here for its requests
        // to go out at all.
        QElapsedTimer clock;
        clock.start();
        while (svc.requestCount() < count && clock.elapsed() < 20000)
            check.poll(10);
        return svc.requestCount() >= count;
    }
    // The host names lead to one service but count as separate hosts for the check, which is what
    // the per-host and other-site tests rely on.
    QByteArray at(const QByteArray &host, const QByteArray &path) const { return "http://" + svc.host(host) + path; }

    TFakeSearchService svc;
    THttpLimits limits;
    TSourceCheck::TOptions options;
};

// Each case is one picture with one candidate, so picture i is case i and its result is at index
// 0. A time-out and a 503 may recover; the other failures are final.
TEST_F(SourceCheck, EachDeadKindHasItsReason)
{
    const QByteArray jpeg = fnMakeJpeg(640, 480);
    TFakeResponse html = TFakeResponse::ok("<!DOCTYPE html><html><body>Photo removed</body></html>");
    TFakeResponse slow = TFakeResponse::ok(jpeg, "image/jpeg");
    // The body trickles in so slowly that the deadline of 3000 ms passes before the check has what
    // it needs.
    slow.dripMs = 200;
    slow.dripAfter = 100;
    TFakeResponse busy = TFakeResponse::error(503);
    struct Case {
        const char *path;
        TFakeResponse answer;
        QSize announced;
        const char *reason; // empty: passed
        bool mayRecover;
    } cases[] = {
        {"/c/works.jpg", TFakeResponse::ok(jpeg, "image/jpeg"), {640, 480}, "", false},
        {"/c/404.jpg", TFakeResponse::error(404), {640, 480}, "ответ HTTP 404", false},
        {"/c/403.jpg", TFakeResponse::error(403), {640, 480}, "ответ HTTP 403", false},
        {"/c/page.jpg", html, {640, 480}, "не картинка", false},
        {"/c/gone.jpg", TFakeResponse::redirect("/c/placeholder.png"), {640, 480}, "переадресация на заглушку", false},
        {"/c/small.jpg",
         TFakeResponse::ok(fnMakeJpeg(160, 120), "image/jpeg"),
         {640, 480},
         "картинка меньше заявленной",
         false},
        {"/c/slow.jpg", slow, {640, 480}, "время ожидания истекло", true},
        {"/c/busy.jpg", busy, {640, 480}, "ответ HTTP 503", true},
        {"/c/elsewhere.jpg",
         TFakeResponse::redirect("http://" + svc.host("other.localhost") + "/c/works.jpg"),
         {640, 480},
         "переадресация на другой сайт",
         false},
        {"/c/empty.jpg", TFakeResponse::ok({}, "image/jpeg"), {640, 480}, "пустой ответ", false},
        {"/c/moved.jpg", TFakeResponse::redirect("/c/works.jpg", 301), {640, 480}, "", false},
    };
    // A genuine PNG, so its bytes alone would pass. What gives it away is 161x81 after a redirect,
    // against the 640x480 announced.
    svc.setResponse("/c/placeholder.png", TFakeResponse::ok(fnPng(161, 81), "image/png"));
    TSourceCheck check(limits, options);
    for (const Case &c : cases) {
        svc.setResponse(c.path, c.answer);
        check.add({{at("127.0.0.1", c.path), c.announced, false}});
    }
    drain(check);
    ASSERT_TRUE(check.idle());
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        const TSourceCheckResult &r = check.results(i).at(0);
        EXPECT_TRUE(check.checked(i));
        EXPECT_EQ(r.reason, QString::fromUtf8(c.reason)) << c.path;
        EXPECT_EQ(r.passed(), !*c.reason) << c.path;
        // Asked beside passed() because an unchecked result is neither passed nor dead.
        EXPECT_EQ(r.dead(), bool(*c.reason)) << c.path;
        EXPECT_EQ(r.mayRecover, c.mayRecover) << c.path;
        if (r.passed()) {
            EXPECT_EQ(r.type, TPictureType::Jpeg) << c.path;
            EXPECT_EQ(r.size, QSize(640, 480)) << c.path;
            // The length is that of the whole file, whatever part of it was read.
            EXPECT_EQ(r.length, jpeg.size()) << c.path;
        }
    }
    // Picture 4 is /c/gone.jpg: the result holds the address the redirect led to, not the one
    // asked for. A case inserted before it would shift this number.
    EXPECT_TRUE(check.results(4).at(0).address.endsWith("/c/placeholder.png"));
}

// Takes one working picture whose server honours the Range header and one whose server ignores it.
// Both have to yield the same facts, the full length included.
TEST_F(SourceCheck, AsksForTheFirstBytesAndTakesTheTotalFromTheRange)
{
    TFakeReplayOptions replay;
    replay.results = 40;
    svc.setReplay(replay);
    const QList<TFakeReplayPicture> set = fnFakeReplaySet(replay, svc.port());
    TSourceCheck check(limits, options);
    // -1 means not found yet; the search ends once both are set.
    int honoured = -1, ignored = -1;
    for (int n = 0; n < set.size() && (honoured < 0 || ignored < 0); ++n) {
        const TFakeReplayCandidate &c = set[n].candidates[0];
        if (c.kind != TFakeReplayKind::Works)
            continue;
        (c.rangeHonoured ? honoured : ignored) = n;
    }
    ASSERT_GE(honoured, 0);
    ASSERT_GE(ignored, 0);
    // This order makes the honoured one picture 0 and the ignored one picture 1, as the loop over
    // the results expects.
    for (int n : {honoured, ignored}) {
        const TFakeReplayCandidate &c = set[n].candidates[0];
        check.add({{c.url, c.announced, false}});
        ASSERT_GT(c.bytes, kSniffBytes); // so that the first bytes are not the whole
    }
    drain(check);
    for (int i = 0; i < 2; ++i) {
        const TFakeReplayCandidate &c = set[i == 0 ? honoured : ignored].candidates[0];
        const TSourceCheckResult &r = check.results(i).at(0);
        EXPECT_TRUE(r.passed()) << r.reason.toStdString();
        EXPECT_EQ(r.size, c.real);
        EXPECT_EQ(r.length, c.bytes);
    }
    const QList<TFakeRequest> asked = svc.requestsFor("/replay/");
    // One request a picture: the length must not cost a second one.
    ASSERT_EQ(asked.size(), 2);
    // Both ends of a range are inclusive, so this asks for 65,536 bytes.
    for (const TFakeRequest &r : asked)
        EXPECT_EQ(r.header("Range"), "bytes=0-65535");
}

TEST_F(SourceCheck, StopsReadingWhereTheRangeIsIgnored)
{
    // A body without end: only a check that stops after its first bytes ever passes it.
    TFakeResponse endless = TFakeResponse::ok(fnMakeJpeg(300, 200), "image/jpeg");
    endless.endless = "x";
    svc.setResponse("/endless.jpg", endless);
    // A check that read on for the end of the body would run into this deadline and report the
    // source dead.
    options.deadlineMs = 20000;
    TSourceCheck check(limits, options);
    check.add({{at("127.0.0.1", "/endless.jpg"), {}, false}});
    drain(check);
    const TSourceCheckResult &r = check.results(0).at(0);
    EXPECT_TRUE(r.passed()) << r.reason.toStdString();
    EXPECT_EQ(r.size, QSize(300, 200));
    // A body without an end has no total, so the length stays unknown, and that alone must not
    // fail the picture.
    EXPECT_EQ(r.length, -1);
}

TEST_F(SourceCheck, TwoAtATimePerHostAndThePacePerHost)
{
    TFakeResponse late = TFakeResponse::ok(fnMakeJpeg(64, 48), "image/jpeg");
    // Holding each answer back makes the requests overlap; answered at once, they might never be
    // seen side by side.
    late.delayMs = 60;
    svc.setResponse("/late/*", late);
    // Far above the four that two hosts may have together, so the limit per host is the one that
    // binds.
    options.transfers = 16;
    TSourceCheck check(limits, options);
    for (int i = 0; i < 10; ++i) {
        for (const char *host : {"a.localhost", "b.localhost"})
            check.add({{at(host, "/late/" + QByteArray::number(i) + ".jpg"), {}, false}});
    }
    drain(check);
    // Ten for each host, and none asked for twice.
    EXPECT_EQ(svc.requestsFor("/late/").size(), 20);
    // Exactly two: each host had more waiting, so the allowance was used and never passed.
    EXPECT_EQ(svc.mostAtOnce(svc.host("a.localhost")), 2);
    EXPECT_EQ(svc.mostAtOnce(svc.host("b.localhost")), 2);
    EXPECT_EQ(check.mostPerHost(), 2);

    svc.clearRequests();
    late.delayMs = 0;
    svc.setResponse("/late/*", late);
    options.paceMs = 150;
    TSourceCheck paced(limits, options);
    for (int i = 0; i < 4; ++i)
        paced.add({{at("a.localhost", "/paced/" + QByteArray::number(i) + ".jpg"), {}, false}});
    drain(paced);
    const QList<TFakeRequest> asked = svc.requestsFor("/paced/");
    ASSERT_EQ(asked.size(), 4);
    // Four requests leave three gaps. The times are in nanoseconds, so the division gives
    // milliseconds, of which 100 are required where the pace is 150.
    for (int i = 1; i < asked.size(); ++i) {
        // Generous: the pace is kept by the sender; the receiver sees it within a little.
        EXPECT_GE((asked[i].receivedAtNs - asked[i - 1].receivedAtNs) / 1000000, 100) << i;
    }
}

TEST_F(SourceCheck, CancelDropsEverythingAndSendsNothingMore)
{
    TFakeResponse silent;
    // The service takes the request and does not answer, so the transfer stays under way until it
    // is cancelled.
    silent.silent = true;
    svc.setResponse("/held/*", silent);
    svc.setResponse("/after.jpg", TFakeResponse::ok(fnMakeJpeg(32, 32), "image/jpeg"));
    // Of the eight pictures on this host two go out and six wait, so the cancel has to deal with
    // both sorts.
    options.perHost = 2;
    TSourceCheck check(limits, options);
    int events = 0;
    QObject::connect(&check, &TSourceCheck::sourceChecked, [&] { ++events; });
    QObject::connect(&check, &TSourceCheck::pictureChecked, [&] { ++events; });
    for (int i = 0; i < 8; ++i)
        check.add({{at("a.localhost", "/held/" + QByteArray::number(i) + ".jpg"), {}, false}});
    ASSERT_TRUE(received(check, 2));
    EXPECT_EQ(check.underWay(), 2);
    // Takes effect at once: the expectations below hold without a poll in between. The pictures
    // are forgotten too, so the next one added is number 0 again.
    check.cancel();
    EXPECT_TRUE(check.idle());
    EXPECT_EQ(check.pictures(), 0);
    EXPECT_EQ(check.underWay(), 0);
    // The next search's first request goes to the same host: were the two held ones still
    // under way, or the six waiting still queued, it would wait behind them.
    check.add({{at("a.localhost", "/after.jpg"), {}, false}});
    drain(check, 20000);
    ASSERT_TRUE(check.checked(0));
    EXPECT_TRUE(check.results(0).at(0).passed()) << check.results(0).at(0).reason.toStdString();
    QList<QByteArray> paths;
    for (const TFakeRequest &r : svc.requests())
        paths.append(r.path);
    // The two held ones went side by side, in either order.
    std::sort(paths.begin(), paths.begin() + std::min<qsizetype>(2, paths.size()));
    // Nine pictures were added in all but three requests arrived: none of the six that were
    // waiting went out after the cancel.
    EXPECT_EQ(paths, (QList<QByteArray>{"/held/0.jpg", "/held/1.jpg", "/after.jpg"}));
    EXPECT_EQ(events, 2); // the one after the cancel: its candidate and its picture
}

TEST_F(SourceCheck, LaterCandidatesOnlyWhenTheEarlierOnesAreDead)
{
    // Only the paths under /ok/ are given an answer here; the /gone ones have none and are
    // expected to come back dead.
    const QByteArray jpeg = fnMakeJpeg(200, 100);
    svc.setResponse("/ok/*", TFakeResponse::ok(jpeg, "image/jpeg"));
    TSourceCheck check(limits, options);
    // A dead first with a working second; a working first; every source dead, so the
    // thumbnail; and a source two pictures share, asked for once.
    check.add({{at("127.0.0.1", "/gone.jpg"), {}, false},
               {at("127.0.0.1", "/ok/1.jpg"), {}, false},
               {at("127.0.0.1", "/ok/never.jpg"), {}, false},
               {at("127.0.0.1", "/ok/thumb1"), {}, true}});
    check.add({{at("127.0.0.1", "/ok/2.jpg"), {}, false}, {at("127.0.0.1", "/ok/thumb2"), {}, true}});
    check.add({{at("127.0.0.1", "/gone3.jpg"), {}, false}, {at("127.0.0.1", "/ok/thumb3"), {}, true}});
    // The same address as the first candidate of picture 1. One request has to serve both
    // pictures, each with its own result.
    check.add({{at("127.0.0.1", "/ok/2.jpg"), {}, false}});
    drain(check);
    ASSERT_TRUE(check.idle());
    EXPECT_EQ(check.chosen(0), 1);
    EXPECT_TRUE(check.results(0)[0].dead());
    // A working candidate ends the search for its picture, so those behind it are never asked and
    // stay unchecked.
    EXPECT_EQ(check.results(0)[2].state, TSourceState::Unchecked);
    EXPECT_EQ(check.results(0)[3].state, TSourceState::Unchecked);
    EXPECT_EQ(check.chosen(1), 0);
    EXPECT_EQ(check.chosen(2), 1);
    EXPECT_TRUE(check.candidates(2)[check.chosen(2)].thumbnail);
    EXPECT_EQ(check.chosen(3), 0);
    EXPECT_EQ(check.results(3)[0].size, QSize(200, 100));
    QList<QByteArray> paths;
    for (const TFakeRequest &r : svc.requests())
        paths.append(r.path);
    // Sorted because requests of different pictures may arrive in any order.
    std::sort(paths.begin(), paths.end());
    // Five requests for nine candidates: never.jpg, thumb1 and thumb2 were not needed, and 2.jpg
    // was asked for once.
    EXPECT_EQ(paths, (QList<QByteArray>{"/gone.jpg", "/gone3.jpg", "/ok/1.jpg", "/ok/2.jpg", "/ok/thumb3"}));
}

TEST_F(SourceCheck, MovesOnItsOwnTimerAndHoldsWhileAsked)
{
    svc.setResponse("/ok/*", TFakeResponse::ok(fnMakeJpeg(50, 40), "image/jpeg"));
    TSourceCheck check(limits, options);
    // While held, a check accepts pictures but starts nothing, even when polled.
    check.setHeld(true);
    for (int i = 0; i < 5; ++i)
        check.add({{at("127.0.0.1", "/ok/" + QByteArray::number(i) + ".jpg"), {}, false}});
    check.poll(0);
    EXPECT_EQ(check.underWay(), 0);
    int pictures = 0;
    QEventLoop loop;
    QObject::connect(&check, &TSourceCheck::pictureChecked, [&] { ++pictures; });
    // Connected before the hold is lifted, so that the end cannot be missed. From there on nothing
    // calls poll(); the running event loop has to be enough.
    QObject::connect(&check, &TSourceCheck::finished, &loop, &QEventLoop::quit);
    // If finished never comes, this ends the loop, and the test fails on its counts instead of
    // hanging.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    check.setHeld(false);
    loop.exec();
    EXPECT_EQ(pictures, 5);
    EXPECT_TRUE(check.idle());
}

TEST_F(SourceCheck, GoesOutWithTheCookiesItIsGiven)
{
    TFakeResponse guarded = TFakeResponse::ok(fnMakeJpeg(50, 40), "image/jpeg");
    guarded.requireCookie = "session=s1";
    svc.setResponse("/guarded.jpg", guarded);
    TSourceCheck check(limits, options);
    QNetworkCookie cookie("session", "s1");
    // Domain and path have to match the address asked for, or the cookie would not be sent with
    // the request.
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    check.setCookies({cookie});
    check.add({{at("127.0.0.1", "/guarded.jpg"), {}, false}});
    drain(check);
    EXPECT_TRUE(check.results(0).at(0).passed()) << check.results(0).at(0).reason.toStdString();
}

// The replay set: the check's choice is a real picture of the size it saw, never a page.
TEST_F(SourceCheck, ReplaySetChoosesRealPictures)
{
    TFakeReplayOptions replay; // 1,000 results
    svc.setReplay(replay);
    const QList<TFakeReplayPicture> set = fnFakeReplaySet(replay, svc.port());
    ASSERT_GE(set.size(), 1000);
    int firstDead = 0, withSecond = 0;
    std::map<TFakeReplayKind, int> kinds;
    for (const TFakeReplayPicture &p : set) {
        if (p.candidates[0].kind != TFakeReplayKind::Works) {
            ++firstDead;
            ++kinds[p.candidates[0].kind];
            // works is the index of the candidate that does work; this counts the pictures where
            // that is another full source and not the thumbnail.
            withSecond += p.candidates[p.works].thumbnail ? 0 : 1;
        }
    }
    // About 8 %, of every kind, most with a second candidate that works.
    EXPECT_GE(firstDead, 60);
    EXPECT_LE(firstDead, 100);
    EXPECT_EQ(kinds.size(), 6u);
    // At least 80 %, written with whole numbers to avoid a division.
    EXPECT_GE(withSecond * 10, firstDead * 8);

    options.transfers = 32;
    TSourceCheck check(limits, options);
    for (const TFakeReplayPicture &p : set) {
        TSourceCandidates candidates;
        // A thumbnail is passed without an announced size, since it is smaller than the picture
        // and would fail a comparison with it.
        for (const TFakeReplayCandidate &c : p.candidates)
            candidates.append({c.url, c.thumbnail ? QSize() : c.announced, c.thumbnail});
        check.add(candidates);
    }
    drain(check, 120000);
    ASSERT_TRUE(check.idle());

    // The chosen ones downloaded whole, as a download would take them.
    THttpClient http;
    THttpLimits whole = limits;
    // Transfers end in any order, so each id is kept with the number of its picture.
    std::map<THttpClient::TTransferId, int> asked;
    for (int n = 0; n < set.size(); ++n) {
        const int chosen = check.chosen(n);
        if (chosen >= 0)
            asked[http.start(check.candidates(n)[chosen].url, whole)] = n;
    }
    int real = 0, html = 0, wrong = 0;
    while (http.transfers() > 0) {
        for (const THttpClient::TTransferEnd &end : http.poll(100)) {
            const int n = asked.at(end.id);
            const TSourceCheckResult &seen = check.results(n)[check.chosen(n)];
            const TSniffedPicture body = fnSniffPicture(end.body);
            // Counts as real only if the whole body is a picture of the same, non-empty size that
            // the check read from the first bytes.
            if (!end.error && body.isPicture() && body.size == seen.size && !seen.size.isEmpty())
                ++real;
            if (end.body.contains("<html") || end.body.contains("<!DOCTYPE"))
                ++html;
            // The check's choice is the candidate the set knows to work, of its real size.
            const TFakeReplayCandidate &truth = set[n].candidates[set[n].works];
            // The set knows which candidate works and how large it is, so a choice that merely
            // happens to load still counts as wrong.
            if (check.candidates(n)[check.chosen(n)].url != truth.url || seen.size != truth.real) {
                ++wrong;
                ADD_FAILURE() << n << " took " << check.candidates(n)[check.chosen(n)].url.toStdString() << " "
                              << seen.size.width() << "x" << seen.size.height() << ", not " << truth.url.toStdString()
                              << " " << truth.real.width() << "x" << truth.real.height() << "; first "
                              << check.results(n)[0].reason.toStdString();
            }
        }
    }
    // One picture in a hundred may fail to download, but no page and no wrong choice is allowed.
    EXPECT_GE(real * 100, int(set.size()) * 99) << real << " of " << set.size();
    EXPECT_EQ(html, 0);
    EXPECT_EQ(wrong, 0);
    // A picture without a choice was not asked for, so equal counts mean that every picture got
    // one.
    EXPECT_EQ(int(asked.size()), int(set.size()));

    // Every dead first candidate is told with the reason of its kind.
    const std::map<TFakeReplayKind, QString> reasons = {
        {TFakeReplayKind::NotFound, QStringLiteral("ответ HTTP 404")},
        {TFakeReplayKind::Forbidden, QStringLiteral("ответ HTTP 403")},
        {TFakeReplayKind::HtmlPage, QStringLiteral("не картинка")},
        {TFakeReplayKind::Placeholder, QStringLiteral("переадресация на заглушку")},
        {TFakeReplayKind::Smaller, QStringLiteral("картинка меньше заявленной")},
        {TFakeReplayKind::Slow, QStringLiteral("время ожидания истекло")},
    };
    for (int n = 0; n < set.size(); ++n) {
        const TFakeReplayKind kind = set[n].candidates[0].kind;
        if (kind != TFakeReplayKind::Works) {
            // at() throws for a kind missing from the table, so a new kind needs its reason added
            // above.
            EXPECT_EQ(check.results(n)[0].reason, reasons.at(kind)) << n;
        }
    }
}

} // namespace

// The application object has to exist before the tests run, because Qt's timers and event loop
// depend on it; gtest's own main would not create one.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
