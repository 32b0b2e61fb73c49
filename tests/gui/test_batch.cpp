/*
 * Runs the program's command-line mode as a child process against a local fake search service and
 * judges it by exit status, messages, downloaded files and the list it writes. One service, TLS
 * front, home folder and program copy are made once and shared; before each case the settings,
 * request log, canned responses, archive and output folders are reset. A case sets up responses or
 * options, starts the program, then compares its output with what the service holds. The statuses
 * expected are 0 for success, 1 for an interrupted or partly failed run, 2 for bad arguments and 3
 * for a captcha.
 */
#include "FakeSearchService.h"
#include "TestCa.h"
#include "TlsFront.h"

#include "platform/io/SettingsFile.h"
#include "search/SiteProfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// The program without its window, as a script runs it: a process of its own against the
// fake services, with its settings beside a copy of it.
class TestBatch : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestCa> ca;
    // Becomes HOME for the child, so the certificate trust and the download archive land here and
    // not in the tester's own home.
    QTemporaryDir home;
    // Holds the program copy, its settings and the output folders, and is the child's working
    // directory.
    QTemporaryDir work;
    TFakeSearchService service;
    std::unique_ptr<TTlsFront> front;
    QString program;

    struct TRun {
        // Stays -1 when the process did not start, and is set to -1 after a crash, so it cannot be
        // taken for one of the statuses 0 to 3 that the cases expect.
        int status = -1;
        QString errors;
    };

    // Starts the program, lets whileRunning act on it once while it is alive, then waits for its
    // end. The callback gets the error buffer by reference, so it sees text that arrives while it
    // waits, as the Ctrl+C case needs.
    TRun run(const QStringList &arguments,
             const std::function<void(QProcess &, const QByteArray &errors)> &whileRunning = {})
    {
        QProcess p;
        p.setProgram(program);
        p.setArguments(arguments);
        p.setWorkingDirectory(work.path());
        QByteArray errors;
        // Fires inside the waitFor calls and whenever the callback turns the event loop; that is
        // how the buffer grows during the run.
        QObject::connect(&p, &QProcess::readyReadStandardError, &p, [&] { errors += p.readAllStandardError(); });
        p.start();
        if (!p.waitForStarted())
            return {};
        if (whileRunning)
            whileRunning(p, errors);
        // The child sees the end of its input, so a read from it cannot hang the run.
        p.closeWriteChannel();
        if (!p.waitForFinished(120000))
            p.kill();
        TRun r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // Adds what is still buffered after the last signal. Decoding waits until all bytes are
        // together, since a chunk may end in the middle of a Cyrillic letter, which takes two
        // bytes in UTF-8.
        errors += p.readAllStandardError();
        r.errors = QString::fromUtf8(errors);
        return r;
    }

    // Resolves against the folder the child runs in, so "out" in its arguments and path("out")
    // here are the same place.
    QString path(const QString &name) const { return QDir(work.path()).filePath(name); }

    // Reads a list of one JSON object a line. A file that cannot be opened gives an empty list,
    // which the callers' size checks then report; a line that is not a JSON object still counts,
    // as an empty one.
    QList<QJsonObject> listLines(const QString &file) const
    {
        QFile f(file);
        QList<QJsonObject> lines;
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        // The newline after the last object leaves an empty piece at the end of the split, which
        // must not count as a line.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        return lines;
    }

    // Points the program at the fake service and adds the given options. init calls it without
    // options, so a case that needs some calls it again before run.
    void writeSettings(const QList<QPair<QString, QString>> &options = {})
    {
        // Without options the Options section is not written at all, so an earlier case's
        // CheckSources=1 would stay in force if the old file were kept.
        QFile::remove(path(QStringLiteral("lumora.INI")));
        TIniFile ini(path(QStringLiteral("lumora.INI")));
        TSiteHosts hosts = service.siteHosts();
        const TSiteHosts web = service.webHosts();
        QList<QPair<QString, QString>> sites;
        // Each table entry pairs a settings key with a pointer to a member of TSiteHosts, so a
        // host added to the table is redirected here with no change to this loop.
        for (const TSiteHostEntry &entry : kSiteHostEntries)
            sites.append({QLatin1String(entry.name), hosts.*entry.host});
        for (auto it = web.entries.begin(); it != web.entries.end(); ++it)
            sites.append({it.key(), it.value()});
        sites.append({QStringLiteral("BatchPauseMs"), QStringLiteral("0")});
        ini.writeStrings(QStringLiteral("Sites"), sites);
        if (!options.isEmpty())
            ini.writeStrings(QStringLiteral("Options"), options);
    }

    // Counts requests for the sources alone: they lie under /pictures/, while the thumbnails are
    // asked for under /i?id=.
    int sourceRequests() const { return int(service.requestsFor("/pictures/").size()); }

