/*
 * Checks how the loose values a search page's script returns become typed results, and the helpers
 * around that: data addresses, page detectors, session keys, result keys and the meaning of a
 * refusal. Entries are read in order, and a bad one ends the list and is named in the problem
 * string, while a bad further copy inside an entry is dropped alone. The problem string is an out
 * parameter, empty after a good answer. Most inputs are built from the small map that result
 * makes, with keys added where a test needs them.
 */
#include "search/PageScript.h"

#include <gtest/gtest.h>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it must stand in the type's own namespace
// and not in the unnamed one below. It makes a failed comparison of source lists show addresses
// and sizes.
void PrintTo(const TPictureSource &s, std::ostream *os)
{
    *os << s.url.toStdString() << ' ' << s.size.width() << 'x' << s.size.height();
}

using namespace Qt::StringLiterals;

namespace
{

// The smallest entry that is accepted: a thumbnail and a source. Title, size, page, id and further
// sources are optional and are inserted by the tests that look at them.
QVariantMap result(const QString &thumbnail, const QString &source)
{
    return QVariantMap{{u"thumbnail"_s, thumbnail}, {u"source"_s, source}};
}

} // namespace

TEST(PageScript, ResultsAreReadInOrderAndCut)
{
    QVariantMap full = result(u"https://t/1.png"_s, u"https://s/1.jpg"_s);
    full.insert(u"width"_s, 640);
    // A script's number may arrive as a double, so the width is given as an int and the height as
    // a double; both must come out as plain integers.
    full.insert(u"height"_s, 480.0);
    // Longer than a title may be: 1000 characters are cut to 300, and the entry itself stays.
    full.insert(u"title"_s, QString(1000, QLatin1Char('x')));
    full.insert(u"page"_s, u"https://s/about"_s);
    // The second entry shows what else is allowed: a thumbnail carried inside a data address, and
    // a source over plain http.
    const QVariantList answer{full, result(u"data:image/png;base64,iVBO"_s, u"http://s/2.jpg"_s)};
    QString problem;
    const QList<TScriptResult> got = fnCheckScriptResults(answer, problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].thumbnail, "https://t/1.png");
    EXPECT_EQ(got[0].source, "https://s/1.jpg");
    EXPECT_EQ(got[0].width, 640);
    EXPECT_EQ(got[0].height, 480);
    EXPECT_EQ(got[0].title.size(), 300);
    EXPECT_EQ(got[0].page, "https://s/about");
    EXPECT_EQ(got[1].thumbnail, "data:image/png;base64,iVBO");
}

struct RefusedCase {
    const char *name;
    QVariant entry;
};

class PageScriptRefused : public testing::TestWithParam<RefusedCase>
{
};

// Puts the bad entry between two good ones. One result means that reading stopped there: skipping
// the bad entry alone would give two. The message counts from one, so the middle entry is number
// 2.
TEST_P(PageScriptRefused, EndsTheListThere)
{
    const RefusedCase &c = GetParam();
    QString problem;
    const QVariantList answer{result(u"https://t/1.png"_s, u"https://s/1.jpg"_s), c.entry,
                              result(u"https://t/3.png"_s, u"https://s/3.jpg"_s)};
    const QList<TScriptResult> got = fnCheckScriptResults(answer, problem);
    EXPECT_EQ(got.size(), 1) << c.name;
    EXPECT_TRUE(problem.contains(QStringLiteral("результат 2"))) << c.name << ": " << problem.toStdString();
}

// Each case spoils one thing in an otherwise good entry. The two addresses follow different rules:
// data: is fine for a thumbnail, as the test above shows, but not for a source. A line end inside
// an address could start a new header line in a request, and the long address has 9010 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageScriptRefused,
    testing::Values(RefusedCase{"javascript thumbnail", result(u"javascript:alert(1)"_s, u"https://s/2.jpg"_s)},
                    RefusedCase{"file source", result(u"https://t/2.png"_s, u"file:///etc/passwd"_s)},
                    RefusedCase{"data source", result(u"https://t/2.png"_s, u"data:text/html,x"_s)},
                    RefusedCase{"no source", QVariantMap{{u"thumbnail"_s, u"https://t/2.png"_s}}},
                    RefusedCase{"number thumbnail", QVariantMap{{u"thumbnail"_s, 5}, {u"source"_s, u"https://s/2"_s}}},
                    RefusedCase{"line end in source", result(u"https://t/2.png"_s, u"https://s/2\r\nX-A: b"_s)},
                    RefusedCase{"address too long", result(u"https://t/"_s + QString(9000, u'a'), u"https://s/2"_s)},
                    RefusedCase{"not an object", QVariant(u"https://t/2.png"_s)}));

