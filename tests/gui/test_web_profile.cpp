/*
 * Runs searches in the real main window with profiles that use the web transport, then checks the
 * pictures gathered, the status hint and the requests that reached a local fake service.
 * initTestCase() prepares a temporary home folder with a trusted test authority and three site
 * profiles, and starts the service with two TLS fronts before it, one holding the trusted
 * certificate and one another authority's. init() then gives each test a new window, the default
 * responses and the default trust. A test replaces the responses it cares about, calls search() to
 * type the query and wait for the run to end, and compares hint(), lsPictures() and the service's
 * request log.
 */
#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "JpegFixtures.h"
#include "TestCa.h"
#include "TestMain.h"
#include "TlsFront.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/unLumora.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/PageWindow.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"

#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <memory>

namespace
{

// The buffer writes straight into bytes, so the encoded picture is there as soon as the writer
// returns. The format is a Qt writer name; webp depends on Qt's image plugin for it.
QByteArray encoded(QSize size, QColor colour, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

const char kProfile[] =
    "{\"id\": \"webtest\", \"name\": \"Веб-тест\", \"host\": \"web.localhost\", \"transport\": \"web\",\n"
    " \"firstPage\": \"https://{host}/web/search?q={keys}\",\n"
    " \"nextPage\": \"https://{host}/web/search?q={keys}&page={page}\",\n"
    " \"thumbnail\": {\"contains\": [\"/th/\"]}, \"source\": {\"after\": \"src=\"},\n"
    " \"formats\": [\"jpeg\", \"png\", \"webp\"]}\n";

// Asks whether the user is a robot until answered.
const char kCaptchaProfile[] =
    "{\"id\": \"webcaptcha\", \"name\": \"Капча\", \"host\": \"web.localhost\", \"transport\": \"web\",\n"
    " \"firstPage\": \"https://{host}/cap/search?q={keys}\", \"nextPage\": "
    "\"https://{host}/cap/search?q={keys}&p={page}\",\n"
    " \"thumbnail\": {\"contains\": [\"/th/\"]}, \"source\": {\"after\": \"src=\"},\n"
    " \"formats\": [\"jpeg\", \"png\", \"webp\"],\n"
    " \"detectors\": [{\"kind\": \"nothing\", \"selector\": \".nothing-found\"},\n"
    "                 {\"kind\": \"captcha\", \"selector\": \"form#robot\"}]}\n";

// Its results from a script instead of filters.
const char kScriptProfile[] =
    "{\"id\": \"webscript\", \"name\": \"Скрипт\", \"host\": \"web.localhost\", \"transport\": \"web\",\n"
    " \"firstPage\": \"https://{host}/scr/search?q={keys}\", \"nextPage\": "
    "\"https://{host}/scr/search?q={keys}&p={page}\",\n"
    " \"script\": [\"var found = document.querySelectorAll('a.r');\",\n"
    "            \"if (!found.length) return 'nothing';\",\n"
    "            \"return Array.from(found).map(function (a) {\",\n"
    "            \"  return {thumbnail: a.dataset.t, source: a.href, title: a.textContent}; });\"],\n"
    " \"formats\": [\"jpeg\", \"png\"]}\n";

} // namespace

// A web profile against the fake service over HTTPS, its test authority trusted as a user's
// system would: the browser through an NSS database in the home folder, libcurl through
// SSL_CERT_FILE.
class TestWebProfile : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestCa> ca;
    // Members are destroyed in reverse order: the window goes before the fronts, the fronts before
    // the service they pass requests to, and the home folder after them.
    QTemporaryDir home;
    // Shared by the whole run, so init() clears its responses and its request log to keep one test
    // from seeing another's.
    TFakeSearchService service;
    std::unique_ptr<TTlsFront> front;    // the test authority's certificate
    std::unique_ptr<TTlsFront> stranger; // another authority's
    std::unique_ptr<TfmLumora> window;

    QByteArray tls(const QByteArray &host, const QByteArray &path, const TTlsFront &f) const
    {
        return "https://" + host + ":" + QByteArray::number(f.port()) + path;
    }

