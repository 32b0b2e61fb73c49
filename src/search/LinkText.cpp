#include "search/LinkText.h"

QByteArray fnHexStringToBinString(const QByteArray &hex) { return QByteArray::fromHex(hex); }

QByteArray fnDecodeHex(const QByteArray &text) { return QByteArray::fromPercentEncoding(text); }