// A result's further copies are checked as its source is; a bad one goes alone, the result stays.
TEST(PageScript, AResultsFurtherSourcesAreCheckedAndBounded)
{
    // Sizes left out become invalid variants under keys that are still present, so a copy without
    // a size is tested as a key with no value.
    const auto copy = [](const QVariant &url, const QVariant &w = {}, const QVariant &h = {}) {
        return QVariantMap{{u"url"_s, url}, {u"width"_s, w}, {u"height"_s, h}};
    };
    struct TCase {
        const char *name;
        QVariant sources;
        // What must remain, in order; an invalid QSize stands for a size that is not known.
        QList<TPictureSource> kept;
    };
    // Forty good copies, of which the first 16 in their order must be kept.
    QVariantList many;
    for (int k = 0; k < 40; ++k)
        many.append(copy(u"https://c/%1.jpg"_s.arg(k), 10, 10));
    QList<TPictureSource> first16;
    for (int k = 0; k < 16; ++k)
        first16.append({u"https://c/%1.jpg"_s.arg(k).toUtf8(), QSize(10, 10)});
    // Seventy bad copies and then a good one. The good one has index 70, past the 64 entries that
    // are looked at, so nothing is kept; without that bound it would turn up in the result.
    QVariantList badFirst(70, copy(u"javascript:x"_s));
    badFirst.append(copy(u"https://c/late.jpg"_s));
    const QList<TCase> cases{
        {"in order, with sizes",
         QVariantList{copy(u"https://c/a.jpg"_s, 960, 540.0), copy(u" http://c/b.jpg "_s, u"480"_s, 270)},
         {{"https://c/a.jpg", QSize(960, 540)}, {"http://c/b.jpg", QSize(480, 270)}}},
        {"sizes out of bounds are unknown",
         QVariantList{copy(u"https://c/a.jpg"_s, -5, 10), copy(u"https://c/b.jpg"_s, 1e9, 10),
                      copy(u"https://c/c.jpg"_s, 10)},
         {{"https://c/a.jpg", QSize()}, {"https://c/b.jpg", QSize()}, {"https://c/c.jpg", QSize()}}},
        {"bad addresses left out",
         QVariantList{copy(u"javascript:alert(1)"_s), copy(u"data:image/png;base64,iVBO"_s), copy(u"file:///etc"_s),
                      copy(u"https://c/x\r\nX-A: b"_s), copy(u"https://c/"_s + QString(9000, u'a')), copy(7),
                      u"https://c/bare.jpg"_s, copy(u"https://s/1.jpg"_s), copy(u"https://c/ok.jpg"_s)},
         {{"https://c/ok.jpg", QSize()}}},
        {"at most 16", many, first16},
        {"only the first 64 looked at", badFirst, {}},
        {"not a list", u"https://c/a.jpg"_s, {}},
    };
    for (const TCase &c : cases) {
        QVariantMap entry = result(u"https://t/1.png"_s, u"https://s/1.jpg"_s);
        entry.insert(u"sources"_s, c.sources);
        QString problem;
        const QList<TScriptResult> got = fnCheckScriptResults(QVariantList{entry}, problem);
        // Whatever its copies are like, the entry itself must survive, with no problem reported
        // and its own source unchanged.
        ASSERT_EQ(got.size(), 1) << c.name;
        EXPECT_TRUE(problem.isEmpty()) << c.name;
        EXPECT_EQ(got[0].source, "https://s/1.jpg") << c.name;
        EXPECT_EQ(got[0].sources, c.kept) << c.name;
    }
}

