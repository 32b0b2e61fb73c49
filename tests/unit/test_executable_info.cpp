/*
 * Small PE and ELF files are built from fixture structs, written to a temporary directory and read
 * back through fnGetBuildTime and fnGetFileVersion. A stamp goes in through fnPackDosDateTime, so
 * a test compares the date it packed with the date that comes out. The two readers fail
 * differently: a build time that cannot be read raises LumoraError, a version that cannot be read
 * is an empty string. The last tests use no files and check how a date and time become text under
 * different locales.
 */
#include "core/Errors.h"
#include "core/ExecutableInfo.h"

#include "ExecutableFixtures.h"

#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <ostream>

// Readable failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace
{

const char kDateError[] = "Invalid argument to date encode";
const char kTimeError[] = "Invalid argument to time encode";

class ExecutableInfo : public ::testing::Test
{
protected:
    // The counter goes up before each write, giving f1.exe, f2.exe and so on, so several files of
    // one test exist side by side. The table of unreadable files depends on this, as it writes all
    // its files before reading the first.
    QString write(const QByteArray &bytes)
    {
        return fnWriteFixture(dir.path(), QStringLiteral("f%1.exe").arg(++count), bytes);
    }
    QString pe(const TPeFixture &f) { return write(fnMakePeFile(f)); }
    QString pe(quint32 stamp)
    {
        TPeFixture f;
        f.stamp = stamp;
        return pe(f);
    }
    QString elf(const TElfFixture &f) { return write(fnMakeElfFile(f)); }

    // The error text, or empty when there was none.
    static std::string buildTimeError(const QString &fileName)
    {
        // Only LumoraError is turned into text; an exception of another type leaves the helper and
        // fails the test. An empty result therefore means that the build time was read.
        try {
            fnGetBuildTime(fileName);
        } catch (const LumoraError &e) {
            return e.what();
        }
        return {};
    }

    // gtest makes a new fixture object for each test, so the directory and its files go when that
    // test ends and the numbering starts again.
    QTemporaryDir dir;
    int count = 0;
};

const TVersionWords kVersion{(9u << 16) | 8, (7u << 16) | 6, (1u << 16) | 0, (0u << 16) | 7};

TEST_F(ExecutableInfo, ReadsTheBuildTimeOfAPeFile)
{
    EXPECT_EQ(fnGetBuildTime(pe(fnPackDosDateTime(2010, 9, 20, 14, 30, 16))),
              QDateTime(QDate(2010, 9, 20), QTime(14, 30, 16)));
}

struct StampCase {
    const char *what;
    int year, month, day, hour, minute, second;
    const char *error; // null: valid
};

TEST_F(ExecutableInfo, ChecksTheStampDateFirstThenTime)
{
    // The years run from 1980 to 2107 because the DOS format keeps the year in 7 bits counted from
    // 1980 (1980 + 127). Seconds are stored halved, so 60 becomes the field value 30, the first
    // one out of range. The last row is wrong in both halves and expects the date's message, which
    // fixes the order of the checks.
    const StampCase cases[] = {
        {"midnight", 2010, 9, 20, 0, 0, 0, nullptr},
        {"last even second", 2010, 9, 20, 23, 59, 58, nullptr},
        {"first day", 1980, 1, 1, 0, 0, 0, nullptr},
        {"last day", 2107, 12, 31, 23, 59, 58, nullptr},
        {"leap day", 2012, 2, 29, 12, 0, 0, nullptr},
        {"leap day of 2000", 2000, 2, 29, 12, 0, 0, nullptr},
        {"no leap day in 2011", 2011, 2, 29, 12, 0, 0, kDateError},
        {"no leap day in 2100", 2100, 2, 29, 12, 0, 0, kDateError},
        {"month 0", 2010, 0, 20, 12, 0, 0, kDateError},
        {"month 13", 2010, 13, 20, 12, 0, 0, kDateError},
        {"day 0", 2010, 9, 0, 12, 0, 0, kDateError},
        {"April 31", 2010, 4, 31, 12, 0, 0, kDateError},
        {"hour 24", 2010, 9, 20, 24, 0, 0, kTimeError},
        {"minute 60", 2010, 9, 20, 23, 60, 0, kTimeError},
        {"seconds field 30", 2010, 9, 20, 23, 59, 60, kTimeError},
        {"date and time both bad", 2010, 13, 20, 31, 63, 62, kDateError},
    };
    for (const StampCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = pe(fnPackDosDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second));
        if (c.error) {
            EXPECT_EQ(buildTimeError(file), c.error);
        } else {
            EXPECT_EQ(fnGetBuildTime(file),
                      QDateTime(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second)));
        }
    }
    // A stamp of zero has month 0 and day 0, so it is refused as a date and not read as the start
    // of 1980.
    EXPECT_EQ(buildTimeError(pe(0)), kDateError);
}

