/*
 * Checks how the main window loads its settings when it is constructed and stores them when it is
 * closed. A typical test writes a settings file byte for byte, starts a window, compares its
 * widgets, closes it and then looks at the file again, either as raw bytes or through TIniFile.
 * The tests share one file at a fixed path, so it is removed before and after each of them. Where
 * a close has to ask something, a TDialogDriver must get its answers or handlers before close() is
 * called, because the dialogs come up during that call. Tests with site profiles point
 * XDG_CONFIG_HOME at a temporary folder before the window is built.
 */
#include "DialogDriver.h"
#include "TestMain.h"
#include "app/unLumora.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/SpinEdit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <sys/stat.h>

// The window reads and writes the settings file beside its executable, here the test's.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    // Derived from the running executable, so two runs of the same test program at once would
    // overwrite each other's file.
    static QString path() { return fnSettingsFileName(QCoreApplication::applicationFilePath()); }

    // WriteOnly truncates, so the bytes become the whole content. The file is closed when the
    // helper returns, before a window reads it. A failed QVERIFY leaves only this helper, and the
    // calling test goes on with its next line.
    static void put(const QByteArray &bytes)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // A file that cannot be opened gives the same empty result as an empty file, so a test that
    // cares about the difference has to check for existence itself.
    static QByteArray bytes()
    {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        return f.readAll();
    }

    // The file up to the window's place, which a close writes last, in a section of its own.
    static QByteArray bytesBeforeWindow()
    {
        // Cuts at the first "[Window]", so exact comparisons do not depend on the window's place;
        // without that section the whole content is returned.
        const QByteArray all = bytes();
        const qsizetype at = all.indexOf("[Window]");
        return at < 0 ? all : all.left(at);
    }

    // A test may leave a file, a link or a folder at the path. QFile::remove takes the first two,
    // and for a link it deletes the link and not its target; rmdir takes an empty folder. The call
    // that does not fit simply fails, so the results are ignored.
    static void removeSettings()
    {
        QFile::remove(path());
        QDir().rmdir(path());
    }

    // Only the drop-down items, in order. The text in the edit field is the separate value Keys
    // and is compared through currentText().
    static QStringList history(const TfmLumora &fm)
    {
        QStringList items;
        for (int i = 0; i < fm.cbKeys->count(); ++i)
            items.append(fm.cbKeys->itemText(i));
        return items;
    }

    // Construction alone loads the settings, so a test can compare widgets at once. The window
    // stays hidden until the test calls show().
    static std::unique_ptr<TfmLumora> start() { return std::make_unique<TfmLumora>(); }

    // A profile of the user's own, in a configuration folder of the test's.
    static QString userSites(const QTemporaryDir &home) { return home.filePath(QStringLiteral("lumora/sites")); }
    // Has to run before start(), with XDG_CONFIG_HOME set to the same home folder. mkpath also
    // succeeds when the folder is already there, so several profiles can be put into one home.
    static void putProfile(const QTemporaryDir &home, const QString &name, const QByteArray &json)
    {
        QVERIFY(QDir().mkpath(userSites(home)));
        QFile f(userSites(home) + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    static QByteArray webProfile()
    {
        return "{\"id\": \"bing\", \"name\": \"Bing\", \"host\": \"www.bing.com\", \"transport\": \"web\",\n"
               " \"firstPage\": \"https://{host}/images/search?q={keys}\",\n"
               " \"nextPage\": \"https://{host}/images/search?q={keys}&first={page}\",\n"
               " \"thumbnail\": {\"contains\": [\"/th?\"]}, \"source\": {\"after\": \"mediaurl=\"}}";
    }

private slots:
    // Qt Test calls init and cleanup around each test function and each data row. Clearing
    // beforehand too covers leftovers of a run that was broken off.
    void init() { removeSettings(); }
    void cleanup() { removeSettings(); }

    // Without a file the fields show their defaults: no keywords, no history, the first site and a
    // maximum of 100. The hosts are compared with a default-constructed TSiteHosts, so the host
    // names are not repeated here.
    void firstStartWithoutFile()
    {
        auto fm = start();
        QCOMPARE(fm->cbKeys->currentText(), QString());
        QCOMPARE(fm->cbKeys->count(), 0);
        QCOMPARE(fm->cbSite->currentIndex(), 0);
        QCOMPARE(fm->seMax->value(), 100);
        QVERIFY2(!QFile::exists(path()), "starting must not create the file");
        const TSiteHosts defaults;
        QCOMPARE(fm->hosts().yandexHost, defaults.yandexHost);
        QCOMPARE(fm->hosts().googleThumbs, defaults.googleThumbs);
    }

    // Keys is the edit text, and Keys1, Keys2 and so on are the history, read until a number is
    // missing. Here Keys2 is missing, so Keys3 is not listed, yet the close must leave its line in
    // the file.
    void historyStopsAtTheFirstGap()
    {
        put("[Options]\nKeys=кошки\nKeys1=собаки\nKeys3=мыши\n");
        {
            auto fm = start();
            QCOMPARE(fm->cbKeys->currentText(), QStringLiteral("кошки"));
            QCOMPARE(history(*fm), QStringList{QStringLiteral("собаки")});
            fm->close();
        }
        QCOMPARE(TIniFile(path()).readString(QStringLiteral("Options"), QStringLiteral("Keys3"), QString()),
                 QStringLiteral("мыши"));
        {
            // Once a Keys2 has been written, Keys3 is part of the history again.
            auto fm = start();
            // Appended after the one item read, this becomes Keys2 when the window closes. The
            // next start then finds 1, 2 and 3 without a gap.
            fm->cbKeys->addItem(QStringLiteral("птицы"));
            fm->close();
        }
        auto fm = start();
        QCOMPARE(history(*fm),
                 (QStringList{QStringLiteral("собаки"), QStringLiteral("птицы"), QStringLiteral("мыши")}));
    }

    // Site accepts 0 to 2. Another number selects nothing (-1), even 3, although the list does
    // have an entry at that index. Text that is no number, or a missing key, counts as 0.
    void site_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("index");
        QTest::newRow("Google") << QByteArray("Site=1") << 1;
        QTest::newRow("Aport") << QByteArray("Site=2") << 2;
        QTest::newRow("7: none") << QByteArray("Site=7") << -1;
        QTest::newRow("3: none") << QByteArray("Site=3") << -1;
        QTest::newRow("-1: none") << QByteArray("Site=-1") << -1;
        QTest::newRow("letters: Yandex") << QByteArray("Site=abc") << 0;
        QTest::newRow("missing: Yandex") << QByteArray() << 0;
    }

    // The close writes the selected index and not the text that was read: Site=7 becomes -1 and
    // Site=abc becomes 0. The fallback 99 is none of the expected values, so a key that was not
    // written fails the comparison.
    void site()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, index);
        put("[Options]\n" + entry + "\n");
        auto fm = start();
        QCOMPARE(fm->cbSite->currentIndex(), index);
        fm->close();
        QCOMPARE(TIniFile(path()).readInteger(QStringLiteral("Options"), QStringLiteral("Site"), 99), index);
    }

    // Numbers are clamped to 1 to 999, so 0 and -5 give 1 and 5000 gives 999. Text that is no
    // number, or an empty value, gives the default 100. Hexadecimal is understood: 0x20 is 2 * 16
    // = 32.
    void maximum_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("value");
        QTest::newRow("0") << QByteArray("0") << 1;
        QTest::newRow("5000") << QByteArray("5000") << 999;
        QTest::newRow("abc") << QByteArray("abc") << 100;
        QTest::newRow("0x20") << QByteArray("0x20") << 32;
        QTest::newRow("-5") << QByteArray("-5") << 1;
        QTest::newRow("empty") << QByteArray("") << 100;
    }

    void maximum()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, value);
        put("[Options]\nMax=" + entry + "\n");
        auto fm = start();
        QCOMPARE(fm->seMax->value(), value);
    }

    // Clearing the inner line edit leaves the field with no number at all, which setValue() could
    // not produce. The close then writes the lower limit 1, not the 100 shown at the start.
    void emptyMaximumFieldIsWrittenAsOne()
    {
        auto fm = start();
        auto *edit = fm->seMax->findChild<QLineEdit *>();
        QVERIFY(edit);
        edit->clear();
        fm->close();
        QCOMPARE(TIniFile(path()).readInteger(QStringLiteral("Options"), QStringLiteral("Max"), 0), 1);
    }

    // An empty edit field is written as "Keys=" and does not remove the key. The old keyword does
    // not move into the history either, so Keys1 and Keys2 stay as they were.
    void emptyKeywordsAreWrittenAndHistoryKept()
    {
        put("[Options]\nKeys=кошки\nKeys1=собаки\nKeys2=мыши\nSite=1\nMax=50\n");
        auto fm = start();
        fm->cbKeys->setEditText(QString());
        fm->close();
        QCOMPARE(bytesBeforeWindow(), QByteArray("[Options]\nKeys=\nKeys1=собаки\nKeys2=мыши\nSite=1\nMax=50\n"));
    }

    // The file mixes what a rewrite could spoil: a comment, CRLF line ends, spaces around an
    // equals sign, a section name in lower case and a Max key in a foreign section.
    void roundTripKeepsUnrelatedLines()
    {
        const QByteArray before = "; written by hand\r\n"
                                  "[Sites]\r\n"
                                  "YandexHost = 127.0.0.1:8080 ; local\r\n"
                                  "\r\n"
                                  "[options]\r\n"
                                  "Site=0\r\n"
                                  "Keys12=old twelfth\r\n"
                                  "\r\n"
                                  "[Other]\r\n"
                                  "Max=7\r\n";
        put(before);
        {
            auto fm = start();
            // The edit text is set after the items, because a QComboBox that receives its first
            // items makes the first one current and shows its text.
            fm->cbKeys->addItems({QStringLiteral("кошки"), QStringLiteral("собаки")});
            fm->cbKeys->setEditText(QStringLiteral("\"рыжие кошки\""));
            fm->cbSite->setCurrentIndex(2);
            fm->seMax->setValue(250);
            fm->close();
        }
        // Site is changed on its own line, and the new keys go after the last entry of [options],
        // before the blank line. Keys12 survives because the history written ends at Keys2. The
        // keywords get a second pair of quotes, since one pair is taken off when the value is
        // read; the restart below proves that the user's own quotes come back.
        QCOMPARE(bytesBeforeWindow(), QByteArray("; written by hand\r\n"
                                                 "[Sites]\r\n"
                                                 "YandexHost = 127.0.0.1:8080 ; local\r\n"
                                                 "\r\n"
                                                 "[options]\r\n"
                                                 "Site=2\r\n"
                                                 "Keys12=old twelfth\r\n"
                                                 "Keys=\"\"рыжие кошки\"\"\r\n"
                                                 "Keys1=кошки\r\n"
                                                 "Keys2=собаки\r\n"
                                                 "Max=250\r\n"
                                                 "\r\n"
                                                 "[Other]\r\n"
                                                 "Max=7\r\n"));
        auto fm = start();
        QCOMPARE(fm->cbKeys->currentText(), QStringLiteral("\"рыжие кошки\""));
        QCOMPARE(history(*fm), (QStringList{QStringLiteral("кошки"), QStringLiteral("собаки")}));
        QCOMPARE(fm->cbSite->currentIndex(), 2);
        QCOMPARE(fm->seMax->value(), 250);
    }

    // The bytes spell the Russian words in Windows-1251 and are not valid UTF-8: 0xEA would have
    // to be followed by a continuation byte, but 0xEE is not one. The reader must therefore fall
    // back to the older encoding.
    void windows1251FileIsRead()
    {
        put("[Options]\r\nKeys=\xEA\xEE\xF8\xEA\xE8\r\nKeys1=\xF1\xEE\xE1\xE0\xEA\xE8\r\n");
        auto fm = start();
        QCOMPARE(fm->cbKeys->currentText(), QStringLiteral("кошки"));
        QCOMPARE(history(*fm), QStringList{QStringLiteral("собаки")});
    }

    // Key names match in any case, as yandexhost shows. An empty value (GoogleHost) and a missing
    // key (GoogleThumbs) both leave the default in force.
    void sitesSectionIsReadNeverWritten()
    {
        const QByteArray file = "[Sites]\n"
                                "yandexhost=127.0.0.1:8080\n"
                                "GoogleHost=\n"
                                "AportHost=aport.localhost:9000\n"
                                "YandexThumbs=im0.localhost\n"
                                "Connections=3\n"
                                "[Options]\n";
        put(file);
        auto fm = start();
        const TSiteHosts defaults;
        QCOMPARE(fm->hosts().yandexHost, QStringLiteral("127.0.0.1:8080"));
        QCOMPARE(fm->hosts().googleHost, defaults.googleHost);
        QCOMPARE(fm->hosts().aportHost, QStringLiteral("aport.localhost:9000"));
        QCOMPARE(fm->hosts().yandexThumbs, QStringLiteral("im0.localhost"));
        QCOMPARE(fm->hosts().googleThumbs, defaults.googleThumbs);
        fm->close();
        // [Options] is the last line put into the file, so what the close adds comes after it, and
        // the original bytes must remain as an unchanged beginning.
        QVERIFY(bytes().startsWith(file));
    }

    void refusedWriteKeepsTheWindowOpen()
    {
        // A settings "file" that is a folder refuses every write, also for root, for whom
        // a read-only folder or file is no obstacle.
        QVERIFY(QDir().mkdir(path()));
        auto fm = start();
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));

        // Counts the accepted closes: a close that the user takes back must not call the quit
        // handler.
        int quits = 0;
        fm->setOnQuit([&] { ++quits; });
        // The report, then the question, whose default is no: Enter tries again.
        TDialogDriver driver;
        bool noIsDefault = false;
        // The handler for the question is registered from within the one for the report, so it can
        // only meet the second dialog. Both run inside close() below and capture locals by
        // reference, which therefore have to outlive that call.
        driver.handleNext([&](QWidget *report) {
            QTest::keyClick(report, Qt::Key_Escape);
            driver.handleNext([&](QWidget *question) {
                auto *box = qobject_cast<QMessageBox *>(question);
                // The button text includes the ampersand of its keyboard shortcut. The result goes
                // into a flag that is checked after the close, because a failing check in here
                // would leave only the lambda.
                noIsDefault = box && box->defaultButton() && box->defaultButton()->text() == QStringLiteral("&Нет");
                QTest::keyClick(question, Qt::Key_Return);
            });
        });
        fm->close();
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen().at(0).objectName, QStringLiteral("ErrorReport"));
        QCOMPARE(driver.seen().at(0).title, QStringLiteral("Lumora"));
        QCOMPARE(driver.seen().at(0).text, QStringLiteral("Unable to write to ") + path() + QLatin1Char('.'));
        QCOMPARE(driver.seen().at(1).title, QStringLiteral("Подтверждение"));
        QCOMPARE(driver.seen().at(1).text, QStringLiteral("Закрыть программу без сохранения настроек?"));
        QVERIFY(noIsDefault);
        // After a refused close the window must still work in full: visible, its cell painter
        // attached and no quit reported.
        QVERIFY(fm->isVisible());
        QVERIFY2(bool(fm->dgPictures->OnDrawCell), "the cell painter must stay attached");
        QCOMPARE(quits, 0);

        // The user clears the way and closes again.
        QVERIFY(QDir().rmdir(path()));
        fm->cbKeys->setEditText(QStringLiteral("кошки"));
        fm->close();
        // Still two dialogs in total, so the second close saved without asking. Only this accepted
        // close detaches the painter and reports the quit.
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(quits, 1);
        QVERIFY(!fm->dgPictures->OnDrawCell);
        QCOMPARE(TIniFile(path()).readString(QStringLiteral("Options"), QStringLiteral("Keys"), QString()),
                 QStringLiteral("кошки"));
    }

    // The same refused write, but the question is answered with yes: the window quits, and the
    // folder at the settings path stays untouched.
    void refusedWriteMayCloseWithoutSaving()
    {
        QVERIFY(QDir().mkdir(path()));
        auto fm = start();
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
        int quits = 0;
        fm->setOnQuit([&] { ++quits; });
        TDialogDriver driver;
        // Answers are used in the order given: the first is for the error report, the second for
        // the question.
        driver.answer(QString());
        driver.answer(QStringLiteral("Да"));
        fm->close();
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(quits, 1);
        QVERIFY(!fm->dgPictures->OnDrawCell);
        QVERIFY(QFileInfo(path()).isDir());
    }

    // A settings file that is a link to a file the user may not write (by its mode bits,
    // root too) is left exactly as it is, and the close asks whether to go without saving.
    void aLinkToAReadOnlyFileIsLeftAndTheCloseAsks()
    {
        QTemporaryDir elsewhere;
        const QString real = elsewhere.filePath(QStringLiteral("read-only.INI"));
        const QByteArray text = "[Options]\nKeys=cat\n";
        {
            QFile f(real);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        // Read-only for owner and group. Root could still write to it, so the refusal has to come
        // from looking at the mode bits and not from a failed open.
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0440) == 0);
        // The word struct is needed, because the function stat has the same name and hides the
        // type.
        struct stat before {
        };
        QVERIFY(::stat(QFile::encodeName(real).constData(), &before) == 0);
        QVERIFY(QFile::link(real, path()));

        auto fm = start();
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm.get()));
        QCOMPARE(fm->cbKeys->currentText(), QStringLiteral("cat"));
        int quits = 0;
        fm->setOnQuit([&] { ++quits; });
        // Differs from the stored "cat", so a write that got through the link would show when the
        // content is compared below.
        fm->cbKeys->setEditText(QStringLiteral("dog"));
        TDialogDriver driver;
        driver.answer(QString());
        driver.answer(QStringLiteral("Нет"));
        fm->close();
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen().at(1).text, QStringLiteral("Закрыть программу без сохранения настроек?"));
        QCOMPARE(quits, 0);
        QVERIFY(fm->isVisible());

        struct stat after {
        };
        QVERIFY(::stat(QFile::encodeName(real).constData(), &after) == 0);
        QFile f(real);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text);
        // An unchanged inode shows that the file was not replaced by a new one of the same name;
        // owner, group and mode must not have been touched on the way either.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QVERIFY(QFileInfo(path()).isSymLink());
        // Hidden files are listed too, so a temporary file left beside the target would be
        // noticed.
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("read-only.INI")});

        // The refused close used up the first two answers, and closing again brings both dialogs
        // back, so two more are needed.
        driver.answer(QString());
        driver.answer(QStringLiteral("Да"));
        fm->close();
        QCOMPARE(quits, 1);
    }

    // One line written on Windows does not turn the others into nonsense, and a close
    // writes every value back as it was read.
    void aWindowsLineAmongUtf8Lines()
    {
        // Keys2 holds "мыши" in Windows-1251 while the lines above it are UTF-8. The encoding
        // therefore has to be chosen line by line; one choice for the whole file would garble one
        // kind or the other.
        put("[Options]\nKeys=кошки\nKeys1=собаки\nKeys2=\xEC\xFB\xF8\xE8\n");
        {
            auto fm = start();
            QCOMPARE(fm->cbKeys->currentText(), QStringLiteral("кошки"));
            QCOMPARE(history(*fm), (QStringList{QStringLiteral("собаки"), QStringLiteral("мыши")}));
            fm->close();
        }
        // The close writes the whole history as UTF-8, the converted line included, and adds Site
        // and Max with their defaults because the file had neither.
        QCOMPARE(bytesBeforeWindow(),
                 QStringLiteral("[Options]\nKeys=кошки\nKeys1=собаки\nKeys2=мыши\nSite=0\nMax=100\n").toUtf8());
    }

    void userProfileJoinsTheListABrokenOneIsTold()
    {
        QTemporaryDir home;
        putProfile(home, QStringLiteral("bing.json"), webProfile());
        // Valid JSON, but the name is a number where a string is expected. The message must give
        // both the path of this file and the key at fault.
        putProfile(home, QStringLiteral("broken.json"), "{\"id\": \"x\", \"name\": 5}");
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        // The guard also runs when a failed check returns early, so later tests do not see this
        // configuration folder.
        const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
        TDialogDriver driver;
        // Queued before the window exists, so the message finds its answer whenever it appears.
        // QTRY_VERIFY below keeps the event loop running until it has been answered.
        driver.answer(QStringLiteral("OK"));
        auto fm = start();
        fm->show();
        QTRY_VERIFY(driver.allAnswered());
        // The user's Bing replaces the compiled one in its place; "Все сервисы" comes last.
        QCOMPARE(fm->cbSite->count(), 7);
        QCOMPARE(fm->cbSite->itemText(0), QStringLiteral("Яндекс"));
        QCOMPARE(fm->cbSite->itemText(3), QStringLiteral("Bing"));
        QCOMPARE(fm->siteList().sites[3].file, userSites(home) + QStringLiteral("/bing.json"));
        QCOMPARE(driver.seen().size(), 1);
        const QString told = driver.seen()[0].text;
        QVERIFY2(told.contains(userSites(home) + QStringLiteral("/broken.json")) &&
                     told.contains(QStringLiteral("\"name\"")),
                 qPrintable(told));
    }

    // Profile names a site by its id and beats Site when the id is known: Site=1 with Profile=bing
    // gives 3. An unknown id is passed over and Site decides, with 7 selecting nothing as before.
    void profileKeyWinsWhenKnown_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<int>("index");
        QTest::newRow("known profile") << QByteArray("Site=1\nProfile=bing\n") << 3;
        QTest::newRow("classic by id") << QByteArray("Site=1\nProfile=aport\n") << 2;
        QTest::newRow("unknown profile: Site") << QByteArray("Site=1\nProfile=gone\n") << 1;
        QTest::newRow("unknown profile, no site") << QByteArray("Site=7\nProfile=gone\n") << -1;
    }

    void profileKeyWinsWhenKnown()
    {
        QFETCH(QByteArray, options);
        QFETCH(int, index);
        QTemporaryDir home;
        putProfile(home, QStringLiteral("bing.json"), webProfile());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
        put("[Options]\n" + options);
        auto fm = start();
        QCOMPARE(fm->cbSite->currentIndex(), index);
    }

    // Site can hold only the three classic choices, so a further profile is stored by its id in
    // Profile while Site keeps its last classic value, here 2.
    void bothKeysAreWrittenForAnotherProfile()
    {
        QTemporaryDir home;
        putProfile(home, QStringLiteral("bing.json"), webProfile());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
        put("[Options]\nSite=2\n[Sites]\nBingHost=bing.localhost:9\nBingThumbs=t.localhost\n");
        {
            auto fm = start();
            // The [Sites] entries apply to a user's profile as well: BingHost fills {host} in its
            // addresses.
            const TSiteProfile bing = TSiteProfile::fromData(fm->siteList().sites[3], fm->hosts());
            QCOMPARE(bing.firstPage(QStringLiteral("a")), QStringLiteral("https://bing.localhost:9/images/search?q=a"));
            fm->cbSite->setCurrentIndex(3);
            fm->close();
        }
        // This one object is also used after the second close and must then return the new values,
        // so the test relies on it reading the file anew for each query.
        const TIniFile ini(path());
        QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Site"), 99), 2);
        QCOMPARE(ini.readString(QStringLiteral("Options"), QStringLiteral("Profile"), QString()),
                 QStringLiteral("bing"));
        {
            auto fm = start();
            // Profile=bing wins over Site=2 after the restart. Choosing index 1 now must update
            // both keys.
            QCOMPARE(fm->cbSite->currentIndex(), 3);
            fm->cbSite->setCurrentIndex(1);
            fm->close();
        }
        // The older Profile entry must not overrule the classic choice.
        QCOMPARE(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Site"), 99), 1);
        QCOMPARE(ini.readString(QStringLiteral("Options"), QStringLiteral("Profile"), QString()),
                 QStringLiteral("google"));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated
// meta-object code has to be included below, after the class.
LUMORA_TEST_MAIN(TestSettings)
#include "test_settings.moc"
