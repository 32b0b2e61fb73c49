/*
 * Runs the searches of a command line without a window and sums up their outcome in one exit
 * status. run() settles every argument first, then goes through each keyword line on each site:
 * the session searches, its source check is waited for, the pictures become records, download()
 * fills in their files, and only then do the records go to the list. The list is committed once,
 * after the last search. bar() draws from counters that the searches and downloads update as they
 * go. interrupt() only raises a flag and stops the session; the loops here look at that flag
 * between their steps.
 */
#include "session/Batch.h"

#include "core/BulkRules.h"
#include "core/RussianText.h"
#include "platform/io/DownloadArchive.h"
#include "platform/io/HttpClient.h"
#include "search/SiteCatalog.h"
#include "search/SiteProfile.h"
#include "session/SearchSession.h"
#include "session/SourceDownloads.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

// Lost pictures turn a normal end into a partial failure: AllShown with dropped at 0 is Done, with
// dropped at 2 it is SomeFailed.
TBatchStatus fnBatchStatusOf(const TRunEnd &end)
{
    switch (end.kind) {
    case TRunEnd::TKind::Maximum:
    case TRunEnd::TKind::NoPictures:
    // The service had no more to show: the end of the results.
    case TRunEnd::TKind::AllShown:
    case TRunEnd::TKind::OnlyRepeats:
        return end.dropped > 0 ? TBatchStatus::SomeFailed : TBatchStatus::Done;
    case TRunEnd::TKind::Detected:
        // A service that found nothing has still answered, so that counts as success; whatever
        // else was detected is a refusal.
        return end.detected == TRunEnd::TDetected::NothingFound ? TBatchStatus::Done : TBatchStatus::Refused;
    // Errors, stops and a missing site end up here, and so would a kind added later, which is then
    // never taken for a success.
    default:
        return TBatchStatus::SomeFailed;
    }
}

TBatch::TBatch(TSearchSession &session, THttpClient &http, const TSiteCatalog &sites, const TSearchSettings &settings,
               TCommandLine line, QObject *parent)
    : QObject(parent), m_session(session), m_http(http), m_sites(sites), m_settings(settings), m_line(std::move(line))
{
    // The signal comes while run() is inside the session's start(), which serves the event loop.
    // The index counts from 0 within one search, so index + 1 is the number found so far.
    connect(&m_session, qOverload<int>(&TSearchSession::pictureAdded), this, [this](int index) {
        m_found = index + 1;
        if (m_terminal)
            bar();
        else
            say(QStringLiteral("картинка %1: %2")
                    .arg(m_found)
                    .arg(QString::fromUtf8(m_session.pictures()[size_t(index)].thumbnail.left(2000))));
    });
}

// Defined here because the header only declares TDownloadArchive, and the unique_ptr needs the
// whole type to delete it.
TBatch::~TBatch() = default;

void TBatch::setProgress(FILE *stream, bool terminal)
{
    // Quiet is kept as a null stream: say() and bar() return on it, while complain() falls back to
    // standard error.
    m_stream = m_line.quiet ? nullptr : stream;
    m_terminal = terminal;
}

void TBatch::say(const QString &line)
{
    if (!m_stream)
        return;
    // The carriage return and the erase sequence wipe the bar, so the line takes its place instead
    // of being written after it.
    if (m_barShown)
        std::fputs("\r\033[K", m_stream);
    std::fputs(line.toUtf8().constData(), m_stream);
    std::fputc('\n', m_stream);
    // Cleared before bar() is called, since bar() may return without drawing and the flag must
    // then stay false.
    m_barShown = false;
    if (m_terminal)
        bar();
    std::fflush(m_stream);
}

void TBatch::complain(const QString &line)
{
    // Said even when quiet: the exit status alone would not tell what to mend.
    FILE *const stream = m_stream ? m_stream : stderr;
    // Only bar() raises this flag, after writing to m_stream, so plain output gets no escape
    // sequence. Unlike say(), the bar is not drawn again afterwards.
    if (m_barShown)
        std::fputs("\r\033[K", stream);
    m_barShown = false;
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void TBatch::bar()
{
    // Empty keywords mean that no search is under way, so lines said before the first search or
    // after the last bring no bar.
    if (!m_stream || m_keywords.isEmpty())
        return;
    constexpr int kWidth = 30;
    // 25 found of 100 fill 25 * 30 / 100 = 7 of the 30 cells. The bound keeps the count of dots
    // from going negative, and a maximum of 0 is never divided by.
    const int filled = m_max > 0 ? std::min(kWidth, m_found * kWidth / m_max) : 0;
    // The keywords go in last, so a percent sign followed by a digit in them is not taken for a
    // placeholder. They are cut because the carriage return goes back only to the start of the
    // terminal's current row.
    QString text = QStringLiteral("\r\033[K[%1%2] %3/%4 «%5»")
                       .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('.')))
                       .arg(m_found)
                       .arg(m_max)
                       .arg(m_keywords.left(40));
    if (!m_line.downloadFolder.isEmpty())
        text += QStringLiteral(" · файлов %1, %2").arg(m_files).arg(fnBytesText(m_bytes));
    std::fputs(text.toUtf8().constData(), m_stream);
    std::fflush(m_stream);
    m_barShown = true;
}

