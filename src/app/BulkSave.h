#pragma once
#include "platform/io/DownloadQueue.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// One source picture to download: its number in the table and its address.
struct TBulkItem {
    int number = 0;
    QByteArray url;
};

struct TBulkFailure {
    int number = 0;
    QByteArray url;
    QString reason;
};

struct TBulkOutcome {
    int total = 0;
    bool cancelled = false;
    qint64 bytes = 0;
    QList<QPair<QByteArray, QString>> written; // address and file, in the order written
    QList<TBulkFailure> failures;              // in table order
};

// The reason of a failed download in the user's words.
QString fnFailureReason(const THttpError &error);

// The download of many source pictures into one folder, with its progress window: files
// done of all, bytes and speed, the file in hand, and "Отмена" (or Esc, or closing the
// window), which drops everything under way. Each goes out as a single download does
// (fnSourceLimits of the client's limits). Each file is named "<stem>_<NNN>.<ext>" (a name
// taken gets " (2)"); its body goes into a hidden file beside its place as it arrives, made
// as any new file (its mode from the umask), and renamed into place once whole and not
// empty, so that a cancel or a failure leaves no file behind.
class TBulkDownload : public QDialog
{
    Q_OBJECT
public:
    // `limits`: the client's, as a single download takes them.
    TBulkDownload(QWidget *parent, THttpClient &http, const THttpLimits &limits, int connections, QString folder,
                  QString stem, QList<TBulkItem> items);

    // Shows the window modally until all have ended or the user cancelled.
    TBulkOutcome run();

    void reject() override;

private:
    // A body's file until it is put in place; removed unless it was.
    class TPart : public QFile
    {
    public:
        ~TPart() override;
        // A new hidden file in the folder, open for writing.
        bool make(const QString &folder);
        bool kept = false;
    };

    void tick();
    void store(const TDownloadQueue::TEnded &ended);
    void showProgress();

    TDownloadQueue m_queue;
    const QString m_folder;
    const QString m_stem;
    const QList<TBulkItem> m_items;
    // The files the bodies under way go into, by tag.
    std::map<int, std::unique_ptr<TPart>> m_parts;
    TBulkOutcome m_outcome;
    int m_ended = 0;
    QElapsedTimer m_clock;
    QTimer *m_timer = nullptr;
    QLabel *m_files = nullptr;
    QLabel *m_bytes = nullptr;
    QLabel *m_current = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
};
