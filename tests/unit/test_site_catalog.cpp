/*
 * Checks how site profiles are parsed from JSON, how problems in them are told, and how a catalog
 * is put together from the built-in profiles and folders of files. Most tests start from the text
 * in kBing, change a piece of it, and either parse it directly with fnParseSiteProfile or write it
 * to temporary folders for TSiteCatalog::load. Parsing gives data, a message or both: errors
 * withhold the data, while warnings come along with it. The tests of folders also fix which file
 * wins, what is skipped and which folders the environment leads to.
 */
#include "search/SiteCatalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

// A complete profile that the tests alter by text replacement. Its spacing and line breaks count:
// withKey ends a value at a comma followed by a newline, and a replacement whose text is not found
// changes nothing.
const char kBing[] = R"({
  "id": "bing", "name": "Bing", "host": "www.bing.com", "thumbs": "mm.bing.net",
  "transport": "web",
  "firstPage": "https://{host}/images/search?q={keys}",
  "nextPage": "https://{host}/images/search?q={keys}&first={page}",
  "pageStart": 36, "pageStep": 35,
  "thumbnail": {"contains": ["{thumbs}/th?"]},
  "source": {"after": "mediaurl=", "until": "&"},
  "formats": ["jpeg", "png", "webp"],
  "detectors": [{"kind": "captcha", "selector": "#captcha"}]
})";

void write(const QString &path, const QByteArray &bytes)
{
    // Makes missing parent folders first, since opening a file for writing does not create them.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives kBing with one key's value replaced. The cut runs from the key to the next comma at a
// line's end, so keys later on the same line go too: withKey("id", "7") also drops name, host and
// thumbs. The key must be one that kBing has.
QByteArray withKey(const char *key, const char *value)
{
    QByteArray json = kBing;
    const QByteArray needle = QByteArray("\"") + key + "\":";
    const qsizetype at = json.indexOf(needle);
    qsizetype end = json.indexOf(",\n", at);
    // The last key, detectors, has no comma after it, so its value ends at the closing brace of
    // the object.
    if (end < 0)
        end = json.lastIndexOf("\n}");
    return json.left(at) + needle + " " + value + json.mid(end);
}

} // namespace

TEST(SiteCatalog, ClassicProfilesComeFirstInTheirOrder)
{
    // An empty list of folders leaves the compiled-in profiles alone, so the result does not
    // depend on what is installed on the machine.
    const TSiteCatalog catalog = TSiteCatalog::load({});
    ASSERT_EQ(catalog.sites.size(), 6);
    EXPECT_EQ(catalog.sites[0].id, u"yandex"_s);
    EXPECT_EQ(catalog.sites[1].id, u"google"_s);
    EXPECT_EQ(catalog.sites[2].id, u"aport"_s);
    // Today's services too, whatever folders there are.
    EXPECT_EQ(catalog.sites[3].id, u"bing"_s);
    EXPECT_EQ(catalog.sites[4].id, u"duckduckgo"_s);
    EXPECT_EQ(catalog.sites[5].id, u"yandexweb"_s);
    EXPECT_TRUE(catalog.messages.isEmpty());
}

