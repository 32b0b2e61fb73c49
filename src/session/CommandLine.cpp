/*
 * Turns the program's arguments into a TCommandLine, splits the text of a keywords file into
 * searches and holds the help text. The parser walks the arguments once, stops at the first
 * refusal and puts its reason into the error field. Rules about combinations are looked at after
 * that walk, since options may come in any order. That is also where a command line with keywords
 * becomes a batch.
 */
#include "session/CommandLine.h"

namespace
{

// The batch clamps the settings' maximum to the same 999, and the help text names it too; the
// three change together.
constexpr int kMaxPictures = 999;

// The option's value: after "=", or the next argument; nothing when there is none.
std::optional<QString> fnTakeValue(const QStringList &arguments, qsizetype &i, const QString &inline_, bool hasInline)
{
    // An empty text after "=" is returned as it is; the caller refuses it.
    if (hasInline)
        return inline_;
    if (i + 1 >= arguments.size())
        return std::nullopt;
    // Moves the caller's index, so the loop does not read the value again as an option. The next
    // argument is taken whatever it looks like, even when it begins with a dash.
    return arguments[++i];
}

} // namespace

TCommandLine fnParseCommandLine(const QStringList &arguments)
{
    TCommandLine line;
    bool batch = false;
    // Keeps the first reason; a later one does not replace it.
    auto refuse = [&line](const QString &text) {
        if (line.error.isEmpty())
            line.error = text;
    };
    for (qsizetype i = 0; i < arguments.size() && line.error.isEmpty(); ++i) {
        const QString &argument = arguments[i];
        QString name = argument;
        QString inlineValue;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // "--max=50" has its "=" at 5 and splits into "--max" and "50". Only the first "=" counts,
        // so "--search=a=b" looks for "a=b". Short options are not split: "-q=1" ends as an
        // unknown option.
        const bool hasInline = argument.startsWith(QStringLiteral("--")) && equals > 2;
        if (hasInline) {
            name = argument.left(equals);
            inlineValue = argument.mid(equals + 1);
        }
        // Refuses a missing and an empty value alike, so a branch that gets a value can count on
        // some text. Call it once per option, as it may step the index on.
        auto value = [&]() -> std::optional<QString> {
            std::optional<QString> v = fnTakeValue(arguments, i, inlineValue, hasInline);
            if (!v || v->isEmpty()) {
                refuse(QStringLiteral("параметру %1 нужно значение").arg(name));
                return std::nullopt;
            }
            return v;
        };
        auto flag = [&]() {
            if (hasInline)
                refuse(QStringLiteral("параметр %1 не принимает значения").arg(name));
        };
        // Help wins over the version, and both win over the site check, in whatever order they are
        // given. An argument refused later in the walk still sets the error.
        if (name == QStringLiteral("--help") || name == QStringLiteral("-h")) {
            flag();
            line.action = TCommandLine::TAction::Help;
        } else if (name == QStringLiteral("--version")) {
            flag();
            if (line.action != TCommandLine::TAction::Help)
                line.action = TCommandLine::TAction::Version;
        } else if (name == QStringLiteral("--check-sites")) {
            flag();
            if (line.action == TCommandLine::TAction::Window)
                line.action = TCommandLine::TAction::CheckSites;
        } else if (name == QStringLiteral("--search")) {
            if (const auto v = value()) {
                // A value of spaces alone passes value(), so it is caught here after trimming.
                if (v->trimmed().isEmpty())
                    refuse(QStringLiteral("параметру --search нужны ключевые слова"));
                line.keywords.append(v->trimmed());
                batch = true;
            }
        } else if (name == QStringLiteral("--keywords-file")) {
            if (const auto v = value()) {
                line.keywordsFile = *v;
                batch = true;
            }
        } else if (name == QStringLiteral("--site")) {
            if (const auto v = value()) {
                // "bing, yandex,,bing" gives bing and yandex: empty parts are skipped, spaces
                // trimmed and repeats dropped, so no site is searched twice for the same keywords.
                for (const QString &id : v->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    if (!line.sites.contains(id.trimmed()))
                        line.sites.append(id.trimmed());
                }
                // True for a value such as ",", unless an earlier --site has already named one.
                if (line.sites.isEmpty())
                    refuse(QStringLiteral("параметру --site нужен идентификатор сайта"));
            }
        } else if (name == QStringLiteral("--max")) {
            if (const auto v = value()) {
                bool ok = false;
                const int n = v->toInt(&ok);
                // The whole value must be a number: "12abc" leaves ok false, and 0 and 1000 fall
                // outside the range.
                if (!ok || n < 1 || n > kMaxPictures)
                    refuse(QStringLiteral("параметру --max нужно число от 1 до %1, а не \"%2\"")
                               .arg(kMaxPictures)
                               .arg(v->left(40)));
                else
                    line.max = n;
            }
        } else if (name == QStringLiteral("--download")) {
            if (const auto v = value())
                line.downloadFolder = *v;
        } else if (name == QStringLiteral("--list")) {
            if (const auto v = value()) {
                // Lower case serves only this comparison; the path is kept as typed. The batch
                // writes JSON for anything but .csv, so another ending has to be stopped here.
                const QString lower = v->toLower();
                if (!lower.endsWith(QStringLiteral(".jsonl")) && !lower.endsWith(QStringLiteral(".csv")))
                    refuse(QStringLiteral("параметру --list нужен файл .jsonl или .csv"));
                line.listFile = *v;
            }
        } else if (name == QStringLiteral("--template")) {
            if (const auto v = value())
                line.nameTemplate = *v;
        } else if (name == QStringLiteral("--quiet") || name == QStringLiteral("-q")) {
            flag();
            line.quiet = true;
        } else if (name == QStringLiteral("--no-archive")) {
            flag();
            line.noArchive = true;
        } else {
            // Values have been stepped over by now, so a word without a dash belongs to no option.
            // The message points to --search, for keywords typed bare.
            refuse(
                argument.startsWith(QLatin1Char('-'))
                    ? QStringLiteral("неизвестный параметр %1").arg(name.left(60))
                    : QStringLiteral("лишний аргумент \"%1\"; ключевые слова задаёт --search").arg(argument.left(60)));
        }
    }
    // Returns before the combination rules, which would otherwise replace the first reason with
    // their own.
    if (!line.error.isEmpty())
        return line;
    if (line.action == TCommandLine::TAction::CheckSites && batch)
        line.error = QStringLiteral("--check-sites не сочетается с --search и --keywords-file");
    // Only the default action turns into a batch: "--help --search cats" still shows the help.
    if (line.action == TCommandLine::TAction::Window && batch)
        line.action = TCommandLine::TAction::Batch;
    // Whatever is still Window here has no keywords, and these options mean nothing without a
    // search. So "--max 20" alone is refused rather than opening the window and ignoring it.
    if (line.action == TCommandLine::TAction::Window &&
        (!line.sites.isEmpty() || line.max || !line.downloadFolder.isEmpty() || !line.listFile.isEmpty() ||
         !line.nameTemplate.isEmpty() || line.quiet || line.noArchive))
        line.error = QStringLiteral("нужен --search или --keywords-file");
    return line;
}

