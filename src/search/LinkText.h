#pragma once
#include <QByteArray>

// Turns pairs of hexadecimal digits into the bytes they encode; a last odd digit is ignored.
QByteArray fnHexStringToBinString(const QByteArray &hex);

// One step of the decoding: every occurrence of the leftmost decodable triple replaced by
// its byte, from left to right and non-overlapping; the bytes put in are not searched again
// within the step. Text without a decodable triple comes back as it is.
QByteArray fnDecodeHexStep(const QByteArray &text);

// Decodes percent-encoded triples until no decodable "%" is left; a "%" not followed by
// two hexadecimal digits stays as it is. Linear in the length of the text.
QByteArray fnDecodeHex(const QByteArray &text);
