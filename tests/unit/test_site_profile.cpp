/*
 * Pins down what TSiteProfile answers for each site index: its caption, the addresses of result
 * pages, which addresses count as thumbnails, and how the address of the source picture is cut out
 * of a link. A profile comes from forIndex, and an index outside 0 to 2 gives one that stands for
 * no site. Most tests pass the made-up hosts from hosts(), so that expected texts depend on the
 * argument and not on the built-in defaults; one test covers those defaults. The larger tests are
 * tables: a struct holds one row, the TEST_P body runs it, and a new rule needs only a new row.
 */
#include "search/SiteProfile.h"

#include <gtest/gtest.h>

namespace
{

// Five different values, so a profile that picks the wrong host, or a page host where a thumbnail
// domain belongs, gives a text that matches no expectation.
TSiteHosts hosts()
{
    TSiteHosts h;
    h.yandexHost = QStringLiteral("y.host");
    h.googleHost = QStringLiteral("g.host");
    h.aportHost = QStringLiteral("a.host");
    h.yandexThumbs = QStringLiteral("ythumbs.net");
    h.googleThumbs = QStringLiteral("gthumbs.com");
    return h;
}

} // namespace

TEST(SiteProfile, Captions)
{
    EXPECT_EQ(TSiteProfile::forIndex(0).caption(), QStringLiteral("Яндекс"));
    EXPECT_EQ(TSiteProfile::forIndex(1).caption(), QStringLiteral("Google"));
    EXPECT_EQ(TSiteProfile::forIndex(2).caption(), QStringLiteral("Апорт"));
    EXPECT_TRUE(TSiteProfile::forIndex(2).isSite());
    // 3 and -1 lie just outside the range of sites on either side. forIndex accepts both and
    // returns a profile whose isSite() is false.
    EXPECT_FALSE(TSiteProfile::forIndex(3).isSite());
    EXPECT_FALSE(TSiteProfile::forIndex(-1).isSite());
}

// keys and address are UTF-8 and go through QString::fromUtf8, which the Cyrillic row relies on.
struct PageCase {
    int site;
    int page; // 0 = first page, k = k-th next page
    const char *keys;
    const char *address;
};

class SitePages : public testing::TestWithParam<PageCase>
{
};

TEST_P(SitePages, Address)
{
    const PageCase &c = GetParam();
    const TSiteProfile p = TSiteProfile::forIndex(c.site, hosts());
    const QString keys = QString::fromUtf8(c.keys);
    // The first page has a method of its own because its address is not the next-page form with
    // number 0: for site 0 it carries only text=, while later pages add p=, rpt=, ed= and tld=.
    const QString got = c.page == 0 ? p.firstPage(keys) : p.nextPage(keys, c.page);
    EXPECT_EQ(got, QString::fromUtf8(c.address));
}

