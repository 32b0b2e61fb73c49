// The search run against a scripted page and a fake thumbnail fetcher: no browser, no
// network. The browser-backed cases are in gui/test_harvest_browser.cpp.
#include "HarvestFakes.h"

#include "core/Errors.h"
#include "platform/io/JpegImage.h"
#include "platform/io/PictureImage.h"
#include "search/FetchWindow.h"
#include "search/SearchRun.h"
#include "search/SiteProfile.h"

#include <QMap>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace
{

struct THarvest {
    TRunEnd end;
    QString error;
    TPictureList pictures;
    std::unique_ptr<TRecordingHost> host = std::make_unique<TRecordingHost>();

    void run(int max, const TSearchRun::TLimits &limits = {},
             const TSiteProfile &site = TSiteProfile::forIndex(0, fnHosts()))
    {
        host->pictures = &pictures;
        host->scripted.pictures = &pictures;
        TSearchRun search(*host, host->page(), host->fetcher(), pictures);
        search.limits = limits;
        try {
            end = search.run(site, QStringLiteral("x"), max);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
    }
};

using TOutcome = TFakeFetcher::TOutcome;

TOutcome fnFailed(TRunEnd::TFailure failure, int status = 0, qint64 activeMs = 1)
{
    TOutcome o;
    o.ok = false;
    o.failure = failure;
    o.status = status;
    o.activeMs = activeMs;
    return o;
}

struct TPageCase {
    const char *name;
    int max;
    int stopAfter; // 0: never
    QMap<int, QList<TOutcome>> outcomes;
    const char *trace;
    TRunEnd::TKind end; // Error: the run threw
    int attempts;       // ThumbnailFailed: how many
    int hosts = 1;      // the thumbnails spread over
};

class PageCase : public testing::TestWithParam<std::tuple<TPageCase, int>>
{
};

const TPageCase kPageCases[] = {
    {"all well", 100, 0, {}, "H++++++LH++++++LH", TRunEnd::TKind::NoPictures, 0},
    // A later thumbnail ends only its page; the first one of a page ends the run.
    {"fails every attempt",
     100,
     0,
     {{3, {fnFailed(TRunEnd::TFailure::Transfer)}}, {6, {fnFailed(TRunEnd::TFailure::Status, 503)}}},
     "H+++LH",
     TRunEnd::TKind::ThumbnailFailed,
     9},
    {"fails 8 times, then works",
     100,
     0,
     {{2, QList<TOutcome>(8, fnFailed(TRunEnd::TFailure::Status, 503)) << TOutcome()}},
     "H++++++LH++++++LH",
     TRunEnd::TKind::NoPictures,
     0},
    // A refused redirect would be refused again: one attempt.
    {"a refused redirect",
     100,
     0,
     {{0, {fnFailed(TRunEnd::TFailure::Redirect, 302)}}},
     "H",
     TRunEnd::TKind::ThumbnailFailed,
     1},
    {"stop after the third picture", 100, 3, {}, "H+++", TRunEnd::TKind::Stopped, 0},
    {"maximum in the middle of a page", 4, 0, {}, "H++++", TRunEnd::TKind::Maximum, 0},
    {"not a JPEG", 100, 0, {{2, {TOutcome{true, "<html>", {}, 0, 1}}}}, "H++", TRunEnd::TKind::Error, 0},
    // 4 s, 4 s, then the 2 s left: the time-outs share the thumbnail's 10 s.
    {"time-outs share the thumbnail's time",
     100,
     0,
     {{0, {fnFailed(TRunEnd::TFailure::TimeOut, 0, 4000)}}},
     "H",
     TRunEnd::TKind::ThumbnailFailed,
     3},
    // Slow error answers cost attempts only.
    {"slow answers cost attempts only",
     100,
     0,
     {{0, {fnFailed(TRunEnd::TFailure::Status, 503, 5000)}}},
     "H",
     TRunEnd::TKind::ThumbnailFailed,
     9},
    // More in flight at once, with a failure and a stop in the middle all the same.
    {"over four hosts, a failure and a stop",
     100,
     8,
     {{4, QList<TOutcome>(3, fnFailed(TRunEnd::TFailure::Connect)) << TOutcome()},
      {9, {fnFailed(TRunEnd::TFailure::Status, 404)}}},
     "H++++++LH++",
     TRunEnd::TKind::Stopped,
     0,
     4},
    {"over three hosts, a picture fails",
     100,
     0,
     {{9, {fnFailed(TRunEnd::TFailure::Status, 404)}}},
     "H++++++LH+++LH",
     TRunEnd::TKind::NoPictures,
     0,
     3},
};

THarvest fnHarvestCase(const TPageCase &c, int connections)
{
    THarvest h;
    h.host->scripted.pages = fnPages(2, 6, c.hosts);
    for (auto it = c.outcomes.begin(); it != c.outcomes.end(); ++it)
        h.host->fake.script[fnThumbUrl(it.key(), c.hosts)] = it.value();
    h.host->onPicture = [&h, c](int count) {
        if (c.stopAfter > 0 && count >= c.stopAfter)
            h.host->stop = true;
    };
    TSearchRun::TLimits limits;
    limits.connections = connections;
    h.run(c.max, limits);
    return h;
}

// Every case gives the same table, sources, end and trace with one thumbnail at a time as
// with many asked for ahead, and leaves nothing under way.
TEST_P(PageCase, SameHarvestWhateverTheConnections)
{
    const auto &[c, connections] = GetParam();
    const THarvest h = fnHarvestCase(c, connections);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.host->trace.toStdString(), c.trace);
    EXPECT_EQ(h.error.isEmpty() ? h.end.kind : TRunEnd::TKind::Error, c.end);
    if (c.end == TRunEnd::TKind::ThumbnailFailed) {
        EXPECT_EQ(h.end.attempts, c.attempts);
    }
    EXPECT_EQ(h.host->fake.inFlight(), 0);
    EXPECT_LE(h.host->fake.mostInFlight, connections * c.hosts);
    EXPECT_LE(h.host->fake.mostOnOneHost, connections);
    const int count = int(h.host->trace.count(u'+'));
    ASSERT_EQ(int(h.pictures.size()), count);
    // A page's pictures get their sources in its links pass; after an error the clean-up
    // deals with those still without one.
    for (int i = 0; i < h.pictures.sourced(); ++i)
        EXPECT_EQ(*h.pictures[size_t(i)].source, fnSourceUrl(i));
    if (h.error.isEmpty()) {
        EXPECT_EQ(h.pictures.sourced(), count);
    }
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(h.pictures[size_t(i)].bitmap, fnScreenPicture(fnDecodeJpeg(fnThumbBody(i)))) << i;

    const THarvest one = fnHarvestCase(c, 1);
    EXPECT_EQ(h.host->trace, one.host->trace);
    EXPECT_EQ(h.end.kind, one.end.kind);
    EXPECT_EQ(h.end.address, one.end.address);
    EXPECT_EQ(h.end.attempts, one.end.attempts);
    EXPECT_EQ(h.pictures.sources(), one.pictures.sources());
}

INSTANTIATE_TEST_SUITE_P(Cases, PageCase, testing::Combine(testing::ValuesIn(kPageCases), testing::Values(1, 8, 16)),
                         [](const testing::TestParamInfo<PageCase::ParamType> &info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char &ch : name)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + "_" + std::to_string(std::get<1>(info.param));
                         });