    // Images and links are matched by position: the first thumbnail belongs to the link ending in
    // /real/0.jpg, the third to /real/2.jpg. The logo comes first so that a filter that let it
    // through would shift the whole list. The addresses carry the port of front, which must
    // therefore be started already.
    QByteArray resultsPage() const
    {
        QByteArray html = "<html><body><img src=\"/logo.png\">";
        const char *names[] = {"/th/0.jpg", "/th/1.png", "/th/2.webp"};
        for (const char *name : names)
            html += "<img src=\"" + tls("im0.localhost", name, *front) + "\">";
        for (int n = 0; n < 3; ++n)
            html += "<a href=\"/go?src=" + tls("src.localhost", "/real/" + QByteArray::number(n) + ".jpg", *front) +
                    "\">" + QByteArray::number(n) + "</a>";
        return html + "</body></html>";
    }

    // The three pictures differ in size, so a test can tell from a bitmap's size which thumbnail
    // landed at which place. A test that needs another answer sets the same pattern again after
    // init() has called this.
    void servePage()
    {
        service.setResponse("/web/search*", TFakeResponse::ok(resultsPage()));
        service.setResponse("/th/0.jpg", TFakeResponse::ok(fnMakeJpeg(40, 30), "image/jpeg"));
        service.setResponse("/th/1.png", TFakeResponse::ok(encoded(QSize(50, 20), Qt::green, "png"), "image/png"));
        service.setResponse("/th/2.webp", TFakeResponse::ok(encoded(QSize(30, 60), Qt::blue, "webp"), "image/webp"));
    }

    // Works the window as a user does, by filling in the fields and pressing Return in the query
    // box, and comes back once the run is no longer busy, waiting two minutes at most. The front
    // passed here serves the result page only; thumbnail and source addresses come from the page
    // itself and point at front.
    void search(const TTlsFront &pages, int max, const QString &id = QStringLiteral("webtest"))
    {
        // The key is made from the profile's id, so each profile has its own host entry. It
        // replaces {host} in the page addresses, which is how the browser reaches the port of the
        // chosen front. It has to be in place before Return starts the search.
        window->hosts().setValue(fnSiteHostKey(id, QStringLiteral("Host")),
                                 QStringLiteral("web.localhost:%1").arg(pages.port()));
        window->cbKeys->setEditText(QStringLiteral("кот"));
        // The site is found by id rather than by a fixed position. The profile must already be in
        // the window's list, which is why initTestCase() writes the profile files before the first
        // window is made.
        window->cbSite->setCurrentIndex(window->siteList().indexOf(id));
        window->seMax->setValue(max);
        window->cbKeys->setFocus();
        QTest::keyClick(window->cbKeys, Qt::Key_Return);
        QVERIFY(fnWaitFor([&] { return !window->runState().busy(); }, 120000));
    }

    // The tests read the outcome of a search from the hint of the first status panel, where the
    // reason for its end is given.
    QString hint() const { return window->sbStatus->panelHint(0); }

private slots:
    // The order matters: the environment and the profile files come first, then the service, then
    // the fronts, which need the port the service got when it started.
    void initTestCase()
    {
        ca = std::make_unique<TTestCa>();
        QVERIFY2(ca->valid(), qPrintable(ca->error()));
        QVERIFY(home.isValid());
        // Before the browser starts: it reads the NSS database of this home once.
        qputenv("HOME", home.path().toLocal8Bit());
        // The browser keeps its pages under the home's own data folder.
        qunsetenv("XDG_DATA_HOME");
        QVERIFY2(ca->trustInNss(home.path()), qPrintable(ca->error()));
        // Points the configuration at the temporary home, so the profiles written below are found
        // and the real user's settings stay untouched.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config/lumora/sites"))));
        QFile profile(home.filePath(QStringLiteral(".config/lumora/sites/webtest.json")));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(kProfile);
        profile.close();
        for (const auto &[name, json] :
             {std::pair{"webcaptcha.json", kCaptchaProfile}, {"webscript.json", kScriptProfile}}) {
            QFile f(home.filePath(QStringLiteral(".config/lumora/sites/") + QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(json);
        }
        // Leaves SSL_CERT_FILE, which init() sets, as the one variable choosing whom curl trusts.
        // A value inherited from the developer's shell could otherwise change the result of the
        // certificate tests.
        qunsetenv("CURL_CA_BUNDLE");

        QVERIFY(service.start());
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), service.port());
        QVERIFY(front->start());
        // Same service and same private key as front; only the certificate differs. A failure seen
        // through this front but not the other thus comes from the certificate.
        stranger = std::make_unique<TTlsFront>(ca->otherCertFile(), ca->keyFile(), service.port());
        QVERIFY(stranger->start());
    }

