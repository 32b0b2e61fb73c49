/*
 * Checks the decoding of percent-encoded link text, first on fixed cases and then against a slow,
 * plain model. fnDecodeHexStep does one round of decoding, and fnDecodeHex must return the text in
 * which no round finds anything left to decode. fnStepRule runs such rounds itself and borrows
 * only the digit-pair conversion of fnHexStringToBinString, so the comparisons hold fnDecodeHex to
 * a second implementation. Megabyte inputs then cover nesting too deep for round-by-round work.
 */
#include "search/LinkText.h"

#include <QList>

#include <gtest/gtest.h>

// A QByteArray made from a bare literal stops at the first zero byte, so cases with zero bytes
// must pass a count.
struct HexCase {
    const char *name;
    QByteArray in;
    QByteArray out;
};

class HexString : public testing::TestWithParam<HexCase>
{
};

TEST_P(HexString, Pairs)
{
    const HexCase &c = GetParam();
    EXPECT_EQ(fnHexStringToBinString(c.in), c.out) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HexString,
                         testing::Values(HexCase{"empty", "", ""}, HexCase{"one pair", "41", "A"},
                                         HexCase{"small and capital digits", "2f2F", "//"},
                                         HexCase{"odd last digit ignored", "414", "A"},
                                         HexCase{"zero byte", "00", QByteArray(1, '\0')},
                                         HexCase{"high byte", "fF", QByteArray(1, '\xff')}));

struct DecodeCase {
    const char *name;
    QByteArray in;
    QByteArray out;
};

class DecodeHex : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeHex, Decodes)
{
    const DecodeCase &c = GetParam();
    EXPECT_EQ(fnDecodeHex(c.in), c.out) << c.name;
}

// In "%%4141" the second percent decodes first, giving "%A41"; the first percent then has its two
// digits, and "%A4" becomes the byte 0xA4 with "1" left over. That expected value is split into
// two literals because "\xa41" would be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHex,
    testing::Values(DecodeCase{"no percent", "http://a.b/c?d=e&f", "http://a.b/c?d=e&f"},
                    DecodeCase{"three spaces", "a%20b%20c%20", "a b c "},
                    DecodeCase{"decoded percent decoded again", "%2541", "A"},
                    DecodeCase{"decoded percent after a plain triple", "%41%2541", "AA"},
                    DecodeCase{"decoded percent makes the triple again", "%2525", "%"},
                    DecodeCase{"twice encoded address", "http%253A%252F%252Fx", "http://x"},
                    DecodeCase{"small and capital f", "a%2fb%2Fc", "a/b/c"},
                    DecodeCase{"zero byte is ordinary", "x%00y%41", QByteArray("x\0yA", 4)},
                    DecodeCase{"zero byte in input", QByteArray("%41\0%41", 7), QByteArray("A\0A", 3)},
                    DecodeCase{"percent at the end", "abc%", "abc%"},
                    DecodeCase{"percent second to last", "abc%4", "abc%4"},
                    DecodeCase{"percent without hex digits", "%zz%41", "%zzA"},
                    DecodeCase{"lone percents around a triple", "%%41%", "%A%"},
                    DecodeCase{"malformed percent completed by a later step", "%%4141",
                               "\xa4"
                               "1"},
                    DecodeCase{"yandex link", "http://y/yandsearch?p=0&img_url=www.site.ru%2Fpic%2F1.jpg&rpt=simage",
                               "http://y/yandsearch?p=0&img_url=www.site.ru/pic/1.jpg&rpt=simage"},
                    DecodeCase{"google link", "/imgres?imgurl=http%3A%2F%2Fs.ru%2F1.jpg&imgrefurl=http%3A%2F%2Fs.ru%2F",
                               "/imgres?imgurl=http://s.ru/1.jpg&imgrefurl=http://s.ru/"}));

// One step decodes every occurrence of one triple; the text it puts in is not searched
// again within that step, though the next step may find it.
struct StepCase {
    const char *name;
    QByteArray in;
    QByteArray out;
};

class DecodeHexStep : public testing::TestWithParam<StepCase>
{
};

TEST_P(DecodeHexStep, InsertedTextIsNotRescannedWithinAStep)
{
    const StepCase &c = GetParam();
    EXPECT_EQ(fnDecodeHexStep(c.in), c.out) << c.name;
}