// The thumbnails asked for at once grow with the hosts of the page: `connections` a host, at
// most kMaxInFlight in all, never more than the pictures wanted.
TEST(Harvest, InFlightGrowsWithTheHostsOfThePage)
{
    struct TFlightCase {
        int hosts;
        int connections;
        int max;
        int inFlight;
        int onOneHost;
    };
    const TFlightCase cases[] = {
        {1, 1, 100, 1, 1},  {1, 8, 100, 8, 8},    {4, 1, 100, 4, 1}, {4, 8, 100, 32, 8},
        {4, 3, 100, 12, 3}, {5, 16, 100, 64, 13}, {4, 8, 20, 20, 5}, {4, 16, 100, 64, 16},
    };
    for (const TFlightCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hosts << " hosts, connections " << c.connections << ", max " << c.max);
        THarvest h;
        h.host->scripted.pages = fnPages(1, 100, c.hosts);
        TSearchRun::TLimits limits;
        limits.connections = c.connections;
        h.run(c.max, limits);
        EXPECT_EQ(h.end.kind, TRunEnd::TKind::Maximum);
        EXPECT_EQ(int(h.pictures.size()), c.max);
        EXPECT_EQ(h.host->fake.mostInFlight, c.inFlight);
        EXPECT_EQ(h.host->fake.mostOnOneHost, c.onOneHost);
        for (int i = 0; i < c.max; ++i)
            EXPECT_EQ(*h.pictures[size_t(i)].source, fnSourceUrl(i)) << i;
    }
}

