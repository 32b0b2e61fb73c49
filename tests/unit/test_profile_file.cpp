/*
 * Checks how TIniFile reads and writes settings on real files in temporary folders, and how
 * fnSettingsFileName derives the settings path from the executable's. The usual path is that raw
 * bytes are put on disk, a TIniFile is made on that path, and either the value it returns or the
 * file's bytes afterwards are compared. Reading, integer parsing, writing and naming are driven by
 * tables; the cases about refusals, links, ownership and concurrent writers are single tests.
 * Refused writes go through fnRefusal, which turns the exception into text, while fnState and
 * fnExpectUntouched show that a refusal changed nothing. Some tests alter permissions, the current
 * directory or a size limit and have to put them back, and some run only as root or only as an
 * ordinary user.
 */
#include "FileSizeLimit.h"
#include "core/Errors.h"
#include "platform/io/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <climits>
#include <csignal>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The encoder adds no byte order mark by default, so callers put FF FE or FE FF in front
// themselves. The result is a QByteArray because UTF-16 text of plain letters is full of zero
// bytes, at which a C string would end.
QByteArray fnUtf16(const char *utf8, bool littleEnd)
{
    QStringEncoder encoder(littleEnd ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
    return encoder.encode(QString::fromUtf8(utf8));
}

// GoogleTest takes only letters, digits and underscores in parameter names and wants them unique
// within a suite. "CR LF line breaks" becomes "CR_LF_line_breaks"; two case names that differ only
// in punctuation, such as "a b" and "a,b", would both become "a_b" and collide, so keep the
// wording of new cases distinct.
std::string fnTestName(std::string n)
{
    // The loop variable is a reference, so the by-value copy is edited in place. The cast to
    // unsigned char matters because isalnum is undefined for the negative values a plain char can
    // have with Cyrillic text.
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// A settings path in a temporary folder of its own, deleted with the object. It is a plain local
// object rather than a GoogleTest fixture, so one test can make several, and no file exists at the
// path until put() or the code under test creates one.
class ProfileFixture
{
public:
    ProfileFixture() : m_path(m_dir.filePath(QStringLiteral("lumora.INI"))) {}

    const QString &path() const { return m_path; }
    // Replaces the whole content, since WriteOnly truncates. Text mode is left off so that CR, LF
    // and CR LF reach the disk exactly as given, and the file is closed on return, so the bytes
    // are there before a TIniFile looks.
    void put(const QByteArray &bytes) const
    {
        QFile f(m_path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // Reads raw bytes, past any decoding by TIniFile, so that encodings, byte order marks and line
    // breaks can be compared exactly. It opens the path anew each time and follows a link to its
    // target.
    QByteArray bytes() const
    {
        QFile f(m_path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    // Must stay declared before m_path: members are initialised in declaration order, and the
    // constructor builds the path from this folder.
    QTemporaryDir m_dir;
    QString m_path;
};

// ---- reading text ----

struct ReadCase {
    const char *name;
    // A literal converts to QByteArray only up to its first zero byte, which is why the UTF-16
    // rows are built with fnUtf16 instead of being spelled out.
    QByteArray file;
    const char *section;
    const char *ident;
    const char *expected; // nullptr: the default comes back
};

// Adds nothing to the base; it fixes the parameter type and gives the suite the name that TEST_P
// and the instantiation below must both use.
class ReadString : public testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadString, Value)
{
    const ReadCase &c = GetParam();
    ProfileFixture fx;
    fx.put(c.file);
    // A text that no row expects as a value, so that a missing entry (nullptr in the row) can be
    // told from an entry that is present but empty (expected "").
    const QString def = QStringLiteral("<default>");
    const QString got = TIniFile(fx.path()).readString(QString::fromUtf8(c.section), QString::fromUtf8(c.ident), def);
    EXPECT_EQ(got, c.expected ? QString::fromUtf8(c.expected) : def) << c.name;
}

// Blanks around the value go first, then at most one pair of matching quotes: ` "  cat " ` gives `
// cat ` with its inner blanks, `""cat""` gives `"cat"`, and a lone `"` stays because one character
// cannot be both ends of a pair. Of two equal names the first wins. Without a byte order mark the
// encoding is settled line by line, so a Windows-1251 line does not spoil a UTF-8 line next to it.
// The 5 MiB row does hold Keys=cat, yet it must read as if the entry were missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadString,
    testing::Values(
        ReadCase{"names ignore case", "[options]\nKEYS=cat\n", "Options", "keys", "cat"},
        ReadCase{"Cyrillic names ignore case", "[Опции]\nКлюч=a\n", "ОПЦИИ", "ключ", "a"},
        ReadCase{"blanks around names and value", "[ Options ]\n \tKeys  =  cat dog \t\n", "Options", "Keys",
                 "cat dog"},
        ReadCase{"double quotes removed, inner blanks kept", "[Options]\nKeys= \"  cat \" \n", "Options", "Keys",
                 "  cat "},
        ReadCase{"single quotes removed", "[Options]\nKeys='cat'\n", "Options", "Keys", "cat"},
        ReadCase{"only one pair of quotes", "[Options]\nKeys=\"\"cat\"\"\n", "Options", "Keys", "\"cat\""},
        ReadCase{"mismatched quotes kept", "[Options]\nKeys=\"cat'\n", "Options", "Keys", "\"cat'"},
        ReadCase{"a lone quote kept", "[Options]\nKeys=\"\n", "Options", "Keys", "\""},
        ReadCase{"equals sign inside the value", "[Options]\nKeys=a=b\n", "Options", "Keys", "a=b"},
        ReadCase{"empty entry is empty, not the default", "[Options]\nKeys=\n", "Options", "Keys", ""},
        ReadCase{"missing entry", "[Options]\nSite=1\n", "Options", "Keys", nullptr},
        ReadCase{"missing file section", "[Other]\nKeys=x\n", "Options", "Keys", nullptr},
        ReadCase{"entry of the next section does not count", "[Options]\nSite=1\n[Other]\nKeys=x\n", "Options", "Keys",
                 nullptr},
        ReadCase{"entry before any section", "Keys=x\n[Options]\n", "Options", "Keys", nullptr},
        ReadCase{"commented entry", "[Options]\n;Keys=x\n", "Options", "Keys", nullptr},
        ReadCase{"first of two entries", "[Options]\nKeys=one\nkeys=two\n", "Options", "Keys", "one"},
        ReadCase{"CR LF line breaks", "[Options]\r\nKeys=cat\r\nSite=1\r\n", "Options", "Keys", "cat"},
        ReadCase{"last line without a break", "[Options]\nKeys=cat", "Options", "Keys", "cat"},
        ReadCase{"UTF-8 with a byte order mark", "\xEF\xBB\xBF[Options]\nKeys=кошки\n", "Options", "Keys", "кошки"},
        ReadCase{"Windows-1251 file", "[Options]\r\nKeys=\xEA\xEE\xF8\xEA\xE8 \xE8 \xF1\xEE\xE1\xE0\xEA\xE8\r\n",
                 "Options", "Keys", "кошки и собаки"},
        // One line in Windows-1251 leaves the UTF-8 lines as they are.
        ReadCase{"UTF-8 line beside a Windows-1251 line", "[Options]\nKeys=кошки\nKeys1=\xF1\xEE\xE1\xE0\xEA\xE8\n",
                 "Options", "Keys", "кошки"},
        ReadCase{"Windows-1251 line beside a UTF-8 line", "[Options]\nKeys=кошки\nKeys1=\xF1\xEE\xE1\xE0\xEA\xE8\n",
                 "Options", "Keys1", "собаки"},
        ReadCase{"UTF-16 little end first", QByteArray("\xFF\xFE") + fnUtf16("[Options]\r\nKeys=кошки\r\n", true),
                 "Options", "Keys", "кошки"},
        ReadCase{"UTF-16 big end first", QByteArray("\xFE\xFF") + fnUtf16("[Options]\r\nKeys=кошки\r\n", false),
                 "Options", "Keys", "кошки"},
        ReadCase{"CR line breaks", "[Options]\rKeys=cat\rSite=1\r", "Options", "Site", "1"},
        ReadCase{"CR line breaks, first entry", "[Options]\rKeys=cat\rSite=1\r", "Options", "Keys", "cat"},
        ReadCase{"a file far too large for settings", "[Options]\nKeys=cat\n" + QByteArray(5 * 1024 * 1024, ';'),
                 "Options", "Keys", nullptr}),
    [](const testing::TestParamInfo<ReadCase> &info) { return fnTestName(info.param.name); });

// Reading must work without a file and without an exception: both calls simply hand back the
// default they were given.
TEST(ProfileFile, MissingFileGivesDefaults)
{
    QTemporaryDir dir;
    const TIniFile ini(dir.filePath(QStringLiteral("none.INI")));
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Max"), 100), 100);
}

TEST(ProfileFile, LongValueIsCutTo2047)
{
    ProfileFixture fx;
    // The change from a to b at 2000 makes the cut visible: the 2047 characters expected are all
    // 2000 of the first letter and 47 of the second, so a cut at 2000 or none at all would fail.
    const QByteArray value = QByteArray(2000, 'a') + QByteArray(1000, 'b');
    fx.put("[Options]\nKeys=" + value + "\n");
    const QString got = TIniFile(fx.path()).readString(QStringLiteral("Options"), QStringLiteral("Keys"), QString());
    EXPECT_EQ(got, QString::fromLatin1(value.left(2047)));
}

// ---- reading integers ----

struct IntCase {
    const char *text; // nullptr: no entry at all
    // Where the text is not taken as a number this is 100, the default the test passes, so no row
    // should use 100 as a number that parsed.
    int expected;
};

class ReadInteger : public testing::TestWithParam<IntCase>
{
};

TEST_P(ReadInteger, Value)
{
    const IntCase &c = GetParam();
    ProfileFixture fx;
    // A null text writes the section header alone, while an empty text writes "Max=" with nothing
    // after it. Both must give the default, unlike readString, where an empty entry counts as a
    // value.
    fx.put(c.text ? QByteArray("[Options]\nMax=") + c.text + "\n" : QByteArray("[Options]\n"));
    EXPECT_EQ(TIniFile(fx.path()).readInteger(QStringLiteral("Options"), QStringLiteral("Max"), 100), c.expected)
        << (c.text ? c.text : "(missing)");
}

// Hexadecimal is marked by 0x, 0X or $ and fills 32 bits, which are then taken as signed:
// 0xFFFFFFFF is -1, while 0x100000000 needs a 33rd bit and falls back to 100. Decimal must fit an
// int, so 2147483647 is read and 2147483648 is not. A sign goes with decimal only (-0x20 gives
// 100), a leading zero does not mean octal (007 is 7), and trailing characters spoil the whole
// number instead of ending it: 12abc gives 100, not 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadInteger,
    testing::Values(IntCase{"0", 0}, IntCase{"42", 42}, IntCase{"-7", -7}, IntCase{"+7", 7}, IntCase{"007", 7},
                    IntCase{"  42\t", 42}, IntCase{"\"42\"", 42}, IntCase{"0x20", 32}, IntCase{"0X1f", 31},
                    IntCase{"$20", 32}, IntCase{"$7fffffff", INT_MAX}, IntCase{"0xFFFFFFFF", -1},
                    IntCase{"0x100000000", 100}, IntCase{"2147483647", INT_MAX}, IntCase{"-2147483648", INT_MIN},
                    IntCase{"2147483648", 100}, IntCase{"0x", 100}, IntCase{"$", 100}, IntCase{"0x1G", 100},
                    IntCase{"-0x20", 100}, IntCase{"abc", 100}, IntCase{"12abc", 100}, IntCase{"1 2", 100},
                    IntCase{"1e3", 100}, IntCase{"-", 100}, IntCase{"", 100}, IntCase{nullptr, 100}));

// ---- writing ----

struct WriteCase {
    const char *name;
    // A null array means that no file is made beforehand, which is how the "new file" row differs
    // from one that starts with an empty file.
    QByteArray before;
    const char *section;
    const char *ident;
    const char *value;
    QByteArray after;
};

// Empty on purpose; it only ties the WriteCase parameter to the suite name.
class WriteString : public testing::TestWithParam<WriteCase>
{
};

TEST_P(WriteString, ChangesOnlyItsOwnLine)
{
    const WriteCase &c = GetParam();
    ProfileFixture fx;
    if (!c.before.isNull())
        fx.put(c.before);
    TIniFile(fx.path()).writeString(QString::fromUtf8(c.section), QString::fromUtf8(c.ident),
                                    QString::fromUtf8(c.value));
    // The whole file is compared, not just the entry, so an unwanted change to a neighbouring
    // line, a line break or the byte order mark fails as well. toStdString keeps zero bytes, so
    // UTF-16 content is compared to its end.
    EXPECT_EQ(fx.bytes().toStdString(), c.after.toStdString()) << c.name;
}

// Built to mislead a careless writer: a Keys entry in an earlier section, the wanted section in
// another case and with blanks inside its brackets, an indented entry, a name that merely begins
// with Keys, a comment between entries and no break after the last line.
const QByteArray kBusyFile = "; Lumora settings\r\n"
                             "\r\n"
                             "[Other]\r\n"
                             "Keys=not these\r\n"
                             "\r\n"
                             "[ options ]\r\n"
                             "  keys = old value \r\n"
                             "; the history\r\n"
                             "Keys1=кошки\r\n"
                             "\r\n"
                             "[Sites]\r\n"
                             "YandexHost=127.0.0.1";

// A replaced line takes the caller's spelling and loses its indentation: "  keys = old value "
// becomes "Keys=new". A new entry goes right after the last entry of its section, before the blank
// line that follows. New lines use the file's own break, be it CR LF, LF or CR, and a file with no
// final break gets one before a new section. Each CR and each LF in a value turns into one space,
// so "a\r\nb" is stored with two. Windows-1251 or mixed content is saved as UTF-8 throughout, but
// UTF-16 stays UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteString,
    testing::Values(
        WriteCase{"existing entry replaced in place", kBusyFile, "Options", "Keys", "new",
                  "; Lumora settings\r\n\r\n[Other]\r\nKeys=not these\r\n\r\n[ options ]\r\nKeys=new\r\n"
                  "; the history\r\nKeys1=кошки\r\n\r\n[Sites]\r\nYandexHost=127.0.0.1"},
        WriteCase{"new entry after the last entry of its section", kBusyFile, "OPTIONS", "Keys2", "собаки",
                  "; Lumora settings\r\n\r\n[Other]\r\nKeys=not these\r\n\r\n[ options ]\r\n  keys = old value \r\n"
                  "; the history\r\nKeys1=кошки\r\nKeys2=собаки\r\n\r\n[Sites]\r\nYandexHost=127.0.0.1"},
        WriteCase{"new section at the end of a file without a final break", kBusyFile, "Extra", "Max", "5",
                  kBusyFile + "\r\n[Extra]\r\nMax=5\r\n"},
        WriteCase{"entry in a section without entries", "[Options]\n[Sites]\n", "Options", "Site", "1",
                  "[Options]\nSite=1\n[Sites]\n"},
        WriteCase{"new file", QByteArray(), "Options", "Keys", "cat", "[Options]\nKeys=cat\n"},
        WriteCase{"empty value", "[Options]\nKeys=cat\n", "Options", "Keys", "", "[Options]\nKeys=\n"},
        WriteCase{"byte order mark kept", "\xEF\xBB\xBF[Options]\nKeys=a\n", "Options", "Keys", "b",
                  "\xEF\xBB\xBF[Options]\nKeys=b\n"},
        WriteCase{"line breaks become spaces", "[Options]\nMax=5\n", "Options", "Keys", "a\r\nb\nMax=7",
                  "[Options]\nMax=5\nKeys=a  b Max=7\n"},
        WriteCase{"value that reading would unquote is quoted", "[Options]\n", "Options", "Keys", "\"red car\"",
                  "[Options]\nKeys=\"\"red car\"\"\n"},
        WriteCase{"value with surrounding blanks is quoted", "[Options]\n", "Options", "Keys", " cat ",
                  "[Options]\nKeys=\" cat \"\n"},
        WriteCase{"Windows-1251 file becomes UTF-8",
                  "[Options]\r\nKeys=\xEA\xEE\xF8\xEA\xE8\r\nKeys1=\xF1\xEE\xE1\xE0\xEA\xE8\r\n", "Options", "Keys",
                  "мыши", "[Options]\r\nKeys=мыши\r\nKeys1=собаки\r\n"},
        WriteCase{"mixed file becomes UTF-8, every line as it read",
                  "[Options]\nKeys=кошки\nKeys1=\xF1\xEE\xE1\xE0\xEA\xE8\n", "Options", "Max", "5",
                  "[Options]\nKeys=кошки\nKeys1=собаки\nMax=5\n"},
        WriteCase{"UTF-16 file stays UTF-16", QByteArray("\xFF\xFE") + fnUtf16("[Options]\r\nKeys=a\r\n", true),
                  "Options", "Keys", "кошки", QByteArray("\xFF\xFE") + fnUtf16("[Options]\r\nKeys=кошки\r\n", true)},
        WriteCase{"CR line breaks kept", "[Options]\rKeys=a\rSite=1\r", "Options", "Keys", "b",
                  "[Options]\rKeys=b\rSite=1\r"},
        WriteCase{"new entry after CR line breaks", "[Options]\rKeys=a\r", "Options", "Max", "5",
                  "[Options]\rKeys=a\rMax=5\r"}),
    [](const testing::TestParamInfo<WriteCase> &info) { return fnTestName(info.param.name); });

// Covers the agreement between the two directions: writing adds quotes exactly where reading would
// otherwise strip quotes or blanks. A change to one side alone breaks this round trip.
TEST(ProfileFile, WrittenValuesReadBackAsTheyWere)
{
    ProfileFixture fx;
    TIniFile ini(fx.path());
    const QStringList values{QStringLiteral("\"red car\""),    QStringLiteral("'x'"),
                             QStringLiteral("  padded  "),     QStringLiteral("\"half"),
                             QStringLiteral("кошки = собаки"), QString()};
    for (const QString &v : values) {
        ini.writeString(QStringLiteral("Options"), QStringLiteral("Keys"), v);
        // The default "d" is there for the empty value: if the write had dropped the entry, "d"
        // would come back instead of an empty text.
        EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("d")), v);
    }
}