TEST_F(ExecutableInfo, OddSecondsAreLostToTheTwoSecondResolution)
{
    // 59 is stored as 59 / 2 = 29 and comes back as 29 * 2 = 58.
    EXPECT_EQ(fnDosDateTimeToDateTime(fnPackDosDateTime(2010, 9, 20, 10, 0, 59)).time(), QTime(10, 0, 58));
}

TEST_F(ExecutableInfo, TakesOnlyASectionNamedExactlyRsrc)
{
    // Near misses on each side: no name, another letter case, one character too many and one too
    // few. The message has to name the section that was looked for.
    for (const QByteArray &name : {QByteArray(), QByteArray(".RSRC"), QByteArray(".rsrc2"), QByteArray(".rsr")}) {
        SCOPED_TRACE(name.toStdString());
        TPeFixture f;
        f.resourceSectionName = name;
        const std::string error = buildTimeError(pe(f));
        EXPECT_NE(error.find(".rsrc"), std::string::npos) << error;
    }
}

TEST_F(ExecutableInfo, FilesThatCannotBeReadGiveAnErrorNotACrash)
{
    const QByteArray valid = fnMakePeFile({});
    // In the row with the far signature, 2 + 58 bytes lead up to offset 0x3C, where a PE file
    // keeps the position of its signature. The four bytes there read as 0x7FFFFFFF, far past the
    // end of a 64-byte file.
    const QString cases[] = {
        dir.path() + QStringLiteral("/missing.exe"),
        dir.path(),
        write({}),
        write("#!/bin/sh\necho hello\n"),
        write(valid.left(100)),       // cut inside the headers
        write(valid.left(0x400 + 8)), // cut inside the resource directory header
        write(QByteArray("MZ") + QByteArray(58, '\0') + QByteArray("\xFF\xFF\xFF\x7F", 4)), // signature far away
        write(fnMakeElfFile({}).left(40)),
    };
    for (const QString &file : cases) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(buildTimeError(file).empty());
        EXPECT_EQ(fnGetFileVersion(file, true), QString());
    }
}

TEST_F(ExecutableInfo, GivesTheProductVersionInTwoOrFourParts)
{
    TPeFixture f;
    f.version = kVersion;
    const QString file = pe(f);
    EXPECT_EQ(fnGetFileVersion(file, false), QStringLiteral("1.0"));
    EXPECT_EQ(fnGetFileVersion(file, true), QStringLiteral("1.0.0.7"));

    // 65535 and 40000 do not fit a signed 16-bit number, so parts read as signed would come out
    // negative here.
    TVersionWords large{0, 0, (65535u << 16) | 12, (300u << 16) | 40000};
    f.version = large;
    EXPECT_EQ(fnGetFileVersion(pe(f), true), QStringLiteral("65535.12.300.40000"));
}

TEST_F(ExecutableInfo, AFileWithoutVersionInformationHasAnEmptyVersion)
{
    TPeFixture none;
    EXPECT_EQ(fnGetFileVersion(pe(none), false), QString());

    // The version is set but its fixed part is left out, which has to give the same empty answer
    // as no version at all.
    TPeFixture withoutFixedPart;
    withoutFixedPart.version = kVersion;
    withoutFixedPart.fixedPart = false;
    EXPECT_EQ(fnGetFileVersion(pe(withoutFixedPart), false), QString());

    TPeFixture withoutResources;
    withoutResources.resourceSectionName.clear();
    EXPECT_EQ(fnGetFileVersion(pe(withoutResources), false), QString());

    EXPECT_EQ(fnGetFileVersion(elf({fnPackDosDateTime(2020, 1, 2, 3, 4, 6), std::nullopt}), true), QString());
}