TEST(SiteCatalog, AWebProfileReadsWhole)
{
    // The second argument is the name that messages use for the profile; the content comes from
    // the first.
    const TSiteParse parsed = fnParseSiteProfile(kBing, u"bing.json"_s);
    ASSERT_TRUE(parsed.data) << parsed.message.toStdString();
    TSiteHosts hosts;
    // The entry replaces {host} when the profile is built from the data, port included.
    hosts.setValue(u"BingHost"_s, u"bing.localhost:8443"_s);
    const TSiteProfile p = TSiteProfile::fromData(*parsed.data, hosts);
    EXPECT_EQ(p.caption(), u"Bing"_s);
    EXPECT_EQ(p.transport(), TSiteTransport::Web);
    // Braces in the user's own words are not filled in: {page} typed as a query arrives in the
    // address unchanged.
    EXPECT_EQ(p.firstPage(u"{page} кот"_s), u"https://bing.localhost:8443/images/search?q={page} кот"_s);
    EXPECT_EQ(p.nextPage(u"a"_s, 1), u"https://bing.localhost:8443/images/search?q=a&first=36"_s);
    // The counter is pageStart plus pageStep for each page after the first next one: page 1 gives
    // 36, page 3 gives 36 + 2 * 35 = 106.
    EXPECT_EQ(p.nextPage(u"a"_s, 3), u"https://bing.localhost:8443/images/search?q=a&first=106"_s);
    // The rule looks for {thumbs}/th? with the host filled in, that is mm.bing.net/th? anywhere in
    // the address, so a leading tse1 does not matter but .com instead of .net does.
    EXPECT_TRUE(p.isThumbnail("https://tse1.mm.bing.net/th?id=1"));
    EXPECT_FALSE(p.isThumbnail("https://tse1.mm.bing.com/th?id=1"));
    // Takes what lies between mediaurl= and the next &, leaving out both marks.
    EXPECT_EQ(p.source("/images?mediaurl=https://s.ru/1.png&x=1", 0), QByteArray("https://s.ru/1.png"));
    EXPECT_EQ(p.formats(), (QList<TPictureFormat>{TPictureFormat::Jpeg, TPictureFormat::Png, TPictureFormat::Webp}));
    ASSERT_EQ(parsed.data->detectors.size(), 1);
    EXPECT_EQ(parsed.data->detectors[0].selector, u"#captcha"_s);

    // The same parsed data serves again with another host, because entries are applied in fromData
    // and not while parsing.
    hosts.setValue(u"BingThumbs"_s, u"localhost:1"_s);
    EXPECT_TRUE(TSiteProfile::fromData(*parsed.data, hosts).isThumbnail("https://localhost:1/th?id=1"));
}

TEST(SiteCatalog, AportFollowsYandexThumbnailsUnlessItHasItsOwn)
{
    TSiteHosts hosts;
    hosts.yandexThumbs = u"y.thumbs"_s;
    // Index 2 is Aport. With no thumbnail entry of its own it goes by the Yandex one, and once
    // AportThumbs is set the Yandex host no longer counts.
    EXPECT_TRUE(TSiteProfile::forIndex(2, hosts).isThumbnail("http://im0.y.thumbs/i?id=1"));
    hosts.setValue(u"AportThumbs"_s, u"a.thumbs"_s);
    EXPECT_FALSE(TSiteProfile::forIndex(2, hosts).isThumbnail("http://im0.y.thumbs/i?id=1"));
    EXPECT_TRUE(TSiteProfile::forIndex(2, hosts).isThumbnail("http://im0.a.thumbs/i?id=1"));
}

struct BrokenCase {
    const char *name;
    // Held by value, since most rows build their text with withKey and a pointer into that
    // temporary would dangle.
    QByteArray json;
    const char *key; // named in the message; empty: the file as a whole
    const char *problem;
};

class SiteProfileRefused : public testing::TestWithParam<BrokenCase>
{
};

TEST_P(SiteProfileRefused, MessageNamesFileKeyAndProblem)
{
    const BrokenCase &c = GetParam();
    const TSiteParse parsed = fnParseSiteProfile(c.json, u"/home/u/.config/lumora/sites/x.json"_s);
    ASSERT_FALSE(parsed.data) << c.name;
    const QString m = parsed.message;
    EXPECT_TRUE(m.contains(u"/home/u/.config/lumora/sites/x.json"_s)) << m.toStdString();
    // With a key given, the message must quote it; without one, the word for key must not appear
    // at all, as the problem lies in the whole file.
    if (*c.key)
        EXPECT_TRUE(m.contains(QStringLiteral("ключ \"%1\"").arg(QString::fromUtf8(c.key)))) << m.toStdString();
    else
        EXPECT_FALSE(m.contains(QStringLiteral("ключ"))) << m.toStdString();
    EXPECT_TRUE(m.contains(QString::fromUtf8(c.problem))) << m.toStdString();
}

