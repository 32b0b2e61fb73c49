#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <vector>

// One harvested thumbnail: its caption "(n) H х W" and its bitmap (QImage shares its
// pixels, so entries copy cheaply).
struct TPictureEntry {
    QString caption;
    QImage bitmap;
    QSize sourceSize{}; // the source picture's, as the results said; empty when they did not
};

using TPictureList = std::vector<TPictureEntry>;
// Entry i is the source-picture address of picture i; addresses stay bytes as the page gave them.
using TSourceList = QList<QByteArray>;
