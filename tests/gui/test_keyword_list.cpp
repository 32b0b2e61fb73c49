/*
 * Drives the keyword-list command of the main window end to end against a fake search service.
 * Each test writes a list file, arms answers for the dialogs to come, starts the command and then
 * checks the summary text, the folders on disk and the requests the service recorded. The dialog
 * answers and the stop timers run as callbacks inside the event loop, writing to locals of the
 * test, so a test has to wait for their flags before it reads the results. Fixture state is
 * rebuilt in init() and taken down in cleanup(), which also fails a test whose armed dialog never
 * appeared.
 */
#include "DialogDriver.h"
#include "FakeSearchService.h"
#include "TestMain.h"
#include "Waits.h"
#include "WindowFixture.h"

#include "app/unLumora.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

class TestKeywordList : public QObject
{
    Q_OBJECT

    TFakeSearchService svc;
    // Built anew for each test after the settings file is removed, and destroyed in cleanup()
    // before the folder its downloads went to.
    std::unique_ptr<TfmLumora> fm;
    // Three searches run between the folder dialog and the summary.
    TDialogDriver driver{120000};
    std::unique_ptr<QTemporaryDir> dir;
    // Raised by the window's quit callback, so a test can see that the program would have ended
    // while the test process runs on.
    int quits = 0;

    // Filled by the callbacks of answerList() through a reference, so the object must live until
    // `done` is set.
    struct TListSeen {
        bool fileDialog = false;
        bool folderDialog = false;
        QString summary;
        bool done = false;
    };

    // The modal must be a QFileDialog drawn by Qt itself: the name field is found by Qt's internal
    // object name, and a native dialog has no such child. QFileDialog keeps accept() protected, so
    // the call goes through QDialog, where it is public; being virtual, it still runs the file
    // dialog's own version.
    static void chooseFile(QWidget *modal, const QString &name)
    {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
        static_cast<QDialog *>(dialog)->accept();
    }

    // The bytes go out unchanged, without QIODevice::Text, so a test decides itself between \n and
    // \r\n. The Cyrillic file name also takes a non-ASCII path through the dialog.
    QString writeList(const QByteArray &text)
    {
        const QString name = dir->filePath(QStringLiteral("ключи.txt"));
        QFile file(name);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        return name;
    }

    // Answers the list's file and folder dialogs and closes its summary; `seen` says what came.
    void answerList(const QString &listFile, const QString &folder, TListSeen &seen)
    {
        // The two paths are captured by value because answerList() returns before the first dialog
        // opens; only `seen` is held by reference.
        driver.handleNext([&seen, listFile, folder, this](QWidget *modal) {
            seen.fileDialog = modal->objectName() == QLatin1String("odKeywordsFile");
            chooseFile(modal, listFile);
            // Each answer arms the next one from inside itself, so the answers stay in the order
            // file, folder, summary.
            driver.handleNext([&seen, folder, this](QWidget *modal) {
                seen.folderDialog = modal->objectName() == QLatin1String("sdFolderDialog");
                chooseFile(modal, folder);
                driver.handleNext([&seen](QWidget *modal) {
                    auto *box = qobject_cast<QMessageBox *>(modal);
                    if (box && box->objectName() == QLatin1String("ListSummary"))
                        seen.summary = box->text();
                    // Set after the text is stored, and also when the box is not the expected one:
                    // the waiting test then fails on its comparisons with the wrong text instead
                    // of running into its timeout.
                    seen.done = true;
                    for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
                        if (b->text() == QLatin1String("Закрыть")) {
                            b->click();
                            return;
                        }
                    // Reached when no button bears the expected text, so that the modal does not
                    // stay open and block the test.
                    modal->close();
                });
            });
        });
    }

