#include "FakeSearchService.h"
#include "TestCa.h"
#include "TestMain.h"
#include "TlsFront.h"
#include "Waits.h"

#include "search/PageScript.h"
#include "search/SiteCatalog.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <memory>
#include <optional>

// The shipped profiles' page scripts on pages in their services' formats, over HTTPS with
// a test authority the browser trusts through the home folder's NSS database.
class TestSiteScripts : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestCa> ca;
    QTemporaryDir home;
    TFakeSearchService service;
    std::unique_ptr<TTlsFront> front;
    TSiteCatalog catalog;
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEnginePage> page;

    QByteArray https(const QByteArray &path) const
    {
        return "https://web.localhost:" + QByteArray::number(front->port()) + path;
    }

    TSiteProfile site(const char *id) const
    {
        const int at = catalog.indexOf(QLatin1String(id));
        return at < 0 ? TSiteProfile() : TSiteProfile::fromData(catalog.sites[at], service.webHosts());
    }

    void setWeb(const std::function<void(TFakeWebOptions &)> &change)
    {
        TFakeSearchOptions o = service.options();
        o.web = TFakeWebOptions();
        o.web.tlsPort = front->port();
        change(o.web);
        service.setOptions(o);
    }

    // Loads the address and runs the profile's script there as the run does: the body of a
    // function in an isolated world, its answer checked.
    std::optional<QList<TScriptResult>> results(const char *id, const QString &address, QString *problem = nullptr)
    {
        const TSiteProfile p = site(id);
        if (!p.hasScript())
            return std::nullopt;
        bool loaded = false, ok = false;
        const auto c = connect(page.get(), &QWebEnginePage::loadFinished, this, [&](bool success) {
            loaded = true;
            ok = success;
        });
        page->load(QUrl(address));
        const bool came = fnWaitFor([&] { return loaded; }, 20000);
        disconnect(c);
        if (!came || !ok)
            return std::nullopt;
        std::optional<QVariant> answer;
        page->runJavaScript(QStringLiteral("(function () {\n") + p.data()->script + QStringLiteral("\n})()"),
                            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { answer = v; });
        if (!fnWaitFor([&] { return answer.has_value(); }, 20000))
            return std::nullopt;
        QString why;
        QList<TScriptResult> list = fnCheckScriptResults(*answer, why);
        if (problem)
            *problem = why;
        return list;
    }

    QString attribute(const char *name)
    {
        std::optional<QVariant> v;
        page->runJavaScript(QStringLiteral("document.documentElement.getAttribute('%1')").arg(QLatin1String(name)),
                            QWebEngineScript::ApplicationWorld, [&](const QVariant &a) { v = a; });
        fnWaitFor([&] { return v.has_value(); }, 10000);
        return v ? v->toString() : QStringLiteral("<no answer>");
    }

