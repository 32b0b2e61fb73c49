/*
 * Checks the site profiles built into the program: their order and names, detectors, filters, page
 * addresses and the moving of addresses to other hosts. The tests share one catalog loaded without
 * folders; profile() picks an entry from it by id and binds it to a set of host entries, and
 * moved() supplies a set that sends the three web services to local hosts. The two tables run each
 * address through a profile without entries and through one with them, so that both the service's
 * own address and its replacement are checked.
 */
#include "search/SiteCatalog.h"
#include "search/SiteProfile.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace
{

// Compiled in: no folder is needed.
const TSiteCatalog &catalog()
{
    // Loaded at the first call and kept until the program ends, so references into its sites stay
    // valid across tests.
    static const TSiteCatalog c = TSiteCatalog::load({});
    return c;
}

TSiteProfile profile(const char *id, const TSiteHosts &hosts = TSiteHosts())
{
    const int at = catalog().indexOf(QLatin1String(id));
    // An ASSERT cannot be used in a function that returns a value. A missing id is therefore
    // recorded as a failure and answered with a default profile, which is why several callers
    // assert data() before they read through it.
    EXPECT_GE(at, 0) << id;
    return at < 0 ? TSiteProfile() : TSiteProfile::fromData(catalog().sites[at], hosts);
}

TSiteHosts moved()
{
    TSiteHosts h;
    // The entry name is the id with a capital first letter plus Host or Thumbs, so bing is reached
    // through BingHost and BingThumbs. The two ports differ, which shows in a result which entry
    // was applied.
    for (const char *id : {"Bing", "Duckduckgo", "Yandexweb"}) {
        h.setValue(QLatin1String(id) + QStringLiteral("Host"), QStringLiteral("web.localhost:8443"));
        h.setValue(QLatin1String(id) + QStringLiteral("Thumbs"), QStringLiteral("cdn.localhost:9443"));
    }
    return h;
}

} // namespace

TEST(ShippedSites, ListedAfterTheClassicOnesAsWebProfilesWithScripts)
{
    EXPECT_TRUE(catalog().messages.isEmpty()) << catalog().messages.join(QLatin1Char('\n')).toStdString();
    // Asserted rather than expected, because the loops below index sites up to 5.
    ASSERT_EQ(catalog().sites.size(), 6);
    const char *ids[] = {"yandex", "google", "aport", "bing", "duckduckgo", "yandexweb"};
    const char *names[] = {"Яндекс", "Google", "Апорт", "Bing", "DuckDuckGo", "Яндекс (сейчас)"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(catalog().sites[i].id, QLatin1String(ids[i]));
        EXPECT_EQ(catalog().sites[i].name, QString::fromUtf8(names[i]));
    }
    // Positions 0 to 2 are the classic profiles; the web ones start at 3.
    for (int i = 3; i < 6; ++i) {
        const TSiteProfile p = TSiteProfile::fromData(catalog().sites[i]);
        EXPECT_EQ(p.transport(), TSiteTransport::Web) << ids[i];
        EXPECT_TRUE(p.hasScript()) << ids[i];
        EXPECT_TRUE(p.formats().contains(TPictureFormat::Webp)) << ids[i];
        EXPECT_TRUE(p.formats().contains(TPictureFormat::Png)) << ids[i];
    }
}

TEST(ShippedSites, TheirQuestionsAreRecognised)
{
    using K = TSiteDetector::TKind;
    const TSiteProfile yandex = profile("yandexweb");
    ASSERT_TRUE(yandex.data());
    // One matching detector is enough, wherever it stands in the list, so detectors may be added
    // or reordered without breaking this test.
    bool captcha = false;
    for (const TSiteDetector &d : yandex.data()->detectors)
        captcha = captcha || (d.kind == K::Captcha && d.address == QStringLiteral("/showcaptcha"));
    EXPECT_TRUE(captcha);
    bool checkbox = false;
    // The selector is searched for a part and not compared whole, so the rest of it may change.
    for (const TSiteDetector &d : yandex.data()->detectors)
        checkbox = checkbox || (d.kind == K::Captcha && d.selector.contains(QStringLiteral("checkcaptcha")));
    EXPECT_TRUE(checkbox);
    // DuckDuckGo's anomaly page is its challenge; a consent banner is none of the services'.
    const TSiteProfile duck = profile("duckduckgo");
    ASSERT_TRUE(duck.data());
    // The size is pinned before element 0 is read, and a second detector for this service would
    // have to be added here as well.
    ASSERT_EQ(duck.data()->detectors.size(), 1);
    EXPECT_EQ(duck.data()->detectors[0].kind, K::Captcha);
    EXPECT_EQ(duck.data()->detectors[0].selector, QStringLiteral("#anomaly-modal"));
    for (const char *id : {"bing", "duckduckgo", "yandexweb"}) {
        const TSiteProfile p = profile(id);
        for (const TSiteDetector &d : p.data()->detectors)
            EXPECT_NE(d.kind, K::Consent) << id;
    }
}

