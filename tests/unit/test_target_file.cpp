/*
 * Checks what is left on disk when writing a file succeeds, is abandoned or runs out of room. Each
 * test works in its own temporary directory or on /dev/full, and TFileSizeLimit makes writes fail
 * without filling a disk. The usual path is open(), writes through device(), then commit(), whose
 * result tells whether everything arrived. An existing file must keep its old content unless
 * commit() succeeds.
 */
#include "FileSizeLimit.h"
#include "core/Errors.h"
#include "platform/io/BmpFile.h"
#include "platform/io/TargetFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>

namespace
{

QByteArray readFile(const QString &name)
{
    QFile file(name);
    // The marker tells a file that can't be opened from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    // A failed assertion returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// One row of the table; committed is compared just when commit is true.
struct TargetCase {
    const char *name;
    bool existed;        // the file held "old" before
    qint64 sizeLimit;    // -1: none
    int bytes;           // written
    bool commit;         // commit() called
    bool committed;      // what commit() says
    QByteArray expected; // the file afterwards; "<new>" for the bytes written
};

// GoogleTest finds this by argument type and shows the case's name in its messages.
void PrintTo(const TargetCase &c, std::ostream *os)
{
    *os << c.name;
}

class TargetFile : public testing::TestWithParam<TargetCase>
{
};

TEST_P(TargetFile, ReplacesAnExistingFileOnlyWhenAllWasWritten)
{
    const TargetCase &c = GetParam();
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("picture.jpg"));
    if (c.existed)
        writeFile(name, "old");
    const QByteArray bytes(c.bytes, 'n');
    {
        // Declared before the file, so it is destroyed after it: closing and cleaning up still
        // happen under the limit. Both are gone before the result is read back.
        std::optional<TFileSizeLimit> limit;
        if (c.sizeLimit >= 0)
            limit.emplace(rlim_t(c.sizeLimit));
        TTargetFile file(name);
        ASSERT_TRUE(file.open());
        // The result is not checked here, because a failed write must be reported by commit() as
        // well.
        file.device().write(bytes);
        if (c.commit) {
            EXPECT_EQ(file.commit(), c.committed);
        }
    }
    EXPECT_EQ(readFile(name), c.expected == "<new>" ? bytes : c.expected);
    // Nothing is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("picture.jpg")});
}

// With no earlier file to protect, what was written stays: all 1000 bytes when abandoned, the
// first 500 under a limit of 500.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetFile,
    testing::Values(TargetCase{"new file", false, -1, 1000, true, true, "<new>"},
                    TargetCase{"existing file replaced", true, -1, 1000, true, true, "<new>"},
                    TargetCase{"existing file, write abandoned", true, -1, 1000, false, false, "old"},
                    TargetCase{"new file, write abandoned", false, -1, 1000, false, false, "<new>"},
                    // More than the device buffers: the write itself fails.
                    TargetCase{"existing file, disk full while writing", true, 20000, 100000, true, false, "old"},
                    // All of it fits the device's buffer: only the last flush can tell.
                    TargetCase{"existing file, disk full at the last flush", true, 500, 1000, true, false, "old"},
                    TargetCase{"new file, disk full at the last flush", false, 500, 1000, true, false,
                               QByteArray(500, 'n')}));

TEST(TargetFile, ExistingFileKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("picture.jpg"));
    writeFile(name, "old");
    ASSERT_TRUE(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Read back rather than assumed, so the comparison uses what the file system really stored.
    const QFileDevice::Permissions before = QFile::permissions(name);
    TTargetFile file(name);
    ASSERT_TRUE(file.open());
    file.device().write("new");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readFile(name), "new");
    EXPECT_EQ(QFile::permissions(name), before);
}

// A device is written as it is, never replaced by a file.
TEST(TargetFile, FullDeviceFailsAtTheLastFlush)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    TTargetFile file(QStringLiteral("/dev/full"));
    ASSERT_TRUE(file.open());
    // /dev/full refuses data with "no space left", yet all 1000 bytes are accepted here because
    // they are still buffered; the error comes out in commit().
    EXPECT_EQ(file.device().write(QByteArray(1000, 'x')), 1000);
    EXPECT_FALSE(file.commit());
}

TEST(BmpFile, FailedSaveKeepsTheExistingFile)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("thumb.bmp"));
    writeFile(name, "old");
    // 8,000 pixels of three bytes make 24,000 bytes, far past the limit of 1000 set below.
    QImage picture(100, 80, QImage::Format_RGB888);
    picture.fill(Qt::red);
    bool failed = false;
    {
        // The inner block ends the limit before the file is checked; "old" was written before it
        // began.
        TFileSizeLimit limit(1000);
        try {
            prWriteBmpFile(picture, name);
        } catch (const LumoraError &) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(readFile(name), "old");
}
