#pragma once
#include <QString>

// The words a number or a browser error is told in: the program speaks Russian only.

// The form of a noun after the number n: `one` after 1, 21, 101 ...; `few` after 2-4, 22-24
// ...; `many` after 0, 5-20, 25-30 ... (11-14 take `many`). UTF-8 texts.
QString fnPlural(qint64 n, const char *one, const char *few, const char *many);
// The number followed by its noun: "1 картинка", "2 картинки", "5 картинок".
QString fnCount(qint64 n, const char *one, const char *few, const char *many);
// A size in bytes as a reader takes it in: "0 байт", "1 байт", "2 байта" below a kibibyte,
// then "1,5 КБ", "2,3 МБ", "1,1 ГБ" with a decimal comma.
QString fnBytesText(qint64 bytes);
// The browser engine's error codes ("net::ERR_CONNECTION_REFUSED") in a text, each put in
// Russian words with the code after them in parentheses; the rest of the text as it is.
QString fnEngineErrorText(const QString &text);