private slots:
    void initTestCase()
    {
        ca = std::make_unique<TTestCa>();
        QVERIFY2(ca->valid(), qPrintable(ca->error()));
        QVERIFY(home.isValid());
        // Before the browser starts: it reads the NSS database of this home once.
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY2(ca->trustInNss(home.path()), qPrintable(ca->error()));
        catalog = TSiteCatalog::load({});
        QVERIFY2(catalog.messages.isEmpty(), qPrintable(catalog.messages.join(QLatin1Char('\n'))));
        QVERIFY(service.start());
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), service.port());
        QVERIFY(front->start());
        profile = std::make_unique<QWebEngineProfile>();
        page = std::make_unique<QWebEnginePage>(profile.get());
    }

    void cleanupTestCase()
    {
        page.reset();
        profile.reset();
    }

    void init()
    {
        service.clearResponses();
        service.clearRequests();
        setWeb([](TFakeWebOptions &) {});
    }

    void bingPagesGiveTheirResultsInOrderEachWithItsPicture()
    {
        setWeb([](TFakeWebOptions &w) {
            w.missingThumbs = {3};
            w.dataThumbs = {4};
            w.movedSources = {5};
        });
        const TSiteProfile bing = site("bing");
        auto first = results("bing", bing.firstPage(QStringLiteral("кот")));
        QVERIFY(first);
        // 35 on the page, the one without a thumbnail left out.
        QCOMPARE(first->size(), 34);
        for (int i = 0, n = 0; i < first->size(); ++i, ++n) {
            if (n == 3)
                ++n;
            const TScriptResult &r = (*first)[i];
            QCOMPARE(r.source, service.webSourceUrl(n));
            QCOMPARE(r.page, "https://src.localhost:" + QByteArray::number(front->port()) + "/page" +
                                 QByteArray::number(n) + ".html");
            QCOMPARE(r.title, QString::fromUtf8("Картинка %1 «кот» & \"пёс\"").arg(n));
            if (n == 4) {
                QVERIFY(r.thumbnail.startsWith("data:image/png;base64,"));
                QCOMPARE(fnDecodeDataAddress(r.thumbnail, 1 << 20), service.webThumbnailBody(4));
            } else {
                QCOMPARE(r.thumbnail, service.webThumbnailUrl(TFakeWeb::Bing, n));
                QCOMPARE(bing.moved(r.thumbnail),
                         "https://cdn.localhost:" + QByteArray::number(front->port()) + "/th?id=OIP." +
                             QByteArray::number(n) + "&pid=Api");
            }
        }
        QCOMPARE((*first)[4].source.left(7), QByteArray("http://"));

        auto second = results("bing", bing.nextPage(QStringLiteral("кот"), 1));
        QVERIFY(second);
        QCOMPARE(second->size(), 35);
        QCOMPARE(second->first().source, service.webSourceUrl(35));
        QCOMPARE(second->last().source, service.webSourceUrl(69));
        // Past the last result the fragment is empty.
        auto past = results("bing", bing.nextPage(QStringLiteral("кот"), 3));
        QVERIFY(past);
        QVERIFY(past->isEmpty());
    }

    void duckDuckGoFollowsItsTokenAndNextPage()
    {
        setWeb([](TFakeWebOptions &w) {
            w.results = 90;
            w.duckPerPage = 40;
        });
        const TSiteProfile duck = site("duckduckgo");
        const QString keys = QStringLiteral("кот и пёс");
        for (int page = 0; page < 3; ++page) {
            service.clearRequests();
            auto got = results("duckduckgo", page == 0 ? duck.firstPage(keys) : duck.nextPage(keys, page));
            QVERIFY(got);
            QCOMPARE(got->size(), page < 2 ? 40 : 10);
            for (int i = 0; i < got->size(); ++i) {
                const int n = page * 40 + i;
                QCOMPARE((*got)[i].source, service.webSourceUrl(n));
                QCOMPARE((*got)[i].thumbnail, service.webThumbnailUrl(TFakeWeb::DuckDuckGo, n));
                QCOMPARE((*got)[i].width, 1920);
                QCOMPARE((*got)[i].height, 1080);
            }
            // One answer of i.js per page, asked with the page's token, from where the last said.
            const QList<TFakeRequest> asked = service.requestsFor("/i.js");
            QCOMPARE(asked.size(), 1);
            QVERIFY2(asked[0].path.contains("vqd=" + TFakeSearchService::duckToken()), asked[0].path.constData());
            QCOMPARE(asked[0].path.contains("&s="), page > 0);
            if (page > 0)
                QVERIFY2(asked[0].path.contains("&s=" + QByteArray::number(page * 40) + "&"), asked[0].path.constData());
        }
        // The last answer named no next page: the page after it asks nothing.
        service.clearRequests();
        auto after = results("duckduckgo", duck.nextPage(keys, 3));
        QVERIFY(after);
        QVERIFY(after->isEmpty());
        QVERIFY(service.requestsFor("/i.js").isEmpty());
    }

    void duckDuckGoRefusalsAreMarkedAndNotRepeated_data()
    {
        QTest::addColumn<int>("status");
        for (int status : {202, 403, 418, 429})
            QTest::addRow("%d", status) << status;
    }

    void duckDuckGoRefusalsAreMarkedAndNotRepeated()
    {
        QFETCH(int, status);
        setWeb([&](TFakeWebOptions &w) { w.duckStatus = status; });
        auto got = results("duckduckgo", site("duckduckgo").firstPage(QStringLiteral("кот")));
        QVERIFY(got);
        QVERIFY(got->isEmpty());
        QCOMPARE(attribute("data-lumora-refused"), QString::number(status));
        QCOMPARE(service.requestsFor("/i.js").size(), 1);
    }

    void yandexTakesTheLargestCopyAsTheSource()
    {
        setWeb([](TFakeWebOptions &w) {
            w.results = 45;
            w.webpThumbs = {1};
            w.missingThumbs = {2};
        });
        const TSiteProfile yandex = site("yandexweb");
        auto first = results("yandexweb", yandex.firstPage(QStringLiteral("кот")));
        QVERIFY(first);
        QCOMPARE(first->size(), 29);
        const QByteArray port = QByteArray::number(front->port());
        for (int i = 0, n = 0; i < first->size(); ++i, ++n) {
            if (n == 2)
                ++n;
            const TScriptResult &r = (*first)[i];
            QCOMPARE(r.source, service.webSourceUrl(n));
            QCOMPARE(r.width, 1920);
            QCOMPARE(r.height, 1080);
            // Protocol-relative on the page: https as the page.
            QCOMPARE(r.thumbnail, "https:" + service.webThumbnailUrl(TFakeWeb::YandexWeb, n));
            QCOMPARE(yandex.moved(r.thumbnail),
                     "https://cdn.localhost:" + port + "/i?id=f1a2c3-" + QByteArray::number(n) + "&n=13");
            QCOMPARE(r.title, QString::fromUtf8("Картинка %1 «кот» & \"пёс\"").arg(n));
        }
        auto second = results("yandexweb", yandex.nextPage(QStringLiteral("кот"), 1));
        QVERIFY(second);
        QCOMPARE(second->size(), 15);
        QCOMPARE(second->first().source, service.webSourceUrl(30));
    }
};

LUMORA_TEST_MAIN(TestSiteScripts)
#include "test_site_scripts.moc"