// Every shipped profile says where its assumptions come from, and offers the same filters.
TEST(ShippedSites, NotesAndFilters)
{
    for (const char *id : {"bing", "duckduckgo", "yandexweb"}) {
        const TSiteProfile p = profile(id);
        ASSERT_TRUE(p.data()) << id;
        EXPECT_FALSE(p.data()->notes.isEmpty()) << id;
        QStringList groups;
        for (const TSiteFilter &f : p.data()->filters)
            groups += f.id;
        // The lists are compared in order, so moving a filter group within a profile fails here
        // just as dropping one does.
        QStringList expected{QStringLiteral("size"), QStringLiteral("type"), QStringLiteral("colour"),
                             QStringLiteral("orientation")};
        // Yandex offers no licence filter.
        if (QLatin1String(id) != QLatin1String("yandexweb"))
            expected += QStringLiteral("licence");
        EXPECT_EQ(groups, expected) << id;
    }
    const TSiteProfile duck = profile("duckduckgo");
    EXPECT_TRUE(duck.data()->nextByScript);
    // The token order matters to this test: vqd is expected first and marked as required, and the
    // second carries a fallback value.
    ASSERT_EQ(duck.data()->tokens.size(), 2);
    EXPECT_EQ(duck.data()->tokens[0].name, QStringLiteral("vqd"));
    EXPECT_TRUE(duck.data()->tokens[0].required);
    EXPECT_EQ(duck.data()->tokens[1].fallback, QStringLiteral("wt-wt"));
}

struct PageCase {
    const char *id;
    int page; // 0: the first page; k: the k-th next one
    const char *address;
    // The default lets a row leave out the state when its address does not depend on it, as the
    // rows with no fourth value do.
    const char *first = ""; // the page state's "first"
    // Maps a filter group's id to the chosen option's id, for example size to large.
    QMap<QString, QString> filters{};
};

class ShippedPages : public testing::TestWithParam<PageCase>
{
};

TEST_P(ShippedPages, AddressOnTheServiceAndWhereItsEntriesMoveIt)
{
    const PageCase &c = GetParam();
    const TSiteProfile own = profile(c.id);
    const TSiteProfile local = profile(c.id, moved());
    // Passed to nextPage alone. Bing's row with 29 must give first=29 although it asks for page 1.
    const QMap<QString, QString> state{{QStringLiteral("first"), QString::fromUtf8(c.first)}};
    // The profile is taken by value, so the filters set here do not stay on own or local.
    const auto page = [&](TSiteProfile p) {
        p.setFilters(c.filters);
        return c.page == 0 ? p.firstPage(QStringLiteral("кот")) : p.nextPage(QStringLiteral("кот"), c.page, state);
    };
    EXPECT_EQ(page(own), QString::fromUtf8(c.address));
    QString expected = QString::fromUtf8(c.address);
    expected.replace(QRegularExpression(QStringLiteral("^https://[^/]+")),
                     QStringLiteral("https://web.localhost:8443"));
    EXPECT_EQ(page(local), expected);
}

// The services write filters differently. Bing joins its choices into the one qft parameter, which
// stays in the address, empty, when nothing is chosen; Yandex adds a parameter per choice, such as
// isize=large, and adds none without one. Page numbers go into p for Yandex, so page 2 gives p=2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShippedPages,
    testing::Values(
        PageCase{"bing", 0, "https://www.bing.com/images/search?q=кот&first=1&qft="},
        // Bing's next batch starts where the page state says, whatever a page held.
        PageCase{"bing", 1, "https://www.bing.com/images/async?q=кот&first=29&count=35&qft=", "29"},
        PageCase{"bing", 2, "https://www.bing.com/images/async?q=кот&first=71&count=35&qft=", "71"},
        PageCase{"bing",
                 0,
                 "https://www.bing.com/images/"
                 "search?q=кот&first=1&qft=+filterui:imagesize-large+filterui:photo-clipart+filterui:license-L2_L3_L4",
                 "",
                 {{QStringLiteral("size"), QStringLiteral("large")},
                  {QStringLiteral("type"), QStringLiteral("clipart")},
                  {QStringLiteral("licence"), QStringLiteral("share")}}},
        PageCase{"bing",
                 1,
                 "https://www.bing.com/images/async?q=кот&first=36&count=35&qft=+filterui:aspect-tall",
                 "36",
                 {{QStringLiteral("orientation"), QStringLiteral("vertical")}}},
        PageCase{"duckduckgo", 0, "https://duckduckgo.com/?q=кот&iax=images&ia=images"},
        PageCase{"yandexweb", 0, "https://yandex.ru/images/search?text=кот"},
        PageCase{"yandexweb", 1, "https://yandex.ru/images/search?text=кот&p=1"},
        PageCase{"yandexweb", 2, "https://yandex.ru/images/search?text=кот&p=2"},
        PageCase{"yandexweb",
                 1,
                 "https://yandex.ru/images/search?text=кот&p=1&isize=large&icolor=gray&iorient=vertical",
                 "",
                 {{QStringLiteral("size"), QStringLiteral("large")},
                  {QStringLiteral("colour"), QStringLiteral("mono")},
                  {QStringLiteral("orientation"), QStringLiteral("vertical")}}},
        // A choice the profile does not offer asks for nothing.
        PageCase{
            "yandexweb",
            0,
            "https://yandex.ru/images/search?text=кот",
            "",
            {{QStringLiteral("size"), QStringLiteral("huge")}, {QStringLiteral("licence"), QStringLiteral("share")}}}));

