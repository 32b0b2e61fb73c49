#pragma once
#include <QString>
#include <memory>

class QFileDevice;
class QIODevice;

// A file the user chose to write. A file that did not exist is written in place, so that
// what was written stays when the writing breaks off; an existing regular file is written
// beside it and replaced only by commit(), so that a failed or abandoned write leaves it
// as it was. (Where its folder takes no new file, it is written in place after all.)
class TTargetFile
{
public:
    explicit TTargetFile(const QString &fileName);
    ~TTargetFile(); // without commit(), an existing file stays as it was
    TTargetFile(const TTargetFile &) = delete;
    TTargetFile &operator=(const TTargetFile &) = delete;

    bool open();
    QIODevice &device();
    // Writes out what is buffered and puts the file in place; false when any of it failed,
    // the last bytes on their way to the disk included.
    bool commit();
    QString errorString() const;

private:
    class TWriter;
    QString m_fileName;
    std::unique_ptr<QFileDevice> m_file;
    std::unique_ptr<TWriter> m_writer;
    bool m_beside = false;
};
