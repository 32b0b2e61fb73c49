/*
 * Checks where the settings file is placed and what the first write to it does to the folders
 * above it. A table drives the five-argument fnSettingsLocation, which gets the facts as plain
 * values, while two on-disk tests call the one-argument form against real temporary folders,
 * permissions and XDG_CONFIG_HOME. The last two tests write through TIniFile, once with the
 * folders missing and once where they cannot be made. The process environment is shared state, so
 * EnvironmentValue puts the variable back when a test's scope ends.
 */
#include "core/Errors.h"
#include "platform/io/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

// ---- the rule ----

struct LocationCase {
    const char *name;
    const char *executable;
    // Empty stands for a variable that is not set; a relative value is expected to be passed over
    // the same way.
    const char *xdgConfigHome;
    bool fileBeside;
    bool folderWritable;
    const char *expected;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const LocationCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingsLocation : public testing::TestWithParam<LocationCase>
{
};

TEST_P(SettingsLocation, Chosen)
{
    const LocationCase &c = GetParam();
    // The home folder is the same for every row and holds Cyrillic letters, so the fallback rows
    // also check that a non-ASCII path comes through intact.
    EXPECT_EQ(fnSettingsLocation(QString::fromUtf8(c.executable), QString::fromUtf8(c.xdgConfigHome),
                                 QStringLiteral("/home/ольга"), c.fileBeside, c.folderWritable),
              QString::fromUtf8(c.expected));
}

// The rows fix an order of choice. A file beside the executable wins even in /usr/bin; otherwise a
// writable folder is taken unless it is a system one; otherwise an absolute XDG folder, and last
// the home's .config. The name differs too: beside /opt/lumora/Lumora.exe it is Lumora.INI, but
// for /usr/bin/Lumora.exe without a file beside it the result is /xdg/lumora/lumora.INI.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLocation,
                         testing::Values(LocationCase{"writable_folder_is_portable", "/opt/lumora/lumora", "/xdg",
                                                      false, true, "/opt/lumora/lumora.INI"},
                                         LocationCase{"file_beside_is_used_though_folder_is_read_only",
                                                      "/opt/lumora/lumora", "/xdg", true, false,
                                                      "/opt/lumora/lumora.INI"},
                                         LocationCase{"file_beside_in_writable_folder", "/opt/lumora/lumora", "", true,
                                                      true, "/opt/lumora/lumora.INI"},
                                         LocationCase{"portable_name_follows_the_executable", "/opt/lumora/Lumora.exe",
                                                      "/xdg", false, true, "/opt/lumora/Lumora.INI"},
                                         LocationCase{"installed_uses_xdg_config_home", "/usr/bin/lumora",
                                                      "/xdg/config", false, false, "/xdg/config/lumora/lumora.INI"},
                                         LocationCase{"installed_name_is_fixed", "/usr/bin/Lumora.exe", "/xdg", false,
                                                      false, "/xdg/lumora/lumora.INI"},
                                         LocationCase{"trailing_slash_is_not_doubled", "/usr/bin/lumora",
                                                      "/xdg/config/", false, false, "/xdg/config/lumora/lumora.INI"},
                                         LocationCase{"unset_falls_back_to_home", "/usr/bin/lumora", "", false, false,
                                                      "/home/ольга/.config/lumora/lumora.INI"},
                                         LocationCase{"relative_is_ignored", "/usr/bin/lumora", "config", false, false,
                                                      "/home/ольга/.config/lumora/lumora.INI"},
                                         LocationCase{"dot_relative_is_ignored", "/usr/bin/lumora", "./config", false,
                                                      false, "/home/ольга/.config/lumora/lumora.INI"},
                                         LocationCase{"system_folder_writable_for_root_is_not_portable",
                                                      "/usr/bin/lumora", "/xdg", false, true, "/xdg/lumora/lumora.INI"},
                                         LocationCase{"local_system_folder_likewise", "/usr/local/bin/lumora", "",
                                                      false, true, "/home/ольга/.config/lumora/lumora.INI"},
                                         LocationCase{"file_in_a_system_folder_is_still_used", "/usr/bin/lumora",
                                                      "/xdg", true, true, "/usr/bin/lumora.INI"}),
                         [](const testing::TestParamInfo<LocationCase> &info) { return std::string(info.param.name); });

