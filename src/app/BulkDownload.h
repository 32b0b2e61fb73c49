#pragma once
#include "platform/io/Transport.h"
#include "session/SourceDownloads.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

struct TBulkFailure {
    int number = 0;
    QList<TPictureRecord::TFailedSource> sources; // each address asked for, in order, with its reason
};

struct TBulkOutcome {
    int total = 0;
    bool cancelled = false;
    qint64 bytes = 0;
    QList<QPair<QByteArray, QString>> written; // address and file, in the order written
    int alreadyDownloaded = 0;                 // found whole in the download archive, not asked for
    QList<TBulkFailure> failures;              // in table order
};

// The window of a download of many source pictures into one folder (TSourceDownloads): files
// done of all, bytes and speed, the file in hand, and "Отмена" (or Esc, or closing the
// window), which drops everything under way and leaves no file of it behind. Its requests go
// over a client of its own, with the transport the window hands out as it starts.
class TBulkDownload : public QDialog
{
    Q_OBJECT
public:
    TBulkDownload(QWidget *parent, TTransportHome &transports, TSourceDownloads::TOptions options,
                  QList<TSourceDownloads::TItem> items);

    // Shows the window modally until all have ended or the user cancelled.
    TBulkOutcome run();

    void reject() override;

private:
    void tick();
    void showProgress();

    static constexpr int kShowEveryMs = 50;
    static constexpr int kPollMs = 10;

    TTransportHome &m_transports;
    const TTransport m_transport;
    const std::unique_ptr<THttpClient> m_http;
    TSourceDownloads m_job;
    TBulkOutcome m_outcome;
    int m_ended = 0;
    QElapsedTimer m_clock;
    QElapsedTimer m_shown; // when the progress was last shown
    QTimer *m_timer = nullptr;
    QLabel *m_files = nullptr;
    QLabel *m_bytes = nullptr;
    QLabel *m_current = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
};
