#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

// An INI-style profile file with the semantics of the Windows profile services: section
// and entry names compared without regard to case, values trimmed and unquoted on
// reading, cut to 2047 characters; lines end at CR LF, LF or CR. Each read and write goes
// to the file at once; a write changes only its own line and replaces the file atomically
// (in place where its folder takes no new file). The file is UTF-8; a line that is not
// (written on Windows) is read as Windows-1251 and becomes UTF-8 on the next write, and a
// UTF-16 file with its byte order mark stays UTF-16. Something that is not a regular file,
// or a file of more than a few megabytes, reads as absent and is never written over; so
// does a link in a folder, or of an owner, other than the user's. A file is written only
// when its mode bits let the user write it (root as well); one reached through a link
// keeps its inode, owner, group and mode. Writers take turns on the file's folder (an
// advisory lock, waited for 5 s at most), so that instances closing at once write one
// after the other, each over what the one before wrote.
class TIniFile
{
public:
    explicit TIniFile(const QString &fileName) : m_fileName(fileName) {}

    const QString &fileName() const { return m_fileName; }

    QString readString(const QString &section, const QString &ident, const QString &def) const;
    int readInteger(const QString &section, const QString &ident, int def) const;
    // Throw LumoraError "Unable to write to <path>" when the file cannot be written.
    void writeString(const QString &section, const QString &ident, const QString &value);
    void writeInteger(const QString &section, const QString &ident, int value);
    // The entries of one section in one write, in their order.
    void writeStrings(const QString &section, const QList<QPair<QString, QString>> &entries);

private:
    struct TCache;
    QString m_fileName;
    // The text as last read, while the file is still that one; a start reads many entries.
    mutable std::shared_ptr<const TCache> m_cache;
};

// The settings file of a program: its executable's path with the extension from its last
// dot replaced by ".INI" (".INI" appended when the name has no dot).
QString fnSettingsFileName(const QString &executablePath);

// Where the program keeps its settings. A program in a folder of its own stays portable: the
// file beside the executable is used when it is already there or the folder can be written.
// An installed program (in a folder the user cannot write, or one of the system's program
// folders such as /usr/bin) uses the user's configuration
// folder, $XDG_CONFIG_HOME/lumora/lumora.INI, or ~/.config/... when that variable is unset,
// empty or not an absolute path.
QString fnSettingsLocation(const QString &executablePath, const QString &xdgConfigHome, const QString &home,
                           bool fileBeside, bool folderWritable);
// The same rule on this process's environment and the file system as they are now.
QString fnSettingsLocation(const QString &executablePath);