// Thumbnails of one host in a row wait for room on that host, and the ones behind them with
// them: nothing of the page is asked for out of its order.
// A thumbnail given up ends its page, and its place in the fetcher's window goes with it:
// the next pages have their host's whole room.
TEST(Harvest, AThumbnailGivenUpLeavesNoPlaceBehind)
{
    THarvest h;
    h.host->scripted.pages = fnPages(3, 6);
    h.host->fake.script[fnThumbUrl(3)] = {fnFailed(TRunEnd::TFailure::Status, 404)};
    h.host->fake.script[fnThumbUrl(9)] = {fnFailed(TRunEnd::TFailure::Status, 404)};
    TSearchRun::TLimits limits;
    limits.connections = 2;
    h.run(100, limits);
    EXPECT_EQ(h.host->trace.toStdString(), "H+++LH+++LH++++++LH");
    EXPECT_EQ(int(h.pictures.size()), 12);
    EXPECT_EQ(h.host->fake.inFlight(), 0);
}

TEST(Harvest, AHostWithoutRoomHoldsBackTheThumbnailsBehindIt)
{
    THarvest h;
    TScriptedPage::TPage page;
    for (int i = 0; i < 12; ++i) {
        page.images << fnThumbUrl(i, i < 8 ? 1 : 2); // im0 eight times, then im0 and im1 in turn
        page.links << fnSourceLink(i);
    }
    h.host->scripted.pages = {page};
    TSearchRun::TLimits limits;
    limits.connections = 3;
    h.run(100, limits);
    EXPECT_EQ(int(h.pictures.size()), 12);
    EXPECT_EQ(h.host->fake.mostOnOneHost, 3);
    QStringList inOrder;
    for (int i = 0; i < 12; ++i)
        inOrder << QString::fromLatin1(fnThumbUrl(i, i < 8 ? 1 : 2));
    EXPECT_EQ(h.host->fake.started, inOrder);
}

// A page whose scripts change it all the time is read once a pass, and once more after a
// change, not once an image.
TEST(Harvest, AChangingPageIsReadAtMostTwiceAPass)
{
    THarvest h;
    h.host->scripted.pages = fnPages(2, 20);
    h.host->scripted.beforeRead = [&h](bool, const TSearchPage::TRead &) { ++h.host->scripted.changeCount; };
    h.run(100);
    EXPECT_EQ(h.end.kind, TRunEnd::TKind::NoPictures);
    EXPECT_EQ(h.pictures.sourced(), 40);
    EXPECT_EQ(h.host->scripted.imageReadsPerPage, (QList<int>{2, 2}));
    EXPECT_EQ(h.host->scripted.linkReads, 2);
}

// A stop that ends a read of the images (the page was busy) keeps the pictures shown: the
// links pass still runs for them, with a grace after the stop.
TEST(Harvest, AStopDuringAnImagesReadKeepsThePicturesWithTheirSources)
{
    THarvest h;
    h.host->scripted.pages = fnPages(1, 6);
    h.host->onPicture = [&h](int count) {
        if (count == 3)
            ++h.host->scripted.changeCount;
    };
    h.host->scripted.beforeRead = [&h](bool images, const TSearchPage::TRead &) {
        if (images && h.host->scripted.imageReads == 2) {
            h.host->stop = true;
            throw TCancelledError("cancelled");
        }
    };
    h.run(100);
    EXPECT_EQ(h.end.kind, TRunEnd::TKind::Stopped);
    EXPECT_EQ(h.pictures.sources(), (QList<QByteArray>{fnSourceUrl(0), fnSourceUrl(1), fnSourceUrl(2)}));
    ASSERT_EQ(h.host->scripted.linkReadsSeen.size(), 1);
    EXPECT_GE(h.host->scripted.linkReadsSeen[0].graceAfterStopMs, 0);
}

