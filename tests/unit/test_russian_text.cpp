/*
 * Checks the Russian wording of numbers, sizes and network errors. Two tables drive parameterised
 * tests, one pairing a number with its byte and picture texts, the other an engine message with
 * what the user reads, and a plain test covers sizes from 1024 bytes up. The functions are called
 * with plain values and share no state here.
 */
#include "core/RussianText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{

struct CountCase {
    qint64 n;
    const char *bytes;
    const char *pictures;
};

class RussianCount : public testing::TestWithParam<CountCase>
{
};

TEST_P(RussianCount, TakesTheFormItsNumberAsks)
{
    const CountCase &c = GetParam();
    EXPECT_EQ(fnBytesText(c.n), QString::fromUtf8(c.bytes));
    EXPECT_EQ(fnCount(c.n, "картинка", "картинки", "картинок"), QString::fromUtf8(c.pictures));
}

// 11 to 14 take the last form despite their final digit, also in 111, while 21 and 101 go with 1.
// Bytes look alike for 1 and 5, so the picture column is what tells those two forms apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, RussianCount,
    testing::Values(CountCase{0, "0 байт", "0 картинок"}, CountCase{1, "1 байт", "1 картинка"},
                    CountCase{2, "2 байта", "2 картинки"}, CountCase{4, "4 байта", "4 картинки"},
                    CountCase{5, "5 байт", "5 картинок"}, CountCase{11, "11 байт", "11 картинок"},
                    CountCase{12, "12 байт", "12 картинок"}, CountCase{14, "14 байт", "14 картинок"},
                    CountCase{21, "21 байт", "21 картинка"}, CountCase{22, "22 байта", "22 картинки"},
                    CountCase{111, "111 байт", "111 картинок"}, CountCase{101, "101 байт", "101 картинка"},
                    CountCase{1023, "1023 байта", "1023 картинки"}));

TEST(RussianText, LargerSizesInUnitsWithADecimalComma)
{
    EXPECT_EQ(fnBytesText(1024), u"1,0 КБ"_s);
    EXPECT_EQ(fnBytesText(1536), u"1,5 КБ"_s);
    EXPECT_EQ(fnBytesText(1258291), u"1,2 МБ"_s);
    // The cast comes before the shift because 3 shifted by 30 is 3221225472, more than a 32-bit
    // int holds.
    EXPECT_EQ(fnBytesText(qint64(3) << 30), u"3,0 ГБ"_s);
}

struct EngineCase {
    const char *given;
    const char *shown;
};

class EngineErrors : public testing::TestWithParam<EngineCase>
{
};

TEST_P(EngineErrors, CodesAreToldInWordsWithTheCodeKept)
{
    // Text without a code, the empty string included, must come back unchanged.
    EXPECT_EQ(fnEngineErrorText(QString::fromUtf8(GetParam().given)), QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineErrors,
    testing::Values(
        EngineCase{"net::ERR_CONNECTION_REFUSED", "сервер не принял соединение (net::ERR_CONNECTION_REFUSED)"},
        EngineCase{"net::ERR_NAME_NOT_RESOLVED", "имя сервера не найдено (net::ERR_NAME_NOT_RESOLVED)"},
        EngineCase{"net::ERR_CONNECTION_TIMED_OUT", "сервер не ответил вовремя (net::ERR_CONNECTION_TIMED_OUT)"},
        EngineCase{"net::ERR_TIMED_OUT", "время ожидания истекло (net::ERR_TIMED_OUT)"},
        EngineCase{"net::ERR_INTERNET_DISCONNECTED", "нет соединения с Интернетом (net::ERR_INTERNET_DISCONNECTED)"},
        EngineCase{"net::ERR_CERT_AUTHORITY_INVALID",
                   "сертификат выдан неизвестным центром (net::ERR_CERT_AUTHORITY_INVALID)"},
        // A code the table does not know keeps a general word.
        EngineCase{"net::ERR_SOMETHING_NEW", "ошибка сети (net::ERR_SOMETHING_NEW)"},
        // Inside a longer text only the code changes.
        EngineCase{"сертификат: net::ERR_CERT_DATE_INVALID",
                   "сертификат: срок действия сертификата истёк или не начался (net::ERR_CERT_DATE_INVALID)"},
        EngineCase{"страница не загрузилась вовремя", "страница не загрузилась вовремя"}, EngineCase{"", ""}));

} // namespace
