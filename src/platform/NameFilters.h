#pragma once
#include <QString>
#include <QStringList>

// The "description|patterns|..." text as Qt name filters: each entry becomes
// "description (p1 p2 ...)". Qt shows only the description (details hidden) and matches
// the space-separated patterns; characters Qt cannot carry in a pattern become "?".
QStringList fnQtNameFilters(const QString &filter);
