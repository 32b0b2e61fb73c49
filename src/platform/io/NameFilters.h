#pragma once
#include <QString>
#include <QStringList>

// The "description|patterns|..." text as Qt name filters: each entry becomes
// "description (p1 p2 ...)". Qt shows only the description (details hidden) and matches
// the space-separated patterns; characters Qt cannot carry in a pattern become "?".
QStringList fnQtNameFilters(const QString &filter);

// The longest file name a folder takes, in bytes as the file system stores them
// (NAME_MAX where the file system does not say).
int fnNameMaxBytes(const QString &folder);
// The text cut to at most maxBytes bytes as the file system encodes names, never inside a
// character.
QString fnCutToBytes(const QString &text, int maxBytes);
// A default suffix cut to a quarter of the name limit: no real extension is longer, and the
// name keeps room beside it.
QString fnFitSuffix(const QString &suffix, int nameMax);
// A proposed name cut so that it fits the limit with "." and the suffix.
QString fnFitName(const QString &name, const QString &suffix, int nameMax);
// True when every part of the path fits the name limit and the whole fits PATH_MAX.
bool fnPathFits(const QString &absolutePath, int nameMax);