// No name generator is passed, so tests are numbered and the case names may hold spaces, which
// GoogleTest does not accept in test names. 1.66667e22 and -9.3e18 lie outside the range of a
// 64-bit integer, so they must be refused by range and not by a converted value. An https page
// under the classic transport is reported at firstPage, with transport named as the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteProfileRefused,
    testing::Values(BrokenCase{"not JSON", "{\"id\": ", "", "это не JSON"},
                    BrokenCase{"not an object", "[1, 2]", "", "ожидался объект"},
                    BrokenCase{"no id", withKey("id", "\"\"").replace("\"id\": \"\",", ""), "id", "обязателен"},
                    BrokenCase{"id a number", withKey("id", "7"), "id", "строкой"},
                    BrokenCase{"id with a slash", withKey("id", "\"../x\""), "id", "строчные латинские"},
                    BrokenCase{"counter not whole", withKey("pageStep", "1.5"), "pageStep", "целым числом"},
                    BrokenCase{"counter as text", withKey("pageStart", "\"36\""), "pageStart", "целым числом"},
                    BrokenCase{"counter beyond any integer", withKey("pageStart", "1.66667e22"), "pageStart",
                               "от -1000000 до 1000000"},
                    BrokenCase{"counter below any integer", withKey("pageStep", "-9.3e18"), "pageStep",
                               "от -1000000 до 1000000"},
                    BrokenCase{"page not http", withKey("firstPage", "\"file:///etc/passwd\""), "firstPage", "http://"},
                    BrokenCase{"https needs web", withKey("transport", "\"classic\""), "firstPage", "transport"},
                    BrokenCase{"unknown transport", withKey("transport", "\"ftp\""), "transport", "\"web\""},
                    BrokenCase{"unknown format", withKey("formats", "[\"bmp\"]"), "formats", "\"bmp\""},
                    BrokenCase{"no source rule nor script", withKey("source", "{}"), "source", "скрипт"},
                    BrokenCase{"unknown detector", withKey("detectors", "[{\"kind\": \"robot\", \"selector\": \"a\"}]"),
                               "detectors.kind", "captcha"},
                    BrokenCase{"detector without a test", withKey("detectors", "[{\"kind\": \"captcha\"}]"),
                               "detectors", "selector"},
                    BrokenCase{"bad pattern", withKey("detectors", "[{\"kind\": \"captcha\", \"address\": \"(\"}]"),
                               "detectors.address", "регулярное выражение"}));

TEST(SiteCatalog, AFileTellsAllItsProblemsAtOnce)
{
    // Three keys are spoilt in one text. Of the formats, bmp and tiff are wrong and png is right,
    // which makes four problems in all.
    QByteArray json = withKey("pageStep", "1.5");
    json = json.replace("\"transport\": \"web\"", "\"transport\": \"ftp\"");
    json = json.replace("[\"jpeg\", \"png\", \"webp\"]", "[\"bmp\", \"png\", \"tiff\"]");
    const TSiteParse parsed = fnParseSiteProfile(json, u"x.json"_s);
    ASSERT_FALSE(parsed.data);
    const QStringList lines = parsed.message.split(u'\n');
    // Asserted because the lines are read by index below.
    ASSERT_EQ(lines.size(), 4) << parsed.message.toStdString();
    // In the order the file is read, each with its file and key.
    EXPECT_EQ(lines[0], u"Профиль сайта x.json, ключ \"transport\": бывает \"classic\" или \"web\""_s);
    EXPECT_TRUE(lines[1].startsWith(u"Профиль сайта x.json, ключ \"pageStep\": "_s)) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(u"а не \"bmp\""_s)) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(u"а не \"tiff\""_s)) << lines[3].toStdString();
}

