/*
 * Pins down the rules for saving many pictures at once, all as plain calls with no file or network
 * touched. Keywords become a file stem, the answer's type or the address gives an extension, the
 * two are joined with a number, and a taken name gets a further number. The rest covers which
 * pictures an action applies to, the address list as CSV, shortened paths and the format chosen
 * from a name. Rules with many inputs run from tables whose first field names the case in a
 * failure message.
 */
#include "core/BulkRules.h"
#include "core/SavingRules.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;
#include <gtest/gtest.h>

struct StemCase {
    const char *name;
    const char *keywords;
    const char *stem;
};

class FileStem : public testing::TestWithParam<StemCase>
{
};

TEST_P(FileStem, RefusedCharactersReplaced)
{
    const StemCase &c = GetParam();
    EXPECT_EQ(fnFileStem(QString::fromUtf8(c.keywords)), QString::fromUtf8(c.stem)) << c.name;
}

// Each refused character becomes one underscore, while spaces inside stay. Outer spaces and
// trailing dots go, and when nothing is left the stem falls back to a fixed word, so it is not
// empty.
INSTANTIATE_TEST_SUITE_P(Cases, FileStem,
                         testing::Values(StemCase{"plain", "котики", "котики"},
                                         StemCase{"spaces kept inside", "рыжие коты", "рыжие коты"},
                                         StemCase{"slash", "кот/пёс", "кот_пёс"},
                                         StemCase{"refused elsewhere", "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
                                         StemCase{"control characters", "a\tb\nc", "a_b_c"},
                                         StemCase{"trailing dots and spaces", "  коты.. . ", "коты"},
                                         StemCase{"empty", "", "картинка"}, StemCase{"only dots", "..", "картинка"},
                                         StemCase{"only spaces", "   ", "картинка"}));

// Found by the fuzzer: the cut ended at a dot, which some file systems drop or refuse.
TEST(FileStem, ACutAtADotOrASpaceLosesIt)
{
    // 199 letters and the dot fill the 200 bytes a stem may take, so the cut lands right behind
    // the dot, which then has to go.
    EXPECT_EQ(fnFileStem(QString(199, u'a') + u".bbbbb"_s), QString(199, u'a'));
    // Here the 200 bytes end in a space and a dot. Dropping only the dot would leave the space at
    // the end, so both go and 198 letters remain.
    EXPECT_EQ(fnFileStem(QString(198, u'a') + u" .bbbbb"_s), QString(198, u'a'));
}

TEST(FileStem, LongKeywordsCutAtWholeCharacters)
{
    // The letter takes two bytes in UTF-8, so the 150 of them make 300 bytes and pass the limit of
    // 200 although they are fewer than 200 characters.
    const QString keywords = QString(150, QChar(0x043A)) + QString::fromUtf8("😀😀😀");
    const QString stem = fnFileStem(keywords);
    EXPECT_LE(stem.toUtf8().size(), 200);
    EXPECT_FALSE(stem.isEmpty());
    EXPECT_FALSE(stem.back().isHighSurrogate());
    // Each emoji is four bytes in UTF-8 and two units in a QString: 60 of them make 240 bytes, and
    // an odd size after the cut would mean half a surrogate pair was kept.
    const QString emoji = fnFileStem(QString::fromUtf8("😀").repeated(60));
    EXPECT_LE(emoji.toUtf8().size(), 200);
    EXPECT_EQ(emoji.size() % 2, 0);
    // The whole name stays within what a file system takes.
    EXPECT_LE(fnNumberedFileName(stem, 999, u"jpeg"_s).toUtf8().size() + 5, 255);
}

struct ExtCase {
    const char *name;
    const char *contentType;
    const char *address;
    const char *ext;
};

class SourceFileExt : public testing::TestWithParam<ExtCase>
{
};

TEST_P(SourceFileExt, FromTypeElseAddressElseJpg)
{
    const ExtCase &c = GetParam();
    EXPECT_EQ(fnSourceFileExt(QByteArray(c.contentType), QString::fromUtf8(c.address)), QString::fromUtf8(c.ext))
        << c.name;
}

// A known picture type wins over the address, so image/jpeg with a.png gives jpg; its letter case
// and parameters do not count. Otherwise the extension of the last path segment decides, without
// query or fragment, in lower case and with jpeg turned into jpg. Whatever is not exactly a known
// extension gives jpg: y.png%0A does not become png, because the encoded line break belongs to the
// name.
INSTANTIATE_TEST_SUITE_P(Cases, SourceFileExt,
                         testing::Values(ExtCase{"jpeg type", "image/jpeg", "http://h/a.png", "jpg"},
                                         ExtCase{"type with parameters", "Image/PNG; charset=x", "http://h/a", "png"},
                                         ExtCase{"gif type", "image/gif", "http://h/a.jpg", "gif"},
                                         ExtCase{"webp type", "image/webp", "http://h/a", "webp"},
                                         ExtCase{"unknown type, address", "application/octet-stream",
                                                 "http://h/p/a.PNG", "png"},
                                         ExtCase{"no type, address with query", "", "http://h/p/a.gif?s=1#x", "gif"},
                                         ExtCase{"jpeg spelled out", "", "http://h/a.jpeg", "jpg"},
                                         ExtCase{"html answer, address", "text/html", "http://h/a.webp", "webp"},
                                         ExtCase{"no extension", "", "http://h/p/photo", "jpg"},
                                         ExtCase{"dot in a folder only", "", "http://h/a.b/photo", "jpg"},
                                         ExtCase{"odd extension", "", "http://h/a.j$g", "jpg"},
                                         ExtCase{"too long extension", "", "http://h/a.jpegxl2", "jpg"},
                                         ExtCase{"trailing slash", "", "http://h/a.jpg/", "jpg"},
                                         ExtCase{"dot file", "", "http://h/.png", "jpg"},
                                         ExtCase{"line break after it", "", "https://x/y.jpg\n", "jpg"},
                                         ExtCase{"line break encoded", "", "https://x/y.png%0A", "jpg"},
                                         ExtCase{"carriage return", "", "https://x/y.gif\r", "jpg"},
                                         ExtCase{"letters beyond ASCII", "", "https://x/y.jpgé", "jpg"}));

TEST(NumberedFileName, ThreeDigitsAtLeast)
{
    EXPECT_EQ(fnNumberedFileName(u"котики"_s, 7, u"jpg"_s), u"котики_007.jpg"_s);
    EXPECT_EQ(fnNumberedFileName(u"a"_s, 42, u"png"_s), u"a_042.png"_s);
    EXPECT_EQ(fnNumberedFileName(u"a"_s, 999, u"png"_s), u"a_999.png"_s);
    // Three digits are a minimum, not a width: the number grows past 999 and keeps all its digits.
    EXPECT_EQ(fnNumberedFileName(u"a"_s, 1000, u"png"_s), u"a_1000.png"_s);
}

TEST(FreeFileName, TakenNamesGetANumber)
{
    QSet<QString> taken;
    // Captures the set by reference, so names added between the calls below count as taken at the
    // next one.
    const auto isTaken = [&](const QString &name) { return taken.contains(name); };
    EXPECT_EQ(fnFreeFileName(u"a_001.jpg"_s, isTaken), u"a_001.jpg"_s);
    taken << u"a_001.jpg"_s;
    EXPECT_EQ(fnFreeFileName(u"a_001.jpg"_s, isTaken), u"a_001 (2).jpg"_s);
    taken << u"a_001 (2).jpg"_s << u"a_001 (3).jpg"_s;
    // With (2) and (3) taken as well, the count goes on to the first free number, 4. It stands
    // before the extension, so the file keeps its type.
    EXPECT_EQ(fnFreeFileName(u"a_001.jpg"_s, isTaken), u"a_001 (4).jpg"_s);
    taken << u"noext"_s;
    EXPECT_EQ(fnFreeFileName(u"noext"_s, isTaken), u"noext (2)"_s);
}

TEST(PicturesToAct, MarkedInOrderElseCurrent)
{
    // The marks come back in ascending order whatever order they were given in, and the current
    // picture, 0, stays out because there are marks.
    EXPECT_EQ(fnPicturesToAct({5, 1, 3}, 0, 10), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(fnPicturesToAct({}, 4, 10), (std::vector<int>{4}));
    // Ten pictures have indexes 0 to 9, so 12 and -1 drop out; the one mark left still keeps the
    // current picture out.
    EXPECT_EQ(fnPicturesToAct({2, 12, -1}, 4, 10), (std::vector<int>{2}));
    // The current index is held to the same range: 10 is one past the last picture, and -1 below
    // means there is none.
    EXPECT_EQ(fnPicturesToAct({}, 10, 10), (std::vector<int>{}));
    EXPECT_EQ(fnPicturesToAct({}, -1, 10), (std::vector<int>{}));
}

TEST(AddressListCsv, HeaderRowsAndQuoting)
{
    QList<TAddressRow> rows;
    rows.append({1, "http://t/i?id=1", "http://s/a.jpg", 80, 60, std::nullopt});
    // The comma in one address and the quotes in the other both call for a quoted field, with
    // inner quotes doubled.
    rows.append({2, "http://t/i?id=2,3", "http://s/\"q\".jpg", 120, 90, qint64(123456)});
    // A leading equals sign would make a spreadsheet read the field as a formula; the apostrophe
    // put before it keeps it text.
    rows.append({3, "=HYPERLINK(1)", "http://s/b.jpg", 1, 2, std::nullopt});
    const QByteArray csv = fnAddressListCsv(rows);
    EXPECT_EQ(QString::fromUtf8(csv),
              QString::fromUtf8("Номер,Адрес миниатюры,Адрес исходной картинки,Ширина,Высота,Размер исходной "
                                "картинки\r\n"
                                "1,http://t/i?id=1,http://s/a.jpg,80,60,\r\n"
                                "2,\"http://t/i?id=2,3\",\"http://s/\"\"q\"\".jpg\",120,90,123456\r\n"
                                "3,'=HYPERLINK(1),http://s/b.jpg,1,2,\r\n"));
}

// A picture several services found is one row with all its sources; the other rows get the
// two fields empty.
TEST(AddressListCsv, AGroupOnceWithAllItsSources)
{
    QList<TAddressRow> rows;
    // Other sources are joined by a line feed and services by a comma, so both fields need quotes,
    // while a lone service stays bare. The two extra columns are in the header here but not in the
    // test above, whose rows have neither.
    rows.append({1,
                 "http://t/1",
                 "http://s/a.jpg",
                 80,
                 60,
                 std::nullopt,
                 {"http://m/a.jpg", "http://n/a.jpg"},
                 {QStringLiteral("Bing"), QStringLiteral("Яндекс")}});
    rows.append({2, "http://t/2", "http://s/b.jpg", 80, 60, std::nullopt, {}, {QStringLiteral("Bing")}});
    EXPECT_EQ(
        QString::fromUtf8(fnAddressListCsv(rows)),
        QString::fromUtf8("Номер,Адрес миниатюры,Адрес исходной картинки,Ширина,Высота,Размер исходной "
                          "картинки,Другие источники,Сервисы\r\n"
                          "1,http://t/1,http://s/a.jpg,80,60,,\"http://m/a.jpg\nhttp://n/a.jpg\",\"Bing, Яндекс\"\r\n"
                          "2,http://t/2,http://s/b.jpg,80,60,,,Bing\r\n"));
}

TEST(ShortPath, HomeAsTilde)
{
    EXPECT_EQ(fnShortPath(u"/home/u/Изображения/a.png"_s, u"/home/u"_s), u"~/Изображения/a.png"_s);
    EXPECT_EQ(fnShortPath(u"/home/u"_s, u"/home/u"_s), u"~"_s);
    // The home folder must end at a path separator: a bare prefix match would turn this path into
    // ~ser2/a.png.
    EXPECT_EQ(fnShortPath(u"/home/user2/a.png"_s, u"/home/u"_s), u"/home/user2/a.png"_s);
    // A home of "/" is a prefix of every absolute path, so nothing is shortened.
    EXPECT_EQ(fnShortPath(u"/tmp/a.png"_s, u"/"_s), u"/tmp/a.png"_s);
}

TEST(PictureFormat, FromTheNamesExtension)
{
    // Only the last extension of the file name counts, in any letter case: x.png.bmp is bmp, and
    // the dot in the folder d.png is ignored. A missing or unknown extension gives bmp.
    const std::pair<const char *, const char *> cases[] = {
        {"/d/x.bmp", "bmp"},  {"/d/x", "bmp"},       {"/d/x.png", "png"},  {"/d/X.PNG", "png"},
        {"/d/x.jpg", "jpeg"}, {"/d/x.jpeg", "jpeg"}, {"/d/x.tif", "tiff"}, {"/d/x.tiff", "tiff"},
        {"/d/x.gif", "gif"},  {"/d/x.xyz", "bmp"},   {"/d.png/x", "bmp"},  {"/d/x.png.bmp", "bmp"}};
    for (const auto &[name, format] : cases)
        EXPECT_EQ(fnPictureFormat(QString::fromUtf8(name)), QByteArray(format)) << name;
}