struct MoveCase {
    const char *id;
    const char *address;
    const char *moved; // with every entry set; nullptr: stays
};

class ShippedMoves : public testing::TestWithParam<MoveCase>
{
};

TEST_P(ShippedMoves, EntriesReplaceTheHostAndPortKeepingTheScheme)
{
    const MoveCase &c = GetParam();
    const QByteArray address(c.address);
    // The row's address goes in both times. Without entries it must come back byte for byte, even
    // where it has capitals or an explicit port.
    EXPECT_EQ(profile(c.id).moved(address), address) << "no entries: stays";
    EXPECT_EQ(profile(c.id, moved()).moved(address), c.moved ? QByteArray(c.moved) : address);
}

// Hosts match whatever their case, and on whole labels: TSE3.MM.Bing.net:443 moves and its port is
// replaced, while evilmm.bing.net stays although it ends in the same letters. An address without a
// scheme keeps its two leading slashes, and one with a user name before the host is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShippedMoves,
    testing::Values(
        MoveCase{"bing", "https://tse1.mm.bing.net/th?id=OIP.5&pid=Api",
                 "https://cdn.localhost:9443/th?id=OIP.5&pid=Api"},
        MoveCase{"bing", "https://TSE3.MM.Bing.net:443/th?id=OIP.5", "https://cdn.localhost:9443/th?id=OIP.5"},
        MoveCase{"bing", "http://mm.bing.net/th", "http://cdn.localhost:9443/th"},
        MoveCase{"bing", "https://www.bing.com/images/async?q=a&first=36",
                 "https://web.localhost:8443/images/async?q=a&first=36"},
        MoveCase{"bing", "https://www.bing.com", "https://web.localhost:8443"},
        // Not the service's: a look-alike domain, another site, the user's own, no host at all.
        MoveCase{"bing", "https://evilmm.bing.net/th?id=1", nullptr},
        MoveCase{"bing", "https://mm.bing.net.example.org/th", nullptr},
        MoveCase{"bing", "https://src.example.org/www.bing.com/a.jpg", nullptr},
        MoveCase{"bing", "https://user@tse1.mm.bing.net/th", nullptr},
        MoveCase{"bing", "data:image/png;base64,iVBORw0KGgo=", nullptr}, MoveCase{"bing", "/th?id=OIP.5", nullptr},
        MoveCase{"duckduckgo", "https://duckduckgo.com/i.js?o=json&q=a&vqd=4-1",
                 "https://web.localhost:8443/i.js?o=json&q=a&vqd=4-1"},
        MoveCase{"duckduckgo", "https://tse2.mm.bing.net/th?id=OIP.7", "https://cdn.localhost:9443/th?id=OIP.7"},
        MoveCase{"yandexweb", "https://avatars.mds.yandex.net/i?id=ab-1&n=13",
                 "https://cdn.localhost:9443/i?id=ab-1&n=13"},
        MoveCase{"yandexweb", "//avatars.mds.yandex.net/i?id=ab-1&n=13", "//cdn.localhost:9443/i?id=ab-1&n=13"},
        MoveCase{"yandexweb", "https://yandex.ru/showcaptcha?cc=1", "https://web.localhost:8443/showcaptcha?cc=1"},
        MoveCase{"yandexweb", "https://yandex.ru.example.org/images", nullptr}));

TEST(ShippedSites, ClassicProfilesKeepEveryAddress)
{
    TSiteHosts hosts;
    // Both entries are set, so an unchanged address below cannot be put down to a lack of entries.
    hosts.yandexHost = QStringLiteral("y.local:1");
    hosts.yandexThumbs = QStringLiteral("localhost:2");
    const TSiteProfile yandex = TSiteProfile::forIndex(0, hosts);
    // Their thumbnail entry is a part of an address to look for, not a host to go to.
    EXPECT_EQ(yandex.moved("http://im0-tub.yandex.net/i?id=1"), QByteArray("http://im0-tub.yandex.net/i?id=1"));
}
