// The bulk download of the real window, timed: a search for N pictures with their sources,
// all selected (Ctrl+A), "Скачать выбранные исходные картинки…" (Ctrl+Shift+Enter) into an
// empty folder, from the moment its progress window shows to the moment it goes. Prints
// one line of JSON; exits 1 when not every source was written whole.
//
//   lumora_bench_bulk --port P --count N --folder DIR [--connections C]
#include "DialogDriver.h"
#include "WindowFixture.h"

#include "SearchWait.h"
#include "app/Application.h"
#include "app/unLumora.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/SpinEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <cstdio>
#include <functional>

namespace
{

// When the progress window shows and when it goes, whatever the driver's polling sees.
class TProgressClock : public QObject
{
public:
    // Installed on the application object, so it gets the events of every object in the GUI thread
    // and picks the window by its object name. Only the first Show and the first Hide after it are
    // stored; a later showing can't overwrite the times.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched->objectName() == QLatin1String("fmBulkDownload") && watched->isWidgetType()) {
            if (event->type() == QEvent::Show && shownNs < 0)
                shownNs = clock.nsecsElapsed();
            else if (event->type() == QEvent::Hide && shownNs >= 0 && hiddenNs < 0)
                hiddenNs = clock.nsecsElapsed();
        }
        // False lets the event travel on to its receiver, so the watching changes nothing in what
        // is timed.
        return false;
    }
    QElapsedTimer clock;
    // Nanoseconds on the clock above, with -1 for not seen yet; main tests both before it trusts
    // their difference.
    qint64 shownNs = -1;
    qint64 hiddenNs = -1;
};

} // namespace

// Exit codes: 0 for a whole download, 1 for an incomplete one, 2 when the folder holds something
// or the window can't be shown or focused, 3 when the search came back short.
int main(int argc, char *argv[])
{
    prPrepareApplication();
    QApplication app(argc, argv);
    prSetApplicationTitle();
    const QStringList args = app.arguments();
    // The value is the argument right after the name; a name given last, with nothing after it,
    // falls back to the default.
    auto option = [&](const char *name, const QString &def) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : def;
    };
    const int port = option("--port", QStringLiteral("0")).toInt();
    const int count = option("--count", QStringLiteral("500")).toInt();
    const int connections = option("--connections", QStringLiteral("0")).toInt();
    const QString folder = QDir(option("--folder", QString())).absolutePath();
    if (folder.isEmpty() || !QDir(folder).isEmpty())
        return 2;

    // Done before the window is built, so it starts without settings from an earlier run, except
    // for the connection count written below.
    prRemoveSettingsFile();
    if (connections > 0) {
        TIniFile settings(fnSettingsLocation(QCoreApplication::applicationFilePath()));
        settings.writeInteger(QStringLiteral("Sites"), QStringLiteral("Connections"), connections);
    }
    int rc = 0;
    {
        TfmLumora window;
        window.setOnQuit([] {});
        const QString p = QString::number(port);
        window.hosts().yandexHost = QStringLiteral("yandex.localhost:") + p;
        window.hosts().yandexThumbs = QStringLiteral("localhost:") + p;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 2;
        window.cbSite->setCurrentIndex(0);
        window.seMax->setValue(count);
        window.activateWindow();
        window.cbKeys->setFocus();
        QTest::keyClicks(window.cbKeys, QStringLiteral("pictures"));
        if (!QTest::qWaitFor([&] { return window.focusWidget() == window.cbKeys; }, 2000))
            return 2;
        QTest::keyClick(window.cbKeys, Qt::Key_Return);
        prWaitForSearchEnd(window);
        // The final check expects exactly one file for each picture, so a search with a picture or
        // a source missing ends here, before anything is timed.
        if (int(window.lsPictures().size()) != count || window.lsPictures().sourced() != count)
            return 3;
        QTest::qWait(300);

        window.dgPictures->setFocus();
        if (!QTest::qWaitFor([&] { return window.focusWidget() == window.dgPictures; }, 2000))
            return 2;
        QTest::keyClick(window.dgPictures, Qt::Key_A, Qt::ControlModifier);

        TProgressClock progress;
        app.installEventFilter(&progress);
        TDialogDriver driver(600000);
        QString summary;
        // Both handlers are registered before the key press that opens the dialogs: this one
        // answers the folder dialog, the next one what follows.
        driver.handleNext([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog)
                return modal->close(), void();
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder);
            // QFileDialog's own accept() is protected, while QDialog's is public; the call is
            // virtual and still runs the file dialog's version.
            static_cast<QDialog *>(dialog)->accept();
        });
        // The progress window is modal too: it is left alone, and the summary that follows it closed.
        std::function<void(QWidget *)> onSummary = [&](QWidget *modal) {
            if (modal->objectName() == QLatin1String("fmBulkDownload")) {
                // Registers itself again, so pending() doesn't settle at zero while the progress
                // window is the one being seen.
                driver.handleNext(onSummary);
                return;
            }
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                summary = box->text();
            modal->close();
        };
        driver.handleNext(onSummary);
        // Must run before the key press, since the filter reads it at Show; the start itself
        // cancels out of the difference.
        progress.clock.start();
        QTest::keyClick(window.dgPictures, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        const bool answered = QTest::qWaitFor([&] { return driver.pending() == 0; }, 600000);
        app.removeEventFilter(&progress);

        int files = 0;
        long long bytes = 0;
        // Hidden files count too: one stray file beside 500 pictures makes 501, and the run is
        // reported as incomplete.
        for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            ++files;
            bytes += f.size();
        }
        const bool complete =
            answered && files == count && progress.shownNs >= 0 && progress.hiddenNs > progress.shownNs;
        // Line breaks in the summary are folded into spaces and double quotes become single ones,
        // so neither can break the JSON string. An incomplete run prints -1 as its time.
        std::printf("{\"wall_s\": %.6f, \"files\": %d, \"bytes\": %lld, \"summary\": \"%s\", \"complete\": %s}\n",
                    complete ? double(progress.hiddenNs - progress.shownNs) / 1e9 : -1.0, files, bytes,
                    summary.simplified().replace(QLatin1Char('"'), QLatin1Char('\'')).toUtf8().constData(),
                    complete ? "true" : "false");
        std::fflush(stdout);
        rc = complete ? 0 : 1;
    }
    // The block above has ended, so the window is already destroyed and can't write the settings
    // again after this.
    prRemoveSettingsFile();
    return rc;
}