QStringList fnKeywordLines(const QString &text)
{
    QStringList lines;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        // Trimming comes first: it takes off the carriage return of Windows line ends and lets an
        // indented "#" count as a comment. A "#" further along, as in "cats # dogs", stays part of
        // the search.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        lines.append(line);
    }
    return lines;
}

QString fnCommandLineHelp()
{
    // Written by hand beside the parser: a new option, another range or a changed TBatchStatus
    // value has to be entered here as well.
    return QStringLiteral("Использование: lumora [ПАРАМЕТРЫ]\n"
                          "Без параметров открывает окно программы.\n"
                          "\n"
                          "Поиск без окна (дисплей не нужен):\n"
                          "  --search КЛЮЧИ          найти картинки по ключевым словам\n"
                          "  --keywords-file ФАЙЛ    искать по каждой строке файла (# — комментарий),\n"
                          "                          каждую в свою папку внутри --download\n"
                          "  --site ID[,ID…]         сайт (идентификатор профиля: bing, duckduckgo, yandex…);\n"
                          "                          без него — сайт, выбранный в окне\n"
                          "  --max N                 не больше N картинок (1…999); без него — как в окне\n"
                          "  --download ПАПКА        скачать исходные картинки в папку\n"
                          "  --list ФАЙЛ             записать список картинок: .jsonl (строка JSON на\n"
                          "                          картинку) или .csv (первые столбцы url и caption)\n"
                          "  --template ШАБЛОН       имена файлов, по умолчанию {keys}_{n:03}.{ext}\n"
                          "  --no-archive            не пропускать уже скачанное\n"
                          "  -q, --quiet             ничего не печатать о ходе работы\n"
                          "\n"
                          "  --check-sites           проверить каждый сайт пробным поиском и вывести таблицу;\n"
                          "                          код 1, если какой-то сайт не прошёл проверку\n"
                          "  -h, --help              эта справка\n"
                          "      --version           версия программы\n"
                          "\n"
                          "Код завершения: 0 — всё сделано, 1 — часть картинок или файлов не удалась,\n"
                          "2 — неверные параметры, 3 — сайт запросил проверку (капчу) или отказал.\n");
}
