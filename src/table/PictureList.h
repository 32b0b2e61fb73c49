#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <memory>

// One harvested thumbnail: its caption "(n) H х W" and the bitmap it owns.
struct TPictureEntry {
    QString caption;
    std::unique_ptr<QImage> bitmap;
};

using TPictureList = std::vector<TPictureEntry>;
// Entry i is the source-picture address of picture i; addresses stay bytes as the page gave them.
using TSourceList = QList<QByteArray>;

QString fnPictureCaption(int number, const QImage &bitmap);