TEST(ProfileFile, LineBreakCannotAddAnEntry)
{
    ProfileFixture fx;
    TIniFile ini(fx.path());
    // Unfiltered, this value would end its line early, add a Max entry and open a Sites section.
    // With the breaks turned into spaces it stays one line, so Max is still missing and the lookup
    // below gives its default.
    ini.writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("cat\nMax=7\r\n[Sites]"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Max"), 100), 100);
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QString()),
              QStringLiteral("cat Max=7  [Sites]"));
}

TEST(ProfileFile, IntegersAreWrittenAsDecimalText)
{
    ProfileFixture fx;
    TIniFile ini(fx.path());
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Site"), -1);
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Max"), 999);
    // The first call creates the file and its section, the second appends below the first entry,
    // so the order in the file is the order of the calls.
    EXPECT_EQ(fx.bytes(), QByteArray("[Options]\nSite=-1\nMax=999\n"));
}

// ---- refused writes ----

QString fnRefusal(const QString &path)
{
    // Returns the message of the refusal, or a fixed text if the write went through, so that a
    // failed comparison shows which of the two happened. Other exception types pass through to
    // GoogleTest. An accepted write really does change the file, leaving Keys=x in it.
    try {
        TIniFile(path).writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("x"));
    } catch (const LumoraError &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(written)");
}