    // The settings file is removed before the window is made, so the window starts from defaults.
    void init()
    {
        prRemoveSettingsFile();
        // Set again for each test, because the test of untrusted thumbnails points it at the other
        // authority.
        qputenv("SSL_CERT_FILE", ca->caFile().toLocal8Bit());
        service.clearResponses();
        service.clearRequests();
        servePage();
        window = std::make_unique<TfmLumora>();
        // Replaces the whole host table with the fake service's, so this must come before search()
        // adds its own entry for the web profile.
        window->hosts() = service.siteHosts();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // The window goes first, so that settings it might write while closing are removed as
        // well.
        window.reset();
        prRemoveSettingsFile();
    }

    void picturesOfEveryFormatOverHttps()
    {
        // The limit equals the number of thumbnails on the page, so the search ends because the
        // count was reached and needs no second page.
        search(*front, 3);
        QCOMPARE(hint(), QStringLiteral("Поиск завершён: набрано заданное число картинок"));
        QCOMPARE(int(window->lsPictures().size()), 3);
        QCOMPARE(window->lsPictures()[0].bitmap.size(), QSize(40, 30));
        QCOMPARE(window->lsPictures()[1].bitmap.size(), QSize(50, 20));
        QCOMPARE(window->lsPictures()[2].bitmap.size(), QSize(30, 60));
        // Colour is compared for the PNG alone, since it is lossless; JPEG and WebP may shift a
        // pixel's value.
        QCOMPARE(window->lsPictures()[1].bitmap.pixelColor(0, 0), QColor(Qt::green));
        QCOMPARE(window->lsPictures().sourced(), 3);
        // The third picture must have the third link's address, which shows that thumbnails and
        // sources were paired in page order.
        QCOMPARE(window->lsPictures()[2].source.value_or(QByteArray()), tls("src.localhost", "/real/2.jpg", *front));
        // The thumbnails went out as the page's own requests would, the page their Referer.
        const QList<TFakeRequest> thumbs = service.requestsFor("/th/");
        QCOMPARE(thumbs.size(), 3);
        QVERIFY2(thumbs[0].header("Referer").startsWith(tls("web.localhost", "/web/search?q=", *front)),
                 thumbs[0].header("Referer").constData());
    }