// The page number k enters each address differently. Site 0 writes it as it is (k = 2 gives p=2),
// site 1 turns it into a picture offset of 20 per page (k = 2 gives start=40), and site 2 counts
// pages from one (k = 1 gives start=2). The order of the parameters is part of the expectation,
// since whole strings are compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, SitePages,
    testing::Values(
        PageCase{0, 0, "cat", "http://y.host/yandsearch?text=cat"},
        PageCase{0, 1, "cat", "http://y.host/yandsearch?p=1&text=cat&rpt=image&ed=1&tld=ru"},
        PageCase{0, 2, "cat", "http://y.host/yandsearch?p=2&text=cat&rpt=image&ed=1&tld=ru"},
        PageCase{1, 0, "cat", "http://g.host/search?q=cat&hl=ru&newwindow=1&gbv=2&tbm=isch&sout=1&biw=1024&bih=563"},
        PageCase{1, 1, "cat",
                 "http://g.host/search?q=cat&hl=ru&sout=1&biw=1024&bih=563&tbm=isch&sa=N&start=20&ndsp=20"},
        PageCase{1, 2, "cat",
                 "http://g.host/search?q=cat&hl=ru&sout=1&biw=1024&bih=563&tbm=isch&sa=N&start=40&ndsp=20"},
        PageCase{2, 0, "cat", "http://a.host/?site=&r=cat&thumbs=20&start=&That=pics"},
        PageCase{2, 1, "cat",
                 "http://a.host/?start=2&That=pics&r=cat&thumbs=20&anim=both&color=both&filter=medium&strict=on"
                 "&orientation=all&site=&size=1p&count=20&items_in_row=5"},
        PageCase{2, 2, "cat",
                 "http://a.host/?start=3&That=pics&r=cat&thumbs=20&anim=both&color=both&filter=medium&strict=on"
                 "&orientation=all&site=&size=1p&count=20&items_in_row=5"},
        // Keywords go in exactly as typed: spaces, Cyrillic, "&" and "%" untouched.
        PageCase{0, 0, " рыжий кот & %20 ", "http://y.host/yandsearch?text= рыжий кот & %20 "},
        PageCase{1, 0, "", "http://g.host/search?q=&hl=ru&newwindow=1&gbv=2&tbm=isch&sout=1&biw=1024&bih=563"}));

TEST(SiteProfile, DefaultHostsAreThePublicServices)
{
    // forIndex is called without hosts here, so these expectations hold the default values in
    // place.
    EXPECT_EQ(TSiteProfile::forIndex(0).firstPage(QStringLiteral("x")),
              QStringLiteral("http://images.yandex.ru/yandsearch?text=x"));
    EXPECT_TRUE(TSiteProfile::forIndex(0).isThumbnail("http://im3-tub-ru.yandex.net/i?id=123"));
    EXPECT_TRUE(TSiteProfile::forIndex(1).isThumbnail("https://encrypted-tbn0.gstatic.com/images?q=tbn:ANd9GcQ"));
}

struct FilterCase {
    int site;
    const char *address;
    bool passes;
};

class SiteFilter : public testing::TestWithParam<FilterCase>
{
};

TEST_P(SiteFilter, Thumbnail)
{
    const FilterCase &c = GetParam();
    // The rows have no name, so the address is streamed to show which one failed.
    EXPECT_EQ(TSiteProfile::forIndex(c.site, hosts()).isThumbnail(c.address), c.passes) << c.address;
}

// Site 2 accepts the thumbnails of site 0, as the second row shows, while sites 0 and 1 refuse
// each other's. For site 0 the right domain is not enough: "/img?id=" fails where "/i?id=" passes.
// An index that names no site filters nothing, so even an empty address passes.
INSTANTIATE_TEST_SUITE_P(Cases, SiteFilter,
                         testing::Values(FilterCase{0, "http://im0-tub.ythumbs.net/i?id=42", true},
                                         FilterCase{2, "http://im0-tub.ythumbs.net/i?id=42", true},
                                         FilterCase{0, "http://sm0-tub.ythumbs.net/i?id=42", false}, // no "//im"
                                         FilterCase{0, "http://im0-tub.ythumbs.net/I?id=42", false}, // case-sensitive
                                         FilterCase{0, "http://im0.ythumbs.net/img?id=42", false},
                                         FilterCase{0, "http://t0.gthumbs.com/images?q=tbn:ANd9GcX", false},
                                         FilterCase{1, "http://t0.gthumbs.com/images?q=tbn:ANd9GcX", true},
                                         FilterCase{1, "http://gthumbs.com/images?q=tbn:ANd9GcX",
                                                    false}, // no dot before domain
                                         FilterCase{1, "http://t0.gthumbs.com/images?q=tbn:and9GcX", false},
                                         FilterCase{1, "http://im0-tub.ythumbs.net/i?id=42", false},
                                         FilterCase{5, "anything at all", true}, FilterCase{-1, "", true}));

