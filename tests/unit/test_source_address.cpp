/*
 * Pins the single form that fnNormalSourceAddress gives an address, so that different spellings of
 * one picture compare equal as bytes. The first test runs a table of given and expected forms with
 * the list from fnCommonTrackingParameters. The second passes lists of its own, to show that the
 * query loses what the list names and nothing else. Text that is no web address comes back as it
 * was, so a caller gets a usable key for that too.
 */
#include "core/SourceAddress.h"

#include <gtest/gtest.h>

TEST(SourceAddress, SameFileInTheFormsServicesWriteIt)
{
    const QList<QByteArray> tracking = fnCommonTrackingParameters();
    struct TCase {
        const char *given;
        const char *normal;
    };
    // A default port goes with its own scheme alone: 80 is dropped from http but kept on https,
    // and 080 is read as the number 80. %2F keeps its escape, since a bare slash would split the
    // path differently, while %7E becomes a plain ~. Parameter names are compared after
    // unescaping, so %75tm_source goes as utm_source does.
    const TCase cases[] = {
        {"http://example.com/a.jpg", "http://example.com/a.jpg"},
        {"HTTP://Example.COM/a.jpg", "http://example.com/a.jpg"},
        {"http://example.com:80/a.jpg", "http://example.com/a.jpg"},
        {"https://example.com:443/a.jpg", "https://example.com/a.jpg"},
        {"http://example.com:8080/a.jpg", "http://example.com:8080/a.jpg"},
        {"https://example.com:80/a.jpg", "https://example.com:80/a.jpg"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com/a.jpg#frag", "http://example.com/a.jpg"},
        {"  http://example.com/a.jpg\n", "http://example.com/a.jpg"},
        // The path's case is the server's.
        {"http://example.com/Photos/A.JPG", "http://example.com/Photos/A.JPG"},
        {"http://example.com/a/./b/../c.jpg", "http://example.com/a/c.jpg"},
        {"http://example.com/../../a/%2E%2E/b/.", "http://example.com/b/"},
        {"http://example.com/a//b.jpg", "http://example.com/a//b.jpg"},
        // Escapes of characters that need none, hex case, and what must be escaped.
        {"http://example.com/%7Euser/%61.jpg", "http://example.com/~user/a.jpg"},
        {"http://example.com/a%2fb%3a.jpg", "http://example.com/a%2Fb%3A.jpg"},
        {"http://example.com/a b.jpg", "http://example.com/a%20b.jpg"},
        {"http://example.com/%D1%84%d0%be%D1%82%D0%BE.jpg", "http://example.com/%D1%84%D0%BE%D1%82%D0%BE.jpg"},
        {"http://example.com/фото.jpg", "http://example.com/%D1%84%D0%BE%D1%82%D0%BE.jpg"},
        {"http://example.com/100%.jpg", "http://example.com/100%25.jpg"},
        {"http://ПРИМЕР.рф/a.jpg", "http://xn--e1afmkfd.xn--p1ai/a.jpg"},
        // Tracking parameters go, the rest keep their order and their escapes' one form.
        {"http://example.com/a.jpg?utm_source=x&id=5&utm_medium=y", "http://example.com/a.jpg?id=5"},
        {"http://example.com/a.jpg?UTM_Campaign=x", "http://example.com/a.jpg"},
        {"http://example.com/a.jpg?%75tm_source=x&b=2&a=1", "http://example.com/a.jpg?b=2&a=1"},
        {"http://example.com/a.jpg?fbclid=abc&yclid=1&size=l", "http://example.com/a.jpg?size=l"},
        {"http://example.com/a.jpg?q=%7e%2f&&x", "http://example.com/a.jpg?q=~%2F&x"},
        {"http://example.com/a.jpg?", "http://example.com/a.jpg"},
        {"http://example.com/a.jpg?utmost=1", "http://example.com/a.jpg?utmost=1"},
        {"http://user@Example.com/a.jpg", "http://user@example.com/a.jpg"},
        // Hosts and ports in the forms that the common ones are told from.
        {"HTTPS://Tse1.MM.Bing.net:443/th?id=OIP.5&pid=Api", "https://tse1.mm.bing.net/th?id=OIP.5&pid=Api"},
        {"http://127.1/a.jpg", "http://127.0.0.1/a.jpg"},
        {"http://0x7f.1/a.jpg", "http://127.0.0.1/a.jpg"},
        {"http://xn--E1AFMKFD.xn--p1ai/a.jpg", "http://xn--e1afmkfd.xn--p1ai/a.jpg"},
        {"http://example.com:080/a.jpg", "http://example.com/a.jpg"},
        {"http://example.com:/a.jpg", "http://example.com/a.jpg"},
        {"http://example.com./a.jpg", "http://example.com./a.jpg"},
        // Not an absolute address: as it was.
        {"/relative/a.jpg", "/relative/a.jpg"},
        {"not an address", "not an address"},
        {"", ""},
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
    };
    // All rows share one expectation, so the given address is printed to tell which of them
    // failed.
    for (const auto &c : cases)
        EXPECT_EQ(fnNormalSourceAddress(c.given, tracking), QByteArray(c.normal)) << c.given;
}

TEST(SourceAddress, OnlyTheNamedParametersGo)
{
    const QByteArray address = "https://cdn.example.com/i.webp?from=serp&utm_source=a&w=800";
    // An empty list removes nothing, not even utm_source: no built-in list stands behind the
    // argument.
    EXPECT_EQ(fnNormalSourceAddress(address, {}),
              QByteArray("https://cdn.example.com/i.webp?from=serp&utm_source=a&w=800"));
    // A name without a star has to match whole, so "from" takes from=serp and leaves utm_source.
    EXPECT_EQ(fnNormalSourceAddress(address, {"from"}),
              QByteArray("https://cdn.example.com/i.webp?utm_source=a&w=800"));
    // "*" matches every parameter, and the question mark goes with the last of them.
    EXPECT_EQ(fnNormalSourceAddress(address, {"*"}), QByteArray("https://cdn.example.com/i.webp"));
    // Two services' forms of one file meet.
    EXPECT_EQ(fnNormalSourceAddress("HTTPS://CDN.example.com:443/i.webp?w=800&utm_medium=img#x", {"utm_*", "from"}),
              fnNormalSourceAddress(address, {"utm_*", "from"}));
}