TEST(ProfileFile, WriteOverADirectoryIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lumora.INI"));
    ASSERT_TRUE(QDir().mkdir(path));
    // The path exists but cannot be opened as a file for writing, and this holds for root too, so
    // the case needs no skip.
    EXPECT_EQ(fnRefusal(path), QStringLiteral("Unable to write to ") + path);
}

TEST(ProfileFile, WriteIntoAFolderNobodyMayCreateFilesInIsRefused)
{
    // Not even root may create files in /proc.
    EXPECT_EQ(fnRefusal(QStringLiteral("/proc/lumora.INI")), QStringLiteral("Unable to write to /proc/lumora.INI"));
}

TEST(ProfileFile, RelativeNameIsReportedWithItsFullPath)
{
    QTemporaryDir dir;
    // The current directory belongs to the whole process, so it is noted here and put back before
    // the message is compared; later tests would otherwise run from a folder that is about to be
    // deleted.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("lumora.INI")));
    const QString message = fnRefusal(QStringLiteral("lumora.INI"));
    QDir::setCurrent(saved);
    EXPECT_EQ(message,
              QStringLiteral("Unable to write to ") + QDir(dir.path()).absoluteFilePath(QStringLiteral("lumora.INI")));
}

TEST(ProfileFile, ReadOnlyFolderAndFileAreRefused)
{
    // Permission bits do not stop root, so for root the folder check below would find the write
    // accepted.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere; the directory and /proc cases cover refusals";
    ProfileFixture fx;
    fx.put("[Options]\nKeys=cat\n");
    // The folder itself is still writable, so renaming a new file over this one would succeed. The
    // refusal therefore has to come from the file's own mode.
    QFile::setPermissions(fx.path(), QFile::ReadOwner);
    EXPECT_EQ(fnRefusal(fx.path()), QStringLiteral("Unable to write to ") + fx.path());
    EXPECT_EQ(fx.bytes(), QByteArray("[Options]\nKeys=cat\n"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lumora.INI"));
    // Here there is no settings file yet and the folder allows no new one, so neither replacing
    // nor writing in place is possible. Compare the later case where the file exists in such a
    // folder and is written in place.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(fnRefusal(path), QStringLiteral("Unable to write to ") + path);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Hidden entries and subfolders are listed as well, so a leftover temporary file shows up whatever
// its name; the settings file itself is part of the result.
QStringList fnFilesBeside(const QString &path)
{
    return QFileInfo(path).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(ProfileFile, AFullDiskLeavesTheOldFileAndNothingBeside)
{
    ProfileFixture fx;
    // 320 bytes in all: 19 for the two settings lines, 300 semicolons and a break. Replacing cat
    // by x would still leave 318, far more than the 100 given to the limit below.
    const QByteArray before = "[Options]\nKeys=cat\n" + QByteArray(300, ';') + "\n";
    fx.put(before);
    {
        // Kept in a block of its own so that the limit object is gone before the checks. A write
        // that starts beside the file and then fails must be refused, not retried in place, since
        // that would cut the old file short.
        TFileSizeLimit full(100);
        EXPECT_EQ(fnRefusal(fx.path()), QStringLiteral("Unable to write to ") + fx.path());
    }
    EXPECT_EQ(fx.bytes(), before);
    EXPECT_EQ(fnFilesBeside(fx.path()), QStringList{QStringLiteral("lumora.INI")});
}

TEST(ProfileFile, WhatAnInterruptedWriteLeftIsGoneAfterTheNextWrite)
{
    ProfileFixture fx;
    fx.put("[Options]\nKeys=cat\n");
    {
        // The suffix has to match the one TIniFile uses for its temporary file; with another name
        // this would be an unrelated file that nobody clears away. The block closes it, so the
        // half-written text is on disk before the next write.
        QFile left(fx.path() + QStringLiteral(".lumora-tmp"));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write("[Options]\nKeys=half");
    }
    TIniFile(fx.path()).writeString(QStringLiteral("Options"), QStringLiteral("Site"), QStringLiteral("1"));
    // The new content grows from the real file, not from the leftover: Keys is still cat, not
    // half.
    EXPECT_EQ(fx.bytes(), QByteArray("[Options]\nKeys=cat\nSite=1\n"));
    EXPECT_EQ(fnFilesBeside(fx.path()), QStringList{QStringLiteral("lumora.INI")});
}

// Instances closing at once (processes here, as the program's are): every write is whole,
// one after the other, so that the file is never torn and no instance's settings are lost.
TEST(ProfileFile, WritersAtOnceNeverTearTheFile)
{
    ProfileFixture fx;
    fx.put("[Options]\nKeys=cat\n");
    constexpr int kWriters = 4;
    constexpr int kRounds = 30;
    constexpr int kEntries = 200;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child makes its own TIniFile and leaves through _exit, with 2 for a refusal and 0
        // for success. Returning normally would run the rest of the test in the child and destroy
        // its copy of the fixture, deleting the folder while the others still write to it.
        if (pid == 0) {
            TIniFile ini(fx.path());
            for (int round = 0; round < kRounds; ++round) {
                QList<QPair<QString, QString>> entries;
                // All 200 entries of a round carry the same text, for example "2:17" for writer 2
                // in round 17, and go out in one writeStrings call. A mix of rounds in the result
                // would mean that a write was not whole.
                for (int e = 0; e < kEntries; ++e)
                    entries.append({QStringLiteral("Entry%1").arg(e), QStringLiteral("%1:%2").arg(w).arg(round)});
                try {
                    ini.writeStrings(QStringLiteral("Writer%1").arg(w), entries);
                } catch (const LumoraError &) {
                    ::_exit(2);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Every child has to be finished before the file is read, as the checks below expect the state
    // after the last round.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer was refused";
    }
    const TIniFile ini(fx.path());
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QString()), QStringLiteral("cat"));
    for (int w = 0; w < kWriters; ++w) {
        // Each writer has a section of its own, so after the last round all 200 entries must read
        // "w:29". A writer that worked from an outdated copy of the file would bring back old
        // rounds of another section or drop it, and the count would fall short.
        int whole = 0;
        for (int e = 0; e < kEntries; ++e)
            whole += ini.readString(QStringLiteral("Writer%1").arg(w), QStringLiteral("Entry%1").arg(e), QString()) ==
                     QStringLiteral("%1:%2").arg(w).arg(kRounds - 1);
        EXPECT_EQ(whole, kEntries) << "writer " << w;
    }
    EXPECT_EQ(fnFilesBeside(fx.path()), QStringList{QStringLiteral("lumora.INI")});
}

// Where nothing can be put beside the file (here: something is in the way), the file
// itself is written.
TEST(ProfileFile, WrittenInPlaceWhenNothingCanBePutBesideIt)
{
    ProfileFixture fx;
    fx.put("[Options]\nKeys=cat\n");
    // A folder under the temporary file's name cannot be opened for writing as a file, unlike the
    // leftover file in the earlier test, which is cleared away.
    ASSERT_TRUE(QDir().mkdir(fx.path() + QStringLiteral(".lumora-tmp")));
    TIniFile(fx.path()).writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("dog"));
    EXPECT_EQ(fx.bytes(), QByteArray("[Options]\nKeys=dog\n"));
}

TEST(ProfileFile, WrittenInPlaceInAFolderThatTakesNoNewFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may create files anywhere";
    ProfileFixture fx;
    fx.put("[Options]\nKeys=cat\n");
    const QString folder = QFileInfo(fx.path()).absolutePath();
    // Without write permission on the folder nothing can be created or renamed in it, but the file
    // keeps its own write bit, so writing in place still works.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    TIniFile(fx.path()).writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("dog"));
    // Put back before the fixture goes, because deleting the file inside needs write permission on
    // the folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(fx.bytes(), QByteArray("[Options]\nKeys=dog\n"));
}

TEST(ProfileFile, ALinkStaysALink)
{
    ProfileFixture fx;
    QTemporaryDir elsewhere;
    const QString real = elsewhere.filePath(QStringLiteral("real.INI"));
    {
        QFile file(real);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Options]\nKeys=cat\n");
    }
    ASSERT_TRUE(QFile::link(real, fx.path()));
    TIniFile(fx.path()).writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("dog"));
    // Renaming a new file over the path would put a plain file where the link was. The link has to
    // survive, and the bytes read through it must be the new ones.
    EXPECT_TRUE(QFileInfo(fx.path()).isSymLink());
    EXPECT_EQ(fx.bytes(), QByteArray("[Options]\nKeys=dog\n"));
}

// What fnState records of a file, to be compared before and after a write: its content together
// with its identity, owner and mode.
struct TFileState {
    QByteArray bytes;
    // Zeroed at the start, so a path that stat cannot reach gives defined values.
    struct stat st {
    };
};

// Uses stat, not lstat, so for a link both the content and the attributes are those of its target.
TFileState fnState(const QString &path)
{
    TFileState state;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        state.bytes = f.readAll();
    ::stat(QFile::encodeName(path).constData(), &state.st);
    return state;
}

// The inode is what shows a replacement: a new file renamed over the old one could match it in
// content, owner and mode, but it would have another inode number.
void fnExpectUntouched(const TFileState &before, const QString &path)
{
    const TFileState after = fnState(path);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.st.st_ino, before.st.st_ino);
    EXPECT_EQ(after.st.st_uid, before.st.st_uid);
    EXPECT_EQ(after.st.st_gid, before.st.st_gid);
    EXPECT_EQ(after.st.st_mode, before.st.st_mode);
}

