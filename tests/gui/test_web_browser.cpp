#include "FakeSearchService.h"
#include "Waits.h"
#include "WidgetTestMain.h"

#include "core/Errors.h"
#include "platform/ui/WebBrowser.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>

#include <csignal>

namespace
{

// The fake service handing the test's own pages to the browser and noting what it asked for.
class TPageServer
{
public:
    struct TReply {
        TReply(QByteArray b = {}, QByteArray type = "text/html; charset=utf-8", QByteArray st = "200 OK",
               QByteArray extra = {}, bool h = false)
            : body(b), contentType(type), status(st), extraHeaders(extra), hold(h)
        {
        }
        QByteArray body, contentType, status, extraHeaders;
        bool hold;         // never answer
        int delayMs = 0;   // before the answer
        bool held = false; // answered once release() is called
    };

    // routes[path] = reply answers that path (with its query, as the browser sends it);
    // every other path gets a 404.
    class TRoutes
    {
    public:
        // Assigning to a slot registers the reply with the service at once; nothing is stored
        // here. A later assignment to the same path is how a test puts another page in its place.
        struct TSlot {
            TFakeSearchService *service;
            QByteArray path;
            void operator=(const TReply &reply) const { service->setResponse(path, fnFakeResponse(reply)); }
        };
        explicit TRoutes(TFakeSearchService *service) : m_service(service) {}
        TSlot operator[](const QByteArray &path) const { return {m_service, path}; }

    private:
        TFakeSearchService *m_service;
    };

    TPageServer() { m_service.start(); }

    quint16 port() const { return m_service.port(); }
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(port()).arg(path);
    }
    QString url(const char *path) const { return url(QString::fromLatin1(path)); }

    TRoutes routes{&m_service};
    void release() { m_service.releaseHeld(); }

    // Requests whose path starts with this one so far.
    int asked(const QByteArray &path) const
    {
        const QByteArrayList all = requests();
        return int(
            std::count_if(all.cbegin(), all.cend(), [&](const QByteArray &r) { return r.contains(' ' + path); }));
    }

    // "host path" of every request, in order.
    QByteArrayList requests() const
    {
        QByteArrayList out;
        for (const TFakeRequest &r : m_service.requests())
            out << r.header("Host") + ' ' + r.path;
        return out;
    }

private:
    static TFakeResponse fnFakeResponse(const TReply &reply)
    {
        TFakeResponse fake;
        fake.status = reply.status.left(reply.status.indexOf(' ')).toInt();
        fake.reason = reply.status.mid(reply.status.indexOf(' ') + 1);
        fake.body = reply.body;
        fake.silent = reply.hold;
        fake.delayMs = reply.delayMs;
        fake.held = reply.held;
        fake.addHeader("Content-Type", reply.contentType);
        for (const QByteArray &line : reply.extraHeaders.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                fake.addHeader(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        return fake;
    }

    TFakeSearchService m_service;
};

// The wrapper brings no link, image or script of its own, so what a test counts comes from the
// body it passed in.
QByteArray page(const QByteArray &body)
{
    return "<!DOCTYPE html><html><body>" + body + "</body></html>";
}

// Tells a LumoraError from a normal return. An exception of an unrelated type is not caught here
// and reaches the test, so it cannot pass for the expected one.
template <typename F> bool fnThrowsLumoraError(F f)
{
    try {
        f();
    } catch (const LumoraError &) {
        return true;
    }
    return false;
}

} // namespace

class TestWebBrowser : public QObject
{
    Q_OBJECT

    TPageServer *m_server = nullptr;
    TWebBrowser *m_browser = nullptr;

    // Navigates and waits for the end of the load as the search run does.
    [[nodiscard]] bool load(const QString &url)
    {
        // navigate() sets the ready state to 1 before it returns, so the wait cannot be satisfied
        // by the 4 of the previous page. State 4 means that the load has ended, not that it
        // brought a document: a refused connection gets there too, and a test that cares asks
        // hasDocument() as well.
        m_browser->navigate(url);
        return fnWaitFor([&] { return m_browser->readyState() == 4; }, 20000);
    }

    // Counting begins a new walk over the links and the addresses are then read by index, so each
    // call sees the document as it is now. With no document the count throws, and so does this.
    QByteArrayList links()
    {
        QByteArrayList out;
        const int n = m_browser->linkCount();
        for (int i = 0; i < n; ++i)
            out << m_browser->linkHref(i);
        return out;
    }

    // A page at /p (and at every /nav address it goes to) that runs `script` once loaded,
    // and a quiet page at /next.
    void serveHostilePage(const QByteArray &script)
    {
        // The script starts from a timer set in the load event, not in the event itself. An
        // endless loop inside the event would keep the load from ending, and load() would time out
        // before the test proper began.
        const QByteArray hostile =
            page("<a href='/l'>l</a><script>addEventListener('load', function() { setTimeout(function() {" + script +
                 "}, 0); });</script>");
        m_server->routes["/p"] = {hostile};
        // The addresses the page goes to serve the same page again, so a script that navigates
        // keeps navigating until something stops it.
        m_server->routes["/nav*"] = {hostile};
        m_server->routes["/busy"] = {"busy", "text/plain"};
        m_server->routes["/next"] = {page("<a href='/n'>n</a>")};
    }

private slots:
    void init()
    {
        m_server = new TPageServer;
        m_browser = new TWebBrowser;
        m_browser->resize(512, 401);
    }

    void cleanup()
    {
        // The browser goes first, so that the server is still there for as long as a page may ask
        // for something.
        delete m_browser;
        delete m_server;
    }

    // Before the first navigation the state is 0, and reading throws instead of giving a count of
    // zero, which would look like an empty page.
    void startsWithNoPage()
    {
        QCOMPARE(m_browser->readyState(), 0);
        QVERIFY(!m_browser->hasDocument());
        QVERIFY(fnThrowsLumoraError([&] { m_browser->imageCount(); }));
        QVERIFY(fnThrowsLumoraError([&] { m_browser->linkHref(0); }));
    }