// Here "%%333" has its first triple at the second percent; it becomes "3" and leaves "%33", which
// a single step must not decode further.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeHexStep,
                         testing::Values(StepCase{"decoded percent makes the triple again", "%2525", "%25"},
                                         StepCase{"each made triple waits for the next step", "%252525", "%2525"},
                                         StepCase{"decoded digit makes the triple again", "%%333", "%33"},
                                         StepCase{"every occurrence in one step", "a%20b%20c%20", "a b c "},
                                         StepCase{"only the leftmost triple", "%41%42%41", "A%42A"},
                                         StepCase{"other letter case is another triple", "%2f%2F", "/%2F"},
                                         StepCase{"malformed percent passed over", "%zz%41", "%zzA"},
                                         StepCase{"nothing to decode", "abc%4", "abc%4"}));

TEST(DecodeHex, LongRunOfMalformedPercentsEnds)
{
    // Only the last percent is followed by two digits. Once it becomes "A", the percent before it
    // has a single hex digit after it, so decoding stops there.
    const QByteArray in = QByteArray(200000, '%') + "41";
    EXPECT_EQ(fnDecodeHex(in), QByteArray(199999, '%') + "A");
}

namespace
{

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The rule itself, step by step: take the leftmost triple, decode every copy of it in
// one left-to-right pass, repeat until no triple is left.
QByteArray fnStepRule(QByteArray s)
{
    for (;;) {
        qsizetype at = -1;
        // The last two characters cannot start a triple, and the bound keeps s[i + 2] inside the
        // text.
        for (qsizetype i = 0; i + 2 < s.size(); ++i) {
            if (s[i] == '%' && isHex(s[i + 1]) && isHex(s[i + 2])) {
                at = i;
                break;
            }
        }
        // The outer loop ends because each round replaces at least one three-byte triple with one
        // byte, so the text keeps shrinking.
        if (at < 0)
            return s;
        // The triple is compared as raw bytes, so "%2f" and "%2F" are decoded in separate rounds.
        const QByteArray triple = s.mid(at, 3);
        const QByteArray decoded = fnHexStringToBinString(triple.mid(1));
        QByteArray next = s.left(at);
        qsizetype from = at;
        // The search runs over the old text s while the result grows in next, which is why
        // inserted bytes are not seen in this round. The first pass has hit equal to from and
        // copies nothing before the decoded byte: "%252525" gives "%", no further "%25" is found,
        // and the tail makes "%2525".
        for (qsizetype hit = at; hit >= 0; hit = s.indexOf(triple, from)) {
            next += s.mid(from, hit - from) + decoded;
            from = hit + 3;
        }
        s = next + s.mid(from);
    }
}

} // namespace

// Every text of up to six characters over an alphabet rich in percents, digits that
// decode to percents and digits, and letters of both cases.
TEST(DecodeHex, AgreesWithTheStepRuleOnEveryShortText)
{
    const QByteArray alphabet = "%2541aFx";
    for (int length = 0; length <= 6; ++length) {
        QList<int> digits(length, 0);
        for (;;) {
            QByteArray text;
            for (int d : digits)
                text += alphabet[d];
            ASSERT_EQ(fnDecodeHex(text), fnStepRule(text)) << text.constData();
            int i = 0;
            // Counts like an odometer with the first digit fastest; a carry out of the last digit
            // leaves i equal to length and ends the loop. Length 0 tests the empty text once.
            while (i < length && ++digits[i] == alphabet.size())
                digits[i++] = 0;
            if (i == length)
                break;
        }
    }
}

TEST(DecodeHex, AgreesWithTheStepRuleOnLongerTexts)
{
    const QByteArray alphabet = "%%%2255544f1Aax";
    quint32 seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        const int length = 7 + round % 40;
        for (int i = 0; i < length; ++i) {
            // The unsigned product wraps modulo 2^32, so every run makes the same texts. The
            // letter is taken from the high bits because the low bits of such a generator repeat
            // quickly.
            seed = seed * 1103515245u + 12345u;
            text += alphabet[int((seed >> 16) % quint32(alphabet.size()))];
        }
        ASSERT_EQ(fnDecodeHex(text), fnStepRule(text)) << text.constData();
    }
}

// Nested chains decode in one pass over the text; step by step each of their steps would
// rebuild the whole text once more.
TEST(DecodeHex, NestedChainsOfMegabytes)
{
    // The first input needs n steps to use up its "25" pairs and one more for "%41", over a
    // million in all.
    const int n = 1024 * 1024;
    // "%252525...2541": every step turns "%25" into "%" and the chain shrinks by two.
    EXPECT_EQ(fnDecodeHex("%" + QByteArray(n, '2').replace("2", "25") + "41"), "A");
    // Many chains side by side.
    QByteArray many;
    // Each chain is eight bytes long, so n / 8 of them make one megabyte. A chain goes "%252541",
    // "%2541", "%41", "A".
    for (int i = 0; i < n / 8; ++i)
        many += "%252541.";
    EXPECT_EQ(fnDecodeHex(many), QByteArray(n / 8, 'A').replace("A", "A."));
}