// Someone else's, as a system file is; only root can make one.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct LinkedCase {
    const char *name;
    mode_t mode;
    bool othersFile; // owned by nobody:nogroup (root only)
};

class ReadOnlyTarget : public testing::TestWithParam<LinkedCase>
{
};

// Through a link or not, a file whose mode bits do not let the user write it is left as it
// is, even by root.
TEST_P(ReadOnlyTarget, IsRefusedAndLeftAsItWas)
{
    const LinkedCase &c = GetParam();
    if (c.othersFile && geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to somebody else";
    QTemporaryDir elsewhere;
    const QString real = elsewhere.filePath(QStringLiteral("shadow"));
    {
        QFile file(real);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("root:*:19000:0:99999:7:::\n");
    }
    // The mode is set only after the content is written, as an ordinary user could not open a 0444
    // file for writing.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), c.mode), 0);
    if (c.othersFile) {
        ASSERT_EQ(::chown(QFile::encodeName(real).constData(), kNobody, kNoGroup), 0);
    }
    // Taken once for both passes, so the second is also measured against the state before the
    // first.
    const TFileState before = fnState(real);
    for (const bool viaLink : {true, false}) {
        SCOPED_TRACE(viaLink ? "through a link" : "the file itself");
        ProfileFixture fx;
        const QString settings = viaLink ? fx.path() : real;
        if (viaLink) {
            ASSERT_TRUE(QFile::link(real, fx.path()));
        }
        // The message names the path that was asked for, so through a link it is the link's path
        // and not that of the target.
        EXPECT_EQ(fnRefusal(settings), QStringLiteral("Unable to write to ") + settings) << c.name;
        fnExpectUntouched(before, real);
        // Looks in the target's folder, where a temporary file made next to the real file would
        // have stayed behind.
        EXPECT_EQ(QFileInfo(real).dir().entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("shadow")});
    }
}