private slots:
    // The order matters: the front needs the certificate files and the port of a started service,
    // and the service's options need the port of a started front. The environment is changed in
    // this process because the children inherit it.
    void initTestCase()
    {
        ca = std::make_unique<TTestCa>();
        QVERIFY2(ca->valid(), qPrintable(ca->error()));
        QVERIFY(home.isValid() && work.isValid());
        // What the program started from here reads: its browser's trust, its archive.
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY2(ca->trustInNss(home.path()), qPrintable(ca->error()));
        qputenv("SSL_CERT_FILE", ca->caFile().toLocal8Bit());
        // A bundle named in the tester's environment would otherwise be passed on to the child
        // beside the test's own authority.
        qunsetenv("CURL_CA_BUNDLE");
        // With no display and no platform plugin named, the runs also show that this mode gets by
        // without either.
        qunsetenv("DISPLAY");
        qunsetenv("QT_QPA_PLATFORM");
        // Set outright, since values from the tester's session would take precedence over HOME.
        // init deletes the archive under this same data folder.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toLocal8Bit());
        QVERIFY(service.start());
        front = std::make_unique<TTlsFront>(ca->certFile(), ca->keyFile(), service.port());
        QVERIFY(front->start());
        TFakeSearchOptions o;
        // Ten a page over four pages gives 40 pictures, more than any case asks for; a search for
        // 15 has to go on to the second page.
        o.perPage = 10;
        o.pages = 4;
        o.web.tlsPort = front->port();
        o.web.results = 40;
        service.setOptions(o);
        // A copy of its own keeps its portable settings beside it.
        program = path(QStringLiteral("lumora"));
        // A hard link, not a symbolic one: the program finds its settings beside its own path.
        QVERIFY(::link(LUMORA_PROGRAM, program.toLocal8Bit().constData()) == 0 ||
                QFile::copy(QStringLiteral(LUMORA_PROGRAM), program));
    }

    // Runs before each case and each data row. It does not reset the service's options, so a case
    // that changes them has to put them back itself.
    void init()
    {
        writeSettings();
        service.clearRequests();
        service.clearResponses();
        // The cases look for the same few pictures, so an archive left by one would make the next
        // skip them as already downloaded.
        QFile::remove(home.filePath(QStringLiteral(".local/share/lumora/archive.sqlite")));
        for (const QString &folder : {QStringLiteral("out"), QStringLiteral("list")})
            QDir(path(folder)).removeRecursively();
    }

    // With the check on, the list records what it found, and a dead source's file comes from
    // the candidate that passed.
    void theListRecordsTheCheckAndTheDownloadTakesWhatPassed()
    {
        writeSettings({{QStringLiteral("CheckSources"), QStringLiteral("1")}});
        // Pictures are counted from 0 here: source 2 is the third picture, found at lines[2] and
        // numbered 3 in the list.
        service.setResponse(service.sourcePath(2), TFakeResponse::error(404));
        const TRun r =
            run({QStringLiteral("--search"), QStringLiteral("cat"), QStringLiteral("--site=yandex"),
                 QStringLiteral("--max=5"), QStringLiteral("--download=out"), QStringLiteral("--list=out/list.jsonl")});
        QVERIFY2(r.status == 0, qPrintable(r.errors.right(600)));
        const QList<QJsonObject> lines = listLines(path(QStringLiteral("out/list.jsonl")));
        QCOMPARE(lines.size(), 5);
        const QJsonObject &good = lines[0];
        QCOMPARE(good.value(QStringLiteral("used")).toString().toUtf8(), service.sourceUrl(0));
        QCOMPARE(good.value(QStringLiteral("used_type")).toString(), QStringLiteral("JPEG"));
        QCOMPARE(good.value(QStringLiteral("used_width")).toInt(), 320);
        QCOMPARE(good.value(QStringLiteral("used_height")).toInt(), 240);
        QVERIFY(!good.contains(QStringLiteral("failed")));
        // The found address stays under "url" while "used" names where the file really came from,
        // so a replaced source can still be traced.
        const QJsonObject &dead = lines[2];
        QCOMPARE(dead.value(QStringLiteral("url")).toString().toUtf8(), service.sourceUrl(2));
        QCOMPARE(dead.value(QStringLiteral("used")).toString().toUtf8(), service.thumbnailUrl(TFakeSite::Yandex, 2));
        QVERIFY(dead.value(QStringLiteral("used_thumbnail")).toBool());
        const QJsonArray failed = dead.value(QStringLiteral("failed")).toArray();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].toObject().value(QStringLiteral("url")).toString().toUtf8(), service.sourceUrl(2));
        QCOMPARE(failed[0].toObject().value(QStringLiteral("reason")).toString(), QStringLiteral("ответ HTTP 404"));
        QFile file(dead.value(QStringLiteral("file")).toString());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // Comparing the bytes shows that the thumbnail was saved, and not the body of the 404
        // answer.
        QCOMPARE(file.readAll(), service.thumbnailBody(2));
        // The dead source was asked once, by the check.
        QCOMPARE(service.requestsFor(service.sourcePath(2)).size(), 1);
    }

    // A source that passed the check and fails its download gives way to the next candidate;
    // the list names what the file came from and what failed, and a picture is told as not
    // downloaded only when every address failed, each with its reason.
    void aDownloadThatFailsTakesTheNextCandidate_data()
    {
        QTest::addColumn<bool>("thumbnailFails");
        // In both rows the source passes the check and then fails; the rows differ in whether the
        // thumbnail, the last candidate, still works.
        QTest::newRow("the thumbnail answers") << false;
        QTest::newRow("every address fails") << true;
    }

    void aDownloadThatFailsTakesTheNextCandidate()
    {
        QFETCH(bool, thumbnailFails);
        writeSettings({{QStringLiteral("CheckSources"), QStringLiteral("1")}});
        // The check's request passes; the download's gets the error.
        TFakeResponse later = TFakeResponse::error(404);
        later.after = 1;
        service.setResponse(service.sourcePath(2), later);
        const QByteArray thumbnail = service.thumbnailUrl(TFakeSite::Yandex, 2);
        if (thumbnailFails) {
            // A page with status 200 is no HTTP error, so this candidate has to be refused for its
            // content, and the reason expected below is "не картинка" in place of a status.
            TFakeResponse page = TFakeResponse::ok("<html><body>moved</body></html>");
            // The search's own fetch of it comes first.
            page.after = 1;
            service.setResponse(service.thumbnailPath(TFakeSite::Yandex, 2), page);
        }
        // The status is checked later, by row: the list must hold all five pictures even when the
        // run ends with 1.
        const TRun r =
            run({QStringLiteral("--search"), QStringLiteral("cat"), QStringLiteral("--site=yandex"),
                 QStringLiteral("--max=5"), QStringLiteral("--download=out"), QStringLiteral("--list=out/list.jsonl")});
        const QList<QJsonObject> lines = listLines(path(QStringLiteral("out/list.jsonl")));
        QCOMPARE(lines.size(), 5);
        const QJsonObject &line = lines[2];
        QCOMPARE(line.value(QStringLiteral("url")).toString().toUtf8(), service.sourceUrl(2));
        QStringList failed;
        // Joins each entry as address, space, reason, so that one comparison covers the addresses,
        // their reasons and the order in which they were tried.
        for (const QJsonValue &f : line.value(QStringLiteral("failed")).toArray())
            failed << f[QStringLiteral("url")].toString() + QLatin1Char(' ') + f[QStringLiteral("reason")].toString();
        const QString source = QString::fromUtf8(service.sourceUrl(2));
        if (thumbnailFails) {
            QCOMPARE(r.status, 1);
            // With nothing saved the key is absent, not empty.
            QVERIFY(!line.contains(QStringLiteral("file")));
            QCOMPARE(failed, (QStringList{source + QStringLiteral(" ответ HTTP 404"),
                                          QString::fromUtf8(thumbnail) + QStringLiteral(" не картинка")}));
            // The message counts from 1, so index 2 is told as "3.", and the reasons of the two
            // candidates are joined by "; ".
            QVERIFY2(r.errors.contains(QStringLiteral("не скачан 3. ") + source +
                                       QStringLiteral(" — ответ HTTP 404; ") + QString::fromUtf8(thumbnail) +
                                       QStringLiteral(" — не картинка\n")),
                     qPrintable(r.errors.right(600)));
            // Five pictures less the failed one. The space after the 4 keeps a number such as 40
            // from matching.
            QVERIFY2(r.errors.contains(QStringLiteral("скачано файлов: 4 ")), qPrintable(r.errors.right(600)));
        } else {
            QVERIFY2(r.status == 0, qPrintable(r.errors.right(600)));
            QCOMPARE(line.value(QStringLiteral("used")).toString().toUtf8(), thumbnail);
            QVERIFY(line.value(QStringLiteral("used_thumbnail")).toBool());
            QCOMPARE(line.value(QStringLiteral("used_type")).toString(), QStringLiteral("JPEG"));
            QCOMPARE(failed, QStringList{source + QStringLiteral(" ответ HTTP 404")});
            QFile file(line.value(QStringLiteral("file")).toString());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QCOMPARE(file.readAll(), service.thumbnailBody(2));
            QVERIFY(!r.errors.contains(QStringLiteral("не скачан")));
        }
        // One request from the check and one from the download, in both rows: a failed download is
        // not tried again at the same address.
        QCOMPARE(service.requestsFor(service.sourcePath(2)).size(), 2);
    }

    // Runs the same search twice, first with option values as separate words and then joined by
    // "=", so both spellings are covered. The second run leans on the archive the first one
    // filled, so the two must stay in this order.
    void searchDownloadsEverySourceByteForByteAndListsItInTableOrder()
    {
        const TRun first =
            run({QStringLiteral("--search"), QStringLiteral("cat"), QStringLiteral("--site"), QStringLiteral("yandex"),
                 QStringLiteral("--max"), QStringLiteral("15"), QStringLiteral("--download"), QStringLiteral("out"),
                 QStringLiteral("--list"), QStringLiteral("out/list.jsonl")});
        QVERIFY2(first.status == 0, qPrintable(first.errors.right(600)));
        const QList<QJsonObject> lines = listLines(path(QStringLiteral("out/list.jsonl")));
        QCOMPARE(lines.size(), 15);
        for (int n = 0; n < 15; ++n) {
            const QJsonObject &line = lines[n];
            QCOMPARE(line.value(QStringLiteral("n")).toInt(), n + 1);
            QCOMPARE(line.value(QStringLiteral("service")).toString(), QStringLiteral("yandex"));
            QCOMPARE(line.value(QStringLiteral("keywords")).toString(), QStringLiteral("cat"));
            QCOMPARE(line.value(QStringLiteral("url")).toString().toUtf8(), service.sourceUrl(n));
            QFile file(line.value(QStringLiteral("file")).toString());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QCOMPARE(file.readAll(), service.sourceBody(n));
            // The number is padded to three digits: n = 0 gives cat_001.jpg and n = 14 gives
            // cat_015.jpg.
            QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("cat_%1.jpg").arg(n + 1, 3, 10, QLatin1Char('0')));
        }
        // The source check is not switched on here, so each picture costs exactly one request.
        QCOMPARE(sourceRequests(), 15);

        // Again: the archive has them all, and no source is asked for.
        service.clearRequests();
        const TRun again = run({QStringLiteral("--search"), QStringLiteral("cat"), QStringLiteral("--site=yandex"),
                                QStringLiteral("--max=15"), QStringLiteral("--download=out"),
                                QStringLiteral("--list=out/list.jsonl")});
        QCOMPARE(again.status, 0);
        QCOMPARE(sourceRequests(), 0);
        QVERIFY2(again.errors.contains(QStringLiteral("уже скачано раньше: 15")), qPrintable(again.errors.right(600)));
        // Fifteen pictures and list.jsonl, which lies in the same folder; a second copy of any
        // picture would raise the count.
        QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files).size(), 16);
        // The list is written anew and not added to, or there would be 30 lines.
        QCOMPARE(listLines(path(QStringLiteral("out/list.jsonl"))).size(), 15);
    }

    void aKeywordsFileMakesAFolderForEachSearch()
    {
        QFile list(path(QStringLiteral("keys.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The line starting with # and the empty line start no search, which leaves three, one
        // with spaces in its keywords.
        list.write("# котики и прочие\nкот\n\nсобака\nзакат над морем\n");
        list.close();
        // All three searches share one CSV. Its folder does not exist yet, since init removed it,
        // so the program has to make it.
        const TRun r = run({QStringLiteral("--keywords-file"), QStringLiteral("keys.txt"), QStringLiteral("--site"),
                            QStringLiteral("yandex"), QStringLiteral("--max"), QStringLiteral("3"),
                            QStringLiteral("--download"), QStringLiteral("out"), QStringLiteral("--list"),
                            QStringLiteral("list/all.csv"), QStringLiteral("--template"),
                            QStringLiteral("{service}-{n:02}.{ext}"), QStringLiteral("--no-archive")});
        QVERIFY2(r.status == 0, qPrintable(r.errors.right(600)));
        const QStringList folders = QDir(path(QStringLiteral("out"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // entryList sorts by name, so the expected order differs from that in the keywords file.
        QCOMPARE(folders,
                 (QStringList{QStringLiteral("закат над морем"), QStringLiteral("кот"), QStringLiteral("собака")}));
        // The same three names in every folder show that {n:02} starts again at 01 for each
        // search.
        for (const QString &folder : folders)
            QCOMPARE(QDir(path(QStringLiteral("out/") + folder)).entryList(QDir::Files),
                     (QStringList{QStringLiteral("yandex-01.jpg"), QStringLiteral("yandex-02.jpg"),
                                  QStringLiteral("yandex-03.jpg")}));
        QFile csv(path(QStringLiteral("list/all.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = csv.readAll().split('\n');
        QVERIFY(rows[0].startsWith("url,caption,"));
        // A header and nine pictures, and the empty end after the last line's end.
        QCOMPARE(rows.size(), 11);
    }

    void aCaptchaEndsWithStatusThreeAndSaysWhatToDo()
    {
        TFakeSearchOptions o = service.options();
        o.web.yandexCaptcha = true;
        service.setOptions(o);
        const TRun r = run({QStringLiteral("--search"), QStringLiteral("cat"), QStringLiteral("--site"),
                            QStringLiteral("yandexweb"), QStringLiteral("--max"), QStringLiteral("5")});
        // Put back before the first check, because a failing QVERIFY2 returns at once and would
        // leave the captcha on for the cases after this one.
        o.web.yandexCaptcha = false;
        service.setOptions(o);
        QVERIFY2(r.status == 3, qPrintable(r.errors.right(600)));
        QVERIFY2(r.errors.contains(QStringLiteral("Показать страницу")), qPrintable(r.errors.right(600)));
    }

    // Depends on the certificate trust set up in initTestCase: without it the program would have
    // no reason to accept the front's certificate.
    void aWebProfileOverHttpsListsItsResults()
    {
        const TRun r = run({QStringLiteral("--search"), QStringLiteral("cat"), QStringLiteral("--site"),
                            QStringLiteral("bing"), QStringLiteral("--max"), QStringLiteral("12"),
                            QStringLiteral("--list"), QStringLiteral("list/bing.jsonl"), QStringLiteral("--quiet")});
        QVERIFY2(r.status == 0, qPrintable(r.errors.right(600)));
        // Quiet: no line of its own about the search.
        QVERIFY2(!r.errors.contains(QStringLiteral("«cat»")), qPrintable(r.errors.right(600)));
        const QList<QJsonObject> lines = listLines(path(QStringLiteral("list/bing.jsonl")));
        QCOMPARE(lines.size(), 12);
        for (int n = 0; n < 12; ++n)
            QCOMPARE(lines[n].value(QStringLiteral("url")).toString().toUtf8(), service.webSourceUrl(n));
    }

    void badArgumentsEndWithStatusTwoBeforeAnyRequest_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Text the error message must contain, so the user learns which argument is wrong: the
        // option's name, or for an unknown site the value given.
        QTest::addColumn<QString>("named");
        const QString s = QStringLiteral("--search");
        const QString cat = QStringLiteral("cat");
        QTest::newRow("unknown option") << QStringList{s, cat, QStringLiteral("--maxx"), QStringLiteral("5")}
                                        << QStringLiteral("--maxx");
        QTest::newRow("max out of range")
            << QStringList{s, cat, QStringLiteral("--max"), QStringLiteral("0")} << QStringLiteral("--max");
        QTest::newRow("unknown site") << QStringList{s, cat, QStringLiteral("--site"), QStringLiteral("altavista")}
                                      << QStringLiteral("altavista");
        // {nn} is not a known field, unlike {n:02}, {service} and {ext}, which the keywords case
        // uses.
        QTest::newRow("bad template") << QStringList{s, cat, QStringLiteral("--template"), QStringLiteral("{nn}")}
                                      << QStringLiteral("--template");
        QTest::newRow("missing keywords file")
            << QStringList{QStringLiteral("--keywords-file"), QStringLiteral("nowhere.txt")}
            << QStringLiteral("--keywords-file");
    }

    void badArgumentsEndWithStatusTwoBeforeAnyRequest()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const TRun r = run(arguments);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.errors.contains(named), qPrintable(r.errors.right(600)));
        // init cleared the log just before, so zero means the arguments were refused before
        // anything was asked of the service.
        QCOMPARE(service.requestCount(), 0);
    }

    // Starts the program directly, because the answers come on standard output and run keeps only
    // standard error.
    void helpAndVersionNeedNothing()
    {
        QProcess p;
        p.start(program, {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QString help = QString::fromUtf8(p.readAllStandardOutput());
        for (const char *option : {"--search", "--site", "--max", "--download", "--list", "--template",
                                   "--keywords-file", "--quiet", "--no-archive", "--version"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        // The same QProcess can start again because the first run has ended; the new start drops
        // the old output.
        p.start(program, {QStringLiteral("--version")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).startsWith(QStringLiteral("lumora ")));
    }

    // The health check prints a row a service and says by its status whether all passed.
    void checkSitesTellsEachServiceAndFailsWhenOneFails()
    {
        // Returns the status and hands the table back through out, since the table goes to
        // standard output, which run does not collect.
        const auto check = [this](QString &out) {
            QProcess p;
            p.setWorkingDirectory(work.path());
            p.start(program, {QStringLiteral("--check-sites")});
            if (!p.waitForFinished(180000))
                p.kill();
            out = QString::fromUtf8(p.readAllStandardOutput());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QString table;
        QVERIFY2(check(table) == 0, qPrintable(table));
        for (const char *name : {"Bing", "DuckDuckGo", "Яндекс (сейчас)"})
            QVERIFY2(table.contains(QString::fromUtf8(name)), qPrintable(table));
        // A lower bound and not an exact count, so adding a service to the program does not break
        // the case.
        QVERIFY2(table.count(QStringLiteral("исправен")) >= 6, qPrintable(table));

        TFakeSearchOptions o = service.options();
        o.web.yandexCaptcha = true;
        service.setOptions(o);
        // The status is kept and the captcha switched off before the checks below, which leave the
        // function when they fail.
        const int status = check(table);
        o.web.yandexCaptcha = false;
        service.setOptions(o);
        QVERIFY2(status == 1, qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("не робот")), qPrintable(table));
    }

    // Sends a real SIGINT in the middle of a search for 20 and expects status 1 with a list of
    // what was found so far. The signal waits for two things, the fifth picture reported and the
    // sixth asked for; sent earlier, it would leave a varying number of lines.
    void ctrlCStopsTheSearchAndKeepsWhatWasFound()
    {
        // The sixth thumbnail never comes: the search waits there until it is told to stop.
        TFakeResponse silent = TFakeResponse::own();
        silent.silent = true;
        // Thumbnail ids count from 0, so id=5 is the sixth picture and five come before it.
        service.setResponse("/i?id=5", silent);
        const TRun r = run({QStringLiteral("--search"), QStringLiteral("cat"), QStringLiteral("--site"),
                            QStringLiteral("yandex"), QStringLiteral("--max"), QStringLiteral("20"),
                            QStringLiteral("--list"), QStringLiteral("list/stopped.jsonl")},
                           [this](QProcess &p, const QByteArray &errors) {
                               // The five before it shown, and the sixth asked for.
                               QTRY_VERIFY_WITH_TIMEOUT(
                                   errors.contains("картинка 5:") && !service.requestsFor("/i?id=5").isEmpty(), 60000);
                               ::kill(pid_t(p.processId()), SIGINT);
                           });
        QVERIFY2(r.status == 1, qPrintable(r.errors.right(600)));
        QVERIFY2(r.errors.contains(QStringLiteral("прервано")), qPrintable(r.errors.right(600)));
        // The five shown before it, each with its source.
        const QList<QJsonObject> lines = listLines(path(QStringLiteral("list/stopped.jsonl")));
        QCOMPARE(lines.size(), 5);
        // The fifth and last line holds source 4, so the picture that never arrived has left no
        // line.
        QCOMPARE(lines.last().value(QStringLiteral("url")).toString().toUtf8(), service.sourceUrl(4));
    }
};

// Makes an application object without a GUI, so the test needs no display of its own, yet has the
// event loop that QProcess and the waits rely on.
QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
