/*
 * Tests a batch run from the command line to its output: arguments are parsed into one struct,
 * keyword text is split into searches, the end of a run is turned into an exit status, and a found
 * picture is written as a JSON or CSV line. Parsing reports trouble through the error text in the
 * returned struct, so a test that expects success looks at it as well as at the fields. The two
 * list formats are checked against the same sample record.
 */
#include "core/BatchList.h"
#include "session/Batch.h"
#include "session/CommandLine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace
{

// The list holds the arguments without the program name. They are decoded as UTF-8, so the
// Cyrillic search text survives.
TCommandLine fnParse(std::initializer_list<const char *> args)
{
    QStringList list;
    for (const char *a : args)
        list.append(QString::fromUtf8(a));
    return fnParseCommandLine(list);
}

TEST(CommandLine, NoArgumentsOpensTheWindow)
{
    const TCommandLine line = fnParse({});
    EXPECT_EQ(line.action, TCommandLine::TAction::Window);
    EXPECT_TRUE(line.error.isEmpty());
}

TEST(CommandLine, ASearchWithEveryOption)
{
    // Values are given both as the next argument and after an equals sign. The repeated bing in
    // --site must be dropped with the first order kept, leaving two sites.
    const TCommandLine line =
        fnParse({"--search", "закат над морем", "--site=bing,duckduckgo,bing", "--max", "15", "--download", "out",
                 "--list=out/list.jsonl", "--template", "{n}.{ext}", "-q", "--no-archive"});
    ASSERT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    EXPECT_EQ(line.action, TCommandLine::TAction::Batch);
    EXPECT_EQ(line.keywords, QStringList{QStringLiteral("закат над морем")});
    EXPECT_EQ(line.sites, (QStringList{QStringLiteral("bing"), QStringLiteral("duckduckgo")}));
    EXPECT_EQ(line.max, 15);
    EXPECT_EQ(line.downloadFolder, QStringLiteral("out"));
    EXPECT_EQ(line.listFile, QStringLiteral("out/list.jsonl"));
    EXPECT_EQ(line.nameTemplate, QStringLiteral("{n}.{ext}"));
    EXPECT_TRUE(line.quiet);
    EXPECT_TRUE(line.noArchive);
}

TEST(CommandLine, HelpWinsOverEverythingElse)
{
    EXPECT_EQ(fnParse({"--version", "--help"}).action, TCommandLine::TAction::Help);
    EXPECT_EQ(fnParse({"--search", "cat", "--help"}).action, TCommandLine::TAction::Help);
    EXPECT_EQ(fnParse({"--version"}).action, TCommandLine::TAction::Version);
}

struct TBadCase {
    std::vector<const char *> args;
    const char *named; // what the message must name
};

class BadArguments : public testing::TestWithParam<TBadCase>
{
};

TEST_P(BadArguments, AreRefusedNamingTheArgument)
{
    QStringList list;
    for (const char *a : GetParam().args)
        list.append(QString::fromUtf8(a));
    const TCommandLine line = fnParseCommandLine(list);
    ASSERT_FALSE(line.error.isEmpty());
    EXPECT_TRUE(line.error.contains(QString::fromUtf8(GetParam().named))) << line.error.toStdString();
}

// For --max, 0 and 1000 are out of range and ten is not a number. A blank search text counts as a
// missing one. The last row gives --max but no search, so the message must name the argument that
// is absent.
INSTANTIATE_TEST_SUITE_P(CommandLine, BadArguments,
                         testing::Values(TBadCase{{"--serch", "cat"}, "--serch"}, TBadCase{{"--search"}, "--search"},
                                         TBadCase{{"--search", "   "}, "--search"},
                                         TBadCase{{"--search", "cat", "--max", "0"}, "--max"},
                                         TBadCase{{"--search", "cat", "--max", "1000"}, "--max"},
                                         TBadCase{{"--search", "cat", "--max", "ten"}, "--max"},
                                         TBadCase{{"--search", "cat", "--list", "out.txt"}, "--list"},
                                         TBadCase{{"--search", "cat", "--site="}, "--site"},
                                         TBadCase{{"--search", "cat", "--site", ","}, "--site"},
                                         TBadCase{{"--search", "cat", "--quiet=yes"}, "--quiet"},
                                         TBadCase{{"cat"}, "cat"}, TBadCase{{"--max", "5"}, "--search"}));

TEST(CommandLine, KeywordLinesLeaveOutBlanksAndComments)
{
    // The two lines starting with # and the empty one drop out. The carriage return after cat and
    // the spaces around dog house are trimmed, while the space inside it stays.
    EXPECT_EQ(fnKeywordLines(QStringLiteral("# котики\ncat\r\n\n  dog house  \n#x\n")),
              (QStringList{QStringLiteral("cat"), QStringLiteral("dog house")}));
}

TEST(CommandLine, ExitStatusOfEachEnd)
{
    struct TCase {
        TRunEnd::TKind kind;
        TRunEnd::TDetected detected;
        int dropped;
        TBatchStatus status;
    };
    // A Maximum end is Done with nothing dropped but SomeFailed with 2 dropped. For Detected ends
    // the status hangs on what was detected: NothingFound is still Done, while a captcha or a rate
    // limit is Refused.
    const TCase cases[] = {
        {TRunEnd::TKind::Maximum, {}, 0, TBatchStatus::Done},
        {TRunEnd::TKind::NoPictures, {}, 0, TBatchStatus::Done},
        {TRunEnd::TKind::AllShown, {}, 0, TBatchStatus::Done},
        {TRunEnd::TKind::OnlyRepeats, {}, 0, TBatchStatus::Done},
        {TRunEnd::TKind::NoThumbnails, {}, 0, TBatchStatus::SomeFailed},
        {TRunEnd::TKind::Maximum, {}, 2, TBatchStatus::SomeFailed},
        {TRunEnd::TKind::Detected, TRunEnd::TDetected::Captcha, 0, TBatchStatus::Refused},
        {TRunEnd::TKind::Detected, TRunEnd::TDetected::RateLimited, 0, TBatchStatus::Refused},
        {TRunEnd::TKind::Detected, TRunEnd::TDetected::NothingFound, 0, TBatchStatus::Done},
        {TRunEnd::TKind::PageNotLoaded, {}, 0, TBatchStatus::SomeFailed},
        {TRunEnd::TKind::ThumbnailFailed, {}, 0, TBatchStatus::SomeFailed},
        {TRunEnd::TKind::Error, {}, 0, TBatchStatus::SomeFailed},
    };
    for (const TCase &c : cases) {
        TRunEnd end;
        end.kind = c.kind;
        end.detected = c.detected;
        end.dropped = c.dropped;
        EXPECT_EQ(fnBatchStatusOf(end), c.status) << int(c.kind);
    }
}

// Height and file stay unset, which the JSON test relies on. The comma in the address and the
// quotes and leading equals sign in the title are there for the CSV test.
TPictureRecord fnRecord()
{
    TPictureRecord r;
    r.n = 7;
    r.keywords = QStringLiteral("закат");
    r.service = QStringLiteral("bing");
    r.url = "https://a.example/x,1.jpg";
    r.thumbnail = "https://t.example/th?id=7";
    r.width = 1024;
    r.title = QStringLiteral("=HYPERLINK(\"x\"), \"закат\"");
    r.page = "https://a.example/page";
    return r;
}

TEST(BatchList, JsonLineCarriesEveryField)
{
    const QByteArray line = fnPictureRecordJson(fnRecord());
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(o.value(QStringLiteral("n")).toInt(), 7);
    EXPECT_EQ(o.value(QStringLiteral("keywords")).toString(), QStringLiteral("закат"));
    EXPECT_EQ(o.value(QStringLiteral("service")).toString(), QStringLiteral("bing"));
    EXPECT_EQ(o.value(QStringLiteral("url")).toString(), QStringLiteral("https://a.example/x,1.jpg"));
    EXPECT_EQ(o.value(QStringLiteral("width")).toInt(), 1024);
    // A missing key would read as undefined, for which isNull() is false, so height must be
    // present with an explicit null. An unset file, by contrast, leaves its key out.
    EXPECT_TRUE(o.value(QStringLiteral("height")).isNull());
    EXPECT_EQ(o.value(QStringLiteral("title")).toString(), fnRecord().title);
    EXPECT_FALSE(o.contains(QStringLiteral("file")));
}

TEST(BatchList, CsvStartsWithUrlAndCaptionAndQuotesWhatNeedsIt)
{
    EXPECT_TRUE(fnPictureRecordsCsvHeader().startsWith("url,caption,"));
    // Quotes inside a quoted field are doubled, so the title's "x" appears as ""x"", and an
    // apostrophe goes before its equals sign.
    const QByteArray row = fnPictureRecordCsv(fnRecord());
    // The comma in the address is quoted; the title cannot start a formula.
    EXPECT_TRUE(row.startsWith("\"https://a.example/x,1.jpg\",\"'=HYPERLINK(\"\"x\"\"), \"\"закат\"\"\",7,"))
        << row.toStdString();
    EXPECT_TRUE(row.endsWith("\r\n"));
}

} // namespace