// In 0644 the last digit gives everybody but the owner and group read only, and 0440 has no write
// bit for anyone. Root could open these files regardless, so the refusal has to be worked out from
// owner and mode, not from a failed open.
INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyTarget,
                         testing::Values(LinkedCase{"read-only file of the user's", 0444, false},
                                         LinkedCase{"someone else's file readable by all", 0644, true},
                                         LinkedCase{"someone else's file of a group", 0440, true}),
                         [](const testing::TestParamInfo<LinkedCase> &info) { return fnTestName(info.param.name); });

// A file written through a link keeps what makes it that file: its inode (and with it
// other names and ACLs), owner, group and mode.
TEST(ProfileFile, ALinkedFileKeepsItsInodeOwnerGroupAndMode)
{
    ProfileFixture fx;
    QTemporaryDir elsewhere;
    const QString real = elsewhere.filePath(QStringLiteral("real.INI"));
    {
        QFile file(real);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Options]\nKeys=cat\n");
    }
    // An unusual mode, so that a file created anew, which commonly gets 0644 or 0600, would be
    // noticed. The owner may still write, so the write is accepted.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0620), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(real).constData(), 0, kNoGroup), 0);
    }
    const QString otherName = elsewhere.filePath(QStringLiteral("other name"));
    // A second hard link to the same inode. Had the target been replaced by a rename, this name
    // would still show Keys=cat, which the comparison of both contents below would catch.
    ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(otherName).constData()), 0);
    ASSERT_TRUE(QFile::link(real, fx.path()));
    const TFileState before = fnState(real);

    TIniFile(fx.path()).writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("dog"));

    const TFileState after = fnState(real);
    EXPECT_EQ(after.bytes, QByteArray("[Options]\nKeys=dog\n"));
    EXPECT_EQ(fnState(otherName).bytes, after.bytes);
    EXPECT_EQ(after.st.st_ino, before.st.st_ino);
    EXPECT_EQ(after.st.st_uid, before.st.st_uid);
    EXPECT_EQ(after.st.st_gid, before.st.st_gid);
    EXPECT_EQ(after.st.st_mode, before.st.st_mode);
    EXPECT_TRUE(QFileInfo(fx.path()).isSymLink());
}

