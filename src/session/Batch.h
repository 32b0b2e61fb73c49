#pragma once
#include "core/BatchList.h"
#include "core/RunEnd.h"
#include "session/CommandLine.h"
#include "session/SearchSettings.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTextStream;
class TDownloadArchive;
class THttpClient;
class TSearchSession;
class TSiteCatalog;

// How a batch ended, as its exit status says it.
enum class TBatchStatus { Done = 0, SomeFailed = 1, BadArguments = 2, Refused = 3 };

// The exit status of one search's end: a service that asked for a check or refused is 3;
// an end that lost pictures or could not search is 1; the end of the results is 0.
TBatchStatus fnBatchStatusOf(const TRunEnd &end);

// The searches of a command line, one after another with a pause between them, their
// pictures written to the list and, with a folder, their sources downloaded. Progress goes
// to `progress` (standard error): a bar on a terminal, a line an event otherwise.
class TBatch final : public QObject
{
    Q_OBJECT
public:
    // The sources go out over `http`, with the transport of each search's profile.
    TBatch(TSearchSession &session, THttpClient &http, const TSiteCatalog &sites, const TSearchSettings &settings,
           TCommandLine line, QObject *parent = nullptr);
    ~TBatch() override;

    // Tells where the progress goes and whether it is a terminal.
    void setProgress(FILE *stream, bool terminal);

    // Runs every search; returns the exit status. Arguments that name no known site, an
    // unreadable keyword file or list are refused here (status 2) before anything is asked.
    TBatchStatus run();
    // Ctrl+C: the search under way stops, nothing new starts.
    void interrupt();

    // A line of progress (plain, or the bar redrawn on a terminal).
    void say(const QString &line);
    // An error the user must act on: said even with --quiet.
    void complain(const QString &line);

private:
    void bar();
    // Downloads one search's sources into the folder; fills each record's file and returns
    // the number of failures.
    int download(QList<TPictureRecord> &records, const QString &folder);

    TSearchSession &m_session;
    THttpClient &m_http;
    std::unique_ptr<TDownloadArchive> m_archive;
    QString m_template;
    const TSiteCatalog &m_sites;
    const TSearchSettings m_settings;
    const TCommandLine m_line;
    FILE *m_stream = nullptr;
    bool m_terminal = false;
    bool m_interrupted = false;
    bool m_barShown = false;
    // What the bar shows.
    QString m_keywords;
    int m_found = 0;
    int m_max = 0;
    int m_files = 0;
    qint64 m_bytes = 0;
    int m_alreadyDownloaded = 0;
};