TEST(SiteCatalog, AnUnknownKeyIsAWarningThatNamesTheNearestKnownOne)
{
    QByteArray json = kBing;
    // Two keys are misspelt, one of them inside the thumbnail object, and a third is added that
    // resembles nothing.
    json.replace("{\"contains\":", "{\"contians\":").replace("\"pageStep\":", "\"PageStep\":");
    json.replace("\"formats\":", "\"colour\": 1, \"formats\":");
    const TSiteParse parsed = fnParseSiteProfile(json, u"x.json"_s);
    // Still read: an unknown key is left aside.
    ASSERT_TRUE(parsed.data) << parsed.message.toStdString();
    EXPECT_EQ(parsed.data->id, u"bing"_s);
    const QStringList lines = parsed.message.split(u'\n');
    // Warnings about the top level come first and those about nested objects after them: colour is
    // told before contians, although thumbnail stands earlier in the text.
    ASSERT_EQ(lines.size(), 3) << parsed.message.toStdString();
    EXPECT_EQ(lines[0], u"Профиль сайта x.json: неизвестный ключ \"PageStep\" — возможно, \"pageStep\""_s);
    EXPECT_EQ(lines[1], u"Профиль сайта x.json: неизвестный ключ \"colour\""_s);
    EXPECT_EQ(lines[2],
              u"Профиль сайта x.json, ключ \"thumbnail\": неизвестный ключ \"contians\" — возможно, \"contains\""_s);

    // Errors come first, the warnings after them, and refuse the file.
    json.replace("\"id\": \"bing\"", "\"id\": 7");
    const TSiteParse refused = fnParseSiteProfile(json, u"x.json"_s);
    EXPECT_FALSE(refused.data);
    const QStringList all = refused.message.split(u'\n');
    ASSERT_EQ(all.size(), 4) << refused.message.toStdString();
    EXPECT_TRUE(all[0].contains(u"ключ \"id\""_s));
}

TEST(SiteCatalog, TheNearestKeyIsOnlyANearOne)
{
    // Mixed-case names are included on purpose, as the answer must be spelt as in this list and
    // not as it was typed.
    const QStringList known = {u"contains"_s, u"firstPage"_s, u"nextPage"_s, u"pageStart"_s,
                               u"pageStep"_s, u"after"_s,     u"until"_s,    u"untilRequired"_s};
    const std::pair<const char *, const char *> cases[] = {
        {"contians", "contains"},   // two letters swapped
        {"contain", "contains"},    // one left out
        {"firstpage", "firstPage"}, // capitals do not count
        {"nextPages", "nextPage"},  // one too many
        {"pagestrat", "pageStart"}, // swapped, and a capital
        {"untilRequierd", "untilRequired"},
        {"afterr", "after"},
        {"colour", ""}, // nothing near
        {"x", ""},
        {"thumbnail", ""},
    };
    // An empty second value means that no suggestion is expected.
    for (const auto &[unknown, nearest] : cases)
        EXPECT_EQ(fnNearestKey(QString::fromUtf8(unknown), known), QString::fromUtf8(nearest)) << unknown;
}

TEST(SiteCatalog, AWarnedFileLoadsAndItsWarningIsTold)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QByteArray bing = kBing;
    bing.replace("{\"contains\":", "{\"contians\":");
    write(config.filePath(u"bing.json"_s), bing);
    const TSiteCatalog catalog = TSiteCatalog::load({config.path()});
    // Position 3 is where the compiled-in bing stands, so a profile from a folder with the same id
    // does not move to the end.
    EXPECT_EQ(catalog.indexOf(u"bing"_s), 3);
    // The message counts as a warning here: it is kept in the catalog even though the file was
    // accepted.
    ASSERT_EQ(catalog.messages.size(), 1);
    EXPECT_TRUE(catalog.messages[0].contains(u"\"contians\" — возможно, \"contains\""_s));
}