    // A file that cannot be opened gives a marker instead of an empty array, so a failed
    // comparison tells it from an empty file.
    static QByteArray readFile(const QString &name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Hidden files are listed too, so a leftover with a dot name would show up. A folder that does
    // not exist also gives an empty list, so an empty result alone does not prove that the folder
    // is there.
    static QStringList filesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Yandex's first pages asked for, as the browser sent their keywords.
    QList<TFakeRequest> firstPages(const QByteArray &keys) { return svc.requestsFor("/yandsearch?text=" + keys); }

    // Needs the window, since the file is reached through it; the tests call this after init() and
    // before they start the list.
    void settings(const QString &section, const QString &name, const QString &value)
    {
        fm->settingsFile().writeStrings(section, {{name, value}});
    }

private slots:
    void initTestCase() { QVERIFY(svc.start()); }

    void init()
    {
        // Must come before the window is built, so that it does not start with values left by an
        // earlier test.
        prRemoveSettingsFile();
        svc.clearResponses();
        svc.clearRequests();
        TFakeSearchOptions options;
        // One page of five results against the limit of three set below: each search finds min(5,
        // 3) = 3 and needs a single page request. The counts in the tests rest on these numbers.
        options.perPage = 5;
        options.pages = 1;
        svc.setOptions(options);
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        quits = 0;
        fm = std::make_unique<TfmLumora>();
        fm->setOnQuit([this] { ++quits; });
        fm->hosts() = svc.siteHosts();
        fm->cbSite->setCurrentIndex(0);
        fm->seMax->setValue(3);
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
        // No pause by default; the tests about the pause write their own value over this one.
        settings(QStringLiteral("Sites"), QStringLiteral("BatchPauseMs"), QStringLiteral("0"));
        driver.clear();
    }

    void cleanup()
    {
        // Read before disarm(), which drops the answers still waiting.
        const bool answered = driver.allAnswered();
        driver.disarm();
        svc.clearResponses();
        fm.reset();
        dir.reset();
        prRemoveSettingsFile();
        // Checked last because a failed QVERIFY2 returns at once, and the window, the folder and
        // the settings file would otherwise be left for the next test.
        QVERIFY2(answered, "a dialog to be answered never came");
    }

    // From the keywords box's own menu: each line's search, its sources in a folder of its
    // own, the pause between the searches, and a line for each in the summary.
    void threeLinesMakeThreeFolders()
    {
        // The fake service offers the same pictures to each search. With the archive on, the
        // second and third lines would find them already downloaded and their folders would stay
        // empty.
        settings(QStringLiteral("Options"), QStringLiteral("Archive"), QStringLiteral("0"));
        constexpr int kPauseMs = 300;
        settings(QStringLiteral("Sites"), QStringLiteral("BatchPauseMs"), QString::number(kPauseMs));
        const QString list = writeList("кот\nпёс рыжий\na/b\n");
        const QString out = dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        TListSeen seen;
        answerList(list, out, seen);

        // The editor's own commands, then the list's.
        QLineEdit *editor = fm->cbKeys->lineEdit();
        QStringList items;
        // Queued before the event is sent, because the menu runs its own event loop inside
        // sendEvent(). The click has to come from within that loop, and `items` is filled by the
        // time sendEvent() returns.
        QTimer::singleShot(0, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *a : menu->actions())
                items << a->text();
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(fnPart<QAction>(*fm, "opSearchList")).center());
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), editor->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(editor, &event);
        QVERIFY2(items.contains(QStringLiteral("Поиск по списку…")), qPrintable(items.join(QLatin1Char('|'))));
        QVERIFY(items.size() > 3);

