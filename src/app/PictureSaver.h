#pragma once
#include "core/SavingRules.h"
#include "platform/io/HttpClient.h"
#include "platform/io/Transport.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QImage;
class QWidget;
class TRunState;
class TSaveDialog;
class TTargetFile;

// The window's side of a save: the window the dialog and the messages belong to, the
// progress of a source download, and what follows its end.
class TSaveHost
{
public:
    // Disabled during a download.
    virtual QWidget &saveWindow() = 0;
    virtual void transferBegun(qint64 expected) = 0;
    virtual void transferProgress(qint64 received) = 0;
    virtual void transferEnded() = 0;
    // A save or a download has written its file whole.
    virtual void saved(const QString &fileName) = 0;
    // The user cancelled the download (Esc or a close); no error to report.
    virtual void downloadCancelled() = 0;
    // The window is enabled again.
    virtual void downloadEnded() = 0;

protected:
    ~TSaveHost() = default;
};

// The save step after the window has picked the picture: the dialog set up for the mode,
// then the table picture written in the format its name's extension asks for (BMP without
// one) or the source picture downloaded into the chosen file. The download runs from the
// event loop over a client of its own, with the whole window disabled and busy meanwhile;
// cancel() (Esc, a close) drops it. An existing file is replaced only by a save or download
// that succeeded.
class TPictureSaver
{
public:
    TPictureSaver(TSaveHost &host, TTransportHome &transports, TRunState &state, TSaveDialog &dialog);
    ~TPictureSaver();

    // False when the user cancelled the dialog. A failed save is reported here; a download
    // is under way when this returns, unless the window had the file already. A download file
    // that cannot be created is thrown.
    // A source download tries `fallbacks` in turn where the source fails or brings no picture.
    bool save(TSaveMode mode, const QImage &picture, const QByteArray &source, const QString &proposedName,
              const QList<QByteArray> &fallbacks = {});
    bool downloading() const { return m_download != nullptr; }
    // The download goes: an existing file stays as it was, a new one goes whole.
    void cancel();

    // Asked just before a source download: the file when the window has it already (null
    // otherwise).
    std::function<QByteArray(const QByteArray &address)> TakeSource;

private:
    struct TDownload;
    void writeTablePicture(const QImage &picture, const QString &fileName);
    void downloadSource(const QByteArray &address, const QString &fileName, const QList<QByteArray> &fallbacks);
    void writeSource(const QByteArray &file, const QByteArray &address, const QString &fileName);
    // The next address of the download goes out; false when none is left.
    bool startNext();
    void tick();
    void showWork(const THttpClient::TWork &work);
    void addressEnded(const THttpClient::TTransferEnd &end);
    void endDownload();

    static constexpr int kPollMs = 8;

    TSaveHost &m_host;
    TTransportHome &m_transports;
    TRunState &m_state;
    TSaveDialog &m_dialog;
    THttpClient m_http;
    TTransport m_transport; // of the download under way
    std::unique_ptr<TDownload> m_download;
    QTimer m_poll;
};
