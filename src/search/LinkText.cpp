#include "search/LinkText.h"

namespace
{

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// A character that is not a hexadecimal digit counts as 0.
QByteArray fnHexStringToBinString(const QByteArray &hex)
{
    const qsizetype n = hex.size() / 2;
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        out[i] = char((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
    }
    return out;
}

namespace
{

// Leftmost "%" that starts a well-formed triple, or -1.
qsizetype firstTriple(const QByteArray &s)
{
    for (qsizetype i = s.indexOf('%'); i >= 0 && i + 2 < s.size(); i = s.indexOf('%', i + 1)) {
        if (hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0)
            return i;
    }
    return -1;
}

// Every occurrence of the triple at `at`, the leftmost one, replaced by its byte: from left
// to right, non-overlapping, the inserted text not searched again.
QByteArray decodeStep(const QByteArray &text, qsizetype at)
{
    const QByteArray triple = text.mid(at, 3);
    const QByteArray decoded = fnHexStringToBinString(triple.mid(1));
    QByteArray next = text.left(at);
    next.reserve(text.size());
    qsizetype from = at;
    for (qsizetype hit = at; hit >= 0; hit = text.indexOf(triple, from)) {
        next.append(text.constData() + from, hit - from);
        next.append(decoded);
        from = hit + 3;
    }
    next.append(text.constData() + from, text.size() - from);
    return next;
}

} // namespace

QByteArray fnDecodeHexStep(const QByteArray &text)
{
    const qsizetype at = firstTriple(text);
    return at < 0 ? text : decodeStep(text, at);
}

// Decoding a triple never touches the bytes of another well-formed triple, so the order
// in which triples are decoded does not change the outcome: decoding the leftmost one with
// all its copies step by step gives the same text as this single pass. The pass keeps the
// text decoded so far free of triples; a decoded byte can only complete one ending at it
// ("%4" before a decoded "1", or "%" before "4" and a decoded "1"), or start one with the
// bytes still to come (a decoded "%"). Each byte is taken once and each decoding shortens
// the text by two, so the time is linear in the length.
QByteArray fnDecodeHex(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        out.append(c);
        for (qsizetype n = out.size(); n >= 3 && out[n - 3] == '%'; n = out.size()) {
            const int hi = hexValue(out[n - 2]);
            const int lo = hexValue(out[n - 1]);
            if (hi < 0 || lo < 0)
                break;
            out[n - 3] = char(hi * 16 + lo);
            out.truncate(n - 2);
        }
    }
    return out;
}
