/*
 * Runs the page scripts of the shipped Bing, DuckDuckGo and yandexweb profiles in a bare
 * QtWebEngine page and checks what they return, without the application's window or search run.
 * One fake service, a TLS front before it and one browser page serve all the tests; init() puts
 * the service back to plain options before each of them. A test sets options with setWeb(), builds
 * an address from the profile and goes through load() and answer(), or results() for both. Result
 * numbers, counted from 0, tie the answers to what the fake served.
 */
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TestMain.h"
#include "TlsFront.h"
#include "Waits.h"

#include "search/PageScript.h"
#include "search/SiteCatalog.h"

#include <QJsonDocument>
#include <QJsonObject>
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
    // Declared before page, so that it is destroyed after it: a QWebEngineProfile must outlive the
    // pages made on it.
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEnginePage> page;

    QByteArray https(const QByteArray &path) const
    {
        return "https://web.localhost:" + QByteArray::number(front->port()) + path;
    }

    TSiteProfile site(const char *id) const
    {
        // An unknown id gives an empty profile instead of an index of -1 into catalog.sites.
        const int at = catalog.indexOf(QLatin1String(id));
        return at < 0 ? TSiteProfile() : TSiteProfile::fromData(catalog.sites[at], service.webHosts());
    }

    void setWeb(const std::function<void(TFakeWebOptions &)> &change)
    {
        // Only the web part starts afresh: missingThumbs and the like from an earlier call don't
        // carry over, while the other search options stay. The port goes in before change() runs,
        // so a caller names just what differs.
        TFakeSearchOptions o = service.options();
        o.web = TFakeWebOptions();
        o.web.tlsPort = front->port();
        change(o.web);
        service.setOptions(o);
    }

    // Loads the address and runs the profile's script there as the run does: the body of a
    // function in an isolated world, its answer checked.
    bool load(const QString &address)
    {
        // Two flags, since loadFinished also comes for a failed load: loaded ends the wait, ok is
        // the outcome. A timeout of 20 seconds and a failed load both give false.
        bool loaded = false, ok = false;
        const auto c = connect(page.get(), &QWebEnginePage::loadFinished, this, [&](bool success) {
            loaded = true;
            ok = success;
        });
        page->load(QUrl(address));
        const bool came = fnWaitFor([&] { return loaded; }, 20000);
        // The lambda writes to locals of this call, and the page lives on through later loads, so
        // the connection must end here.
        disconnect(c);
        return came && ok;
    }

    // The script's answer on the page loaded, with this page state.
    std::optional<TScriptAnswer> answer(const char *id, const QVariantMap &state = {})
    {
        const TSiteProfile p = site(id);
        if (!p.hasScript())
            return std::nullopt;
        // Empty until the callback has run. A script that returns nothing still fills it with an
        // invalid QVariant, so that case goes on to fnCheckScriptAnswer() and isn't taken for a
        // timeout.
        std::optional<QVariant> answer;
        // Compact JSON is also a JavaScript literal: a state with s as "40" becomes var state =
        // {"s":"40"}; ahead of the script. Without a state the script still finds an empty object.
        const QString prelude =
            QStringLiteral("var state = ") +
            QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(state)).toJson(QJsonDocument::Compact)) +
            QStringLiteral(";\n");
        // The function lets the script use return and keeps its variables from staying behind for
        // the next call, which matters where one page is asked several times. ApplicationWorld
        // shares the DOM with the page but not its JavaScript variables.
        page->runJavaScript(QStringLiteral("(function () {\n") + prelude + p.data()->script + QStringLiteral("\n})()"),
                            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { answer = v; });
        if (!fnWaitFor([&] { return answer.has_value(); }, 20000))
            return std::nullopt;
        QString why;
        return fnCheckScriptAnswer(*answer, why);
    }

    std::optional<QList<TScriptResult>> results(const char *id, const QString &address, const QVariantMap &state = {})
    {
        // Gives the result list alone: an error the script reports doesn't show here, so the tests
        // of refusals and unknown layouts call load() and answer() themselves.
        if (!load(address))
            return std::nullopt;
        const std::optional<TScriptAnswer> a = answer(id, state);
        if (!a)
            return std::nullopt;
        return a->results;
    }

