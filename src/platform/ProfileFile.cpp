#include "platform/ProfileFile.h"

QString TIniFile::readString(const QString &, const QString &, const QString &def) const { return def; }
int TIniFile::readInteger(const QString &, const QString &, int def) const { return def; }
void TIniFile::writeString(const QString &, const QString &, const QString &) {}
void TIniFile::writeInteger(const QString &, const QString &, int) {}

QString fnSettingsFileName(const QString &executablePath)
{
    const int slash = executablePath.lastIndexOf(QLatin1Char('/'));
    const int dot = executablePath.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? executablePath.left(dot) : executablePath) + QStringLiteral(".INI");
}