TEST(SiteCatalog, FoldersAddAndReplaceABrokenFileIsLeftOut)
{
    QTemporaryDir data;
    QTemporaryDir config;
    ASSERT_TRUE(data.isValid() && config.isValid());
    write(data.filePath(u"bing.json"_s), kBing);
    write(data.filePath(u"a-broken.json"_s), "{ not json");
    // A user's own Yandex stays where the shipped one was.
    QByteArray yandex = kBing;
    // The replacements tell capitals apart, so the first changes only the id and the second only
    // the name.
    yandex.replace("\"bing\"", "\"yandex\"").replace("\"Bing\"", "\"Мой Яндекс\"");
    write(config.filePath(u"yandex.json"_s), yandex);
    QByteArray bing = kBing;
    bing.replace("\"Bing\"", "\"Bing 2\"");
    write(config.filePath(u"bing.json"_s), bing);
    // A file without the .json ending is passed over without a message, which the count of one
    // below depends on.
    write(config.filePath(u"notes.txt"_s), "not a profile");

    // Later folders win over earlier ones: both hold a bing.json, and the name that remains is
    // Bing 2 from the second. The missing folder at the end adds no message.
    const TSiteCatalog catalog = TSiteCatalog::load({data.path(), config.path(), data.filePath(u"missing"_s)});
    // The folders' Bing replaces the compiled one in its place: no entry twice.
    ASSERT_EQ(catalog.sites.size(), 6);
    EXPECT_EQ(catalog.sites[0].name, u"Мой Яндекс"_s);
    EXPECT_EQ(catalog.sites[1].id, u"google"_s);
    EXPECT_EQ(catalog.sites[2].id, u"aport"_s);
    EXPECT_EQ(catalog.sites[3].name, u"Bing 2"_s);
    EXPECT_EQ(catalog.indexOf(u"bing"_s), 3);
    ASSERT_EQ(catalog.messages.size(), 1);
    EXPECT_TRUE(catalog.messages[0].contains(data.filePath(u"a-broken.json"_s)));
}

