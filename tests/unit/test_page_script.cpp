/*
 * Checks what is accepted from a script run in a results page, and how a page is recognised as
 * something other than results. fnCheckScriptResults turns the script's untyped answer into a list
 * of results and explains a refusal through its problem argument. fnDecodeDataAddress unpacks
 * pictures carried inside an address, under a size limit. For page detection, fnDetectorSelectors
 * gives the selectors to look up, and the answers go back to fnDetectPage in the same order.
 */
#include "search/PageScript.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{

// Holds just the two keys that an accepted entry has in these tests; tests add the optional ones
// themselves.
QVariantMap result(const QString &thumbnail, const QString &source)
{
    return QVariantMap{{u"thumbnail"_s, thumbnail}, {u"source"_s, source}};
}

} // namespace

TEST(PageScript, ResultsAreReadInOrderAndCut)
{
    QVariantMap full = result(u"https://t/1.png"_s, u"https://s/1.jpg"_s);
    full.insert(u"width"_s, 640);
    // The width is an integer and the height a double on purpose: a number in a script's answer
    // may come as either, and both must be read.
    full.insert(u"height"_s, 480.0);
    full.insert(u"title"_s, QString(1000, QLatin1Char('x')));
    full.insert(u"page"_s, u"https://s/about"_s);
    const QVariantList answer{full, result(u"data:image/png;base64,iVBO"_s, u"http://s/2.jpg"_s)};
    QString problem;
    const QList<TScriptResult> got = fnCheckScriptResults(answer, problem);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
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

TEST_P(PageScriptRefused, EndsTheListThere)
{
    const RefusedCase &c = GetParam();
    QString problem;
    // The bad entry stands between two good ones. A count of 1 shows that reading stops there,
    // since skipping the bad entry would give 2; the message counts entries from 1.
    const QVariantList answer{result(u"https://t/1.png"_s, u"https://s/1.jpg"_s), c.entry,
                              result(u"https://t/3.png"_s, u"https://s/3.jpg"_s)};
    const QList<TScriptResult> got = fnCheckScriptResults(answer, problem);
    EXPECT_EQ(got.size(), 1) << c.name;
    EXPECT_TRUE(problem.contains(QStringLiteral("результат 2"))) << c.name << ": " << problem.toStdString();
}

// The two addresses have different rules: a data address is accepted as a thumbnail in the test
// above but refused here as a source.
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

TEST(PageScript, AnAnswerThatIsNoListIsRefused)
{
    QString problem;
    // The text "[]" is a string and not a list; it is not parsed as JSON.
    EXPECT_TRUE(fnCheckScriptResults(QVariant(QStringLiteral("[]")), problem).isEmpty());
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(fnCheckScriptResults(QVariant(), problem).isEmpty());
    EXPECT_FALSE(problem.isEmpty());
    TScriptLimits few;
    few.maxResults = 2;
    // Going over maxResults is not handled like a broken answer: the first two of the five entries
    // are still returned.
    const QVariantList many(5, result(u"https://t/1.png"_s, u"https://s/1.jpg"_s));
    EXPECT_EQ(fnCheckScriptResults(many, problem, few).size(), 2);
}

TEST(PageScript, DataAddresses)
{
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,aGVsbG8=", 100), QByteArray("hello"));
    // The scheme is matched in any letter case. Without the base64 mark the data is
    // percent-decoded: %47 is "G", %49 is "I", and the plain "F" stays.
    EXPECT_EQ(fnDecodeDataAddress("DATA:image/gif,%47%49F", 100), QByteArray("GIF"));
    // The limit counts decoded bytes: "hello" has five and four are allowed.
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,aGVsbG8=", 4), std::nullopt); // larger than allowed
    // A character outside the base64 alphabet refuses the whole address instead of giving a
    // partial result, and so does a missing comma in the next check.
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,a$$$", 100), std::nullopt);
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64", 100), std::nullopt);
    EXPECT_EQ(fnDecodeDataAddress("https://t/1.png", 100), std::nullopt);
    // Refused on its length alone: nothing of it is decoded.
    EXPECT_EQ(fnDecodeDataAddress("data:;base64," + QByteArray(4000, 'A'), 1000), std::nullopt);
}

TEST(PageScript, DetectorsFirstMatchWins)
{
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
    // The list skips detectors without a selector, so the flags passed to fnDetectPage below line
    // up with these two entries and not with the four detectors.
    EXPECT_EQ(fnDetectorSelectors(all), (QStringList{u".no-results"_s, u"noscript.required"_s}));

    using K = TSiteDetector::TKind;
    EXPECT_EQ(fnDetectPage(all, u"https://consent.site/x"_s, {}, {}), K::Consent);
    // The pattern is anchored at the start, so the same word later in the address does not match.
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/consent."_s, {}, {}), std::nullopt);
    // Header names match in any letter case, while the value must also fit its pattern: "no" in
    // the next check finds nothing.
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {{"x-robot", "check please"}}, {}), K::Captcha);
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {{"X-Robot", "no"}}, {}), std::nullopt);
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {}, {false, true}), K::ScriptsRequired);
    // The order of the detectors decides: the address detector comes before both matching
    // selectors, and without it the first selector wins.
    EXPECT_EQ(fnDetectPage(all, u"https://consent.site/"_s, {}, {true, true}), K::Consent);
    EXPECT_EQ(fnDetectPage(all, u"https://www.site/"_s, {}, {true, true}), K::NothingFound);
}
