#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>

class QMimeData;
class QTemporaryDir;

// What the clipboard and a drag offer for one picture: the picture itself (other programs
// take it as PNG and the like), its address as text and, for a web address, as a URL. With
// a file, the URL list names the file instead, for a file manager to copy, and the web
// address goes as text/x-moz-url.
QMimeData *fnPictureMime(const QImage &picture, const QByteArray &address, const QString &file = QString());

// A source larger than this many pixels is never decoded for the clipboard on the
// window's thread; see fnSourceMime.
constexpr qint64 kClipboardEagerPixels = 4 * 1024 * 1024;
// The most a PNG made for the clipboard may take; a larger one is not offered.
constexpr qint64 kClipboardPngBytes = 64 * 1024 * 1024;

// The clipboard's offer of a large source: the file as it came under its own type at once,
// and PNG once a thread of its own has decoded and encoded it (within
// kClipboardPngBytes; the pixels go as soon as it is done). Nothing of it keeps the
// window's thread: a program that asks for PNG before it is there does not see it offered.
// All it holds goes when another program takes the clipboard (the offer is deleted).
QMimeData *fnSourceMime(const QByteArray &file, const QByteArray &format, qint64 maxPixels, const QByteArray &address);

// The name a picture's file gets in a drag: the address' own name, made safe, with the
// extension of its format; "картинка-N" when the address gives none.
QString fnDragFileName(const QByteArray &address, const QByteArray &format, int number);

// Files a drag out of the table offers, each in a folder of its own in a temporary folder
// of the program's that goes with it. A drop copies its file at once, so only the last few
// are kept.
class TDragFiles
{
public:
    static constexpr int kKept = 8;

    TDragFiles();
    ~TDragFiles();

    // Writes `file` (a source as it came) or, when it is empty, the picture as PNG; returns
    // the path, empty when it could not be written.
    QString write(const QByteArray &file, const QByteArray &format, const QImage &picture, const QByteArray &address,
                  int number);
    // Empty until the first file.
    QString folder() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_folders; // oldest first
    int m_serial = 0;
};