TEST(PageScript, AnAnswerThatIsNoListIsRefused)
{
    QString problem;
    // Text that looks like an empty list is still text: the answer must be a list by its type, and
    // nothing is parsed out of a string.
    EXPECT_TRUE(fnCheckScriptResults(QVariant(QStringLiteral("[]")), problem).isEmpty());
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(fnCheckScriptResults(QVariant(), problem).isEmpty());
    EXPECT_FALSE(problem.isEmpty());
    TScriptLimits few;
    // Passing the limit is no error: of five equal entries the first two are returned. It also
    // shows that repeated entries are not merged at this step.
    few.maxResults = 2;
    const QVariantList many(5, result(u"https://t/1.png"_s, u"https://s/1.jpg"_s));
    EXPECT_EQ(fnCheckScriptResults(many, problem, few).size(), 2);
}

// The second argument bounds the decoded bytes, not the address: aGVsbG8= decodes to the five
// bytes of hello, which pass at 100 and fail at 4. The 4000 letters of the last case would make
// 3000 bytes, over its bound of 1000.
TEST(PageScript, DataAddresses)
{
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,aGVsbG8=", 100), QByteArray("hello"));
    // Without the base64 mark the data is percent-encoded: %47 is G, %49 is I, and the F stands as
    // it is. The scheme is matched in any case.
    EXPECT_EQ(fnDecodeDataAddress("DATA:image/gif,%47%49F", 100), QByteArray("GIF"));
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,aGVsbG8=", 4), std::nullopt); // larger than allowed
    // The dollar sign is outside the base64 alphabet; the whole address is refused instead of the
    // bad characters being skipped.
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,a$$$", 100), std::nullopt);
    // No comma, so there is no place where the data begins.
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64", 100), std::nullopt);
    EXPECT_EQ(fnDecodeDataAddress("https://t/1.png", 100), std::nullopt);
    // Refused on its length alone: nothing of it is decoded.
    EXPECT_EQ(fnDecodeDataAddress("data:;base64," + QByteArray(4000, 'A'), 1000), std::nullopt);
}

TEST(PageScript, DetectorsFirstMatchWins)
{
    // Each detector sets one kind of condition: a pattern for the address, a header name with a
    // pattern for its value, or a selector looked up in the page.
    TSiteDetector byAddress;
    byAddress.kind = TSiteDetector::TKind::Consent;
    byAddress.address = u"^https://consent\\."_s;
    TSiteDetector byHeader;
    byHeader.kind = TSiteDetector::TKind::Captcha;
    byHeader.headerName = u"X-Robot"_s;
    byHeader.headerValue = u"^check"_s;
    TSiteDetector bySelector;
    bySelector.kind = TSiteDetector::TKind::NothingFound;
    bySelector.selector = u".no-results"_s;
    TSiteDetector scripts;
    scripts.kind = TSiteDetector::TKind::ScriptsRequired;
    scripts.selector = u"noscript.required"_s;
    const QList<TSiteDetector> all{byAddress, byHeader, bySelector, scripts};
    // Only detectors with a selector appear here, in their order. The flags given to fnDetectPage
    // follow this shorter list and not the list of all detectors: flag 0 is .no-results and flag 1
    // is noscript.required.
    EXPECT_EQ(fnDetectorSelectors(all), (QStringList{u".no-results"_s, u"noscript.required"_s}));

    using K = TSiteDetector::TKind;
    EXPECT_EQ(fnDetectPage(all, u"https://consent.site/x"_s, {}, {}), K::Consent);
    // The word consent is in the path, but the pattern is anchored to the start of the address.
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/consent."_s, {}, {}), std::nullopt);
    // Header names are compared without regard to case, as HTTP has them; the value must match its
    // pattern too, so "no" on the next line finds nothing.
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {{"x-robot", "check please"}}, {}), K::Captcha);
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {{"X-Robot", "no"}}, {}), std::nullopt);
    // The second flag belongs to the fourth detector, since the first two have no selector and
    // take no place among the flags.
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {}, {false, true}), K::ScriptsRequired);
    // Both selectors match as well, yet the address detector stands first in the list and decides.
    // Reordering the detectors would change the answer.
    EXPECT_EQ(fnDetectPage(all, u"https://consent.site/"_s, {}, {true, true}), K::Consent);
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {}, {true, true}), K::NothingFound);
}

