#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// What the program was asked on its command line.
struct TCommandLine {
    enum class TAction { Window, Help, Version, Batch, CheckSites };
    TAction action = TAction::Window;
    QStringList keywords;   // --search, then the lines of --keywords-file, in order
    QString keywordsFile;   // read by the batch itself, so that its errors are the batch's
    QStringList sites;      // ids of --site; empty: the window's choice in the settings
    std::optional<int> max; // --max; without it the settings' Max
    QString downloadFolder; // --download
    QString listFile;       // --list: .jsonl or .csv
    QString nameTemplate;   // --template
    bool quiet = false;
    bool noArchive = false;
    // Why the arguments were refused, naming the argument; empty when they were not.
    QString error;
};

// The arguments after the program's name. Options take their value as the next argument or
// after "=". Nothing is read or opened here.
TCommandLine fnParseCommandLine(const QStringList &arguments);

// The lines of a keywords file: one search a line, blanks and "#" comments left out.
QStringList fnKeywordLines(const QString &text);

// What --help prints.
QString fnCommandLineHelp();