// A link in a folder that is not the user's own may have been put there by anybody: it is
// not followed, neither for reading nor for writing.
TEST(ProfileFile, ALinkInSomebodyElsesFolderIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to somebody else";
    QTemporaryDir elsewhere;
    const QString real = elsewhere.filePath(QStringLiteral("passwd"));
    {
        QFile file(real);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Options]\nKeys=cat\n");
    }
    // The target belongs to root and its owner may write it, so its own mode gives no reason to
    // refuse; what decides here is who owns the folder holding the link.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0644), 0);
    const TFileState before = fnState(real);
    QTemporaryDir planted;
    const QString link = planted.filePath(QStringLiteral("lumora.INI"));
    ASSERT_TRUE(QFile::link(real, link));
    // Changes the owner of the folder only; the link and its target still belong to root.
    ASSERT_EQ(::chown(QFile::encodeName(planted.path()).constData(), kNobody, kNoGroup), 0);

    const TIniFile ini(link);
    // The target really contains Keys=cat, so getting "cat" here would mean that the link had been
    // followed.
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("<default>")),
              QStringLiteral("<default>"));
    EXPECT_EQ(fnRefusal(link), QStringLiteral("Unable to write to ") + link);
    fnExpectUntouched(before, real);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    ASSERT_EQ(::chown(QFile::encodeName(planted.path()).constData(), 0, 0), 0);
}

