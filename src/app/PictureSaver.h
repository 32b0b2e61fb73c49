#pragma once
#include "core/SavingRules.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

class QImage;
class QWidget;
class THttpClient;
class TRunState;
class TSaveDialog;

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
    // The user cancelled the download (Esc or a close); no error to report.
    virtual void downloadCancelled() = 0;
    // The window is enabled again; a close that came meanwhile may now end the program.
    virtual void downloadEnded() = 0;

protected:
    ~TSaveHost() = default;
};

// The save step after the window has picked the picture: the dialog set up for the mode,
// then the table picture written in the format its name's extension asks for (BMP without
// one) or the source picture downloaded into the chosen file, with the whole window
// disabled and busy meanwhile; Esc and a close reach the disabled window as a stop request,
// which cancels the download. An existing file is replaced only by a save or download that
// succeeded.
class TPictureSaver
{
public:
    TPictureSaver(TSaveHost &host, TRunState &state, TSaveDialog &dialog, THttpClient &http);

    // False when the user cancelled the dialog. A failed save or download is reported
    // here; a download file that cannot be created is thrown.
    // A source download tries `fallbacks` in turn where the source fails or brings no picture.
    bool save(TSaveMode mode, const QImage &picture, const QByteArray &source, const QString &proposedName,
              const QList<QByteArray> &fallbacks = {});
    // The last confirmed save or download wrote its file whole.
    bool succeeded() const { return m_succeeded; }

    // Asked just before a source download: the file when the window has it already (null
    // otherwise); meanwhile the window lets go of the client.
    std::function<QByteArray(const QByteArray &address)> TakeSource;

private:
    void writeTablePicture(const QImage &picture, const QString &fileName);
    void downloadSource(const QByteArray &address, const QString &fileName, const QList<QByteArray> &fallbacks = {});
    void writeSource(const QByteArray &file, const QByteArray &address, const QString &fileName);

    TSaveHost &m_host;
    TRunState &m_state;
    TSaveDialog &m_dialog;
    THttpClient &m_http;
    bool m_succeeded = false;
};