// The session key in each form its service writes it; nothing that could change a request.
struct TokenCase {
    const char *name;
    const char *page;
    const char *token; // nullptr: none
};

class PageScriptToken : public testing::TestWithParam<TokenCase>
{
};

TEST_P(PageScriptToken, FoundInEveryForm)
{
    // As the DuckDuckGo profile lists them.
    const QStringList patterns{u"vqd\\s*=\\s*\"([^\"]+)\""_s, u"vqd\\s*=\\s*'([^']+)'"_s,
                               u"[?&;]vqd=([0-9][0-9A-Za-z_.-]*)"_s, u"\"vqd\"\\s*:\\s*\"([^\"]+)\""_s,
                               u"\\bvqd\\s*:\\s*[\"']([^\"']+)[\"']"_s};
    const TokenCase &c = GetParam();
    // The key is what the pattern's group captured, not the whole match, so the quotes and the
    // name around it are left out.
    const std::optional<QString> got = fnFindToken(QString::fromUtf8(c.page), patterns);
    if (!c.token)
        EXPECT_FALSE(got) << c.name << ": " << got.value_or(QString()).toStdString();
    else
        EXPECT_EQ(got.value_or(u"<none>"_s).toStdString(), c.token) << c.name;
}

// In the attribute the separator is written &amp; and so ends in a semicolon, which is why the
// address pattern accepts one before vqd; the key then stops at the next &. An empty pair of
// quotes fails because the group needs a character. The last two are captured by the quoted
// patterns, so it is the captured text that gets them refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageScriptToken,
    testing::Values(
        TokenCase{"double quoted", "DDG.page = {vqd=\"4-1234-5\", ia:1}", "4-1234-5"},
        TokenCase{"single quoted", "var vqd='4-99887766';", "4-99887766"},
        TokenCase{"in the d.js address", "DDG.deep.initialize('/d.js?q=cat&l=wt-wt&vqd=4-31415&p=1');", "4-31415"},
        TokenCase{"in an attribute's address", "<a href=\"/d.js?q=cat&amp;vqd=4-27182&amp;p=1\">", "4-27182"},
        TokenCase{"a JSON property", "{\"ia\":\"images\",\"vqd\":\"4-16180\"}", "4-16180"},
        TokenCase{"an object literal", "window.__ddg = {vqd:\"4-14142\"};", "4-14142"},
        TokenCase{"none", "<html><body>no key here</body></html>", nullptr}, TokenCase{"empty", "vqd=\"\"", nullptr},
        // What would end or change the request is no key.
        TokenCase{"with a space", "vqd=\"4-1 2\"", nullptr}, TokenCase{"with an ampersand", "vqd='4-1&x=2'", nullptr}));

// A result shown once is not shown again: by the service's id, or by its source address as
// one address however it is written.
TEST(PageScript, ResultKeys)
{
    // The two differ in scheme, letter case of the host, a default port, an escaped tilde (%7e)
    // and a fragment, none of which makes it another picture.
    EXPECT_EQ(fnNormalisedAddress("HTTP://Example.COM:80/a%7eb/c.jpg#top"),
              fnNormalisedAddress("https://example.com/a~b/c.jpg"));
    // 443 is the default port of https, and an empty path is the same as a single slash.
    EXPECT_EQ(fnNormalisedAddress("https://example.com:443"), fnNormalisedAddress("https://example.com/"));
    // What can name another picture must stay in the key: the query, the letter case of the path,
    // and a port that is not the default one.
    EXPECT_NE(fnNormalisedAddress("https://example.com/a.jpg?s=1"),
              fnNormalisedAddress("https://example.com/a.jpg?s=2"));
    EXPECT_NE(fnNormalisedAddress("https://example.com/A.jpg"), fnNormalisedAddress("https://example.com/a.jpg"));
    EXPECT_NE(fnNormalisedAddress("https://example.com:8443/a.jpg"), fnNormalisedAddress("https://example.com/a.jpg"));

    // Neither result has an id yet, so the key comes from the normalised source address.
    TScriptResult a;
    a.source = "https://example.com/a.jpg";
    TScriptResult b = a;
    b.source = "http://EXAMPLE.com/a.jpg";
    EXPECT_EQ(fnResultKey(a), fnResultKey(b));
    // The service's own id wins over the address: one picture at two addresses, two at one.
    a.id = u"md5-1"_s;
    b.id = u"md5-1"_s;
    b.source = "https://mirror.example.org/other.jpg";
    EXPECT_EQ(fnResultKey(a), fnResultKey(b));
    // Now the address is shared and the ids differ: two pictures. An address compared first would
    // hide the second one.
    b.id = u"md5-2"_s;
    b.source = a.source;
    EXPECT_NE(fnResultKey(a), fnResultKey(b));
}

