#include "search/PageScript.h"

#include <gtest/gtest.h>

namespace
{

QVariantMap result(const QString &thumbnail, const QString &source)
{
    return QVariantMap{{QStringLiteral("thumbnail"), thumbnail}, {QStringLiteral("source"), source}};
}

QVariantMap result(const char *thumbnail, const char *source)
{
    return result(QString::fromUtf8(thumbnail), QString::fromUtf8(source));
}

} // namespace

TEST(PageScript, ResultsAreReadInOrderAndCut)
{
    QVariantMap full = result("https://t/1.png", "https://s/1.jpg");
    full.insert(QStringLiteral("width"), 640);
    full.insert(QStringLiteral("height"), 480.0);
    full.insert(QStringLiteral("title"), QString(1000, QLatin1Char('x')));
    full.insert(QStringLiteral("page"), QStringLiteral("https://s/about"));
    const QVariantList answer{full, result("data:image/png;base64,iVBO", "http://s/2.jpg")};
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
    const QVariantList answer{result("https://t/1.png", "https://s/1.jpg"), c.entry,
                              result("https://t/3.png", "https://s/3.jpg")};
    const QList<TScriptResult> got = fnCheckScriptResults(answer, problem);
    EXPECT_EQ(got.size(), 1) << c.name;
    EXPECT_TRUE(problem.contains(QStringLiteral("результат 2"))) << c.name << ": " << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageScriptRefused,
    testing::Values(RefusedCase{"javascript thumbnail", result("javascript:alert(1)", "https://s/2.jpg")},
                    RefusedCase{"file source", result("https://t/2.png", "file:///etc/passwd")},
                    RefusedCase{"data source", result("https://t/2.png", "data:text/html,x")},
                    RefusedCase{"no source", QVariantMap{{QStringLiteral("thumbnail"), QStringLiteral("https://t/2.png")}}},
                    RefusedCase{"number thumbnail", QVariantMap{{QStringLiteral("thumbnail"), 5},
                                                                         {QStringLiteral("source"), QStringLiteral("https://s/2")}}},
                    RefusedCase{"line end in source", result("https://t/2.png", "https://s/2\r\nX-A: b")},
                    RefusedCase{"address too long", result(QStringLiteral("https://t/") + QString(9000, QLatin1Char('a')), QStringLiteral("https://s/2"))},
                    RefusedCase{"not an object", QVariant(QStringLiteral("https://t/2.png"))}));

TEST(PageScript, AnAnswerThatIsNoListIsRefused)
{
    QString problem;
    EXPECT_TRUE(fnCheckScriptResults(QVariant(QStringLiteral("[]")), problem).isEmpty());
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_TRUE(fnCheckScriptResults(QVariant(), problem).isEmpty());
    EXPECT_FALSE(problem.isEmpty());
    TScriptLimits few;
    few.maxResults = 2;
    const QVariantList many(5, result("https://t/1.png", "https://s/1.jpg"));
    EXPECT_EQ(fnCheckScriptResults(many, problem, few).size(), 2);
}

TEST(PageScript, DataAddresses)
{
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,aGVsbG8=", 100), QByteArray("hello"));
    EXPECT_EQ(fnDecodeDataAddress("DATA:image/gif,%47%49F", 100), QByteArray("GIF"));
    EXPECT_EQ(fnDecodeDataAddress("data:image/png;base64,aGVsbG8=", 4), std::nullopt); // larger than allowed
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
    byAddress.address = QStringLiteral("^https://consent\\.");
    TSiteDetector byHeader;
    byHeader.kind = TSiteDetector::TKind::Captcha;
    byHeader.headerName = QStringLiteral("X-Robot");
    byHeader.headerValue = QStringLiteral("^check");
    TSiteDetector bySelector;
    bySelector.kind = TSiteDetector::TKind::NothingFound;
    bySelector.selector = QStringLiteral(".no-results");
    TSiteDetector scripts;
    scripts.kind = TSiteDetector::TKind::ScriptsRequired;
    scripts.selector = QStringLiteral("noscript.required");
    const QList<TSiteDetector> all{byAddress, byHeader, bySelector, scripts};
    EXPECT_EQ(fnDetectorSelectors(all), (QStringList{QStringLiteral(".no-results"), QStringLiteral("noscript.required")}));

    using K = TSiteDetector::TKind;
    EXPECT_EQ(fnDetectPage(all, QStringLiteral("https://consent.site/x"), {}, {}), K::Consent);
    EXPECT_EQ(fnDetectPage(all, QStringLiteral("https://www.site/consent."), {}, {}), std::nullopt);
    EXPECT_EQ(fnDetectPage(all, QStringLiteral("https://www.site/"), {{"x-robot", "check please"}}, {}), K::Captcha);
    EXPECT_EQ(fnDetectPage(all, QStringLiteral("https://www.site/"), {{"X-Robot", "no"}}, {}), std::nullopt);
    EXPECT_EQ(fnDetectPage(all, QStringLiteral("https://www.site/"), {}, {false, true}), K::ScriptsRequired);
    EXPECT_EQ(fnDetectPage(all, QStringLiteral("https://consent.site/"), {}, {true, true}), K::Consent);
    EXPECT_EQ(fnDetectPage(all, QStringLiteral("https://www.site/"), {}, {true, true}), K::NothingFound);
}
