#include "FakeSearchService.h"
#include "Waits.h"

#include "platform/ui/EngineFlags.h"
#include "platform/ui/WebBrowser.h"

#include <QApplication>
#include <QTest>

// The switches the browser's engine runs with: the program's own V8 flags and the user's
// together in its one --js-flags, in the form the engine reads.
class TestEngineSwitches : public QObject
{
    Q_OBJECT

private slots:
    void theUsersOwnV8FlagsReachThePages()
    {
        TFakeSearchService service;
        service.start();
        TFakeResponse reply;
        reply.body = "<!DOCTYPE html><html><body>page</body></html>";
        reply.addHeader("Content-Type", "text/html; charset=utf-8");
        service.setResponse("/page", reply);

        TWebBrowser browser;
        browser.navigate(QStringLiteral("http://127.0.0.1:%1/page").arg(service.port()));
        QVERIFY(fnWaitFor([&] { return browser.readyState() == 4; }, 20000));
        QVERIFY(browser.hasDocument());
        // The user's --expose-gc puts gc() into every script world, the reads' one too.
        QCOMPARE(browser.runPageScript(QStringLiteral("return [typeof gc];"), TWebBrowser::TRead()).toList(),
                 QVariantList{QStringLiteral("function")});
    }
};

int main(int argc, char *argv[])
{
    // A V8 flag of the user's own, beside whatever switches the tests run with.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --js-flags=--expose-gc");
    prPrepareEngineFlags();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestEngineSwitches tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_engine_switches.moc"