// Links that cannot be read leave the pictures without sources and say why; the run goes
// on as it would have.
TEST(Harvest, LinksThatCannotBeReadAreToldInTheEnd)
{
    THarvest h;
    h.host->scripted.pages = fnPages(1, 3);
    h.host->scripted.beforeRead = [](bool images, const TSearchPage::TRead &) {
        if (!images)
            throw LumoraError("Страница не ответила");
    };
    h.run(3);
    EXPECT_TRUE(h.error.isEmpty()) << h.error.toStdString();
    EXPECT_EQ(h.end.kind, TRunEnd::TKind::Maximum);
    EXPECT_EQ(h.end.linksFailure.toStdString(), "Страница не ответила");
    EXPECT_EQ(h.pictures.size(), 3u);
    EXPECT_EQ(h.pictures.sourced(), 0);
}

// Result pages stay until their pass ends (their scripts may still change them), and the
// next one loads out of sight meanwhile: from the first picture of a page that cannot reach
// the maximum alone, and, once pages like the last would not reach it in two more, from
// the navigation on. Nothing else changes: with one connection no page loads ahead.
TEST(Harvest, TheNextPageLoadsOutOfSightWhileThePageIsHarvested)
{
    struct TPreloadCase {
        const char *name;
        int connections;
        int max;
        QList<int> preloadedAt;   // pictures added when each next page was asked for
        QList<int> preloadedPage; // which page, counted from 0
    };
    const TPreloadCase cases[] = {
        {"three pages and an empty one", 8, 100, {1, 6, 12, 18}, {1, 2, 3, 4}},
        {"one connection", 1, 100, {}, {}},
        {"the second page fills the maximum", 8, 10, {1}, {1}},
        {"the first page fills it", 8, 6, {}, {}},
    };
    const TSiteProfile site = TSiteProfile::forIndex(0, fnHosts());
    for (const TPreloadCase &c : cases) {
        SCOPED_TRACE(c.name);
        THarvest h;
        h.host->scripted.pages = fnPages(3, 6);
        TSearchRun::TLimits limits;
        limits.connections = c.connections;
        h.run(c.max, limits);
        EXPECT_EQ(h.host->scripted.preloadedAt, c.preloadedAt);
        QStringList pages;
        for (int p : c.preloadedPage)
            pages << site.nextPage(QStringLiteral("x"), p);
        EXPECT_EQ(h.host->scripted.preloaded.join(u' ').toStdString(), pages.join(u' ').toStdString());
        // The pictures and sources of one request after another.
        const int count = std::min(c.max, 18);
        ASSERT_EQ(int(h.pictures.size()), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(*h.pictures[size_t(i)].source, fnSourceUrl(i)) << i;
    }
}

// A profile whose page script gives each page's results: the page has nothing more to give
// once its script has run, so the next page takes its place at once, in the same tab, when
// it will surely be wanted. Every thumbnail names
// the page it is on, whatever loads meanwhile.
TEST(Harvest, APageScriptsResultsNameTheirOwnPage)
{
    struct TScriptCase {
        const char *name;
        int connections;
        int max;
        QList<int> navigatedAt; // pictures added when each page was asked for
    };
    const TScriptCase cases[] = {
        {"three pages", 8, 100, {0, 0, 6, 12}},
        {"one connection: in order", 1, 100, {0, 6, 12, 18}},
        {"the last page fills the maximum", 8, 15, {0, 0, 6}},
        {"the first page fills it", 8, 4, {0}},
    };
    TSiteData data;
    data.id = QStringLiteral("scripted");
    data.host = QStringLiteral("yandex.localhost");
    data.firstPage = QStringLiteral("http://{host}/s?q={keys}");
    data.nextPage = QStringLiteral("http://{host}/s?q={keys}&p={page}");
    data.script = QStringLiteral("return results;");
    for (const TScriptCase &c : cases) {
        SCOPED_TRACE(c.name);
        THarvest h;
        h.host->scripted.pages = fnPages(3, 6);
        h.host->scripted.scriptResults = [&h] {
            QVariantList results;
            const TScriptedPage &page = h.host->scripted;
            const int first = page.current * 6;
            for (int i = 0; page.current < 3 && i < 6; ++i)
                results << QVariantMap{{QStringLiteral("thumbnail"), QString::fromLatin1(fnThumbUrl(first + i))},
                                       {QStringLiteral("source"), QString::fromLatin1(fnSourceUrl(first + i))}};
            return results;
        };
        TSearchRun::TLimits limits;
        limits.connections = c.connections;
        h.run(c.max, limits, TSiteProfile::fromData(data, fnHosts()));
        EXPECT_TRUE(h.error.isEmpty()) << h.error.toStdString();
        EXPECT_EQ(h.host->scripted.navigatedAt, c.navigatedAt);
        EXPECT_TRUE(h.host->scripted.preloaded.isEmpty());
        const int count = std::min(c.max, 18);
        ASSERT_EQ(int(h.pictures.size()), count);
        EXPECT_EQ(h.pictures.sourced(), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(*h.pictures[size_t(i)].source, fnSourceUrl(i)) << i;
        EXPECT_EQ(h.end.kind, c.max > 18 ? TRunEnd::TKind::NoPictures : TRunEnd::TKind::Maximum);
        // Page p's thumbnails name page p.
        ASSERT_EQ(h.host->fake.started.size(), h.host->fake.referers.size());
        for (qsizetype i = 0; i < h.host->fake.started.size(); ++i) {
            const int n = h.host->fake.started[i].section(QStringLiteral("id="), 1).toInt();
            EXPECT_EQ(h.host->fake.referers[i], "http://yandex.localhost/page" + QByteArray::number(n / 6)) << n;
        }
    }
}

// A thumbnail that fails all its attempts after others of its page ends the page only, and
// the run's end still says where it was and why, whatever page the run ended on.
TEST(Harvest, AThumbnailGivenUpIsToldWhereItWas)
{
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(connections);
        THarvest h;
        h.host->scripted.pages = fnPages(3, 6);
        h.host->fake.script[fnThumbUrl(8)] = {fnFailed(TRunEnd::TFailure::Status, 404)};
        TSearchRun::TLimits limits;
        limits.connections = connections;
        h.run(100, limits);
        EXPECT_EQ(h.host->trace.toStdString(), "H++++++LH++LH++++++LH");
        EXPECT_EQ(h.end.kind, TRunEnd::TKind::NoPictures);
        ASSERT_EQ(h.end.givenUp.size(), 1);
        const TRunEnd::TGivenUp &given = h.end.givenUp.first();
        EXPECT_EQ(given.page, 2);
        EXPECT_EQ(given.onPage, 3);
        EXPECT_EQ(given.address, fnThumbUrl(8));
        EXPECT_EQ(given.attempts, 9);
        EXPECT_EQ(given.failure, TRunEnd::TFailure::Status);
        EXPECT_EQ(given.status, 404);
        EXPECT_TRUE(given.restOfPage);
        const std::string text = fnRunEndText(h.end).toStdString();
        EXPECT_NE(text.find("на странице результатов 2 не загрузилась 3-я миниатюра (" + fnThumbUrl(8).toStdString() +
                            ") за 9 попыток, последняя причина: сервер ответил кодом HTTP 404"),
                  std::string::npos)
            << text;
    }
}

// The first thumbnail of a later page ends the run: the end names that one and its page, the
// one given up before it stays told beside it.
TEST(Harvest, TheThumbnailThatEndsTheRunNamesItsPage)
{
    THarvest h;
    h.host->scripted.pages = fnPages(2, 6);
    h.host->fake.script[fnThumbUrl(3)] = {fnFailed(TRunEnd::TFailure::Transfer)};
    h.host->fake.script[fnThumbUrl(6)] = {fnFailed(TRunEnd::TFailure::Status, 503)};
    h.run(100);
    EXPECT_EQ(h.host->trace.toStdString(), "H+++LH");
    EXPECT_EQ(h.end.kind, TRunEnd::TKind::ThumbnailFailed);
    EXPECT_EQ(h.end.address, fnThumbUrl(6));
    EXPECT_EQ(h.end.page, 2);
    EXPECT_EQ(h.end.onPage, 1);
    ASSERT_EQ(h.end.givenUp.size(), 1);
    EXPECT_EQ(h.end.givenUp.first().address, fnThumbUrl(3));
    EXPECT_EQ(h.end.givenUp.first().page, 1);
    EXPECT_EQ(h.end.givenUp.first().onPage, 4);
}

TSiteProfile fnScriptSite()
{
    TSiteData data;
    data.id = QStringLiteral("scripted");
    data.host = QStringLiteral("yandex.localhost");
    data.firstPage = QStringLiteral("http://{host}/s?q={keys}");
    data.nextPage = QStringLiteral("http://{host}/s?q={keys}&p={page}");
    data.script = QStringLiteral("return results;");
    return TSiteProfile::fromData(data, fnHosts());
}

// The script's results of the current page: picture n's thumbnail with its own source.
void prAnswerScript(THarvest &h, int pages, int perPage)
{
    h.host->scripted.scriptResults = [&h, pages, perPage] {
        QVariantList results;
        const TScriptedPage &page = h.host->scripted;
        for (int i = 0; page.current < pages && i < perPage; ++i) {
            const int n = page.current * perPage + i;
            results << QVariantMap{{QStringLiteral("thumbnail"), QString::fromLatin1(fnThumbUrl(n))},
                                   {QStringLiteral("source"), QString::fromLatin1(fnSourceUrl(n))}};
        }
        return results;
    };
}

// A script gives every result its own source: a thumbnail that fails all its attempts is
// left out and the run goes on with the next result; the others keep their sources.
TEST(Harvest, AScriptsThumbnailThatFailsIsLeftOut)
{
    struct TLeftOutCase {
        const char *name;
        int max;
        QList<int> failing;
        QList<int> shown; // the pictures, by number
        TRunEnd::TKind end;
        int givenUp;
    };
    QList<int> allBut3And10;
    for (int n = 0; n < 18; ++n)
        if (n != 3 && n != 10)
            allBut3And10 << n;
    const TLeftOutCase cases[] = {
        {"two of three pages", 100, {3, 10}, allBut3And10, TRunEnd::TKind::NoPictures, 2},
        {"the maximum counts the pictures shown", 6, {3}, {0, 1, 2, 4, 5, 6}, TRunEnd::TKind::Maximum, 1},
        // Told as its own end, which counts them; they are not listed again.
        {"a page of which none came ends the run",
         100,
         {6, 7, 8, 9, 10, 11},
         {0, 1, 2, 3, 4, 5},
         TRunEnd::TKind::NoThumbnails,
         0},
    };
    for (const TLeftOutCase &c : cases) {
        for (const int connections : {1, 8, 16}) {
            SCOPED_TRACE(testing::Message() << c.name << ", connections " << connections);
            THarvest h;
            h.host->scripted.pages = fnPages(3, 6);
            prAnswerScript(h, 3, 6);
            for (int n : c.failing)
                h.host->fake.script[fnThumbUrl(n)] = {fnFailed(TRunEnd::TFailure::Status, 404)};
            TSearchRun::TLimits limits;
            limits.connections = connections;
            h.run(c.max, limits, fnScriptSite());
            EXPECT_TRUE(h.error.isEmpty()) << h.error.toStdString();
            EXPECT_EQ(h.end.kind, c.end);
            ASSERT_EQ(int(h.pictures.size()), int(c.shown.size()));
            EXPECT_EQ(h.pictures.sourced(), int(c.shown.size()));
            for (int i = 0; i < c.shown.size(); ++i) {
                EXPECT_EQ(*h.pictures[size_t(i)].source, fnSourceUrl(c.shown[i])) << i;
                EXPECT_EQ(h.pictures[size_t(i)].bitmap, fnScreenPicture(fnDecodeJpeg(fnThumbBody(c.shown[i])))) << i;
            }
            ASSERT_EQ(int(h.end.givenUp.size()), c.givenUp);
            for (const TRunEnd::TGivenUp &given : std::as_const(h.end.givenUp)) {
                const int n = int(c.failing.indexOf(given.address.mid(given.address.indexOf("id=") + 3).toInt()));
                EXPECT_GE(n, 0) << given.address.toStdString();
                EXPECT_FALSE(given.restOfPage);
                EXPECT_EQ(given.attempts, 9);
            }
            if (c.end == TRunEnd::TKind::NoThumbnails) {
                EXPECT_EQ(h.end.images, int(c.failing.size()));
                EXPECT_EQ(h.end.address, fnThumbUrl(c.failing.last()));
                EXPECT_EQ(h.end.page, 2);
                EXPECT_EQ(h.end.onPage, 6);
            } else if (!c.failing.isEmpty()) {
                const TRunEnd::TGivenUp &first = h.end.givenUp.first();
                EXPECT_EQ(first.address, fnThumbUrl(c.failing.first()));
                EXPECT_EQ(first.page, c.failing.first() / 6 + 1);
                EXPECT_EQ(first.onPage, c.failing.first() % 6 + 1);
            }
            EXPECT_EQ(h.host->fake.inFlight(), 0);
        }
    }
}

} // namespace

