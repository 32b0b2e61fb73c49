#pragma once
#include <QByteArray>

// Turns pairs of hexadecimal digits into the bytes they encode; a last odd digit is ignored.
QByteArray fnHexStringToBinString(const QByteArray &hex);

// Decodes percent-encoded triples until no decodable "%" is left; a "%" not followed by
// two hexadecimal digits stays as it is. Linear in the length of the text.
QByteArray fnDecodeHex(const QByteArray &text);