void TBatch::interrupt()
{
    // Raised before the session is stopped, so that run() already sees it when start() returns.
    // The pause and the download loop have nothing else to tell them.
    m_interrupted = true;
    m_session.requestStop();
}

TBatchStatus TBatch::run()
{
    // Everything the arguments name is checked before the first request.
    QStringList keywords = m_line.keywords;
    if (!m_line.keywordsFile.isEmpty()) {
        QFile file(m_line.keywordsFile);
        constexpr qint64 kMaxKeywordsFile = 4 * 1024 * 1024;
        // A folder or a missing path fails isFile(). A file of exactly 4 MiB is still read; one
        // byte more is refused.
        if (!QFileInfo(m_line.keywordsFile).isFile() || !file.open(QIODevice::ReadOnly) ||
            file.size() > kMaxKeywordsFile) {
            complain(QStringLiteral("lumora: --keywords-file: не удалось прочитать файл %1").arg(m_line.keywordsFile));
            return TBatchStatus::BadArguments;
        }
        keywords += fnKeywordLines(QString::fromUtf8(file.readAll()));
        // Looks at the joined list: a file of nothing but comments is refused only when --search
        // gave no keywords either.
        if (keywords.isEmpty()) {
            complain(QStringLiteral("lumora: --keywords-file: в файле нет ни одной строки для поиска"));
            return TBatchStatus::BadArguments;
        }
    }
    // The command line goes before the settings, and the settings before the default. The check
    // below covers all three, and its message names the option or the setting.
    m_template = !m_line.nameTemplate.isEmpty()       ? m_line.nameTemplate
                 : !m_settings.nameTemplate.isEmpty() ? m_settings.nameTemplate
                                                      : kDefaultNameTemplate;
    if (const QString problem = fnCheckNameTemplate(m_template); !problem.isEmpty()) {
        complain(QStringLiteral("lumora: %1: %2")
                     .arg(m_line.nameTemplate.isEmpty() ? QStringLiteral("Template") : QStringLiteral("--template"),
                          problem));
        return TBatchStatus::BadArguments;
    }
    QList<int> siteIndexes;
    for (const QString &id : m_line.sites) {
        const int index = m_sites.indexOf(id);
        // One unknown id refuses the whole batch, and the message lists the ids that would have
        // been accepted.
        if (index < 0) {
            QStringList known;
            for (const TSiteData &data : m_sites.sites)
                known.append(data.id);
            complain(QStringLiteral("lumora: --site: неизвестный сайт \"%1\"; известны: %2")
                         .arg(id.left(60), known.join(QStringLiteral(", "))));
            return TBatchStatus::BadArguments;
        }
        siteIndexes.append(index);
    }
    if (siteIndexes.isEmpty()) {
        const int chosen = fnChosenSite(m_settings, m_sites);
        if (chosen < 0) {
            complain(QStringLiteral("lumora: сайт не выбран; укажите --site"));
            return TBatchStatus::BadArguments;
        }
        siteIndexes.append(chosen);
    }
    // The parser has already held --max to 1…999; the settings' value is brought into the same
    // range here, so 0 becomes 1 and 5000 becomes 999.
    const int max = m_line.max.value_or(std::clamp(m_settings.max, 1, 999));
    if (!m_line.downloadFolder.isEmpty() && !QDir().mkpath(m_line.downloadFolder)) {
        complain(QStringLiteral("lumora: --download: не удалось создать папку %1").arg(m_line.downloadFolder));
        return TBatchStatus::BadArguments;
    }
    // QSaveFile writes beside the target and replaces it only on commit, so a return before that
    // leaves an earlier list as it was.
    QSaveFile list(m_line.listFile);
    const bool csv = m_line.listFile.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    if (!m_line.listFile.isEmpty()) {
        // Without the fallback, open() fails where no temporary file can be made, rather than
        // writing over the old list in place.
        list.setDirectWriteFallback(false);
        QDir().mkpath(QFileInfo(m_line.listFile).absolutePath());
        if (!list.open(QIODevice::WriteOnly)) {
            complain(QStringLiteral("lumora: --list: файл %1 не создан: %2").arg(m_line.listFile, list.errorString()));
            return TBatchStatus::BadArguments;
        }
        // Written before any search, so that a list without pictures still has its column names.
        if (csv)
            list.write(fnPictureRecordsCsvHeader());
    }

    TBatchStatus status = TBatchStatus::Done;
    // Keeps the highest value met: SomeFailed (1), then Refused (3), then Done (0) leaves 3.
    auto worse = [&status](TBatchStatus s) {
        if (int(s) > int(status))
            status = s;
    };
    prApplySearchSettings(m_settings, m_session);
    bool first = true;
    for (const QString &keys : std::as_const(keywords)) {
        for (const int siteIndex : std::as_const(siteIndexes)) {
            // This leaves only the inner loop; the outer one runs on, but each of its rounds ends
            // here at once.
            if (m_interrupted)
                break;
            // The pause stands between any two searches, also between two sites for the same
            // keywords: two keyword lines on two sites make four searches and three pauses.
            if (!first && m_settings.batchPauseMs > 0) {
                // A service is asked again only after a pause, as a person would.
                QEventLoop pause;
                QTimer::singleShot(m_settings.batchPauseMs, &pause, &QEventLoop::quit);
                QTimer poll;
                connect(&poll, &QTimer::timeout, &pause, [&] {
                    if (m_interrupted)
                        pause.quit();
                });
                // interrupt() does not end this local event loop itself, so the flag is looked at
                // every 50 ms and a long pause is cut short.
                poll.start(50);
                pause.exec();
                if (m_interrupted)
                    break;
            }
            first = false;
            const TSiteData &data = m_sites.sites[siteIndex];
            const TSiteProfile site = TSiteProfile::fromData(data, m_settings.hosts);
            // Set before start(), because the bar is drawn from these while pictures come. The
            // found count begins again with each search; the files and bytes run on through the
            // batch.
            m_keywords = keys;
            m_found = 0;
            m_max = max;
            if (!m_terminal)
                say(QStringLiteral("поиск «%1» на сайте %2, не больше %3").arg(keys, data.name).arg(max));
            const TRunEnd end = m_session.start(site, keys, max);
            const QString endText = fnRunEndText(end);
            say(QStringLiteral("«%1», %2: %3").arg(keys, data.name, endText));
            if (end.kind == TRunEnd::TKind::Stopped && m_interrupted) {
                worse(TBatchStatus::SomeFailed);
            } else {
                // A refusal does not end the batch: what was found is still listed and the next
                // site is still asked.
                worse(fnBatchStatusOf(end));
                if (fnBatchStatusOf(end) == TBatchStatus::Refused)
                    say(QStringLiteral("сайт %1 запросил проверку или отказал; откройте программу и выберите "
                                       "«Показать страницу» в меню строки состояния")
                            .arg(data.name));
            }

            // The list records what the check of the sources found, and the download takes
            // the candidates that passed.
            m_session.waitForCheck([this] { return m_interrupted; });
            // The numbers start at 1 for each search, and n - 1 is the picture's place in the
            // session's table. download() relies on that to find its addresses.
            QList<TPictureRecord> records;
            int n = 0;
            for (const TPictureEntry &picture : m_session.pictures()) {
                TPictureRecord r;
                r.n = ++n;
                r.keywords = keys;
                r.service = data.id;
                r.url = picture.source.value_or(QByteArray());
                r.thumbnail = picture.thumbnail;
                r.width = picture.sourceSize.width();
                r.height = picture.sourceSize.height();
                r.title = picture.title;
                r.page = picture.page;
                // Null when the session did not check this picture's sources; the record then goes
                // without the check's findings.
                if (const TSearchSession::TPictureCheck *check = m_session.sourceCheck(n - 1))
                    fnRecordSourceCheck(r, check->candidates, check->results);
                records.append(r);
            }
            // After an interrupt nothing is downloaded, but the records found so far are still
            // written to the list below.
            if (!m_line.downloadFolder.isEmpty() && !records.isEmpty() && !m_interrupted) {
                QString folder = m_line.downloadFolder;
                // A list of keywords keeps each search's files apart.
                if (!m_line.keywordsFile.isEmpty() || keywords.size() > 1)
                    folder = QDir(folder).filePath(fnFileStem(keys));
                // A folder that cannot be made costs only this search its files; its records are
                // listed all the same.
                if (!QDir().mkpath(folder)) {
                    say(QStringLiteral("папка %1 не создана").arg(folder));
                    worse(TBatchStatus::SomeFailed);
                } else if (download(records, folder) > 0) {
                    worse(TBatchStatus::SomeFailed);
                }
            }
            // Comes after the download, which fills in the file and the address used.
            for (const TPictureRecord &r : std::as_const(records)) {
                if (list.isOpen())
                    list.write(csv ? fnPictureRecordCsv(r) : fnPictureRecordJson(r));
            }
        }
    }
    // Stops say() from drawing the bar again under the closing lines.
    m_keywords.clear();
    // An earlier write that failed shows up here too, since QSaveFile then refuses to commit.
    if (list.isOpen() && !list.commit()) {
        complain(QStringLiteral("lumora: --list: файл %1 не записан: %2").arg(m_line.listFile, list.errorString()));
        worse(TBatchStatus::SomeFailed);
    }
    if (!m_line.downloadFolder.isEmpty())
        say(QStringLiteral("скачано файлов: %1 (%2)%3")
                .arg(m_files)
                .arg(fnBytesText(m_bytes))
                .arg(m_alreadyDownloaded > 0 ? QStringLiteral("; уже скачано раньше: %1").arg(m_alreadyDownloaded)
                                             : QString()));
    if (m_interrupted)
        say(QStringLiteral("прервано"));
    return status;
}

