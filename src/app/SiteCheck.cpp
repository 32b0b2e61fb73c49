/*
 * Runs a real search for each profile, with the checker itself as the run's host, and turns how it
 * ended into a row of words. The checks go one after another and share one browser page, one
 * thumbnail fetcher and one client for sources, so check sets the policy and storage again before
 * each run. The command-line entry uses the same checkAll, prints its rows through table and
 * reduces them to an exit code.
 */
#include "app/SiteCheck.h"

#include "session/SearchSettings.h"

#include "core/RunEnd.h"
#include "platform/io/LoopWait.h"
#include "platform/io/SettingsFile.h"
#include "search/SiteCatalog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>

// The hosts are kept by value, so the caller may pass a temporary, as fnCheckSitesCommand does.
TSiteChecker::TSiteChecker(const TSiteHosts &hosts) : m_hosts(hosts) {}

TSiteChecker::~TSiteChecker() = default;

void TSiteChecker::waitTurn()
{
    prLoopWait(25);
}

void TSiteChecker::pictureAdded()
{
    prLoopYield();
}

void TSiteChecker::pump()
{
    prLoopYield();
}

namespace
{

// For example, 12 and 30 give "12 из 30".
QString fnOf(qsizetype got, qsizetype wanted)
{
    return QString::number(got) + QStringLiteral(" из ") + QString::number(wanted);
}

QString fnDetected(TRunEnd::TDetected d)
{
    switch (d) {
    case TRunEnd::TDetected::Captcha:
        return QStringLiteral("капча");
    case TRunEnd::TDetected::Consent:
        return QStringLiteral("согласие");
    case TRunEnd::TDetected::NothingFound:
        return QStringLiteral("ничего не найдено");
    case TRunEnd::TDetected::ScriptsRequired:
        return QStringLiteral("нужны скрипты");
    case TRunEnd::TDetected::RateLimited:
        return QStringLiteral("ограничение запросов");
    }
    // Reached only by a value without a case above; the detector cell then stays empty.
    return {};
}

} // namespace

TSiteCheckRow TSiteChecker::check(const TSiteData &data)
{
    TSiteCheckRow row;
    row.site = data.name;
    const TSiteCheck &wanted = data.check;
    const TSiteProfile site = TSiteProfile::fromData(data, m_hosts);
    THttpPolicy policy;
    policy.web = site.transport() == TSiteTransport::Web;
    m_fetcher.policy = policy;
    m_browser.setStorage(QString());
    TPictureList pictures;
    TSearchRun run(*this, m_page, m_fetcher, pictures);
    TRunEnd end;
    // A thrown error becomes an ordinary Error end, so one failing profile does not stop checkAll.
    // Pictures gathered before the throw still count below.
    try {
        end = run.run(site, wanted.query, wanted.results);
    } catch (const std::exception &e) {
        end = TRunEnd();
        end.kind = TRunEnd::TKind::Error;
        end.reason = QString::fromUtf8(e.what());
    }
    using K = TRunEnd::TKind;
    const bool loaded = end.kind != K::PageNotLoaded && end.kind != K::PageTimedOut && end.kind != K::PageTooLarge;
    row.page = loaded ? QStringLiteral("да") : QStringLiteral("нет");
    row.detector = end.kind == K::Detected ? fnDetected(end.detected) : QStringLiteral("нет");
    // The order of the tests matters: a profile without tokens gets the dash whatever happened.
    // With tokens, a page that timed out or asked a question tells nothing about them and gives
    // "?".
    row.token = data.tokens.isEmpty()               ? QStringLiteral("—")
                : end.kind == K::TokenMissing       ? QStringLiteral("не найден")
                : loaded && end.kind != K::Detected ? QStringLiteral("найден")
                                                    : QStringLiteral("?");
    row.results = fnOf(qsizetype(pictures.size()), wanted.results);
    // Capped at the number wanted: 30 pictures with 10 thumbnails wanted give "10 из 10".
    const int thumbs = std::min<int>(int(pictures.size()), wanted.thumbnails);
    row.thumbnails = fnOf(thumbs, wanted.thumbnails);

    // The first sources, asked for as a download would ask; only whether they answer counts.
    const int asked = std::min<int>(int(pictures.sourced()), wanted.sources);
    int answered = 0;
    THttpLimits limits;
    limits.policy = policy;
    limits.maxBodyBytes = 64LL * 1024 * 1024;
    limits.deadlineMs = 20000;
    for (int i = 0; i < asked; ++i) {
        // Each source gets a fresh buffer, dropped unread. The count grows only when get returns
        // without throwing, and a failed source does not keep the next from being asked.
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        try {
            m_sources.get(site.moved(*pictures[size_t(i)].source), body, limits);
            ++answered;
        } catch (const std::exception &) {
        }
    }
    row.sources = fnOf(answered, wanted.sources);

    // Enough pictures alone do not pass: the run must also have ended by reaching its maximum.
    const bool enough = end.kind == K::Maximum && int(pictures.size()) >= wanted.results;
    row.ok = enough && thumbs >= wanted.thumbnails && answered >= wanted.sources;
    // The first failing step names the row: the run's end, then sources, then thumbnails. With
    // enough results but 1 of 3 sources answering, the sources are blamed even if thumbnails are
    // short too.
    if (row.ok)
        row.step = QStringLiteral("исправен");
    else if (!enough)
        row.step = fnRunEndText(end);
    else if (answered < wanted.sources)
        row.step = QStringLiteral("источники картинок не отвечают: ") + fnOf(answered, wanted.sources);
    else
        row.step = QStringLiteral("миниатюры не загрузились: ") + fnOf(thumbs, wanted.thumbnails);
    return row;
}