// ---- the facts of this machine ----

class EnvironmentValue
{
public:
    // The old state is read before qputenv overwrites it. Only the pointer to the name is kept, so
    // the name must outlive the object; the tests pass string literals.
    EnvironmentValue(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        // Whether the variable existed is kept apart from its value, so one that was set to
        // nothing comes back as set and not as missing.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(SettingsLocationOnDisk, WritableFolderKeepsTheFileBeside)
{
    QTemporaryDir program;
    QTemporaryDir config;
    // Declared after the temporary folders, so it is destroyed first and the variable stops
    // pointing at a folder before that folder is removed.
    const EnvironmentValue xdg("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_EQ(fnSettingsLocation(program.filePath(QStringLiteral("lumora"))),
              program.filePath(QStringLiteral("lumora.INI")));
}

TEST(SettingsLocationOnDisk, ReadOnlyFolderGoesToTheConfigFolderUnlessAFileIsThere)
{
    // Permission bits do not stop root from writing, so the read-only folder set up below would
    // still count as writable.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write into any folder; the rule's table covers the choice";
    QTemporaryDir program;
    QTemporaryDir config;
    const EnvironmentValue xdg("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString executable = program.filePath(QStringLiteral("lumora"));
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

    // Without the write bit no file can be created in the folder, yet the execute bit still lets a
    // file inside be looked up, which the second half of the test needs.
    ASSERT_TRUE(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_EQ(fnSettingsLocation(executable), config.filePath(QStringLiteral("lumora/lumora.INI")));

    // The folder has to be writable for a moment, or the file beside the executable could not be
    // created.
    QFile::setPermissions(program.path(), all);
    QFile beside(program.filePath(QStringLiteral("lumora.INI")));
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();
    ASSERT_TRUE(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::ExeOwner));
    // The folder is read-only again, so this result can come only from the file being there, not
    // from the folder being writable.
    EXPECT_EQ(fnSettingsLocation(executable), beside.fileName());
    // QTemporaryDir can delete the file inside only if the folder is writable again.
    QFile::setPermissions(program.path(), all);
}

// ---- the first write makes the folder ----

TEST(SettingsFolder, FirstWriteMakesMissingFoldersForTheUserAlone)
{
    QTemporaryDir home;
    // Taken before the write, to show later that a folder which already existed keeps its
    // permissions.
    const QFile::Permissions homeBefore = QFileInfo(home.path()).permissions();
    const QString path = home.filePath(QStringLiteral(".config/lumora/lumora.INI"));
    TIniFile ini(path);
    ini.writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("кошки"));

    // A second TIniFile on the same path reads the value back, so the check does not rest on what
    // the first object holds in memory.
    EXPECT_EQ(TIniFile(path).readString(QStringLiteral("Options"), QStringLiteral("Keys"), QString()),
              QStringLiteral("кошки"));
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const auto permissions = [](const QString &p) {
        // On Unix Qt reports the current user's rights as User flags next to the Owner ones. They
        // are masked out so that the comparison sees owner, group and others alone.
        return QFileInfo(p).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    EXPECT_EQ(permissions(home.filePath(QStringLiteral(".config"))), ownerOnly);
    EXPECT_EQ(permissions(home.filePath(QStringLiteral(".config/lumora"))), ownerOnly);
    EXPECT_EQ(QFileInfo(home.path()).permissions(), homeBefore);
}

TEST(SettingsFolder, FolderThatCannotBeMadeIsRefused)
{
    QTemporaryDir home;
    // A plain file takes the name .config, so no folder can be made under it. Unlike a permission
    // bit, this stops root as well, and the test needs no skip.
    QFile blocker(home.filePath(QStringLiteral(".config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = home.filePath(QStringLiteral(".config/lumora/lumora.INI"));
    TIniFile ini(path);
    // Caught by hand because the message is checked too: it must end with the full path of the
    // settings file, not the path of the folder that failed.
    try {
        ini.writeString(QStringLiteral("Options"), QStringLiteral("Keys"), QStringLiteral("x"));
        ADD_FAILURE() << "the write was not refused";
    } catch (const LumoraError &e) {
        EXPECT_EQ(QString::fromStdString(e.what()), QStringLiteral("Unable to write to ") + path);
    }
}

} // namespace
