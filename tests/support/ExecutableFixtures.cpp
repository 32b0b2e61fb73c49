/*
 * Builds the bytes of small PE and ELF files in memory, field by field at fixed offsets. The put
 * helpers write little-endian values and grow the array as needed, so fields can be filled in any
 * order. fixedFileInfo gives the version record that both formats share; the PE file wraps it in a
 * resource tree, the ELF file stores it bare in a section. fnWriteFixture then puts finished bytes
 * on disk.
 */
#include "ExecutableFixtures.h"

#include <QFile>
#include <stdexcept>

namespace
{

// Low byte first, with zeros filling any gap: 0x14C put at 4 into an empty array gives 00 00 00 00
// 4C 01. Bits above the sixteenth are dropped.
void put16(QByteArray &b, qsizetype at, quint32 v)
{
    if (b.size() < at + 2)
        b.resize(at + 2, '\0');
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

void put32(QByteArray &b, qsizetype at, quint32 v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

void put64(QByteArray &b, qsizetype at, quint64 v)
{
    put32(b, at, quint32(v));
    put32(b, at + 4, quint32(v >> 32));
}

// Replaces as many bytes as it puts, so nothing behind them shifts and offsets written earlier
// stay right.
void putBytes(QByteArray &b, qsizetype at, const QByteArray &bytes)
{
    if (b.size() < at + bytes.size())
        b.resize(at + bytes.size(), '\0');
    b.replace(at, bytes.size(), bytes);
}

// A VS_FIXEDFILEINFO record is thirteen 32-bit fields, 52 bytes; those not set here stay zero.
QByteArray fixedFileInfo(const TVersionWords &v)
{
    QByteArray b(52, '\0');
    put32(b, 0, 0xFEEF04BD);
    put32(b, 4, 0x00010000);
    put32(b, 8, v.fileMs);
    put32(b, 12, v.fileLs);
    put32(b, 16, v.productMs);
    put32(b, 20, v.productLs);
    put32(b, 36, 1); // an application
    return b;
}

// Contents of the resource section placed at virtual address `va`.
QByteArray resourceSection(const TPeFixture &f, quint32 va)
{
    // In a directory entry this bit says that the rest is the offset of a further directory;
    // without it, as at 0x4C below, the offset leads to a data entry. Both count from the start of
    // the section.
    constexpr quint32 kSubdirectory = 0x80000000;
    QByteArray r;
    put32(r, 4, f.stamp);
    if (!f.version) {
        // Writing a zero still matters: it grows the array to the full 16-byte directory header.
        put16(r, 14, 0);
        return r;
    }
    // Root: an icon type (never followed) and the version type 16.
    put16(r, 14, 2);
    put32(r, 16, 3);
    put32(r, 20, kSubdirectory | 0x100);
    put32(r, 24, 16);
    put32(r, 28, kSubdirectory | 0x20);
    // Names: id 1.
    put16(r, 0x20 + 14, 1);
    put32(r, 0x30, 1);
    put32(r, 0x34, kSubdirectory | 0x38);
    // Languages: 0x409, pointing at the data entry.
    put16(r, 0x38 + 14, 1);
    put32(r, 0x48, 0x409);
    put32(r, 0x4C, 0x50);
    // VS_VERSIONINFO: length, value length, type, key, padding, the fixed record.
    QByteArray info;
    const QString key = QStringLiteral("VS_VERSION_INFO");
    for (qsizetype i = 0; i < key.size(); ++i)
        put16(info, 6 + 2 * i, key[i].unicode());
    put16(info, 6 + 2 * key.size(), 0);
    // The key starts at 6 and its 15 characters take 30 bytes, so the terminator ends at 38; two
    // more bytes bring the fixed record to a 4-byte boundary.
    info.resize(40, '\0');
    if (f.fixedPart)
        info += fixedFileInfo(*f.version);
    // Known only now: 92 bytes with the fixed record, 40 without.
    put16(info, 0, quint32(info.size()));
    put16(info, 2, f.fixedPart ? 52 : 0);
    // The data entry.
    constexpr quint32 kInfoAt = 0x60;
    // Unlike the directory offsets this is a virtual address: for a section at 0x2000 it is
    // 0x2060. The 92 bytes at most end at 0xBC, short of the icon directory at 0x100.
    put32(r, 0x50, va + kInfoAt);
    put32(r, 0x54, quint32(info.size()));
    putBytes(r, kInfoAt, info);
    // The icon directory, empty.
    put16(r, 0x100 + 14, 0);
    return r;
}

} // namespace

// From the top: 7 bits of year, 4 of month, 5 of day, 5 of hour, 6 of minute, 5 of halved seconds.
// 2010-09-20 14:30:16 gives 0x3D3473C8.
quint32 fnPackDosDateTime(int year, int month, int day, int hour, int minute, int second)
{
    return quint32(year - 1980) << 25 | quint32(month & 0xF) << 21 | quint32(day & 0x1F) << 16 |
           quint32(hour & 0x1F) << 11 | quint32(minute & 0x3F) << 5 | quint32((second / 2) & 0x1F);
}

QByteArray fnMakePeFile(const TPeFixture &f)
{
    constexpr quint32 kPeAt = 0x80;
    constexpr quint32 kOptionalAt = kPeAt + 4 + 20;
    // This comes to 0x178; two headers of 40 bytes end at 0x1C8, before the code at 0x200.
    constexpr quint32 kSectionsAt = kOptionalAt + 224;
    constexpr quint32 kTextRaw = 0x200, kTextVa = 0x1000;
    constexpr quint32 kResourceRaw = 0x400, kResourceVa = 0x2000;
    const bool withResources = !f.resourceSectionName.isEmpty();

    QByteArray b;
    putBytes(b, 0, "MZ");
    // Readers find the PE signature through the offset kept at byte 60.
    put32(b, 60, kPeAt);
    putBytes(b, kPeAt, QByteArray("PE\0\0", 4));
    put16(b, kPeAt + 4, 0x14C);                 // i386
    put16(b, kPeAt + 6, withResources ? 2 : 1); // number of sections
    put16(b, kPeAt + 4 + 16, 224);              // size of the optional header
    put16(b, kPeAt + 4 + 18, 0x0102);           // executable, 32-bit
    put16(b, kOptionalAt, 0x10B);               // PE32
    put32(b, kOptionalAt + 92, 16);             // number of data directories

    QByteArray resources;
    if (withResources) {
        resources = resourceSection(f, kResourceVa);
        // The data directories start 96 bytes into the optional header, 8 bytes each, and the
        // resources have index 2.
        put32(b, kOptionalAt + 96 + 2 * 8, kResourceVa);
        put32(b, kOptionalAt + 96 + 2 * 8 + 4, quint32(resources.size()));
    }
    b.resize(kSectionsAt + 80, '\0');

    putBytes(b, kSectionsAt, ".text");
    put32(b, kSectionsAt + 8, 0x200);
    put32(b, kSectionsAt + 12, kTextVa);
    put32(b, kSectionsAt + 16, 0x200);
    put32(b, kSectionsAt + 20, kTextRaw);
    // Code bytes, nothing a reader may take for a header.
    putBytes(b, kTextRaw, QByteArray(0x200, '\xCC'));

    if (withResources) {
        const qsizetype at = kSectionsAt + 40;
        // The name field has eight bytes; a longer name would run into the fields behind it.
        putBytes(b, at, f.resourceSectionName.left(8));
        put32(b, at + 8, quint32(resources.size()));
        put32(b, at + 12, kResourceVa);
        put32(b, at + 16, quint32(resources.size()));
        put32(b, at + 20, kResourceRaw);
        putBytes(b, kResourceRaw, resources);
    }
    return b;
}

QByteArray fnMakeElfFile(const TElfFixture &f)
{
    // The length is given because the text contains zeros. The names start at 1, 11 and 17, the
    // numbers used for the sections below, so a changed name moves those behind it.
    QByteArray names("\0.shstrtab\0.rsrc\0.lumora_version\0", 33);
    struct Section {
        quint32 name;
        QByteArray data;
    };
    QList<Section> sections{{1, names}};
    if (f.stamp) {
        QByteArray header(16, '\0');
        put32(header, 4, *f.stamp);
        sections.append({11, header});
    }
    if (f.version)
        sections.append({17, fixedFileInfo(*f.version)});

    QByteArray b(64, '\0');
    putBytes(b, 0,
             "\x7F"
             "ELF");
    b[4] = 2; // 64-bit
    b[5] = 1; // little-endian
    b[6] = 1;
    put16(b, 16, 2);  // an executable
    put16(b, 18, 62); // x86-64
    put32(b, 20, 1);
    put16(b, 52, 64);
    QList<quint64> offsets;
    for (const Section &s : sections) {
        offsets.append(quint64(b.size()));
        b += s.data;
    }
    // Aligns the section table: with the names alone, 64 + 33 = 97 bytes become 104.
    while (b.size() % 8)
        b += '\0';
    const quint64 tableAt = quint64(b.size());
    put64(b, 0x28, tableAt);
    put16(b, 0x3A, 64);
    // One more than the list, for the null section. That also makes the string table, first in the
    // list, section 1, as the next line says.
    put16(b, 0x3C, quint32(sections.size() + 1));
    put16(b, 0x3E, 1);
    b += QByteArray(64, '\0'); // the null section
    for (qsizetype i = 0; i < sections.size(); ++i) {
        QByteArray h(64, '\0');
        put32(h, 0, sections[i].name);
        put32(h, 4, i == 0 ? 3 : 1); // string table, program data
        put64(h, 24, offsets[i]);
        put64(h, 32, quint64(sections[i].data.size()));
        put64(h, 48, 1);
        b += h;
    }
    return b;
}

// A short write throws just as a failed open does, so a test cannot go on with half a file.
QString fnWriteFixture(const QString &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    return path;
}
