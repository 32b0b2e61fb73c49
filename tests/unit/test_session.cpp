// A whole search session without a window or a browser: the scripted page and the fake
// fetcher of the harvest tests under TSearchSession, watched through its signals only.
#include "HarvestFakes.h"

#include "session/SearchSession.h"

#include <QCoreApplication>

namespace
{

struct TWatched {
    TScriptedPage page;
    TFakeFetcher fetcher;
    TSearchSession session{page, fetcher};
    QList<int> added;
    QList<TPagePhase> phases;
    QList<TRunEnd> ends;

    TWatched()
    {
        QObject::connect(&session, qOverload<int>(&TSearchSession::pictureAdded), &session,
                         [this](int index) { added << index; });
        QObject::connect(&session, &TSearchSession::phaseChanged, &session,
                         [this](TPagePhase phase) { phases << phase; });
        QObject::connect(&session, &TSearchSession::ended, &session, [this](const TRunEnd &end) { ends << end; });
    }
    TRunEnd start(int max) { return session.start(TSiteProfile::forIndex(0, fnHosts()), QStringLiteral("x"), max); }
};

TEST(Session, PageAfterPageToTheMaximumEachPictureWithItsSource)
{
    TWatched w;
    w.page.pages = fnPages(3, 5);
    const TRunEnd end = w.start(12);
    EXPECT_EQ(end.kind, TRunEnd::TKind::Maximum);
    ASSERT_EQ(w.ends.size(), 1);
    EXPECT_EQ(w.ends[0].kind, end.kind);
    EXPECT_EQ(end.kept, 12);
    EXPECT_EQ(end.dropped, 0);
    ASSERT_EQ(w.session.pictures().size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(w.session.pictures()[size_t(i)].source, fnSourceUrl(i)) << i;
        EXPECT_EQ(w.added.value(i, -1), i);
    }
    EXPECT_EQ(w.added.size(), 12);
    // Three pages harvested, each told to the view.
    EXPECT_GE(w.phases.count(TPagePhase::Harvesting), 3);
    EXPECT_FALSE(w.session.busy());
    EXPECT_FALSE(w.session.policy().web);
}

TEST(Session, AStopKeepsThePicturesShownWithTheirSources)
{
    TWatched w;
    w.page.pages = fnPages(3, 5);
    QObject::connect(&w.session, qOverload<int>(&TSearchSession::pictureAdded), &w.session, [&w](int index) {
        if (index == 6)
            w.session.requestStop();
    });
    const TRunEnd end = w.start(15);
    EXPECT_EQ(end.kind, TRunEnd::TKind::Stopped);
    EXPECT_EQ(end.kept, 7);
    ASSERT_EQ(w.session.pictures().size(), 7u);
    EXPECT_TRUE(w.session.pictures().allSourced());
    // A stop asked for while idle stops nothing later.
    w.session.requestStop();
    w.page.current = -1;
    EXPECT_EQ(w.start(3).kind, TRunEnd::TKind::Maximum);
    EXPECT_EQ(w.session.pictures().size(), 3u);
}

// Several services over the one page and fetcher go one after another; a stop during the
// first ends the search, and the one never started is told as stopped.
TEST(Session, AStopDuringTheFirstOfSeveralServicesEndsThemAll)
{
    TWatched w;
    w.page.pages = fnPages(3, 5);
    QObject::connect(&w.session, qOverload<int>(&TSearchSession::pictureAdded), &w.session, [&w](int index) {
        if (index == 2)
            w.session.requestStop();
    });
    const TSiteProfile site = TSiteProfile::forIndex(0, fnHosts());
    const TRunEnd end = w.session.startAll({site, site}, QStringLiteral("x"), 20);
    EXPECT_EQ(end.kind, TRunEnd::TKind::Stopped);
    ASSERT_EQ(end.services.size(), 2);
    EXPECT_EQ(end.services[1].found, 0);
    EXPECT_FALSE(end.services[1].remark.isEmpty());
    EXPECT_FALSE(w.session.busy());
    EXPECT_EQ(w.ends.size(), 1);
}

TEST(Session, PicturesWithoutASourceAreDroppedAndCounted)
{
    TWatched w;
    w.page.pages = fnPages(2, 5);
    // The second page gives links for its first two pictures only.
    w.page.pages[1].links = w.page.pages[1].links.mid(0, 3);
    const TRunEnd end = w.start(10);
    EXPECT_EQ(end.kept, 7);
    EXPECT_EQ(end.dropped, 3);
    EXPECT_EQ(w.added.size(), 10);
    ASSERT_EQ(w.session.pictures().size(), 7u);
    EXPECT_TRUE(w.session.pictures().allSourced());
    EXPECT_FALSE(fnRunEndText(end).isEmpty());
}

TEST(Session, ANewSearchReplacesTheLastOnesPictures)
{
    TWatched w;
    w.page.pages = fnPages(1, 5);
    EXPECT_EQ(w.start(5).kept, 5);
    w.page.current = -1;
    w.page.pages = fnPages(1, 2);
    const TRunEnd end = w.start(5);
    EXPECT_EQ(end.kept, 2);
    EXPECT_EQ(w.session.pictures().size(), 2u);
    EXPECT_EQ(w.ends.size(), 2);
}

} // namespace

int main(int argc, char **argv)
{
    // The session's waits turn the thread's event loop.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