QString TSiteChecker::table(const QList<TSiteCheckRow> &rows)
{
    const QStringList head{QStringLiteral("Сайт"),      QStringLiteral("Страница"),   QStringLiteral("Детектор"),
                           QStringLiteral("Ключ"),      QStringLiteral("Результаты"), QStringLiteral("Миниатюры"),
                           QStringLiteral("Источники"), QStringLiteral("Итог")};
    QList<QStringList> lines{head};
    for (const TSiteCheckRow &r : rows)
        lines += QStringList{r.site, r.page, r.detector, r.token, r.results, r.thumbnails, r.sources, r.step};
    QList<qsizetype> widths(head.size(), 0);
    // The header is among the lines, so a column is never narrower than its title. The last column
    // is neither measured nor padded, which avoids trailing blanks. With "Результаты" as the
    // longest cell, that column takes 10 + 2 characters.
    for (const QStringList &l : std::as_const(lines)) {
        for (qsizetype i = 0; i + 1 < l.size(); ++i)
            widths[i] = std::max(widths[i], l[i].size());
    }
    QString out;
    for (const QStringList &l : std::as_const(lines)) {
        for (qsizetype i = 0; i < l.size(); ++i)
            out += i + 1 < l.size() ? l[i].leftJustified(widths[i] + 2) : l[i];
        out += QLatin1Char('\n');
    }
    return out;
}

QList<TSiteCheckRow> TSiteChecker::checkAll(const TSiteCatalog &sites)
{
    // Rows keep the catalogue's order, and a failed profile still gets its row.
    QList<TSiteCheckRow> rows;
    for (const TSiteData &data : sites.sites)
        rows += check(data);
    return rows;
}

int fnCheckSitesCommand()
{
    // Catalogue messages go to stderr, so standard output holds nothing but the table.
    const TSiteCatalog sites = TSiteCatalog::load(TSiteCatalog::folders());
    for (const QString &message : sites.messages)
        fprintf(stderr, "%s\n", message.toUtf8().constData());
    // Where the services live, as the window and the command line read it.
    const TIniFile ini(fnSettingsLocation(QCoreApplication::applicationFilePath()));
    TSiteChecker checker(fnReadSearchSettings(ini, sites).hosts);
    const QList<TSiteCheckRow> rows = checker.checkAll(sites);
    fputs(TSiteChecker::table(rows).toUtf8().constData(), stdout);
    fflush(stdout);
    // An empty list counts as passed and gives 0.
    return std::all_of(rows.cbegin(), rows.cend(), [](const TSiteCheckRow &r) { return r.ok; }) ? 0 : 1;
}