namespace
{

QVariantMap fnResult(int n, bool withId = true)
{
    QVariantMap r{{QStringLiteral("thumbnail"), QString::fromLatin1(fnThumbUrl(n))},
                  {QStringLiteral("source"), QString::fromLatin1(fnSourceUrl(n))}};
    if (withId)
        r.insert(QStringLiteral("id"), QStringLiteral("md5-%1").arg(n));
    return r;
}

QVariantList fnResults(int from, int to, bool withId = true)
{
    QVariantList out;
    for (int n = from; n < to; ++n)
        out << fnResult(n, withId);
    return out;
}

// A profile whose later pages its script asks for on the first page, with a session key.
TSiteData fnInPlace()
{
    TSiteData data;
    data.id = QStringLiteral("inplace");
    data.name = QStringLiteral("На месте");
    data.host = QStringLiteral("yandex.localhost");
    data.firstPage = QStringLiteral("http://{host}/s?q={keys}");
    data.nextByScript = true;
    data.script = QStringLiteral("return answer;");
    TSiteToken key;
    key.name = QStringLiteral("key");
    key.patterns = {QStringLiteral("key=\"([a-z0-9]+)\""), QStringLiteral("\"key\":\"([a-z0-9]+)\"")};
    data.tokens = {key};
    return data;
}

} // namespace

