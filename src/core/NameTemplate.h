#pragma once
#include <QDate>
#include <QString>

// What a downloaded file's name may be made of.
struct TNameFields {
    QString keys;
    int n = 0; // 1-based, in table order
    QString service;
    QString title;
    int width = 0; // 0: not known, the field stays empty
    int height = 0;
    QString host;
    QDate date;
    QString ext; // without its dot
};

// Today's names: the keywords and the number in three digits.
inline const QString kDefaultNameTemplate = QStringLiteral("{keys}_{n:03}.{ext}");

// Why a template cannot make names (an unknown field, an unclosed brace, a folder in it),
// naming the place; empty when it can. "{{" and "}}" are braces of the name.
QString fnCheckNameTemplate(const QString &pattern);

// The file name the template makes: each field cleaned as a file name part (no "/", no
// control or refused characters) and cut, the whole within 255 bytes of UTF-8, its end
// (the extension) kept; "картинка" in place of a name left empty. A template that does not
// pass the check gives the default's name.
QString fnNameFromTemplate(const QString &pattern, const TNameFields &fields);