TEST_F(ExecutableInfo, ReadsBothRecordsFromElfSections)
{
    const QString file = elf({fnPackDosDateTime(2020, 1, 2, 3, 4, 6), kVersion});
    EXPECT_EQ(fnGetFileVersion(file, true), QStringLiteral("1.0.0.7"));
    EXPECT_EQ(fnGetBuildTime(file), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6)));

    // ELF stamps pass the same date check: there is no February 30. A missing stamp is reported
    // with the name .rsrc for ELF files too.
    EXPECT_EQ(buildTimeError(elf({fnPackDosDateTime(2020, 2, 30, 3, 4, 6), kVersion})), kDateError);
    EXPECT_NE(buildTimeError(elf({std::nullopt, kVersion})).find(".rsrc"), std::string::npos);
}

TEST_F(ExecutableInfo, AStampedExecutableCarriesItsVersionAndBuildTime)
{
    // This test's executable is stamped by the same build step as the program.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // These two strings have to change together with the version that the build stamps into its
    // executables.
    EXPECT_EQ(fnGetFileVersion(program, false), QStringLiteral("1.1"));
    EXPECT_EQ(fnGetFileVersion(program, true), QStringLiteral("1.1.0.0"));
    const QDateTime built = fnGetBuildTime(program);
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_LE(built, now);
    // This holds only when the test runs within a day of being built; an older executable fails
    // here.
    EXPECT_GT(built, now.addDays(-1));
    EXPECT_EQ(built.time().second() % 2, 0);
}

// The user's short date format, in Russian words.
QString fnShortDate(const QDate &date)
{
    // The order and digits come from the system locale's pattern, the month names from the Russian
    // locale.
    return QLocale(QLocale::Russian, QLocale::Russia)
        .toString(date, QLocale::system().dateFormat(QLocale::ShortFormat));
}

TEST(BuildTimeText, MidnightShowsTheDateAlone)
{
    const QDate date(2010, 9, 20);
    EXPECT_EQ(fnDateTimeToText(QDateTime(date, QTime(0, 0))), fnShortDate(date));
}

TEST(BuildTimeText, MonthsAreNamedInRussianWhateverTheLocale)
{
    // The C locale's short format names the month ("d MMM yyyy"); English's long one too.
    const QDateTime time(QDate(2027, 1, 3), QTime(0, 0));
    EXPECT_EQ(fnDateTimeToText(time, QLocale::c()), QStringLiteral("3 янв. 2027"));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(fnDateTimeToText(QDateTime(QDate(2010, 9, 20), QTime(14, 30, 16)), english),
              QStringLiteral("9/20/10 2:30:16 PM"));
    // The user's numbers stay the user's.
    EXPECT_EQ(fnDateTimeToText(time, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("03.01.27"));
}

TEST(BuildTimeText, OtherTimesFollowTheDateWithoutATimeZone)
{
    const QDateTime time(QDate(2010, 9, 20), QTime(23, 59, 58));
    const QString date = fnShortDate(time.date());
    const QString text = fnDateTimeToText(time);
    // An assertion that stops the test, because the clock text below is cut out by the length of
    // the date.
    ASSERT_TRUE(text.startsWith(date + QLatin1Char(' '))) << text.toStdString();
    const QString clock = text.mid(date.size() + 1);
    EXPECT_TRUE(clock.contains(QLatin1String("59")) && clock.contains(QLatin1String("58"))) << clock.toStdString();
    EXPECT_FALSE(clock.contains(time.timeZoneAbbreviation())) << clock.toStdString();
    EXPECT_EQ(clock, clock.trimmed());
}

TEST(BuildTimeText, TheTimeZoneIsTakenOutOfTheLongTimeFormat)
{
    // The zone goes together with the space or brackets around it, wherever it stands. A t inside
    // quotes is literal text and stays, also after a doubled quote, which stands for one quote
    // character.
    const std::pair<const char *, const char *> cases[] = {
        {"HH:mm:ss t", "HH:mm:ss"},
        {"h:mm:ss AP t", "h:mm:ss AP"},
        {"t HH:mm:ss", "HH:mm:ss"},
        {"HH:mm:ss tttt", "HH:mm:ss"},
        {"HH:mm:ss (t)", "HH:mm:ss"},
        {"HH 'h' mm 'at' ss t", "HH 'h' mm 'at' ss"},
        {"HH:mm:ss 'o''t'", "HH:mm:ss 'o''t'"},
        {"HH:mm:ss", "HH:mm:ss"},
    };
    for (const auto &[format, expected] : cases)
        EXPECT_EQ(fnLongTimeFormatWithoutZone(QLatin1String(format)), QLatin1String(expected)) << format;
}

} // namespace