// Besides a bare list a script may answer with a map, holding either results with a state and a
// last mark, or the name of the step that failed with a status and a detail.
TEST(PageScript, AnAnswerMayCarryItsStateOrTheStepThatFailed)
{
    QString problem;
    QVariantMap title = result(u"https://t/1.png"_s, u"https://s/1.jpg"_s);
    title.insert(u"title"_s, QString(QChar(0xE000)) + u"кот"_s + QChar(0xE001) + u" на крыше"_s);
    title.insert(u"id"_s, u"ab12"_s);
    // The second entry is an empty map. It gives no result but is counted, which is why entries is
    // 2 while one result is kept.
    const QVariantMap whole{{u"results"_s, QVariantList{title, QVariantMap{}}},
                            {u"state"_s, QVariantMap{{u"first"_s, 36}, {u"s"_s, u"100"_s}}},
                            {u"last"_s, true}};
    const TScriptAnswer a = fnCheckScriptAnswer(whole, problem);
    EXPECT_EQ(a.error, TScriptAnswer::TError::None);
    ASSERT_EQ(a.results.size(), 1);
    EXPECT_EQ(a.entries, 2);
    // Bing's highlight marks are no text.
    EXPECT_EQ(a.results[0].title, u"кот на крыше"_s);
    EXPECT_EQ(a.results[0].id, u"ab12"_s);
    // State values come back as text whatever type they had: the number 36 and the text 100 are
    // both strings here.
    EXPECT_EQ(a.state.value(u"first"_s), u"36"_s);
    EXPECT_EQ(a.state.value(u"s"_s), u"100"_s);
    EXPECT_TRUE(a.last);

    // An error the program knows is an answer in its own right, and its status and detail are
    // passed on.
    const TScriptAnswer refused = fnCheckScriptAnswer(
        QVariantMap{{u"error"_s, u"refused"_s}, {u"status"_s, 403}, {u"detail"_s, u"i.js"_s}}, problem);
    EXPECT_EQ(refused.error, TScriptAnswer::TError::Refused);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.detail, u"i.js"_s);
    EXPECT_EQ(fnCheckScriptAnswer(QVariantMap{{u"error"_s, u"structure"_s}}, problem).error,
              TScriptAnswer::TError::Structure);
    EXPECT_EQ(fnCheckScriptAnswer(QVariantMap{{u"error"_s, u"token"_s}}, problem).error, TScriptAnswer::TError::Token);
    // A step the program does not know is a broken answer, not a silent one.
    fnCheckScriptAnswer(QVariantMap{{u"error"_s, u"weather"_s}}, problem);
    EXPECT_FALSE(problem.isEmpty());
    fnCheckScriptAnswer(QVariantMap{{u"state"_s, QVariantMap{}}}, problem);
    EXPECT_FALSE(problem.isEmpty());
}

TEST(PageScript, ThrottlingOrAMalformedRequest)
{
    // 429 and 202 are always a rate limit; the first page's other refusals too, since
    // that request was the service's own; a later page's 4xx is a request it found wrong.
    EXPECT_TRUE(fnRefusalIsThrottling(429, true));
    EXPECT_TRUE(fnRefusalIsThrottling(202, true));
    // The flag is true for a later page. The same 403 is throttling on the first page and a
    // malformed request further on.
    EXPECT_TRUE(fnRefusalIsThrottling(403, false));
    EXPECT_TRUE(fnRefusalIsThrottling(418, false));
    EXPECT_FALSE(fnRefusalIsThrottling(403, true));
    EXPECT_FALSE(fnRefusalIsThrottling(400, true));
}
