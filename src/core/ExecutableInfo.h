#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QtGlobal>

// Version and build time read from an executable file: a 32-bit Windows PE file, or the
// ELF program built here, which carries the same two records in named sections.

// Signature of a VS_FIXEDFILEINFO record.
inline constexpr quint32 kFixedFileInfoSignature = 0xFEEF04BD;
// ELF sections that carry the version record and the resource directory header.
inline constexpr char kElfVersionSection[] = ".lumora_version";
inline constexpr char kResourceSection[] = ".rsrc";

// The product version of the file, "major.minor" or "major.minor.release.build"; empty
// when the file has no version information or none can be read.
QString fnGetFileVersion(const QString &fileName, bool fourParts);

// The time stamp of the file's resource directory header as local time. Throws
// LumoraError when the file cannot be read, has no resource section, or the stamp is
// no valid DOS date-time.
QDateTime fnGetBuildTime(const QString &fileName);

// A DOS packed date-time (bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11 hour,
// 10-5 minute, 4-0 seconds / 2) as local time. Throws LumoraError with
// "Invalid argument to date encode" or "Invalid argument to time encode"; the date is
// checked first.
QDateTime fnDosDateTimeToDateTime(quint32 stamp);

// The date in the user's short date format, then, unless the time is 00:00:00, a space
// and the time in the user's long time format without a time zone. The formats are the
// user's (the system locale's unless given), their words Russian: a month named in the
// format is a Russian month name whatever the locale.
QString fnDateTimeToText(const QDateTime &time);
QString fnDateTimeToText(const QDateTime &time, const QLocale &user);

// The user's long time format with its time-zone part taken out.
QString fnLongTimeFormatWithoutZone(const QString &format);
