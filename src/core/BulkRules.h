#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// Naming and listing rules of the saves of many pictures at once; pure, no file touched.

// The keywords as the first part of a file name: characters a file system refuses (on
// this system or on a stick formatted elsewhere) become "_", trailing dots and spaces go,
// and the whole stays short enough for the number and extension; "картинка" when
// nothing is left.
QString fnFileStem(const QString &keywords);

// Extension (without its dot) of a source picture: from an image content type, else from
// the last part of the address's path, else "jpg".
QString fnSourceFileExt(const QByteArray &contentType, const QString &address);

// "<stem>_<NNN>.<ext>", the picture's 1-based number in at least three digits.
QString fnNumberedFileName(const QString &stem, int number, const QString &ext);

// The name itself when it is free, otherwise "name (2).ext", "name (3).ext", ...
QString fnFreeFileName(const QString &name, const std::function<bool(const QString &)> &taken);

// What a command on the selection acts on: the marked pictures in table order, or the
// current one when none is marked; nothing outside the pictures.
std::vector<int> fnPicturesToAct(const std::vector<int> &marked, int current, int count);

// One line of the address list.
struct TAddressRow {
    int number = 0; // 1-based
    QByteArray thumbnail;
    QByteArray source;
    int width = 0;
    int height = 0;
    std::optional<qint64> sourceBytes; // when the site told it
    // A picture several services found: its other sources after `source`, and the services.
    QList<QByteArray> otherSources{};
    QStringList services{};
};

// One CSV field: quoted when it holds a comma, a quote or a line break; a leading formula
// sign made harmless with a leading '.
QByteArray fnCsvField(QByteArray field);

// The address list as CSV: a header row, then a row per picture, CRLF line ends, UTF-8.
// When a picture has other sources, every row has two fields more: those sources one a
// line (in one quoted field) and the services, separated by ", ".
QByteArray fnAddressListCsv(const QList<TAddressRow> &rows);

// "~/..." for a path in the home folder, the path itself otherwise.
QString fnShortPath(const QString &path, const QString &home);
