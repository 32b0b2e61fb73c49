#pragma once
#include <QByteArray>
#include <QString>

// File name and dialog rules of the two saves; pure, no widget involved.

// Longer source addresses are refused before anything is asked or created: no server
// takes one, and the file names and messages made of it would not fit anywhere.
constexpr qsizetype kMaxSourceAddressBytes = 64 * 1024;
// The refusal, with the start and the end of the address.
QString fnAddressTooLongText(const QByteArray &address);

// The part of an address after its last "/", or the whole address without one.
QString fnExtractURLFileName(const QString &address);

// Default extension for saving a source picture: ".jpeg" when the address's last part has
// no dot; otherwise the text from the last of ".", "\" and ":" of the whole address when
// that is a dot, else nothing.
QString fnSourceExtension(const QString &address);

// Default extension and filter of the table picture.
QString fnPictureDefaultExt();
QString fnPictureFilter();

// The one-entry filter for a source picture with the given extension.
QString fnSourceFilter(const QString &extension);

// What the save step saves.
enum class TSaveMode : int { Undecided = 0, TablePicture = 1, SourcePicture = 2 };

// The format a table picture is written in, from the chosen name's extension: "png",
// "jpeg" (.jpg, .jpeg), "tiff" (.tif, .tiff), "gif", else "bmp" (a name without an
// extension included).
QByteArray fnPictureFormat(const QString &fileName);