private slots:
    void initTestCase()
    {
        // The order matters: the front needs the authority's files and the service's port, and the
        // browser profile comes last, when HOME and its NSS database are in place.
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
        // One odd result of each kind: 3 has no thumbnail, 4 carries it as a data: address, 5
        // gives its source by an http address that moves.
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
        // i is the place in the answer, n the result's number on the page. They part at the gap: i
        // = 2 is result 2, i = 3 skips to result 4, and from there n = i + 1.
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
                QCOMPARE(bing.moved(r.thumbnail), "https://cdn.localhost:" + QByteArray::number(front->port()) +
                                                      "/th?id=OIP." + QByteArray::number(n) + "&pid=Api");
            }
        }
        // Place 4 holds result 5, the one whose source has moved.
        QCOMPARE((*first)[4].source.left(7), QByteArray("http://"));
        // The service's md5 is the result's id.
        QVERIFY(!(*first)[0].id.isEmpty());
        QVERIFY((*first)[0].id != (*first)[1].id);
        // The next batch starts after what the page held.
        const std::optional<TScriptAnswer> again = answer("bing");
        QVERIFY(again);
        // Bing counts from 1 and the page held 35, so the next is 36; the result left out for its
        // missing thumbnail still counts.
        QCOMPARE(again->state.value(QStringLiteral("first")), QStringLiteral("36"));
        QVERIFY(!again->last);

        const QMap<QString, QString> state{{QStringLiteral("first"), QStringLiteral("36")}};
        auto second = results("bing", bing.nextPage(QStringLiteral("кот"), 1, state));
        QVERIFY(second);
        QCOMPARE(second->size(), 35);
        QCOMPARE(second->first().source, service.webSourceUrl(35));
        QCOMPARE(second->last().source, service.webSourceUrl(69));
        // Past the last result the fragment is empty, and the last page.
        QVERIFY(load(bing.nextPage(QStringLiteral("кот"), 3, {{QStringLiteral("first"), QStringLiteral("106")}})));
        // The 106 asked for is 1 + 3 × 35. An empty batch has to be told as the last page, not as
        // a layout the script doesn't know.
        const std::optional<TScriptAnswer> past = answer("bing");
        QVERIFY(past);
        QVERIFY(past->results.isEmpty());
        QVERIFY(past->last);
    }

    void duckDuckGoFollowsItsTokenAndNextPage()
    {
        // 90 results at 40 to a page make pages of 40, 40 and 10, so the third is both short and
        // last.
        setWeb([](TFakeWebOptions &w) {
            w.results = 90;
            w.duckPerPage = 40;
        });
        const TSiteProfile duck = site("duckduckgo");
        const QString keys = QStringLiteral("кот и пёс");
        QVERIFY(load(duck.firstPage(keys)));
        QVariantMap state{{QStringLiteral("vqd"), QString::fromLatin1(TFakeSearchService::duckToken())},
                          {QStringLiteral("l"), QStringLiteral("wt-wt")}};
        // This page is a counter that hides the member of the same name; answer() still works on
        // the member, loaded once before the loop.
        for (int page = 0; page < 3; ++page) {
            // Also drops the requests of the first load, so that the counts below are of this turn
            // alone.
            service.clearRequests();
            // Each later page from the same page, with what the last answer said.
            const std::optional<TScriptAnswer> a = answer("duckduckgo", state);
            QVERIFY(a);
            QCOMPARE(a->last, page == 2);
            // s is the offset of the next page: 40, then 80, then absent on the last page, where
            // value() gives an empty string.
            QCOMPARE(a->state.value(QStringLiteral("s")), page < 2 ? QString::number((page + 1) * 40) : QString());
            state.insert(QStringLiteral("s"), a->state.value(QStringLiteral("s")));
            const QList<TScriptResult> *got = &a->results;
            QCOMPARE(got->size(), page < 2 ? 40 : 10);
            for (int i = 0; i < got->size(); ++i) {
                const int n = page * 40 + i;
                QCOMPARE((*got)[i].source, service.webSourceUrl(n));
                QCOMPARE((*got)[i].thumbnail, service.webThumbnailUrl(TFakeWeb::DuckDuckGo, n));
                QCOMPARE((*got)[i].width, 1920);
                QCOMPARE((*got)[i].height, 1080);
            }
            // One answer of i.js per page, asked with the page's token, from where the last said.
            // No page loaded again: only i.js, with the token and region every time.
            // (The browser may still ask for the page's icon, whenever it likes.)
            for (const TFakeRequest &r : service.requests())
                QVERIFY2(r.path.startsWith("/i.js") || r.path == "/favicon.ico", r.path.constData());
            const QList<TFakeRequest> asked = service.requestsFor("/i.js");
            QCOMPARE(asked.size(), 1);
            QVERIFY2(asked[0].path.contains("&vqd=" + TFakeSearchService::duckToken() + "&"),
                     asked[0].path.constData());
            QVERIFY2(asked[0].path.contains("&l=wt-wt&"), asked[0].path.constData());
            QCOMPARE(asked[0].path.contains("&s="), page > 0);
            if (page > 0)
                QVERIFY2(asked[0].path.contains("&s=" + QByteArray::number(page * 40) + "&"),
                         asked[0].path.constData());
        }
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
        QVERIFY(load(site("duckduckgo").firstPage(QStringLiteral("кот"))));
        const std::optional<TScriptAnswer> got =
            answer("duckduckgo", {{QStringLiteral("vqd"), QString::fromLatin1(TFakeSearchService::duckToken())}});
        QVERIFY(got);
        QCOMPARE(int(got->error), int(TScriptAnswer::TError::Refused));
        QCOMPARE(got->status, status);
        // A script that tried again after a refusal would make this 2 or more.
        QCOMPARE(service.requestsFor("/i.js").size(), 1);
    }

    // A layout no part of the script knows is told as such, not as a page without results.
    void anUnknownLayoutIsNotRecognised_data()
    {
        QTest::addColumn<QByteArray>("id");
        for (const char *id : {"bing", "duckduckgo", "yandexweb"})
            QTest::addRow("%s", id) << QByteArray(id);
    }
    void anUnknownLayoutIsNotRecognised()
    {
        QFETCH(QByteArray, id);
        setWeb([](TFakeWebOptions &w) { w.unknownLayout = true; });
        QVERIFY(load(site(id.constData()).firstPage(QStringLiteral("кот"))));
        // The vqd serves the DuckDuckGo row, whose script asks i.js with it; the other rows are
        // handed it as well.
        const std::optional<TScriptAnswer> got =
            answer(id.constData(), {{QStringLiteral("vqd"), QString::fromLatin1(TFakeSearchService::duckToken())}});
        QVERIFY(got);
        QCOMPARE(int(got->error), int(TScriptAnswer::TError::Structure));
        QVERIFY(!got->detail.isEmpty());
    }

    void yandexTakesTheLargestCopyAsTheSource_data()
    {
        QTest::addColumn<bool>("older");
        QTest::addRow("today's layout") << false;
        QTest::addRow("older layout, data-bem tiles") << true;
    }
    void yandexTakesTheLargestCopyAsTheSource()
    {
        QFETCH(bool, older);
        // 45 results at 30 to a page: the first page gives 29, as result 2 has no thumbnail, and
        // the second gives 15. Result 1 is served as WebP, yet its address must look like the
        // others'.
        setWeb([&](TFakeWebOptions &w) {
            w.results = 45;
            w.webpThumbs = {1};
            w.missingThumbs = {2};
            w.yandexOldLayout = older;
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
            // From viewerData.snippet, not the entity's own snippet.
            QCOMPARE(r.title, QString::fromUtf8("Картинка %1 «кот» & \"пёс\"").arg(n));
            QCOMPARE(r.page, "https://src.localhost:" + port + "/page" + QByteArray::number(n) + ".html");
            QCOMPARE(r.id, QStringLiteral("e%1").arg(n));
        }
        // No state is passed: the page number alone, 1 for the second page, leads on from the
        // first, while Bing needs the start its script gave.
        auto second = results("yandexweb", yandex.nextPage(QStringLiteral("кот"), 1));
        QVERIFY(second);
        QCOMPARE(second->size(), 15);
        QCOMPARE(second->first().source, service.webSourceUrl(30));
    }
};

// The moc file is included after this because the Q_OBJECT class is declared in a .cpp and not in
// a header.
LUMORA_TEST_MAIN(TestSiteScripts)
#include "test_site_scripts.moc"