    void aSourceBehindARedirect()
    {
        // The download asks for the address itself, not for a candidate the check found.
        window->session().setCheckSources(0);
        search(*front, 3);
        QCOMPARE(int(window->lsPictures().size()), 3);
        // A plain address that moved to HTTPS, as source pictures often have.
        service.setResponse("/moved/1.jpg",
                            TFakeResponse::redirect(tls("src.localhost", service.sourcePath(1), *front), 301));
        // Works on a copy of the second entry and puts a rebuilt list into the session, so only
        // that picture's source changes. The new address is plain http on the service's own port,
        // and its redirect leads to the HTTPS front.
        TPictureEntry moved = window->lsPictures()[1];
        moved.source = "http://src.localhost:" + QByteArray::number(service.port()) + "/moved/1.jpg";
        TPictureList pictures;
        for (size_t i = 0; i < window->lsPictures().size(); ++i)
            pictures.push_back(i == 1 ? moved : window->lsPictures()[i]);
        window->session().pictures() = pictures;
        // Downloaded as the user downloads it, with the transport of the search.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("moved.jpg"));
        TDialogDriver driver;
        // The answer is prepared before the key press, because the save dialog is modal and the
        // key press would not return until something closes it.
        driver.handleNext([name](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
            static_cast<QDialog *>(modal)->accept();
        });
        // Selects the second picture, index 1, whose source was replaced above. The saved file
        // must therefore equal sourceBody(1).
        window->dgPictures->setCurrent(1, 0);
        window->dgPictures->setFocus();
        QTest::keyClick(window->dgPictures, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!window->runState().busy(), 20000);
        QVERIFY(driver.allAnswered());
        QFile saved(name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), service.sourceBody(1));
    }

    void untrustedThumbnailsEndWithACertificateReason()
    {
        // Changes the trust of curl only. The browser still accepts the same certificate through
        // its NSS database, so the page loads and the thumbnails fail.
        qputenv("SSL_CERT_FILE", ca->otherCaFile().toLocal8Bit());
        search(*front, 3);
        QCOMPARE(int(window->lsPictures().size()), 0);
        // The page came; its thumbnails did not.
        QVERIFY2(hint().startsWith(QStringLiteral("Поиск завершён: миниатюра ") +
                                   QString::fromUtf8(tls("im0.localhost", "/th/0.jpg", *front))),
                 qPrintable(hint()));
        QVERIFY2(hint().contains(QStringLiteral("последняя причина: сертификат сервера не прошёл проверку")),
                 qPrintable(hint()));
        QCOMPARE(service.requestsFor("/web/").size(), 1);
        // The certificate is rejected during the TLS handshake, before an HTTP request is sent, so
        // the service logs none.
        QVERIFY(service.requestsFor("/th/").isEmpty());
    }

    // The browser's NSS database does not hold this front's authority, so the page itself is
    // refused and the search never gets to thumbnails.
    void anUntrustedPageEndsWithACertificateReason()
    {
        search(*stranger, 3);
        QCOMPARE(int(window->lsPictures().size()), 0);
        QVERIFY2(hint().startsWith(QStringLiteral("Поиск завершён: страница результатов не загрузилась (сертификат "
                                                  "сервера не прошёл проверку")),
                 qPrintable(hint()));
        QVERIFY(service.requestsFor("/web/").isEmpty());
    }

    // The result page keeps the web transport's rules: what it is redirected to is checked
    // before anything goes there, and a refusal ends the search with its rule.
    void aResultPageRedirectKeepsTheTransportsRules_data()
    {
        // %P stands for the service's plain port and %T for the port of the trusted front; the
        // test fills them in. An empty reason marks the row whose redirect is allowed and must end
        // in a full search.
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("reason");
        QTest::newRow("to plain http") << QByteArray("http://web.localhost:%P/refused/page")
                                       << QStringLiteral("перенаправление на незащищённый адрес отклонено");
        QTest::newRow("to another site") << QByteArray("https://other.localhost:%T/refused/page")
                                         << QStringLiteral("перенаправление на другой сайт отклонено");
        QTest::newRow("a chain of six") << QByteArray("/hop/1") << QStringLiteral("слишком много перенаправлений");
        QTest::newRow("within the site") << QByteArray("/web/moved") << QString();
    }
    void aResultPageRedirectKeepsTheTransportsRules()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, reason);
        location.replace("%P", QByteArray::number(service.port())).replace("%T", QByteArray::number(front->port()));
        service.setResponse("/web/moved", TFakeResponse::ok(resultsPage()));
        service.setResponse("/web/search*", TFakeResponse::redirect(location));
        // Every /hop/ address redirects to /hop/n, which redirects to itself, so the chain ends
        // only when the transport stops it. The search page leads to /hop/1 and then /hop/n is
        // asked four times, five requests in all; the redirect in the fifth answer is the sixth of
        // the chain and is refused.
        service.setResponse("/hop/*", TFakeResponse::redirect("/hop/n"));
        // Gives a full result page on purpose: if a forbidden redirect were followed, pictures
        // would appear and the request log would show it.
        service.setResponse("/refused/*", TFakeResponse::ok(resultsPage()));
        search(*front, 3);
        if (reason.isEmpty()) {
            QCOMPARE(hint(), QStringLiteral("Поиск завершён: набрано заданное число картинок"));
            QCOMPARE(int(window->lsPictures().size()), 3);
            return;
        }
        QCOMPARE(hint(),
                 QStringLiteral("Поиск завершён: страница результатов не загрузилась (") + reason + QLatin1Char(')'));
        QCOMPARE(int(window->lsPictures().size()), 0);
        QVERIFY(service.requestsFor("/refused/").isEmpty());
        QVERIFY(service.requestsFor("/th/").isEmpty());
        if (location.startsWith("/hop/"))
            QCOMPARE(service.requestsFor("/hop/").size(), 5); // the first and five hops are followed
    }

    // A thumbnail's refused redirect is tried once, and the hint names the rule.
    void aThumbnailsRefusedRedirectIsTriedOnce()
    {
        // Only the first of the three thumbnails is redirected, from HTTPS to the service's plain
        // port. The hint must therefore name the first picture of result page 1.
        service.setResponse(
            "/th/0.jpg",
            TFakeResponse::redirect("http://im0.localhost:" + QByteArray::number(service.port()) + "/refused/0.jpg"));
        search(*front, 3);
        QVERIFY2(hint().endsWith(QStringLiteral(" не загрузилась за 1 попытку, последняя причина: перенаправление на "
                                                "незащищённый адрес отклонено (1-я на странице результатов 1)")),
                 qPrintable(hint()));
        QCOMPARE(service.requestsFor("/th/0.jpg").size(), 1);
        QVERIFY(service.requestsFor("/refused/").isEmpty());
    }

    // Two searches with the same profile: the first stops at the question, the second passes
    // because the answer given in the page window left a cookie that the search's browser sends
    // too.
    void aCaptchaIsShownAndOnceAnsweredTheSearchGoesOn()
    {
        TFakeResponse captcha = TFakeResponse::ok(
            "<html><body><form id=\"robot\" action=\"/cap/answer\"><button>Я не робот</button></form></body></html>");
        // The captcha answers only requests without this cookie. Once the browser sends human=yes,
        // the same search address falls to the result page set under the other pattern below.
        captcha.unlessCookie = "human=yes";
        service.setResponse("/cap/search*", captcha);
        service.setResponse("/cap/answer*", TFakeResponse::ok("<html><body>спасибо</body></html>")
                                                .addHeader("Set-Cookie", "human=yes; Path=/; Max-Age=3600"));
        service.setResponse("/cap/search?*", TFakeResponse::ok(resultsPage()));

        search(*front, 3, QStringLiteral("webcaptcha"));
        QCOMPARE(int(window->lsPictures().size()), 0);
        QVERIFY2(hint().startsWith(QStringLiteral("Сайт просит подтвердить, что вы не робот")), qPrintable(hint()));
        // While the question is open, the status bar offers the menu with the action that shows
        // the page. After the successful search at the end it must be back to the clipboard menu.
        QCOMPARE(window->sbStatus->popupMenu(), fnPart<QMenu>(*window, "pmPage"));
        QVERIFY(fnPart<QMenu>(*window, "pmPage")->actions().contains(fnPart<QAction>(*window, "opShowPage")));
        // The page is kept from one start to the next, in the user's data folder.
        QVERIFY(QFileInfo(home.filePath(QStringLiteral(".local/share/lumora/browser"))).isDir());

        fnPart<QAction>(*window, "opShowPage")->trigger();
        TPageWindow *shown = nullptr;
        QTRY_VERIFY((shown = window->findChild<TPageWindow *>()) != nullptr);
        QVERIFY(shown->isVisible());
        // Whole on the main window's screen, however small that is, over the main window.
        const QRect area = window->screen()->availableGeometry();
        QVERIFY2(area.contains(shown->frameGeometry()), qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                                                       .arg(shown->frameGeometry().width())
                                                                       .arg(shown->frameGeometry().height())
                                                                       .arg(area.width())
                                                                       .arg(area.height())));
        QVERIFY(shown->frameGeometry().intersects(window->frameGeometry()));
        // The user answers once the question is on the screen.
        bool asked = false;
        // runJavaScript answers later through its callback, so each poll sends a new query and
        // returns what earlier ones have reported. The "or" keeps a yes that has arrived from
        // being undone by a later no.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     shown->page()->runJavaScript(
                                         QStringLiteral("!!document.getElementById('robot')"),
                                         [&asked](const QVariant &v) { asked = asked || v.toBool(); });
                                     return asked;
                                 }()),
                                 20000);
        shown->page()->runJavaScript(QStringLiteral("document.getElementById('robot').submit()"));
        QTRY_COMPARE(service.requestsFor("/cap/answer").size(), 1);
        // Waiting for the request alone is not enough: the cookie comes with the response, so the
        // window is closed only after the answer page has become the current one.
        QTRY_COMPARE(shown->page()->url().path(), QStringLiteral("/cap/answer"));
        shown->close();
        QTRY_VERIFY(window->findChild<TPageWindow *>() == nullptr);

        // Clears the log so that the first /cap/search request found below belongs to the second
        // search and not to the one that met the captcha.
        service.clearRequests();
        search(*front, 3, QStringLiteral("webcaptcha"));
        QCOMPARE(hint(), QStringLiteral("Поиск завершён: набрано заданное число картинок"));
        QCOMPARE(int(window->lsPictures().size()), 3);
        QVERIFY(service.requestsFor("/cap/search").value(0).header("Cookie").contains("human=yes"));
        QCOMPARE(window->sbStatus->popupMenu(), window->pmToClipbard);
    }

    // The page matches the profile's ".nothing-found" selector, so the search ends with the site's
    // own "nothing found" rather than with a complaint about missing pictures.
    void aDetectorSaysNothingWasFound()
    {
        service.setResponse("/cap/search*",
                            TFakeResponse::ok("<html><body><p class=\"nothing-found\">Ничего</p></body></html>"));
        search(*front, 3, QStringLiteral("webcaptcha"));
        QCOMPARE(hint(), QStringLiteral("Поиск завершён: сайт ничего не нашёл по этому запросу"));
    }

    void aPageScriptGivesThePictures()
    {
        // A small picture carried inside the page as a data: address. Its 6 by 4 size sets it
        // apart from the 50 by 20 thumbnail fetched over HTTPS.
        QByteArray png;
        {
            QImage image(6, 4, QImage::Format_RGB32);
            image.fill(Qt::red);
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        // Three entries for the profile's script: an HTTPS thumbnail, an embedded one, and one
        // with a javascript: address, which must not become a picture.
        QByteArray html = "<html><body>"
                          "<a class=\"r\" data-t=\"" +
                          tls("im0.localhost", "/th/1.png", *front) + "\" href=\"" +
                          tls("src.localhost", "/real/1.jpg", *front) +
                          "\">один</a>"
                          "<a class=\"r\" data-t=\"data:image/png;base64," +
                          png.toBase64() + "\" href=\"" + tls("src.localhost", "/real/2.jpg", *front) +
                          "\">два</a>"
                          "<a class=\"r\" data-t=\"javascript:alert(1)\" href=\"https://x/\">три</a>"
                          "</body></html>";
        // The query is "кот" percent-encoded as UTF-8, the exact address of the first page. The
        // next page adds "&p=" and a number, so it gets the empty page through the wider pattern,
        // where the script returns 'nothing'.
        service.setResponse("/scr/search?q=%D0%BA%D0%BE%D1%82", TFakeResponse::ok(html));
        TFakeResponse empty = TFakeResponse::ok("<html><body>ничего</body></html>");
        service.setResponse("/scr/search*", empty);
        // The first page gives two pictures (the third entry is refused); the next page answers
        // no list at all.
        search(*front, 10, QStringLiteral("webscript"));
        // The limit of ten is out of reach with two usable entries, so the search has to ask for a
        // second page and end on the script's answer.
        QCOMPARE(int(window->lsPictures().size()), 2);
        QCOMPARE(window->lsPictures()[0].bitmap.size(), QSize(50, 20));
        QCOMPARE(window->lsPictures()[1].bitmap.size(), QSize(6, 4));
        QCOMPARE(window->lsPictures()[0].source.value_or(QByteArray()), tls("src.localhost", "/real/1.jpg", *front));
        QCOMPARE(window->lsPictures()[1].source.value_or(QByteArray()), tls("src.localhost", "/real/2.jpg", *front));
        QCOMPARE(service.requestsFor("/th/").size(), 1); // the data: one took no request
        QVERIFY2(hint().startsWith(QStringLiteral("Поиск завершён: скрипт профиля не дал результатов")),
                 qPrintable(hint()));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here for its
// meta-object code to be compiled.
LUMORA_TEST_MAIN(TestWebProfile)
#include "test_web_profile.moc"
