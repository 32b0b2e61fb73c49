#include "platform/io/TargetFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

// The file's own device takes no notice of a write it could only do in part (a full disk
// in the middle of a block): this one does, so that such a file is never put in place.
class TTargetFile::TWriter : public QIODevice
{
public:
    explicit TWriter(QFileDevice &file) : m_file(file) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 written = m_file.write(data, size);
        if (written != size) {
            m_failed = true;
            setErrorString(m_file.errorString());
            return -1;
        }
        return written;
    }

private:
    QFileDevice &m_file;
    bool m_failed = false;
};

TTargetFile::TTargetFile(const QString &fileName) : m_fileName(fileName) {}

TTargetFile::~TTargetFile()
{
    // A file written beside the existing one goes with its device; one written in place
    // keeps what it holds.
    if (m_file && !m_beside)
        m_file->close();
}

bool TTargetFile::open()
{
    // Only a regular file is replaced; a device or a pipe is written as it is.
    const QFileInfo info(m_fileName);
    m_beside = info.exists() && info.isFile();
    if (m_beside) {
        auto file = std::make_unique<QSaveFile>(m_fileName);
        file->setDirectWriteFallback(true);
        m_file = std::move(file);
    } else {
        m_file = std::make_unique<QFile>(m_fileName);
    }
    m_writer = std::make_unique<TWriter>(*m_file);
    return m_file->open(m_beside ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Truncate);
}

QIODevice &TTargetFile::device()
{
    return *m_writer;
}

bool TTargetFile::commit()
{
    // What is still buffered is written out here; the file replaced afterwards would take
    // no notice of a failure to do so.
    const bool written = !m_writer->failed() && m_file->flush() && m_file->error() == QFileDevice::NoError;
    if (m_beside) {
        auto &file = static_cast<QSaveFile &>(*m_file);
        if (!written) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    }
    m_file->close();
    return written && m_file->error() == QFileDevice::NoError;
}

QString TTargetFile::errorString() const
{
    if (m_writer && m_writer->failed())
        return m_writer->errorString();
    return m_file ? m_file->errorString() : QString();
}
