#include "platform/ui/EngineFlags.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace
{

const QString kOwnBase = QStringLiteral("--js-flags=--initial-old-space-size=8 --incremental-marking-hard-trigger=100");
const QString kOwn = kOwnBase + u" --expose-gc-as="_s + fnCollectorName();

struct TSplitCase {
    const char *text;
    QStringList switches;
};

// Qt WebEngine's own reading of the variable: spaces part, double quotes join and vanish.
TEST(EngineFlags, SplitsAsTheEngineReadsTheVariable)
{
    const TSplitCase cases[] = {
        {"", {}},
        {"   ", {}},
        {"--a  --b ", {u"--a"_s, u"--b"_s}},
        {"a \"b c\" d\"e f\"g", {u"a"_s, u"b c"_s, u"de fg"_s}},
        {"x \"\" y", {u"x"_s, u""_s, u"y"_s}},
        {"--a \"open to the end", {u"--a"_s, u"open to the end"_s}},
    };
    for (const TSplitCase &c : cases)
        EXPECT_EQ(fnSplitEngineFlags(QString::fromUtf8(c.text)), c.switches) << c.text;
}

struct TMergeCase {
    const char *user;
    QStringList switches; // what the engine reads from the merged text
};

// The collector's name is made once a start, of characters a script name may have.
TEST(EngineFlags, TheCollectorHasANameOfThisStart)
{
    const QString name = fnCollectorName();
    EXPECT_EQ(fnCollectorName(), name);
    EXPECT_GE(name.size(), 8);
    for (const QChar c : name)
        EXPECT_TRUE(c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) << name.toStdString();
}

TEST(EngineFlags, OwnV8FlagsGoBeforeTheUsersInTheOneSwitch)
{
    const TMergeCase cases[] = {
        {"", {kOwn}},
        {"--disable-gpu", {kOwn, u"--disable-gpu"_s}},
        // The user's own exposed collector is the one: V8 offers it under one name.
        {"--disable-gpu --js-flags=--expose-gc", {kOwnBase + u" --expose-gc"_s, u"--disable-gpu"_s}},
        {"--js-flags=\"--expose_gc_as=mine --max-old-space-size=512\" --no-sandbox",
         {kOwnBase + u" --expose_gc_as=mine --max-old-space-size=512"_s, u"--no-sandbox"_s}},
        {"\"--js-flags=--max-old-space-size=512\"", {kOwn + u" --max-old-space-size=512"_s}},
        // The engine takes the last of several.
        {"--js-flags=--a --lang=ru --js-flags=--b", {kOwn + u" --b"_s, u"--lang=ru"_s}},
        {"-js-flags=--a", {kOwn + u" --a"_s}},
        {"--js-flags= --lang=ru", {kOwn, u"--lang=ru"_s}},
        // After "--" nothing is a switch.
        {"--x -- --js-flags=--a", {kOwn, u"--x"_s, u"--"_s, u"--js-flags=--a"_s}},
        {"\"--user-agent=Lumora test\"  --lang=ru", {kOwn, u"--user-agent=Lumora test"_s, u"--lang=ru"_s}},
        {"--a \"\" --b", {kOwn, u"--a"_s, u"--b"_s}},
    };
    for (const TMergeCase &c : cases)
        EXPECT_EQ(fnSplitEngineFlags(fnEngineFlags(QString::fromUtf8(c.user))), c.switches) << c.user;
}

TEST(EngineFlags, JoinedSwitchesSplitBackIntoThemselves)
{
    const QStringList switches{u"--a"_s, u"b c"_s, u""_s, u"--d=e f g"_s, u"--h"_s};
    EXPECT_EQ(fnSplitEngineFlags(fnJoinEngineFlags(switches)), switches);
}

// The variable is the engine's once it has been prepared; the programs started get it as it
// was, or without it when the user set none. Each case in a process of its own: the
// preparation happens once per process.
TEST(EngineFlags, QuietPutsTheLogLevelBeforeTheUsersSwitches)
{
    EXPECT_EQ(fnSplitEngineFlags(fnEngineFlags(QString(), true)), (QStringList{kOwn, u"--log-level=3"_s}));
    EXPECT_EQ(fnSplitEngineFlags(fnEngineFlags(QString(), false)), QStringList{kOwn});
    // A level of the user's own comes later, and the engine takes the last.
    EXPECT_EQ(fnSplitEngineFlags(fnEngineFlags(u"--enable-logging --log-level=0"_s, true)),
              (QStringList{kOwn, u"--log-level=3"_s, u"--enable-logging"_s, u"--log-level=0"_s}));
}

TEST(EngineFlags, OnlyLumoraDebugOneTellsAll)
{
    const std::pair<const char *, bool> cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}};
    for (const auto &[value, debug] : cases) {
        qputenv("LUMORA_DEBUG", value);
        EXPECT_EQ(fnEngineDebug(), debug) << value;
    }
    qunsetenv("LUMORA_DEBUG");
    EXPECT_FALSE(fnEngineDebug());
}

TEST(EngineFlags, ProgramsStartedGetTheVariableAsItWas)
{
    EXPECT_EXIT(
        {
            ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --js-flags=--expose-gc", 1);
            ::unsetenv("LUMORA_DEBUG");
            prPrepareEngineFlags();
            prPrepareEngineFlags();
            // Quiet unless asked otherwise.
            const bool merged = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS") ==
                                fnEngineFlags(QStringLiteral("--disable-gpu --js-flags=--expose-gc"), true);
            const QProcessEnvironment started = fnStartEnvironment();
            const bool kept = started.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")) ==
                              QStringLiteral("--disable-gpu --js-flags=--expose-gc");
            std::exit(merged && kept && started.contains(QStringLiteral("PATH")) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
            ::setenv("LUMORA_DEBUG", "1", 1);
            prPrepareEngineFlags();
            const bool merged = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS") == fnEngineFlags(QString(), false);
            const bool absent = !fnStartEnvironment().contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
            std::exit(merged && absent ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