// Only regular files are read, whatever a link leads to; a FIFO would hold the start for good.
TEST(SiteCatalog, WhatIsNoRegularFileIsSkippedAndSaidSo)
{
    QTemporaryDir config;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(config.isValid() && elsewhere.isValid());
    // A good profile among the bad entries, to show that skipping them does not stop the rest of
    // the folder from being read.
    write(config.filePath(u"bing.json"_s), kBing);
    // Kept as encoded bytes because mkfifo and open take a native file name; the loop further down
    // uses it again.
    const QByteArray fifo = QFile::encodeName(elsewhere.filePath(u"fifo"_s));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(config.filePath(u"plain-fifo.json"_s)).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(fifo), config.filePath(u"link-fifo.json"_s)));
    // Reading this device never reaches an end, so it must be ruled out by its kind before any
    // read.
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, config.filePath(u"link-device.json"_s)));
    QByteArray big = kBing;
    // The name alone takes 300 * 1024 = 307200 bytes, above the limit of 256 * 1024 = 262144. The
    // file is regular, so it is its size that gets it refused.
    big.replace("\"Bing\"", "\"" + QByteArray(300 * 1024, 'x') + "\"");
    write(elsewhere.filePath(u"big"_s), big);
    ASSERT_TRUE(QFile::link(elsewhere.filePath(u"big"_s), config.filePath(u"link-big.json"_s)));

    // Loaded on another thread so that a read that hangs becomes a failed test and not a stuck
    // run.
    auto loading = std::async(std::launch::async, [&] { return TSiteCatalog::load({config.path()}); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A writer that comes and goes lets the blocked open go, so that the test ends.
        const QByteArray plain = QFile::encodeName(config.filePath(u"plain-fifo.json"_s));
        // The future from std::async waits for its thread when destroyed, so leaving the test now
        // would hang. Opening for writing without blocking fails at once if nobody reads; if the
        // loader is waiting, the open releases it and the close gives it an end of file. It
        // repeats because the loader may then block on the other FIFO.
        do {
            for (const QByteArray &name : {fifo, plain})
                ::close(::open(name.constData(), O_WRONLY | O_NONBLOCK));
        } while (loading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        FAIL() << "reading the folder waited on a FIFO";
    }
    const TSiteCatalog catalog = loading.get();
    EXPECT_EQ(catalog.indexOf(u"bing"_s), 3);
    const QString all = catalog.messages.join(u'\n');
    ASSERT_EQ(catalog.messages.size(), 4) << all.toStdString();
    for (const char *name : {"link-big.json", "link-device.json", "link-fifo.json", "plain-fifo.json"})
        EXPECT_TRUE(all.contains(config.filePath(QString::fromUtf8(name)))) << name << all.toStdString();
    // Messages follow the order of the file names, so link-big.json is first with its size, and
    // the three that are not regular files come after it.
    EXPECT_TRUE(catalog.messages[0].contains(u"больше 256 КиБ"_s)) << all.toStdString();
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(catalog.messages[i].contains(u"пропущен: это не обычный файл"_s)) << all.toStdString();
}

TEST(SiteCatalog, FoldersFollowTheEnvironment)
{
    qputenv("XDG_DATA_DIRS", "/first:/second:relative");
    qputenv("XDG_CONFIG_HOME", "/home/u/conf");
    // The data folders come out reversed. The variable lists the most important first, while load
    // lets later folders win; the user's own folder is last for the same reason. The relative
    // entry is dropped.
    EXPECT_EQ(TSiteCatalog::folders(),
              (QStringList{u"/second/lumora/sites"_s, u"/first/lumora/sites"_s, u"/home/u/conf/lumora/sites"_s}));
    qputenv("XDG_DATA_DIRS", "");
    qputenv("XDG_CONFIG_HOME", "");
    qputenv("HOME", "/home/v");
    // Empty variables count as unset, so the standard data folders are used, again in reverse, and
    // the config folder is built from HOME.
    EXPECT_EQ(TSiteCatalog::folders(), (QStringList{u"/usr/share/lumora/sites"_s, u"/usr/local/share/lumora/sites"_s,
                                                    u"/home/v/.config/lumora/sites"_s}));
}

// The guide's example is a profile the program reads.
TEST(SiteCatalog, TheGuidesExampleReads)
{
    // The path is a macro that has to expand to a string literal, as QStringLiteral accepts
    // nothing else.
    QFile guide(QStringLiteral(LUMORA_PROFILES_GUIDE));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QByteArray text = guide.readAll();
    // The example is found by its indentation and its first key, so reindenting it in the guide or
    // putting another key before id fails the next check.
    const qsizetype start = text.indexOf("    {\n      \"id\": \"example\"");
    ASSERT_GE(start, 0);
    const qsizetype end = text.indexOf("\n    }\n", start);
    ASSERT_GT(end, start);
    // end points at the newline before the closing brace, and the 6 takes in that newline, four
    // spaces and the brace itself.
    const TSiteParse parsed = fnParseSiteProfile(text.mid(start, end - start + 6), u"site-profiles.md"_s);
    ASSERT_TRUE(parsed.data) << parsed.message.toStdString();
    // Warnings are told even when a file is read, so an empty message also shows that the example
    // has no unknown key.
    EXPECT_TRUE(parsed.message.isEmpty()) << parsed.message.toStdString();
    EXPECT_EQ(parsed.data->transport, TSiteTransport::Web);
    EXPECT_EQ(parsed.data->detectors.size(), 4);
    EXPECT_TRUE(parsed.data->script.startsWith(u"return Array.from"_s));
}
