#pragma once
#include "table/SavingRules.h"

#include <QByteArray>
#include <QString>

class QImage;
class QWidget;
class THttpClient;
class TSaveDialog;

// The window's side of a save: the progress handlers of a source download, and what
// follows its end.
class TSaveHost
{
public:
    virtual void IdHTTPWorkBegin(qint64 expected) = 0;
    virtual void IdHTTPWork(qint64 countSoFar) = 0;
    virtual void IdHTTPWorkEnd() = 0;
    // Esc and a close reach the disabled window as a stop request, which cancels the
    // download.
    virtual bool stopRequested() const = 0;
    virtual void clearStopRequest() = 0;
    // The window is enabled again; a close that came meanwhile may now end the program.
    virtual void downloadEnded() = 0;

protected:
    ~TSaveHost() = default;
};

// The save step after the window has picked the picture: the dialog set up for the mode,
// then the table picture written in the format its name's extension asks for (BMP
// without one) or the source picture downloaded into the
// chosen file, with the whole window disabled meanwhile. An existing file is replaced only
// by a save or download that succeeded.
class TPictureSaver
{
public:
    TPictureSaver(TSaveHost &host, QWidget &window, TSaveDialog &dialog, THttpClient &http);

    // False when the user cancelled the dialog. A failed save or download is reported
    // here; a download file that cannot be created is thrown.
    bool save(TSaveMode mode, const QImage &picture, const QByteArray &source, const QString &proposedName);
    // The last confirmed save or download wrote its file whole.
    bool succeeded() const { return m_succeeded; }

private:
    void writeTablePicture(const QImage &picture, const QString &fileName);
    void downloadSource(const QByteArray &address, const QString &fileName);

    TSaveHost &m_host;
    QWidget &m_window;
    TSaveDialog &m_dialog;
    THttpClient &m_http;
    bool m_succeeded = false;
};
