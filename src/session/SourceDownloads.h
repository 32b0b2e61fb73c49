#pragma once
#include "core/BatchList.h"
#include "core/NameTemplate.h"
#include "platform/io/DownloadQueue.h"

#include <QFile>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class TDownloadArchive;

// The download of many source pictures into one folder, without a window: a window or the
// command line moves it along. Each body goes into a hidden file beside its place as it
// arrives and is renamed into place once whole, so that a cancel or a failure leaves no
// partial file; a source the archive has whole on disk is not asked for again.
class TSourceDownloads
{
public:
    struct TItem {
        TPictureRecord record; // its number, address and what names it
        // Where it is asked for next when its address fails or brings no picture, in
        // order; the record's address becomes the one that brought the file, its `failed`
        // gains each address that did not, and its `used` fields, after a fall back, tell
        // what the file came from.
        QList<QByteArray> fallbacks{};
    };
    struct TResult {
        int index = 0; // in the items added
        QString file;  // written, or found in the archive
        qint64 bytes = 0;
        bool alreadyDownloaded = false; // found in the archive; nothing was asked
        QString failure;                // in the user's words; empty when it succeeded
        int tries = 1;                  // addresses asked for
        // A failed one's: each address asked for, with its reason, in order.
        QList<TPictureRecord::TFailedSource> failures{};
    };
    struct TOptions {
        QString folder;
        QString nameTemplate = kDefaultNameTemplate;
        TDownloadArchive *archive = nullptr; // none: every source is asked for
        bool sidecars = false;               // "<file>.json" beside each file, with its record
        int connections = 8;
    };

    // `limits`: the client's, as a single download takes them (fnSourceLimits is applied here).
    TSourceDownloads(THttpClient &http, const THttpLimits &limits, TOptions options, QList<TItem> items);
    ~TSourceDownloads();

    // Moves the downloads along; the items that ended, waiting at most waitMs for the first.
    // Those the archive has end at the first call without waiting.
    std::vector<TResult> poll(int waitMs);
    // The downloads under way and waiting go; the files already in place are still recorded
    // in the archive (the destructor waits for that).
    void cancel();
    bool finished() const;

    qint64 bytesUnderWay() const { return m_queue.bytesUnderWay(); }
    QByteArray current() const { return m_queue.current(); }
    const QList<TItem> &items() const { return m_items; }

private:
    // A body until it is whole: a file without a name in the folder where the file system
    // offers one (a cancel, a failure or a crash leaves nothing of it), else a hidden one
    // there; made as any new file is made, so that the umask gives its mode.
    class TPart : public QFile
    {
    public:
        ~TPart() override;
        bool make(const QString &folder);
        // The last bytes to the disk; false when they, or any before, did not get there.
        bool finish();
        // Under `path` unless that name is taken; errno tells why not.
        bool place(const QByteArray &path);
        QByteArray head; // the body's first bytes, which tell what it is
        bool kept = false;

    protected:
        qint64 writeData(const char *data, qint64 len) override;

    private:
        bool m_unnamed = false;
    };
    class TRecorder;
    TResult store(const TDownloadQueue::TEnded &ended, const QDate &today);
    // False when the item's next address has been asked for in place of this result.
    bool fallBack(TResult &result);

    TDownloadQueue m_queue;
    const TOptions m_options;
    QList<TItem> m_items;
    std::vector<TResult> m_archived;
    std::map<int, std::unique_ptr<TPart>> m_parts;
    std::unique_ptr<TRecorder> m_recorder;                          // with an archive
    std::map<int, int> m_tries;                                     // by item, the addresses asked for beyond the first
    std::map<int, QList<TPictureRecord::TFailedSource>> m_failures; // by item, the addresses that failed
    bool m_recordsBefore = false;                                   // the folder held records (.json) when it began
};

// A failed download's reason in the user's words.
QString fnFailureReason(const THttpError &error);
// "<address> — <reason>" of each, joined by "; ".
QString fnFailuresText(const QList<TPictureRecord::TFailedSource> &failures);