// The later pages come from the same document: the key read once, what each answer said
// handed to the next call, a result shown before left out and not counted.
TEST(Harvest, LaterPagesByTheScriptCarryThePageStateAndShowEachResultOnce)
{
    THarvest h;
    h.host->scripted.pages = fnPages(1, 0);
    h.host->scripted.source = QStringLiteral("<script>{\"key\":\"k31\"}</script>");
    int calls = 0;
    h.host->scripted.scriptResults = [&calls] {
        ++calls;
        if (calls == 1)
            return QVariant(
                QVariantMap{{QStringLiteral("results"), fnResults(0, 6)},
                            {QStringLiteral("state"), QVariantMap{{QStringLiteral("s"), QStringLiteral("6")}}}});
        if (calls == 2) // three shown before, by id though at another address
            return QVariant(QVariantMap{
                {QStringLiteral("results"), QVariantList{fnResult(3), fnResult(4), fnResult(5)} + fnResults(6, 9)},
                {QStringLiteral("state"), QVariantMap{{QStringLiteral("s"), QStringLiteral("9")}}}});
        return QVariant(QVariantMap{{QStringLiteral("results"), fnResults(9, 12)}, {QStringLiteral("last"), true}});
    };
    h.run(100, {}, TSiteProfile::fromData(fnInPlace(), fnHosts()));
    EXPECT_TRUE(h.error.isEmpty()) << h.error.toStdString();
    EXPECT_EQ(h.end.kind, TRunEnd::TKind::AllShown);
    ASSERT_EQ(int(h.pictures.size()), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(*h.pictures[size_t(i)].source, fnSourceUrl(i)) << i;
    EXPECT_EQ(h.host->scripted.navigatedAt.size(), 1);
    const QStringList &bodies = h.host->scripted.scriptBodies;
    ASSERT_EQ(bodies.size(), 4); // the key's read, then three pages
    EXPECT_TRUE(bodies[1].startsWith(QStringLiteral("var state = {\"key\":\"k31\"};\n"))) << bodies[1].toStdString();
    EXPECT_TRUE(bodies[2].contains(QStringLiteral("\"s\":\"6\""))) << bodies[2].toStdString();
    EXPECT_TRUE(bodies[3].contains(QStringLiteral("\"s\":\"9\""))) << bodies[3].toStdString();
}

TEST(Harvest, APageWithoutItsSessionKeyAsksNothing)
{
    THarvest h;
    h.host->scripted.pages = fnPages(1, 0);
    h.host->scripted.source = QStringLiteral("<html><body>key: none</body></html>");
    h.host->scripted.scriptResults = [] { return QVariant(fnResults(0, 6)); };
    h.run(100, {}, TSiteProfile::fromData(fnInPlace(), fnHosts()));
    EXPECT_EQ(h.end.kind, TRunEnd::TKind::TokenMissing);
    EXPECT_EQ(h.end.detail, QStringLiteral("key"));
    EXPECT_EQ(h.host->scripted.scriptBodies.size(), 1);
    EXPECT_TRUE(h.pictures.empty());
    EXPECT_TRUE(h.host->fake.started.isEmpty());
}

// Pages that repeat what was shown move on a few times, then say so.
TEST(Harvest, PagesOfRepeatsEndTheRunWithTheirOwnWords)
{
    THarvest h;
    h.host->scripted.pages = fnPages(1, 0);
    h.host->scripted.source = QStringLiteral("key=\"abc\"");
    int calls = 0;
    // The same six at addresses written another way, without ids.
    h.host->scripted.scriptResults = [&calls] {
        QVariantList list = fnResults(0, 6, false);
        if (++calls > 1) {
            for (QVariant &v : list) {
                QVariantMap m = v.toMap();
                m.insert(QStringLiteral("source"), m.value(QStringLiteral("source"))
                                                       .toString()
                                                       .replace(QStringLiteral("http://src.localhost/"),
                                                                QStringLiteral("HTTPS://SRC.localhost:443/")));
                v = m;
            }
        }
        return QVariant(list);
    };
    h.run(100, {}, TSiteProfile::fromData(fnInPlace(), fnHosts()));
    EXPECT_EQ(h.end.kind, TRunEnd::TKind::OnlyRepeats);
    EXPECT_EQ(int(h.pictures.size()), 6);
    EXPECT_EQ(calls, 1 + 3);
}

TEST(Harvest, ARefusalIsAMalformedRequestOnlyOnALaterPage)
{
    struct TCase {
        const char *name;
        int refusedCall; // 1: the first page
        int status;
        TRunEnd::TKind kind;
        int pictures;
    };
    const TCase cases[] = {
        {"first page 403: a rate limit", 1, 403, TRunEnd::TKind::Detected, 0},
        {"later page 403: malformed", 2, 403, TRunEnd::TKind::Refused, 6},
        {"later page 400: malformed", 2, 400, TRunEnd::TKind::Refused, 6},
        {"later page 429: a rate limit", 2, 429, TRunEnd::TKind::Detected, 6},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        THarvest h;
        h.host->scripted.pages = fnPages(1, 0);
        h.host->scripted.source = QStringLiteral("key=\"abc\"");
        int calls = 0;
        h.host->scripted.scriptResults = [&] {
            if (++calls == c.refusedCall)
                return QVariant(QVariantMap{{QStringLiteral("error"), QStringLiteral("refused")},
                                            {QStringLiteral("status"), c.status}});
            return QVariant(fnResults(0, 6));
        };
        h.run(100, {}, TSiteProfile::fromData(fnInPlace(), fnHosts()));
        EXPECT_EQ(h.end.kind, c.kind);
        if (c.kind == TRunEnd::TKind::Detected)
            EXPECT_EQ(h.end.detected, TRunEnd::TDetected::RateLimited);
        else
            EXPECT_EQ(h.end.status, c.status);
        EXPECT_EQ(h.end.site, QStringLiteral("На месте"));
        EXPECT_EQ(int(h.pictures.size()), c.pictures);
    }
}

// A script's result whose thumbnail fails gives way to the next; a page none of whose
// thumbnails came says so, with the last one's failure.
TEST(Harvest, AScriptsResultWithoutItsThumbnailGivesWayToTheNext)
{
    TSiteData data = fnInPlace();
    data.tokens.clear();
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "every thumbnail fails" : "two fail");
        THarvest h;
        h.host->scripted.pages = fnPages(1, 0);
        int calls = 0;
        h.host->scripted.scriptResults = [&calls] {
            ++calls;
            return QVariant(QVariantMap{{QStringLiteral("results"), fnResults(0, 6)}, {QStringLiteral("last"), true}});
        };
        for (int n = 0; n < 6; ++n) {
            if (all || n == 1 || n == 4)
                h.host->fake.script[fnThumbUrl(n)] = {fnFailed(TRunEnd::TFailure::Status, 404)};
        }
        h.run(100, {}, TSiteProfile::fromData(data, fnHosts()));
        EXPECT_TRUE(h.error.isEmpty()) << h.error.toStdString();
        if (all) {
            EXPECT_EQ(h.end.kind, TRunEnd::TKind::NoThumbnails);
            EXPECT_EQ(h.end.images, 6);
            EXPECT_EQ(h.end.address, fnThumbUrl(5));
            EXPECT_EQ(h.end.status, 404);
            EXPECT_TRUE(h.pictures.empty());
        } else {
            EXPECT_EQ(h.end.kind, TRunEnd::TKind::AllShown);
            ASSERT_EQ(int(h.pictures.size()), 4);
            const int shown[] = {0, 2, 3, 5};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(*h.pictures[size_t(i)].source, fnSourceUrl(shown[i])) << i;
        }
    }
}