    // Right after navigate() the state is 1 and there is no document. The maximum reported is 100
    // throughout, so the first number is a percentage, and the last report is 100 of 100. The log
    // holds a single request, so nothing such as a site icon was fetched on the side.
    void navigateLoadsPageAndReportsProgress()
    {
        m_server->routes["/a"] = {page("<a href='/x'>x</a>")};
        int begins = 0;
        QList<QPair<int, int>> progress;
        m_browser->OnDownloadBegin = [&] { ++begins; };
        m_browser->OnProgressChange = [&](int p, int max) { progress << qMakePair(p, max); };

        m_browser->navigate(m_server->url("/a"));
        QCOMPARE(m_browser->readyState(), 1);
        QVERIFY(!m_browser->hasDocument());
        QVERIFY(fnWaitFor([&] { return m_browser->readyState() == 4; }, 20000));

        QVERIFY(m_browser->hasDocument());
        QCOMPARE(begins, 1);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), qMakePair(100, 100));
        for (const auto &p : progress)
            QCOMPARE(p.second, 100);
        QCOMPARE(m_server->requests(), QByteArrayList{"127.0.0.1:" + QByteArray::number(m_server->port()) + " /a"});
    }

    // The route is registered under the encoded address. Had the browser sent the blanks as "+" or
    // the letters in another charset, the path would not match and the comparison below would show
    // what was sent instead.
    void keywordsAreEncodedForTheWire()
    {
        m_server->routes["/s?q=%D0%BA%D0%BE%D1%82%20%D0%B8%20dog"] = {page("<a href='/x'>x</a>")};
        QVERIFY(load(m_server->url(QStringLiteral("/s?q=кот и dog"))));
        QVERIFY(m_browser->hasDocument());
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_server->requests()[0].endsWith(" /s?q=%D0%BA%D0%BE%D1%82%20%D0%B8%20dog"));
    }

    // Addresses come out absolute, as the page's own address resolves them: "t/1.jpg" on /dir/page
    // becomes /dir/t/1.jpg, and "&amp;" is read as "&". An area with an address counts as a link
    // and an anchor without one does not, so four elements give three links.
    void readsImageAndLinkAddresses()
    {
        const QByteArray port = QByteArray::number(m_server->port());
        m_server->routes["/dir/page"] = {page("<img src='t/1.jpg'>"
                                              "<img src='http://im0.localhost:" +
                                              port +
                                              "/i?id=42&amp;n=1'>"
                                              "<img src='/abs.jpg'>"
                                              "<a href='rel?a=1'>1</a>"
                                              "<a href='http://im1.localhost:" +
                                              port +
                                              "/x'>2</a>"
                                              "<area href='/map' shape='rect' coords='0,0,1,1'>"
                                              "<a name='no-href'>not a link</a>")};
        QVERIFY(load(m_server->url("/dir/page")));

        const QByteArray base = "http://127.0.0.1:" + port;
        QCOMPARE(m_browser->imageCount(), 3);
        QCOMPARE(m_browser->imageSrc(0), base + "/dir/t/1.jpg");
        QCOMPARE(m_browser->imageSrc(1), "http://im0.localhost:" + port + "/i?id=42&n=1");
        QCOMPARE(m_browser->imageSrc(2), base + "/abs.jpg");
        QCOMPARE(links(),
                 (QByteArrayList{base + "/dir/rel?a=1", "http://im1.localhost:" + port + "/x", base + "/map"}));
    }

    // Escapes already in the address stay as written, even the lower-case %2f beside the
    // upper-case %2F. Other letters follow the rule for web addresses: UTF-8 in the path, the
    // page's own charset in the query, so "кот" becomes %EA%EE%F2 on a windows-1251 page.
    void linkAddressesKeepThePagesBytes_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("href");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("percent triples untouched, case kept")
            << QByteArray("utf-8") << QStringLiteral("/go?u=http%3A%2F%2Fsrc.ru%2fa.jpg&p=0")
            << QByteArray("/go?u=http%3A%2F%2Fsrc.ru%2fa.jpg&p=0");
        QTest::newRow("non-ASCII in a UTF-8 page") << QByteArray("utf-8") << QStringLiteral("/кот?q=кот")
                                                   << QByteArray("/%D0%BA%D0%BE%D1%82?q=%D0%BA%D0%BE%D1%82");
        QTest::newRow("non-ASCII query in a windows-1251 page")
            << QByteArray("windows-1251") << QStringLiteral("/go?q=кот") << QByteArray("/go?q=%EA%EE%F2");
    }

    void linkAddressesKeepThePagesBytes()
    {
        QFETCH(QByteArray, charset);
        QFETCH(QString, href);
        QFETCH(QByteArray, expected);
        // The page is really encoded in the charset it declares. The reply's type names none,
        // because a charset in the header would take precedence over the meta tag being tested.
        QStringEncoder encode(charset.constData());
        const QByteArray body =
            encode(QStringLiteral("<!DOCTYPE html><html><head><meta charset='") + QString::fromLatin1(charset) +
                   QStringLiteral("'></head><body><a href='") + href + QStringLiteral("'>l</a></body></html>"));
        m_server->routes["/p"] = {body, "text/html"};
        QVERIFY(load(m_server->url("/p")));
        QCOMPARE(links(), QByteArrayList{"http://127.0.0.1:" + QByteArray::number(m_server->port()) + expected});
    }

    // The page has several ways of asking for a picture: icon, style, image elements on this and
    // another host, and a script. None may reach the server, yet the addresses must still be
    // readable. The count is 3, as an image made by a script and not put into the document does
    // not belong to it.
    void fetchesNoImages()
    {
        const QByteArray port = QByteArray::number(m_server->port());
        m_server->routes["/p"] = {"<!DOCTYPE html><html><head><link rel='icon' href='/icon.png'>"
                                  "<style>body{background:url(/bg.jpg)}</style></head><body>"
                                  "<img src='http://im0.localhost:" +
                                  port +
                                  "/i?id=1'><img src='/t.jpg'><picture><img src='/p.jpg'></picture>"
                                  "<script>new Image().src='/js.jpg';</script></body></html>"};
        QVERIFY(load(m_server->url("/p")));
        QCOMPARE(m_browser->imageCount(), 3);
        QCOMPARE(m_browser->imageSrc(0), "http://im0.localhost:" + port + "/i?id=1");
        // Nothing to wait for: a picture request would come within this while.
        prPumpFor(500);
        QCOMPARE(m_server->requests(), QByteArrayList{"127.0.0.1:" + port + " /p"});
    }

    // The old document is gone as soon as navigate() is called, not when the new page arrives.
    // Reading in between throws, so a caller cannot take the first page's links for those of the
    // second.
    void secondNavigationReplacesTheDocument()
    {
        m_server->routes["/one"] = {page("<a href='/1a'>a</a><a href='/1b'>b</a><img src='/1.jpg'>")};
        m_server->routes["/two"] = {page("<a href='/2a'>a</a>")};
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        QVERIFY(load(m_server->url("/one")));
        QCOMPARE(links(), (QByteArrayList{base + "/1a", base + "/1b"}));
        QCOMPARE(m_browser->imageCount(), 1);

        m_browser->navigate(m_server->url("/two"));
        QCOMPARE(m_browser->readyState(), 1);
        QVERIFY(!m_browser->hasDocument());
        QVERIFY(fnThrowsLumoraError([&] { m_browser->linkCount(); }));
        QVERIFY(fnWaitFor([&] { return m_browser->readyState() == 4; }, 20000));
        QVERIFY(m_browser->hasDocument());
        QCOMPARE(links(), QByteArrayList{base + "/2a"});
        QCOMPARE(m_browser->imageCount(), 0);
    }

    void documentReplacedByThePageItselfIsReadAfresh()
    {
        m_server->routes["/one"] = {page("<a href='/1a'>a</a><img src='/1.jpg'>")};
        m_server->routes["/two"] = {page("<a href='/2a'>a</a><a href='/2b'>b</a>")};
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        QVERIFY(load(m_server->url("/one")));
        QCOMPARE(links(), QByteArrayList{base + "/1a"});
        QCOMPARE(m_browser->imageCount(), 1);

        m_browser->page()->runJavaScript(QStringLiteral("location.href = '/two';"));
        // Here the page moves on without a call to navigate(), so the ready state may still be the
        // 4 of the old page. The address is waited for first, and only then the state.
        QVERIFY(fnWaitFor([&] { return m_browser->page()->url().path() == QStringLiteral("/two"); }, 20000));
        QVERIFY(fnWaitFor([&] { return m_browser->readyState() == 4; }, 20000));
        QCOMPARE(links(), (QByteArrayList{base + "/2a", base + "/2b"}));
        QCOMPARE(m_browser->imageCount(), 0);
    }

    void aNewWalkSeesWhatThePagesScriptsChanged()
    {
        m_server->routes["/grow"] = {page("<a href='/1'>a</a>")};
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        QVERIFY(load(m_server->url("/grow")));
        QCOMPARE(links(), QByteArrayList{base + "/1"});
        // The page adds a link on its own; the document stays the same.
        m_browser->page()->runJavaScript(QStringLiteral(
            "var a = document.createElement('a'); a.href = '/2'; a.textContent = 'b'; document.body.appendChild(a);"));
        // runJavaScript() returns before the script has run, so the links are read again until the
        // new one appears. The result of the wait is ignored because the comparison after it fails
        // with both lists in its message.
        const QByteArrayList grown{base + "/1", base + "/2"};
        fnWaitFor([&] { return links() == grown; }, 20000);
        QCOMPARE(links(), grown);
    }

    // The index is the place after the change. With the first of two images removed, index 0 is
    // /b.jpg; with a link put in front, index 0 is the new /3; an added image takes index 2, which
    // did not exist before.
    void aWalkSeesWhatThePagesScriptsChangeMeanwhile_data()
    {
        QTest::addColumn<QByteArray>("change"); // the page's own script
        QTest::addColumn<bool>("images");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("expected"); // after the base address
        QTest::newRow("image address set")
            << QByteArray("document.images[1].src = '/c.jpg';") << true << 1 << QByteArray("/c.jpg");
        QTest::newRow("image added") << QByteArray(
                                            "var i = new Image(); i.src = '/d.jpg'; document.body.appendChild(i);")
                                     << true << 2 << QByteArray("/d.jpg");
        QTest::newRow("image removed") << QByteArray("document.images[0].remove();") << true << 0
                                       << QByteArray("/b.jpg");
        QTest::newRow("link address set")
            << QByteArray("document.links[0].href = '/2';") << false << 0 << QByteArray("/2");
        QTest::newRow("link added") << QByteArray("var a = document.createElement('a'); a.href = '/3'; "
                                                  "document.body.prepend(a);")
                                    << false << 0 << QByteArray("/3");
    }
    // The count and the first item start a walk, and then the page changes under it. Asking for
    // the item again without a new count has to give the current address, not one remembered from
    // the start of the walk.
    void aWalkSeesWhatThePagesScriptsChangeMeanwhile()
    {
        QFETCH(QByteArray, change);
        QFETCH(bool, images);
        QFETCH(int, index);
        QFETCH(QByteArray, expected);
        m_server->routes["/lazy"] = {page("<img src='/a.jpg'><img src='/b.jpg'><a href='/1'>1</a>")};
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        QVERIFY(load(m_server->url("/lazy")));
        const auto item = [&](int i) { return images ? m_browser->imageSrc(i) : m_browser->linkHref(i); };
        QCOMPARE(images ? m_browser->imageCount() : m_browser->linkCount(), images ? 2 : 1);
        QCOMPARE(item(0), base + (images ? "/a.jpg" : "/1"));

        // No new count: the items of the walk under way come from the document as it is now.
        m_browser->page()->runJavaScript(QString::fromUtf8(change));
        // Until the script has run, the index may lie past the end and the read throws. That is
        // turned into a text that matches no address, so the polling goes on instead of ending the
        // test.
        const auto now = [&] {
            try {
                return item(index);
            } catch (const LumoraError &) {
                return QByteArray("<none>");
            }
        };
        fnWaitFor([&] { return now() == base + expected; });
        QCOMPARE(now(), base + expected);
    }

    // A links read started ahead is what the next links read gives, unless the page changed
    // its links meanwhile or another document came: then the read is made afresh.
    void theLinksReadAheadServesWhileThePageStaysAsItIs_data()
    {
        QTest::addColumn<QByteArray>("meanwhile"); // the page's own script, after the read began
        QTest::addColumn<bool>("navigate");        // another document meanwhile
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("page as it was") << QByteArray() << false << QByteArrayList{"/1", "/2"};
        QTest::newRow("link added") << QByteArray("var a = document.createElement('a'); a.href = '/3'; "
                                                  "document.body.appendChild(a);")
                                    << false << QByteArrayList{"/1", "/2", "/3"};
        QTest::newRow("link address set")
            << QByteArray("document.links[0].href = '/4';") << false << QByteArrayList{"/4", "/2"};
        QTest::newRow("another document") << QByteArray() << true << QByteArrayList{"/9"};
    }
    void theLinksReadAheadServesWhileThePageStaysAsItIs()
    {
        QFETCH(QByteArray, meanwhile);
        QFETCH(bool, navigate);
        QFETCH(QByteArrayList, expected);
        m_server->routes["/ahead"] = {page("<a href='/1'>1</a><a href='/2'>2</a>")};
        m_server->routes["/other"] = {page("<a href='/9'>9</a>")};
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        QVERIFY(load(m_server->url("/ahead")));
        m_browser->readLinksAhead(TWebBrowser::TRead());
        if (!meanwhile.isEmpty()) {
            const quint64 before = m_browser->changes();
            m_browser->page()->runJavaScript(QString::fromUtf8(meanwhile));
            QVERIFY(fnWaitFor([&] { return m_browser->changes() != before; }, 20000));
        }
        if (navigate)
            QVERIFY(load(m_server->url("/other")));
        QByteArrayList want;
        for (const QByteArray &path : expected)
            want << base + path;
        QCOMPARE(m_browser->readLinks(TWebBrowser::TRead()).items, want);
    }

    // endPage() takes the document at once and leaves the empty page to come meanwhile; the
    // next load waits for it, so that the old page neither runs on nor ends the new load.
    // Asked for, the images are read as soon as the markup is all there, and the document is
    // there to read while its load goes on (here for ever: a frame that never answers), for
    // a page navigated to and one preloaded; not asked for, only the load's end brings it.
    void imagesAreReadAsSoonAsTheMarkupIsThere_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("preloaded");
        QTest::newRow("navigated") << true << false;
        QTest::newRow("preloaded") << true << true;
        QTest::newRow("not asked for") << false << false;
    }
    void imagesAreReadAsSoonAsTheMarkupIsThere()
    {
        QFETCH(bool, asked);
        QFETCH(bool, preloaded);
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        m_server->routes["/p"] = {page("<img src='/a.jpg'><a href='/l'>l</a><img src='/b.jpg'>"
                                       "<iframe src='/never'></iframe>")};
        m_server->routes["/now"] = {page("<img src='/now.jpg'>")};
        m_server->routes["/never"] = {TPageServer::TReply({}, "text/html", "200 OK", {}, true)};
        m_browser->readImagesAtReady(asked ? std::optional(TWebBrowser::TRead()) : std::nullopt);
        if (preloaded) {
            QVERIFY(load(m_server->url("/now")));
            m_browser->preload(m_server->url("/p"));
            // Its markup is all there out of sight: the frame was asked for.
            QVERIFY(fnWaitFor([&] { return m_server->asked("/never") == 1; }, 20000));
            QCOMPARE(m_browser->readImages(TWebBrowser::TRead()).items, QByteArrayList{base + "/now.jpg"});
        }
        m_browser->navigate(m_server->url("/p"));
        if (!asked) {
            QVERIFY(fnWaitFor([&] { return m_server->asked("/never") == 1; }, 20000));
            QVERIFY(!m_browser->hasDocument());
            QVERIFY(fnThrowsLumoraError([&] { m_browser->readImages(TWebBrowser::TRead()); }));
            return;
        }
        QVERIFY(fnWaitFor([&] { return m_browser->hasDocument(); }, 20000));
        QCOMPARE(m_browser->readyState(), 1);
        QCOMPARE(m_browser->readImages(TWebBrowser::TRead()).items, (QByteArrayList{base + "/a.jpg", base + "/b.jpg"}));
        QCOMPARE(links(), QByteArrayList{base + "/l"});
        QCOMPARE(m_browser->readyState(), 1);
    }

    // What the page's scripts change once its markup is there is read, not what was read then;
    // the next document is read as its own markup is there, and its load's end leaves it
    // readable.
    void aChangeOnceTheMarkupIsThereIsRead()
    {
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        m_server->routes["/p"] = {page("<img src='/a.jpg'><img src='/b.jpg'><script>fetch('/go').then(function(){"
                                       "var i=new Image();i.src='/c.jpg';document.body.appendChild(i);"
                                       "var a=document.createElement('a');a.href='/d';document.body.appendChild(a);"
                                       "});</script>")};
        TPageServer::TReply go("", "text/plain");
        go.held = true;
        m_server->routes["/go"] = go;
        TWebBrowser::TRead read;
        read.maxItems = 2;
        m_browser->readImagesAtReady(read);
        m_browser->navigate(m_server->url("/p"));
        QVERIFY(fnWaitFor([&] { return m_browser->hasDocument(); }, 20000));
        const quint64 changes = m_browser->changes();
        m_server->release();
        QVERIFY(fnWaitFor([&] { return m_browser->changes() > changes; }, 20000));
        // Three now, the read's limit two.
        const TWebBrowser::TItems cut = m_browser->readImages(read);
        QCOMPARE(cut.items, (QByteArrayList{base + "/a.jpg", base + "/b.jpg"}));
        QVERIFY(cut.cut);
        QCOMPARE(m_browser->readImages(TWebBrowser::TRead()).items,
                 (QByteArrayList{base + "/a.jpg", base + "/b.jpg", base + "/c.jpg"}));
        QCOMPARE(m_browser->readLinks(read).items, QByteArrayList{base + "/d"});

        m_server->routes["/q"] = {page("<img src='/q.jpg'>")};
        m_browser->navigate(m_server->url("/q"));
        QVERIFY(fnWaitFor([&] { return m_browser->hasDocument(); }, 20000));
        QCOMPARE(m_browser->readImages(read).items, QByteArrayList{base + "/q.jpg"});
        QVERIFY(fnWaitFor([&] { return m_browser->readyState() == 4; }, 20000));
        QVERIFY(m_browser->hasDocument());
        QCOMPARE(m_browser->readImages(read).items, QByteArrayList{base + "/q.jpg"});
    }

    // endPage() takes the document at once and leaves the empty page to come meanwhile; the
    // next load waits for it, so that the old page neither runs on nor ends the new load.
    void endPageLeavesTheEmptyPageToTheNextLoad_data()
    {
        QTest::addColumn<QByteArray>("script"); // runs once the page has loaded
        QTest::newRow("script that never yields") << QByteArray("fetch('/busy'); for (;;) {}");
        QTest::newRow("navigation every 30 ms")
            << QByteArray("fetch('/busy'); setTimeout(function() { location.href = '/nav?' + Math.random(); }, 30);");
        QTest::newRow("quiet page") << QByteArray("fetch('/busy');");
    }
    // endPage() comes back with the document gone and the state at 4 even while the page's script
    // is still looping. The load that follows has to end with the links of /next, not with the old
    // page or the empty one.
    void endPageLeavesTheEmptyPageToTheNextLoad()
    {
        QFETCH(QByteArray, script);
        serveHostilePage(script);
        QVERIFY(load(m_server->url("/p")));
        // Two requests are the page and its /busy, or a first /nav, so the script is known to be
        // running when the page is ended.
        QVERIFY(fnWaitFor([&] { return m_server->requests().size() >= 2; }, 20000));

        m_browser->endPage();
        QVERIFY(!m_browser->hasDocument());
        QCOMPARE(m_browser->readyState(), 4);
        QVERIFY(load(m_server->url("/next")));
        QVERIFY(m_browser->hasDocument());
        QCOMPARE(links(), QByteArrayList{"http://127.0.0.1:" + QByteArray::number(m_server->port()) + "/n"});
        // Nothing of the old page is asked for once the new one has loaded.
        const int before = int(m_server->requests().size());
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 300)
            QTest::qWait(20);
        QCOMPARE(int(m_server->requests().size()), before);
    }

    // A page loaded out of sight is the next navigation's, as far as its load has come, while
    // the current document stays readable; another navigation drops it.
    void aPagePreloadedIsTheNextNavigations_data()
    {
        QTest::addColumn<bool>("slow");    // the page preloaded still loads when asked for
        QTest::addColumn<QString>("then"); // the navigation that follows
        QTest::addColumn<QByteArrayList>("expected");
        QTest::newRow("loaded meanwhile") << false << QStringLiteral("/next") << QByteArrayList{"/n"};
        QTest::newRow("still loading") << true << QStringLiteral("/next") << QByteArrayList{"/n"};
        QTest::newRow("another page") << false << QStringLiteral("/other") << QByteArrayList{"/o"};
    }
    void aPagePreloadedIsTheNextNavigations()
    {
        QFETCH(bool, slow);
        QFETCH(QString, then);
        QFETCH(QByteArrayList, expected);
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        m_server->routes["/now"] = {page("<a href='/c'>c</a>")};
        m_server->routes["/other"] = {page("<a href='/o'>o</a>")};
        // A page whose script the server answers only after a while when slow.
        m_server->routes["/next"] = {page("<a href='/n'>n</a>")};
        if (slow) {
            m_server->routes["/next"] = {page("<a href='/n'>n</a><script src='/late.js'></script>")};
            TPageServer::TReply late("", "text/javascript");
            late.delayMs = 1500;
            m_server->routes["/late.js"] = late;
        }
        QVERIFY(load(m_server->url("/now")));
        m_browser->preload(m_server->url("/next"));
        const auto asked = [&](const QByteArray &path) { return m_server->asked(path); };
        QVERIFY(fnWaitFor([&] { return asked(slow ? "/late.js" : "/next") == 1; }, 20000));
        // The document shown is as it was.
        QCOMPARE(links(), QByteArrayList{base + "/c"});
        QVERIFY(load(m_server->url(then)));
        QVERIFY(m_browser->hasDocument());
        QByteArrayList want;
        for (const QByteArray &path : expected)
            want << base + path;
        QCOMPARE(links(), want);
        QCOMPARE(m_browser->url(), QUrl(m_server->url(then)));
        // Taken as it was, not asked for again.
        QCOMPARE(asked("/next"), 1);
    }

    // The page that gave way to the one preloaded ends its document soon after, whether the
    // next preload replaces it at once or nothing follows.
    void thePageThatGaveWayEndsItsDocument_data()
    {
        QTest::addColumn<bool>("preloadFollows");
        QTest::newRow("nothing follows") << false;
        QTest::newRow("a preload follows") << true;
    }
    void thePageThatGaveWayEndsItsDocument()
    {
        QFETCH(bool, preloadFollows);
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        m_server->routes["/now"] = {page("<a href='/c'>c</a><script>addEventListener('pagehide',function(){"
                                         "fetch('/gone',{keepalive:true});});</script>")};
        m_server->routes["/next"] = {page("<a href='/n'>n</a>")};
        m_server->routes["/third"] = {page("<a href='/t'>t</a>")};
        m_server->routes["/gone"] = {TPageServer::TReply("", "text/plain")};
        QVERIFY(load(m_server->url("/now")));
        m_browser->preload(m_server->url("/next"));
        QVERIFY(fnWaitFor([&] { return m_server->asked("/next") == 1; }, 20000));
        m_browser->navigate(m_server->url("/next"));
        if (preloadFollows)
            m_browser->preload(m_server->url("/third"));
        QVERIFY(fnWaitFor([&] { return m_server->asked("/gone") == 1; }, 20000));
        QVERIFY(fnWaitFor([&] { return m_browser->readyState() == 4; }, 20000));
        QCOMPARE(links(), QByteArrayList{base + "/n"});
        if (preloadFollows) {
            QVERIFY(load(m_server->url("/third")));
            QCOMPARE(links(), QByteArrayList{base + "/t"});
            QCOMPARE(m_server->asked("/third"), 1);
        }
    }

    // Page after page asked for out of sight as soon as the one before is taken, as a search
    // goes: each is taken whole, whatever the empty page that the one it replaced still
    // loads, and none is asked for twice.
    void pagesPreloadedOneAfterAnother()
    {
        // In each turn page n is taken over and n + 1 is asked for before n is read, so preloading
        // must not disturb the shown document. Pages 0 to 12 have been shown by the end, which
        // makes at least 13 requests; the one for page 13 may not have arrived yet. A set as large
        // as the list means that no address was asked for twice.
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        m_server->routes["/r*"] = {page("<a href='/x'>x</a>")};
        QVERIFY(load(m_server->url("/r0")));
        m_browser->preload(m_server->url("/r1"));
        for (int n = 1; n <= 12; ++n) {
            QVERIFY(load(m_server->url(QStringLiteral("/r%1").arg(n))));
            m_browser->preload(m_server->url(QStringLiteral("/r%1").arg(n + 1)));
            QVERIFY2(m_browser->hasDocument(), qPrintable(m_browser->loadError()));
            QCOMPARE(m_browser->url(), QUrl(m_server->url(QStringLiteral("/r%1").arg(n))));
            QCOMPARE(links(), QByteArrayList{base + "/x"});
        }
        const QByteArrayList asked = m_server->requests();
        QCOMPARE(QSet<QByteArray>(asked.cbegin(), asked.cend()).size(), asked.size());
        QVERIFY(asked.size() >= 13);
    }

    // The same with pages taken as their markup is there, each still loading (its frame never
    // answers) as it gives way and the page after the next is preloaded into it.
    void pagesTakenAsTheirMarkupIsThereOneAfterAnother()
    {
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        m_server->routes["/r*"] = {page("<a href='/x'>x</a><iframe src='/never'></iframe>")};
        m_server->routes["/never"] = {TPageServer::TReply({}, "text/html", "200 OK", {}, true)};
        m_browser->readImagesAtReady(TWebBrowser::TRead());
        m_browser->navigate(m_server->url("/r0"));
        QVERIFY(fnWaitFor([&] { return m_browser->hasDocument(); }, 20000));
        m_browser->preload(m_server->url("/r1"));
        for (int n = 1; n <= 6; ++n) {
            m_browser->navigate(m_server->url(QStringLiteral("/r%1").arg(n)));
            m_browser->preload(m_server->url(QStringLiteral("/r%1").arg(n + 1)));
            QVERIFY(fnWaitFor([&] { return m_browser->hasDocument(); }, 20000));
            QCOMPARE(m_browser->readyState(), 1);
            QCOMPARE(m_browser->url(), QUrl(m_server->url(QStringLiteral("/r%1").arg(n))));
            QCOMPARE(links(), QByteArrayList{base + "/x"});
        }
        // Each taken as it was preloaded, none asked for again.
        for (int n = 0; n <= 6; ++n)
            QCOMPARE(m_server->asked(QStringLiteral("/r%1").arg(n).toUtf8()), 1);
    }

    // A page loading out of sight has its process watched as the shown page's: past the
    // budget it loses its process before its turn, and its turn ends by that limit.
    void aPagePreloadedBeyondItsMemoryEndsByThatLimit()
    {
        // Each tick adds up to eight blocks of 8 MiB, 64 MiB together, so five ticks make 320 MiB
        // and exceed the budget of 300 MiB. Filling the blocks makes the memory really used and
        // not merely reserved. The cap of 128 blocks is the 1 GiB at which the page stops by
        // itself.
        m_server->routes["/now"] = {page("<a href='/c'>c</a>")};
        // It stops at 1 GiB on its own, should the watch fail, and tells it lives meanwhile.
        m_server->routes["/hog"] = {page("<script>var a = []; setInterval(function() {"
                                         "  for (var i = 0; i < 8 && a.length < 128; ++i)"
                                         "    a.push(new Uint8Array(8 << 20).fill(1));"
                                         "  fetch('/alive?' + Math.random()); }, 20);</script>")};
        m_server->routes["/alive*"] = {"", "text/plain"};
        m_browser->setPageLimits(0, 300LL * 1024 * 1024);
        QVERIFY(load(m_server->url("/now")));
        m_browser->preload(m_server->url("/hog"));
        const auto alive = [&] { return m_server->asked("/alive"); };
        // A first sign of life is needed before the silence below can mean anything; otherwise a
        // page that had not started yet would count as ended.
        QVERIFY(fnWaitFor([&] { return alive() > 0; }, 20000));
        // The page falls silent once its process is gone.
        QVERIFY(fnWaitFor(
            [&] {
                const int before = alive();
                QTest::qWait(300);
                return alive() == before;
            },
            20000));
        // load() succeeds even so, because the turn ends with state 4 like any other. The missing
        // document and the Memory limit tell what happened.
        QVERIFY(load(m_server->url("/hog")));
        QVERIFY(!m_browser->hasDocument());
        QCOMPARE(m_browser->pageLimit(), TWebBrowser::TPageLimit::Memory);
        m_browser->setPageLimits(0, 0);
    }

    // What a page loaded out of sight does stops with stopPage() as well.
    void stopPageEndsThePagePreloaded()
    {
        m_server->routes["/now"] = {page("<a href='/c'>c</a>")};
        m_server->routes["/nav*"] = {page("<script>addEventListener('load', function() { setTimeout(function() {"
                                          "location.href = '/nav?' + Math.random(); }, 30); });</script>")};
        QVERIFY(load(m_server->url("/now")));
        m_browser->preload(m_server->url("/nav"));
        // Four requests are /now, the first /nav and at least two more that the page made by
        // itself, so it is certainly navigating on its own when stopPage() comes.
        QVERIFY(fnWaitFor([&] { return m_server->requests().size() >= 4; }, 20000));
        m_browser->stopPage();
        const int before = int(m_server->requests().size());
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 300)
            QTest::qWait(20);
        QCOMPARE(int(m_server->requests().size()), before);
        QVERIFY(load(m_server->url("/now")));
        QCOMPARE(links(), QByteArrayList{"http://127.0.0.1:" + QByteArray::number(m_server->port()) + "/c"});
    }

    // The reply for /slow is held back for good, so its load cannot end by itself. Waiting for its
    // request makes sure that the second navigation interrupts a load under way and not one that
    // has yet to begin.
    void navigationOverAnUnfinishedLoad()
    {
        m_server->routes["/slow"] = {page("<a href='/slow-link'>s</a>"), "text/html", "200 OK", {}, true};
        m_server->routes["/two"] = {page("<a href='/2a'>a</a>")};
        m_browser->navigate(m_server->url("/slow"));
        QVERIFY(fnWaitFor([&] { return m_server->requests().size() == 1; }, 20000));
        QVERIFY(load(m_server->url("/two")));
        QVERIFY(m_browser->hasDocument());
        QCOMPARE(links(), QByteArrayList{"http://127.0.0.1:" + QByteArray::number(m_server->port()) + "/2a"});
    }

    // The second column says whether a document is there once the load has ended. An HTTP error
    // with a page counts as a document, one without links; a refused connection, a download and an
    // unknown scheme leave none, and reading then throws.
    void loadsThatBringNoDocument_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("document");
        QTest::newRow("connection refused") << QString() << false;
        QTest::newRow("download") << QStringLiteral("/file.zip") << false;
        QTest::newRow("HTTP error with a page") << QStringLiteral("/missing") << true;
        QTest::newRow("unknown scheme") << QStringLiteral("lumora-nothing:x") << false;
    }

    void loadsThatBringNoDocument()
    {
        QFETCH(QString, path);
        QFETCH(bool, document);
        m_server->routes["/file.zip"] = {"PK\x03\x04", "application/zip", "200 OK",
                                         "Content-Disposition: attachment; filename=file.zip\r\n"};
        // A path beginning with a slash is served by the test's server, while other text is taken
        // as a complete address, which is how the unknown scheme gets through.
        QString url = path.startsWith(u'/') ? m_server->url(path) : path;
        if (path.isEmpty()) {
            // A server is opened on a port the system picks and is closed again at the end of this
            // block, which leaves a port number where nobody listens and the connection is
            // refused.
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost, 0);
            url = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        }
        QVERIFY(load(url));
        QCOMPARE(m_browser->hasDocument(), document);
        if (document)
            QCOMPARE(m_browser->linkCount(), 0);
        else
            QVERIFY(fnThrowsLumoraError([&] { m_browser->imageCount(); }));

        // The browser stays usable after it.
        m_server->routes["/ok"] = {page("<a href='/after'>a</a>")};
        QVERIFY(load(m_server->url("/ok")));
        QCOMPARE(m_browser->linkCount(), 1);
    }

    // The answers the script gets are written into a link, so links() can read them back: confirm
    // gives false, prompt null and window.open null, all without waiting for a user. The number of
    // top-level widgets is taken first, to show at the end that no dialog or window was left
    // behind.
    void pageCanAskNothingAndOpenNothing()
    {
        const int topLevels = QApplication::topLevelWidgets().size();
        m_server->routes["/ask"] = {
            page("<script>"
                 "alert('a');"
                 "var c = confirm('c');"
                 "var p = prompt('p', 'x');"
                 "var w = window.open('/popup');"
                 "onbeforeunload = function(e) { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; };"
                 "document.write(\"<a href='/r?c=\" + c + '&p=' + p + '&w=' + w + \"'>r</a>\");"
                 "</script>")};
        m_server->routes["/next"] = {page("<a href='/n'>n</a>")};
        QVERIFY(load(m_server->url("/ask")));
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_server->port());
        QCOMPARE(links(), QByteArrayList{base + "/r?c=false&p=null&w=null"});

        // A window.open after the load, and leaving a page that objects to it (it would get
        // to ask only after a click, and a page without a view sees none).
        m_browser->page()->runJavaScript(QStringLiteral("window.open('/popup2');"));
        prPumpFor(300);
        QVERIFY(load(m_server->url("/next")));
        QCOMPARE(links(), QByteArrayList{base + "/n"});
        // "/popup" is also the beginning of "/popup2", so this covers the window opened during the
        // load and the one opened after it.
        for (const QByteArray &r : m_server->requests())
            QVERIFY2(!r.contains("/popup"), r.constData());
        QCOMPARE(QApplication::topLevelWidgets().size(), topLevels);
    }

    void thePageSeesItselfShown()
    {
        // A hidden page's timers run slowly, which would hold back pages that build their
        // results from scripts.
        m_server->routes["/p"] = {page("<script>document.write(\"<a href='/v?\" + document.visibilityState + "
                                       "\"'>v</a>\");</script>")};
        // The page puts its own visibility state into a link address, where the test can read it
        // without running a script of its own.
        QVERIFY(load(m_server->url("/p")));
        QCOMPARE(links(), QByteArrayList{"http://127.0.0.1:" + QByteArray::number(m_server->port()) + "/v?visible"});
    }

    // With one image and one link, index 1 is already past the end, and -1 is refused as well. The
    // last check shows that a failed read does not spoil the walk: index 0 can still be read.
    void readingPastTheEndThrows()
    {
        m_server->routes["/p"] = {page("<img src='/a.jpg'><a href='/l'>l</a>")};
        QVERIFY(load(m_server->url("/p")));
        QCOMPARE(m_browser->imageCount(), 1);
        QCOMPARE(m_browser->linkCount(), 1);
        QVERIFY(fnThrowsLumoraError([&] { m_browser->imageSrc(1); }));
        QVERIFY(fnThrowsLumoraError([&] { m_browser->linkHref(1); }));
        QVERIFY(fnThrowsLumoraError([&] { m_browser->linkHref(-1); }));
        QVERIFY(!m_browser->imageSrc(0).isEmpty());
    }

    void readEndsWhenThePageGoesAway_data()
    {
        QTest::addColumn<bool>("killRenderer");
        QTest::newRow("page replaced") << false;
        QTest::newRow("render process killed") << true;
    }

    // A read waits for the page's busy thread, and the page is replaced or its process killed
    // meanwhile. The read has to end with an error, not wait for an answer that can no longer come
    // or return a count from the next page.
    void readEndsWhenThePageGoesAway()
    {
        QFETCH(bool, killRenderer);
        m_server->routes["/p"] = {page("<a href='/l'>l</a>")};
        m_server->routes["/next"] = {page("<a href='/n'>n</a>")};
        QVERIFY(load(m_server->url("/p")));
        // Keep the page's thread busy so that the read is still waiting when the page goes.
        // The request for /busy shows that the page's thread has entered the loop.
        m_browser->page()->runJavaScript(QStringLiteral(
            "setTimeout(function() { fetch('/busy'); var t = Date.now(); while (Date.now() - t < 4000) {} }, 0);"));
        QVERIFY(fnWaitFor([&] { return m_server->requests().size() == 2; }, 20000));
        QVERIFY(m_server->requests().last().endsWith(" /busy"));
        QWebEnginePage *webPage = m_browser->page();
        // The timer fires while linkCount() is waiting, which works because the read keeps the
        // event loop going. 300 ms is well within the 4000 ms during which the page is busy, so
        // the read cannot have finished before.
        QTimer::singleShot(300, this, [&] {
            if (killRenderer)
                ::kill(static_cast<pid_t>(webPage->renderProcessPid()), SIGKILL);
            else
                m_browser->navigate(m_server->url("/next"));
        });
        QVERIFY(fnThrowsLumoraError([&] { m_browser->linkCount(); }));
        if (!killRenderer) {
            // The navigation was begun by the timer, inside the read that failed, and still has to
            // complete as usual. After a killed process no new page is loaded here, so there is
            // nothing to read.
            QVERIFY(fnWaitFor([&] { return m_browser->readyState() == 4; }, 20000));
            QCOMPARE(m_browser->linkCount(), 1);
        }
    }

    // The page's thread is kept busy for a while, so that a read waits for it. The request
    // for /busy shows that the thread has entered the loop.
    void keepThePageBusy(int ms)
    {
        // Qt Test does not run slots that take parameters as tests, so this one stays a helper.
        // The count is taken before the script is sent, and the loop starts from a timer so that
        // the script call itself can finish.
        const int before = int(m_server->requests().size());
        m_browser->page()->runJavaScript(
            QStringLiteral(
                "setTimeout(function() { fetch('/busy'); var t = Date.now(); while (Date.now() - t < %1) {} }, 0);")
                .arg(ms));
        QVERIFY(fnWaitFor([&] { return m_server->requests().size() > before; }, 20000));
        QVERIFY(m_server->requests().last().endsWith(" /busy"));
    }

    void aCancelRequestThatComesWhileAReadWaitsEndsIt_data()
    {
        QTest::addColumn<bool>("askedBefore"); // the request was there when the read began
        QTest::newRow("request while the read waits") << false;
        QTest::newRow("request from before the read") << true;
    }
    // A request that appears while the read waits cancels it, and `count` keeps its -1. One that
    // was already there when the read began is ignored, and the read finishes with 1 link.
    void aCancelRequestThatComesWhileAReadWaitsEndsIt()
    {
        QFETCH(bool, askedBefore);
        m_server->routes["/p"] = {page("<a href='/l'>l</a>")};
        QVERIFY(load(m_server->url("/p")));
        // 1500 ms of waiting leave the read time to ask for a cancel several times; with a quiet
        // page it could finish before the third question.
        keepThePageBusy(1500);
        int asked = 0;
        // Without a request from before, the first two questions are answered no and the third
        // yes, so the request arrives during the read. The handler refers to local variables of
        // this test and is therefore taken off again before the last read.
        m_browser->CancelRequested = [&] { return askedBefore || ++asked >= 3; };
        bool cancelled = false;
        int count = -1;
        try {
            count = m_browser->linkCount();
        } catch (const TCancelledError &) {
            cancelled = true;
        }
        QCOMPARE(cancelled, !askedBefore);
        QCOMPARE(count, askedBefore ? 1 : -1);
        // A cancelled read leaves the browser usable.
        m_browser->CancelRequested = nullptr;
        QCOMPARE(m_browser->linkCount(), 1);
    }

    // Whatever the page does after it has loaded stops with stopPage(), and the browser
    // loads the next page as ever.
    void stopPageEndsWhatThePageDoes_data()
    {
        QTest::addColumn<QByteArray>("script"); // runs once the page has loaded
        QTest::addColumn<bool>("navigates");    // the page keeps asking for /nav
        QTest::newRow("script that never yields") << QByteArray("fetch('/busy'); for (;;) {}") << false;
        QTest::newRow("dialogs in a loop") << QByteArray("fetch('/busy'); for (;;) { alert(1); confirm(2); }") << false;
        QTest::newRow("navigation every 30 ms")
            << QByteArray("fetch('/busy'); setTimeout(function() { location.href = '/nav?' + Math.random(); }, 30);")
            << true;
        QTest::newRow("quiet page") << QByteArray("fetch('/busy');") << false;
    }
    // The scripts loop for ever, open dialogs without end or keep navigating, and the quiet page
    // is there for comparison. In each case stopPage() has to leave no document, state 4 and a
    // silent server, and then the next page must load normally.
    void stopPageEndsWhatThePageDoes()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, navigates);
        serveHostilePage(script);
        QVERIFY(load(m_server->url("/p")));
        const auto asked = [&](const QByteArray &path) { return m_server->asked(path); };
        // One /busy shows that the script is running. For the navigating page three are needed,
        // one from /p and at least two from /nav, which proves that it moves on by itself before
        // it is stopped.
        QTRY_VERIFY_WITH_TIMEOUT(asked("/busy") >= (navigates ? 3 : 1), 20000);

        m_browser->stopPage();
        QVERIFY(!m_browser->hasDocument());
        QCOMPARE(m_browser->readyState(), 4);
        // Nothing is asked for any more; this can only be seen by waiting a while.
        const int before = int(m_server->requests().size());
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 300)
            QTest::qWait(20);
        QCOMPARE(int(m_server->requests().size()), before);

        // A browser whose page thread was still stuck in the old script could not finish this
        // load, so it shows that the stop leaves the widget fit for use.
        QVERIFY(load(m_server->url("/next")));
        QVERIFY(m_browser->hasDocument());
        QCOMPARE(links(), QByteArrayList{m_server->url("/n").toUtf8()});
    }
};

LUMORA_WIDGET_TEST_MAIN(TestWebBrowser)
#include "test_web_browser.moc"