// A file the reader takes is never written back into one it would not take: the
// program's own entries fit beside what others left, up to the limit.
TEST(ProfileFile, AFileNearTheLimitStaysReadableAfterWrites)
{
    ProfileFixture fx;
    QByteArray others = "[Other]\n";
    // The header takes 8 bytes and the final break 1, which leaves 4194291 semicolons and a total
    // of 4194300, four bytes short of 4 MiB.
    others += QByteArray(4194300 - others.size() - 1, ';') + "\n";
    ASSERT_EQ(others.size(), 4194300);
    fx.put(others);
    // Each of the 5000 characters takes two bytes in UTF-8. Even the 2047 that are read back come
    // to 4094 bytes, so the first write already carries the file past 4 MiB.
    const QList<QPair<QString, QString>> entries{{QStringLiteral("Keys"), QString(5000, QChar(0x0436))},
                                                 {QStringLiteral("Keys1"), QStringLiteral("кошки")},
                                                 {QStringLiteral("Max"), QStringLiteral("999")}};
    // The first pass adds the section and the later ones meet a file that already has it. Had a
    // write made the file too large for the reader, the values would come back as defaults or the
    // next write would be refused.
    for (int close = 0; close < 3; ++close) {
        TIniFile(fx.path()).writeStrings(QStringLiteral("Options"), entries);
        const TIniFile ini(fx.path());
        EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys1"), QString()),
                  QStringLiteral("кошки"));
        EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QString()),
                  QString(2047, QChar(0x0436)));
        EXPECT_EQ(ini.readInteger(QStringLiteral("Options"), QStringLiteral("Max"), 0), 999);
    }
    EXPECT_TRUE(fx.bytes().startsWith(others));
}

