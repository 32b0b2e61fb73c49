#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// Small executables for the version and build-time readers.

struct TVersionWords {
    quint32 fileMs = 0;
    quint32 fileLs = 0;
    quint32 productMs = 0;
    quint32 productLs = 0;
};

// Packs the fields as a DOS date-time without checking them (seconds are halved), so
// that invalid stamps can be made too.
quint32 fnPackDosDateTime(int year, int month, int day, int hour, int minute, int second);

// A 32-bit PE file: DOS header, signature, file header, 224-byte optional header with
// the resource data directory, a ".text" section and the resource section.
struct TPeFixture {
    quint32 stamp = fnPackDosDateTime(2010, 9, 20, 14, 30, 16);
    // Name of the resource section; empty: the file has none.
    QByteArray resourceSectionName = ".rsrc";
    // The version resource; none when empty.
    std::optional<TVersionWords> version;
    // Whether the version resource carries its VS_FIXEDFILEINFO record.
    bool fixedPart = true;
};
QByteArray fnMakePeFile(const TPeFixture &fixture);

// A 64-bit ELF file with section headers only: ".shstrtab", and ".rsrc" holding a
// resource directory header and ".lumora_version" holding a VS_FIXEDFILEINFO record
// when they are given.
struct TElfFixture {
    std::optional<quint32> stamp;
    std::optional<TVersionWords> version;
};
QByteArray fnMakeElfFile(const TElfFixture &fixture);

// Writes the bytes to dir/name and gives the path.
QString fnWriteFixture(const QString &dir, const QString &name, const QByteArray &bytes);