int TBatch::download(QList<TPictureRecord> &records, const QString &folder)
{
    // Opened at the first download and kept for the whole batch, even when opening failed, so that
    // the failure is told only once.
    if (!m_archive && m_settings.archive && !m_line.noArchive) {
        m_archive = std::make_unique<TDownloadArchive>(TDownloadArchive::defaultLocation());
        if (!m_archive->isOpen())
            say(QStringLiteral("архив загрузок недоступен (%1): скачанное раньше не пропускается")
                    .arg(m_archive->error()));
    }
    TSourceDownloads::TOptions options;
    options.folder = folder;
    options.nameTemplate = m_template;
    options.archive = m_archive && m_archive->isOpen() ? m_archive.get() : nullptr;
    options.sidecars = m_settings.sidecars;
    options.connections = std::clamp(m_settings.connections, 1, TSearchRun::kMaxConnections);
    QList<TSourceDownloads::TItem> items;
    for (const TPictureRecord &r : std::as_const(records)) {
        // The first address becomes the one asked for and the rest its fallbacks. With no
        // addresses the record keeps its own url.
        QList<QByteArray> urls = m_session.sourceTryOrder(r.n - 1);
        TSourceDownloads::TItem item{r};
        if (!urls.isEmpty()) {
            item.record.url = urls.takeFirst();
            item.fallbacks = urls;
        }
        // One item for each record, in the same order: a result's index serves for both lists
        // below.
        items.append(item);
    }
    THttpLimits limits = m_http.limits;
    // Set on a copy of the limits, so this search's transport does not stay with the shared
    // client.
    limits.policy = m_session.policy();
    TSourceDownloads job(m_http, limits, options, items);
    int failed = 0;
    while (!job.finished() && !m_interrupted) {
        for (const TSourceDownloads::TResult &r : job.poll(50)) {
            const TPictureRecord &record = job.items()[r.index].record;
            // The list tells which address the file came from and which failed, and why.
            TPictureRecord &listed = records[r.index];
            // Copied for successes as well, since a file may have come only after other addresses
            // failed.
            listed.failed = record.failed;
            if (!r.alreadyDownloaded && record.used != listed.used) {
                listed.used = record.used;
                listed.usedThumbnail = record.usedThumbnail;
                listed.usedType = record.usedType;
                listed.usedWidth = record.usedWidth;
                listed.usedHeight = record.usedHeight;
                listed.usedLength = record.usedLength;
            }
            if (!r.failure.isEmpty()) {
                ++failed;
                say(QStringLiteral("не скачан %1. %2").arg(record.n).arg(fnFailuresText(r.failures)));
                continue;
            }
            listed.file = QFileInfo(r.file).absoluteFilePath();
            // The first address asked for was not the picture's own.
            if (!r.alreadyDownloaded && listed.used.isEmpty() && record.url != listed.url)
                listed.used = record.url;
            // Files skipped as already downloaded are counted apart and add nothing to the files
            // or bytes of this batch.
            if (r.alreadyDownloaded) {
                ++m_alreadyDownloaded;
                if (!m_terminal)
                    say(QStringLiteral("уже скачано: %1").arg(r.file));
            } else {
                ++m_files;
                m_bytes += r.bytes;
                if (!m_terminal)
                    say(QStringLiteral("файл: %1").arg(r.file));
                else
                    bar();
            }
        }
        // Ctrl+C is read between the polls.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Counts as one failure more, so the caller sees an interrupted download as incomplete even
    // when no file had failed.
    if (m_interrupted) {
        job.cancel();
        ++failed;
    }
    return failed;
}
