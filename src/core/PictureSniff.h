#pragma once
#include <QByteArray>
#include <QSize>
#include <QString>

// What the first bytes of a body say it is: a picture of one of the types the program
// takes, by its magic numbers, and the width and height its header gives. Anything else, a
// web page above all, is no picture. Bounded and safe on any bytes: it reads no more than
// kSniffBytes and only within what it was given.

enum class TPictureType { None, Jpeg, Png, Webp, Gif, Avif };

struct TSniffedPicture {
    TPictureType type = TPictureType::None;
    QSize size; // empty when the header is cut short or says no size

    bool isPicture() const { return type != TPictureType::None; }
};

constexpr qsizetype kSniffBytes = 64 * 1024;

TSniffedPicture fnSniffPicture(const QByteArray &head);

// "JPEG", "PNG", "WebP", "GIF", "AVIF", or "не картинка".
QString fnPictureTypeName(TPictureType type);
// The file extension of the type, without its dot; empty for no picture.
QString fnPictureTypeExt(TPictureType type);