        QTRY_VERIFY_WITH_TIMEOUT(seen.done, 120000);
        QVERIFY(seen.fileDialog && seen.folderDialog);
        const QStringList folders{QStringLiteral("кот"), QStringLiteral("пёс рыжий"), QStringLiteral("a_b")};
        // Sorted by name, not in list order: Latin "a_b" comes before the Cyrillic names. The
        // slash of "a/b" cannot stand in a folder name and becomes an underscore.
        QCOMPARE(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{folders[2], folders[0], folders[1]}));
        for (const QString &keys : folders) {
            const QString stem = keys == QLatin1String("a_b") ? QStringLiteral("a_b") : keys;
            const QString folder = QDir(out).filePath(keys);
            QCOMPARE(filesIn(folder), (QStringList{stem + QStringLiteral("_001.jpg"), stem + QStringLiteral("_002.jpg"),
                                                   stem + QStringLiteral("_003.jpg")}));
            // File numbers start at one and are padded to three digits, so source 0 is expected in
            // "_001.jpg". Comparing the bodies shows that the sources kept their order.
            for (int n = 0; n < 3; ++n)
                QCOMPARE(readFile(QDir(folder).filePath(
                             QStringLiteral("%1_%2.jpg").arg(stem).arg(n + 1, 3, 10, QLatin1Char('0')))),
                         svc.sourceBody(n));
        }
        const QStringList lines = seen.summary.split(QLatin1Char('\n'));
        // Guards the indexing below: three lines for the searches and at least one more after
        // them.
        QVERIFY2(lines.size() >= 4, qPrintable(seen.summary));
        QCOMPARE(lines[0], QStringLiteral("1. «кот»: найдено 3, загружено 3"));
        QCOMPARE(lines[1], QStringLiteral("2. «пёс рыжий»: найдено 3, загружено 3"));
        QCOMPARE(lines[2], QStringLiteral("3. «a/b»: найдено 3, загружено 3"));

        // The next search's first page waited for the pause after the last source came.
        const QList<TFakeRequest> all = svc.requests();
        qint64 lastSource = 0;
        qint64 secondPage = 0;
        for (const TFakeRequest &r : all) {
            // Moves on with each source until the second page is seen, then stays, so it ends as
            // the time of the first search's last source.
            if (secondPage == 0 && r.path.startsWith("/pictures/"))
                lastSource = r.receivedAtNs;
            // The first search's page comes before any source, while lastSource is still 0, and is
            // passed over; the first page after a source is the second search's.
            if (secondPage == 0 && r.path.startsWith("/yandsearch?text=") && lastSource != 0)
                secondPage = r.receivedAtNs;
        }
        QVERIFY(lastSource != 0 && secondPage != 0);
        // Nanoseconds to whole milliseconds, rounded down: a gap of 299.9 ms counts as 299 and
        // fails against 300.
        QVERIFY2((secondPage - lastSource) / 1000000 >= kPauseMs, qPrintable(QString::number(secondPage - lastSource)));

        // The window is itself again, with the last line's search in the table.
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 120000));
        QVERIFY(fm->cbKeys->isEnabled());
        QCOMPARE(fm->sbSearch->text(), QStringLiteral("Поиск"));
        QCOMPARE(fm->cbKeys->currentText(), QStringLiteral("a/b"));
        QCOMPARE(int(fm->lsPictures().size()), 3);
        QCOMPARE(quits, 0);
    }

    // Comments and blank lines are no searches; what the archive holds whole is not asked
    // for again, in whatever folder.
    void commentsAndBlankLinesAreLeftOut()
    {
        // Seven lines, two searches: spaces around a keyword are trimmed, a line of spaces counts
        // as blank, and the \r of a Windows line end does not get into the keyword or the folder
        // name.
        const QString list = writeList("# котики\n\n   \n  кот  \n#пёс\r\nмышь\r\n\n");
        const QString out = dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        TListSeen seen;
        answerList(list, out, seen);
        fnPart<QAction>(*fm, "opSearchList")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(seen.done, 120000);
        QCOMPARE(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{QStringLiteral("кот"), QStringLiteral("мышь")}));
        int pages = 0;
        for (const TFakeRequest &r : svc.requests())
            if (r.path.startsWith("/yandsearch"))
                ++pages;
        QCOMPARE(pages, 2);
        const QStringList lines = seen.summary.split(QLatin1Char('\n'));
        QCOMPARE(lines[0], QStringLiteral("1. «кот»: найдено 3, загружено 3"));
        // The number counts searches, not lines of the file: this keyword stands on the sixth
        // line. Its three pictures are the ones the first search already loaded, as the archive is
        // left at its default here.
        QCOMPARE(lines[1], QStringLiteral("2. «мышь»: найдено 3, загружено 0, уже скачаны раньше: 3"));
        // The folder is made even though nothing was saved into it; the listing of `out` above
        // proves that it exists.
        QCOMPARE(filesIn(QDir(out).filePath(QStringLiteral("мышь"))), QStringList());
        QCOMPARE(svc.requestsFor("/pictures/").size(), 3);
    }

    // A file of comments only is no list: it is said, and nothing is asked for.
    void aFileWithoutSearchesIsSaid()
    {
        const QString list = writeList("# ничего\n\n   \n");
        QString said;
        // The second answer expects a message box straight after the file dialog: with no searches
        // in the file, no folder is asked for.
        driver.handleNext([&](QWidget *modal) {
            chooseFile(modal, list);
            driver.handleNext([&](QWidget *modal) {
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    said = box->text();
                QTest::keyClick(modal, Qt::Key_Escape);
            });
        });
        fnPart<QAction>(*fm, "opSearchList")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 30000);
        QCOMPARE(said, QStringLiteral("В файле ") + list + QStringLiteral(" нет ни одной строки для поиска."));
        // The text is stored before Escape is pressed, so the box may still be open when the wait
        // above ends.
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(svc.requestCount(), 0);
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 120000));
    }

    void aStopDuringTheSecondSearchEndsTheList_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("Стоп") << QStringLiteral("button");
        QTest::newRow("close") << QStringLiteral("close");
    }
    void aStopDuringTheSecondSearchEndsTheList()
    {
        QFETCH(QString, how);
        settings(QStringLiteral("Options"), QStringLiteral("Archive"), QStringLiteral("0"));
        // The service's usual answer, kept back until releaseHeld(): the second search stays in
        // progress for as long as the stop needs.
        TFakeResponse held = TFakeResponse::own();
        held.held = true;
        svc.setResponse("/yandsearch?text=two*", held);
        const QString list = writeList("one\ntwo\nthree\n");
        const QString out = dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        TListSeen seen;
        if (how == QLatin1String("close")) {
            // No summary: the program ends with the list.
            driver.handleNext([&, list](QWidget *modal) {
                chooseFile(modal, list);
                driver.handleNext([&](QWidget *modal) {
                    chooseFile(modal, out);
                    driver.handleNext([&](QWidget *modal) {
                        // Runs only if a box comes after all: its name then makes the check for an
                        // empty summary fail, and closing it keeps the test from hanging.
                        seen.summary = modal->objectName();
                        modal->close();
                    });
                });
            });
        } else {
            answerList(list, out, seen);
        }
        // The second search's page waits until the stop was given.
        bool stopGiven = false;
        // Polls, since the held request shows only in the service's count. It is started before
        // the command is triggered, so it already ticks while dialogs are open.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (stopGiven || svc.heldCount() == 0)
                return;
            // Set before the stop is given, because a key, a click or close() may run events and
            // let the timer fire again; the stop must be given once.
            stopGiven = true;
            QVERIFY(fm->runState().busy());
            if (how == QLatin1String("esc"))
                QTest::keyClick(fm->focusWidget() ? fm->focusWidget() : fm.get(), Qt::Key_Escape);
            else if (how == QLatin1String("button"))
                QTest::mouseClick(fm->sbSearch, Qt::LeftButton);
            else
                fm->close();
            // Released after the stop, so the late page reaches a search that has already ended
            // and must not revive it.
            svc.releaseHeld();
        });
        watch.start(10);
        fnPart<QAction>(*fm, "opSearchList")->trigger();
        if (how == QLatin1String("close")) {
            QTRY_VERIFY_WITH_TIMEOUT(quits == 1, 120000);
            QVERIFY2(seen.summary.isEmpty(), qPrintable(seen.summary));
            // The armed answer was for a box that must not come.
            driver.disarm();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(seen.done, 120000);
            const QStringList lines = seen.summary.split(QLatin1Char('\n'));
            QCOMPARE(lines[0], QStringLiteral("1. «one»: найдено 3, загружено 3"));
            QCOMPARE(lines[1], QStringLiteral("2. «two»: поиск остановлен"));
            QCOMPARE(lines[2], QStringLiteral("3. «three»: не искали"));
            QCOMPARE(lines[3], QStringLiteral("Список остановлен."));
            QCOMPARE(quits, 0);
        }
        // Without this the test could pass although the second search was never caught in
        // progress.
        QVERIFY(stopGiven);
        QVERIFY(firstPages("three").isEmpty());
        // Exactly one request: the stopped search is not tried again.
        QCOMPARE(firstPages("two").size(), 1);
        QCOMPARE(filesIn(QDir(out).filePath(QStringLiteral("one"))).size(), 3);
        // The finished search keeps its files, but one stopped before its sources leaves no folder
        // behind.
        QVERIFY(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("two"))));
        // Closing only raised the counter, so the window still exists; it has to be idle before
        // cleanup() destroys it.
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 120000));
    }

    // Between the searches and while the sources come the window is busy as during a
    // search: Esc stops the list there too, and a download stopped leaves nothing behind.
    void escBetweenTheSearchesEndsTheList_data()
    {
        QTest::addColumn<bool>("inPause");
        QTest::newRow("in the pause") << true;
        QTest::newRow("while the sources come") << false;
    }
    void escBetweenTheSearchesEndsTheList()
    {
        QFETCH(bool, inPause);
        settings(QStringLiteral("Options"), QStringLiteral("Archive"), QStringLiteral("0"));
        // Longer than the wait below: only the stop ends it in time.
        settings(QStringLiteral("Sites"), QStringLiteral("BatchPauseMs"), QStringLiteral("600000"));
        if (!inPause) {
            TFakeResponse held = TFakeResponse::own();
            held.held = true;
            // Holding the sources keeps the first line's download open, so the stop falls in the
            // middle of it.
            svc.setResponse("/pictures/*", held);
        }
        const QString list = writeList("one\ntwo\n");
        const QString out = dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        TListSeen seen;
        answerList(list, out, seen);
        bool stopGiven = false;
        QTimer watch;
        // The run is busy while the session is not: the list is still going, but no search is. The
        // gauge then tells the two phases apart, and for the download at least one source must
        // also be held, so that there is something to interrupt.
        connect(&watch, &QTimer::timeout, this, [&] {
            // The gauge counts the files while they come and is hidden in the pause.
            const bool phase = fm->runState().busy() && !fm->session().busy() &&
                               (inPause ? fm->sgWait->isHidden() : fm->sgWait->isVisible() && svc.heldCount() > 0);
            if (stopGiven || !phase)
                return;
            stopGiven = true;
            QCOMPARE(fm->sbSearch->text(), QStringLiteral("Стоп"));
            QVERIFY(!fm->cbKeys->isEnabled());
            QTest::keyClick(fm->focusWidget() ? fm->focusWidget() : fm.get(), Qt::Key_Escape);
            svc.releaseHeld();
        });
        watch.start(10);
        fnPart<QAction>(*fm, "opSearchList")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(seen.done, 60000);
        QVERIFY(stopGiven);
        const QStringList lines = seen.summary.split(QLatin1Char('\n'));
        // In the pause the first line is complete. In the other case its three pictures were found
        // but still held, so none was loaded and the line says the download was stopped.
        QCOMPARE(lines[0], inPause ? QStringLiteral("1. «one»: найдено 3, загружено 3")
                                   : QStringLiteral("1. «one»: найдено 3, загружено 0, загрузка остановлена"));
        QCOMPARE(lines[1], QStringLiteral("2. «two»: не искали"));
        QVERIFY(firstPages("two").isEmpty());
        // Hidden files count here too, so a partly written download would make the zero fail.
        QCOMPARE(filesIn(QDir(out).filePath(QStringLiteral("one"))).size(), inPause ? 3 : 0);
        QVERIFY(fnWaitFor([&] { return !fm->runState().busy(); }, 120000));
        QVERIFY(fm->cbKeys->isEnabled());
        QCOMPARE(fm->sbSearch->text(), QStringLiteral("Поиск"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so moc's code for it is included below, after the full
// class definition.
LUMORA_TEST_MAIN(TestKeywordList)
#include "test_keyword_list.moc"