// Something that is no settings file reads as absent and is never written over.
TEST(ProfileFile, PipeReadsAsAbsentAndIsNotWrittenOver)
{
    ProfileFixture fx;
    ASSERT_EQ(::mkfifo(QFile::encodeName(fx.path()).constData(), 0600), 0);
    TIniFile ini(fx.path());
    // Opening a pipe for reading would wait for a writer, for ever.
    EXPECT_EQ(ini.readString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("<default>")),
              QStringLiteral("<default>"));
    EXPECT_EQ(fnRefusal(fx.path()), QStringLiteral("Unable to write to ") + fx.path());
    // The pipe must still be there: a rename would have put a regular file in its place.
    EXPECT_FALSE(QFileInfo(fx.path()).isFile());
}

TEST(ProfileFile, FarTooLargeFileIsNotWrittenOver)
{
    ProfileFixture fx;
    const QByteArray large = "[Options]\nKeys=cat\n" + QByteArray(5 * 1024 * 1024, ';');
    fx.put(large);
    // As such a file reads as absent, a write that built on what was read would start from nothing
    // and wipe out the content. Hence the refusal, with the bytes left unchanged.
    EXPECT_EQ(fnRefusal(fx.path()), QStringLiteral("Unable to write to ") + fx.path());
    EXPECT_EQ(fx.bytes(), large);
}

// ---- the file name ----

struct NameCase {
    const char *executable;
    const char *settings;
};

class SettingsFileName : public testing::TestWithParam<NameCase>
{
};

TEST_P(SettingsFileName, FromExecutable)
{
    EXPECT_EQ(fnSettingsFileName(QString::fromUtf8(GetParam().executable)), QString::fromUtf8(GetParam().settings));
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileName,
                         testing::Values(NameCase{"/opt/lumora/lumora", "/opt/lumora/lumora.INI"},
                                         NameCase{"/opt/lumora/Lumora.exe", "/opt/lumora/Lumora.INI"},
                                         NameCase{"/opt/lumora/lumora.tar.gz", "/opt/lumora/lumora.tar.INI"},
                                         NameCase{"/opt/lumora-1.1/lumora", "/opt/lumora-1.1/lumora.INI"},
                                         NameCase{"/opt/a.b/c.d/lumora", "/opt/a.b/c.d/lumora.INI"},
                                         NameCase{"/opt/lumora/lumora.", "/opt/lumora/lumora.INI"},
                                         NameCase{"/opt/lumora/.lumora", "/opt/lumora/.INI"},
                                         NameCase{"/opt/программы/лумора", "/opt/программы/лумора.INI"}));

} // namespace