struct SourceCase {
    const char *name;
    int site;
    const char *link;
    // Becomes part of the marker searched for at site 0: 1 looks for "&p=1&img_url=".
    int count;
    std::optional<QByteArray> source;
};

class SiteSource : public testing::TestWithParam<SourceCase>
{
};

TEST_P(SiteSource, Rule)
{
    const SourceCase &c = GetParam();
    EXPECT_EQ(TSiteProfile::forIndex(c.site, hosts()).source(c.link, c.count), c.source) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteSource,
    testing::Values(
        SourceCase{"yandex first", 0, "http://y/ys?text=a&p=0&img_url=s.ru/1.jpg&rpt=simage", 0,
                   QByteArray("http://s.ru/1.jpg")},
        SourceCase{"yandex wants the count", 0, "http://y/ys?text=a&p=0&img_url=s.ru/1.jpg", 1, std::nullopt},
        SourceCase{"yandex second", 0, "http://y/ys?text=a&p=1&img_url=s.ru/2.jpg&x", 1,
                   QByteArray("http://s.ru/2.jpg")},
        SourceCase{"yandex no leading zeros", 0, "http://y/ys?&p=07&img_url=s.ru/7.jpg", 7, std::nullopt},
        SourceCase{"yandex p=10 is not p=1", 0, "http://y/ys?&p=10&img_url=s.ru/a", 1, std::nullopt},
        SourceCase{"yandex rest without &", 0, "http://y/ys?&p=3&img_url=s.ru/a?b=c", 3,
                   QByteArray("http://s.ru/a?b=c")},
        SourceCase{"yandex first marker wins", 0, "&p=2&img_url=one&z&p=2&img_url=two", 2, QByteArray("http://one")},
        SourceCase{"yandex marker needs &", 0, "?p=0&img_url=s.ru/1.jpg", 0, std::nullopt},
        SourceCase{"google", 1, "http://g/imgres?imgurl=http://s.ru/1.jpg&imgrefurl=http://s.ru/&h=1", 0,
                   QByteArray("http://s.ru/1.jpg")},
        SourceCase{"google without imgrefurl", 1, "http://g/imgres?imgurl=http://s.ru/1.jpg&h=1", 5,
                   QByteArray("http://")},
        SourceCase{"google imgrefurl only before marker", 1, "&imgrefurl=x?imgurl=http://s.ru/1.jpg", 0,
                   QByteArray("http://")},
        SourceCase{"google needs the question mark", 1, "http://g/imgres&imgurl=http://s.ru/1.jpg&imgrefurl=", 0,
                   std::nullopt},
        SourceCase{"google case-sensitive", 1, "http://g/imgres?imgurl=HTTP://s.ru/1.jpg&imgrefurl=", 0, std::nullopt},
        SourceCase{"aport whole rest", 2, "http://a/go?id=1&url=http://s.ru/1.jpg&w=100&h=80", 0,
                   QByteArray("http://s.ru/1.jpg&w=100&h=80")},
        SourceCase{"aport empty rest", 2, "http://a/go?id=1&url=http://", 0, QByteArray("http://")},
        SourceCase{"aport needs &", 2, "http://a/go?url=http://s.ru/1.jpg", 0, std::nullopt},
        SourceCase{"no site takes every link", 3, "http://s.ru/page", 9, QByteArray("http://http://s.ru/page")},
        SourceCase{"no site, empty link", -1, "", 0, QByteArray("http://")}));

TEST(SiteProfile, NoSiteHasNoAddresses)
{
    // The hosts are filled in, so the empty results below come from the index and not from missing
    // hosts.
    const TSiteProfile p = TSiteProfile::forIndex(3, hosts());
    EXPECT_TRUE(p.firstPage(QStringLiteral("cat")).isEmpty());
    EXPECT_TRUE(p.nextPage(QStringLiteral("cat"), 1).isEmpty());
    EXPECT_TRUE(p.caption().isEmpty());
}
