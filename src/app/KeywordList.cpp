#include "app/unLumora.h"
#include "platform/io/LoopWait.h"

#include "core/BulkRules.h"
#include "core/NameTemplate.h"
#include "core/RunEnd.h"
#include "platform/io/DownloadArchive.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/OpenAddress.h"
#include "platform/ui/SaveDialog.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/StatusBar.h"
#include "session/Batch.h"
#include "session/CommandLine.h"
#include "session/SearchSettings.h"
#include "session/SourceDownloads.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace
{

constexpr qint64 kMaxKeywordsFile = 4 * 1024 * 1024;

// What became of one line of the list.
struct TListLine {
    QString keys;
    bool searched = false;
    bool searchStopped = false;
    bool downloadStopped = false;
    int found = 0;
    int written = 0;
    int alreadyDownloaded = 0; // the archive has them whole
    int alreadyHere = 0;       // downloaded into the same folder since the start
    QString problem;           // how the search ended, when that was not well
    QStringList failures;      // "N. address — reason"
};

QString fnLineText(int number, const TListLine &line)
{
    QString text = QStringLiteral("%1. «%2»: ").arg(number).arg(line.keys);
    if (!line.searched)
        return text + QStringLiteral("не искали");
    if (line.searchStopped)
        return text + QStringLiteral("поиск остановлен");
    text += QStringLiteral("найдено %1, загружено %2").arg(line.found).arg(line.written);
    if (line.alreadyDownloaded > 0)
        text += QStringLiteral(", уже скачаны раньше: %1").arg(line.alreadyDownloaded);
    if (line.alreadyHere > 0)
        text += QStringLiteral(", уже были в папке: %1").arg(line.alreadyHere);
    if (!line.failures.isEmpty())
        text += QStringLiteral(", не загружено: %1").arg(line.failures.size());
    if (line.downloadStopped)
        text += QStringLiteral(", загрузка остановлена");
    if (!line.problem.isEmpty())
        text += QStringLiteral("\n    ") + line.problem;
    return text;
}

} // namespace

void TfmLumora::prCreateKeysMenu()
{
    opSearchList = new QAction(QStringLiteral("Поиск по списку…"), this);
    opSearchList->setObjectName(QStringLiteral("opSearchList"));
    // The editor's own menu (undo, copy, paste, ...) with the list's search under it, over
    // the editor and over the box's arrow alike.
    const auto popup = [this](QWidget *from, const QPoint &at) {
        const std::unique_ptr<QMenu> menu(cbKeys->lineEdit()->createStandardContextMenu());
        menu->setObjectName(QStringLiteral("pmKeys"));
        menu->addSeparator();
        menu->addAction(opSearchList);
        menu->exec(from->mapToGlobal(at));
    };
    for (QWidget *w : std::initializer_list<QWidget *>{cbKeys, cbKeys->lineEdit()}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [w, popup](const QPoint &at) { popup(w, at); });
    }
    // The list runs long: it starts once the menu is gone, from the window's own loop.
    connect(
        opSearchList, &QAction::triggered, this, [this] { prRunGuarded([this] { opSearchListClick(); }); },
        Qt::QueuedConnection);
}

void TfmLumora::opSearchListClick()
{
    if (m_state.busy())
        return;
    QFileDialog dialog(this, QStringLiteral("Файл со списком ключевых слов"));
    dialog.setObjectName(QStringLiteral("odKeywordsFile"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*)")});
    dialog.setSizeGripEnabled(true);
    dialog.setDirectory(fnSaveFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString listFile = dialog.selectedFiles().first();
    QStringList keywords;
    {
        QFile file(listFile);
        if (!QFileInfo(listFile).isFile() || file.size() > kMaxKeywordsFile || !file.open(QIODevice::ReadOnly)) {
            prShowMessage(this, QStringLiteral("Не удалось прочитать файл ") + listFile + QStringLiteral("!"));
            return;
        }
        keywords = fnKeywordLines(QString::fromUtf8(file.readAll()));
    }
    if (keywords.isEmpty()) {
        prShowMessage(this, QStringLiteral("В файле ") + listFile + QStringLiteral(" нет ни одной строки для поиска."));
        return;
    }
    QString folder;
    if (!fnChooseSaveFolder(QStringLiteral("Папка для картинок по списку"), folder))
        return;
    // The list goes on a stack of its own: its waits give the window back to its loop.
    m_listJob =
        std::make_unique<TLoopJob>([this, keywords, folder] { prRunGuarded([&] { prSearchList(keywords, folder); }); });
    m_listJob->resume();
}

void TfmLumora::prSearchList(const QStringList &keywords, const QString &folder)
{
    // Named, recorded and checked against the archive as the bulk download's files are.
    const TSearchSettings settings = fnReadSearchSettings(*ifSettings, sites);
    std::unique_ptr<TDownloadArchive> archive;
    TSourceDownloads::TOptions options = fnDownloadOptions(folder, archive);

    QList<TListLine> lines;
    for (const QString &keys : std::as_const(keywords)) {
        TListLine line;
        line.keys = keys;
        lines.append(line);
    }

    // A close during the list ends the program once the list has let go of the window.
    const std::function<void()> quit = OnQuit;
    bool quitAsked = false;
    OnQuit = [&quitAsked] { quitAsked = true; };
    std::optional<TRunEnd> lastEnd;
    const QMetaObject::Connection watch =
        connect(m_session.get(), &TSearchSession::ended, this, [&lastEnd](const TRunEnd &end) { lastEnd = end; });
    auto restore = qScopeGuard([&] {
        disconnect(watch);
        OnQuit = quit;
    });

    // Between the searches and while a search's sources come the window stays busy: the
    // stop button, Esc and a close stop the list as they stop a search.
    QMenu *statusMenu = nullptr;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    const auto busy = [&] {
        m_state.setBusy(true);
        prEnableBusyControls(false, false);
        statusMenu = sbStatus->popupMenu();
        sbStatus->setPopupMenu(nullptr);
        sbSearch->setText(QStringLiteral("Стоп"));
        sbSearch->setImageIndex(1);
        cursor = fnScreenCursor();
        prSetScreenCursor(Qt::WaitCursor);
    };
    // True when the list is to stop.
    const auto idle = [&] {
        const bool stop = m_state.stopRequested() || m_state.quitRequested();
        if (m_state.quitRequested()) {
            m_state.clearQuitRequest();
            quitAsked = true;
        }
        m_state.clearStopRequest();
        sgWait->hide();
        sbSearch->setText(QStringLiteral("Поиск"));
        sbSearch->setImageIndex(0);
        prSetScreenCursor(cursor);
        prEnableBusyControls(true, false);
        sbStatus->setPopupMenu(statusMenu);
        // The address panel told the download's progress.
        if (!lsPictures().empty())
            prSetTextOne(dgPictures->col(), dgPictures->row());
        m_state.setBusy(false);
        return stop;
    };

    bool stopped = false;
    for (int i = 0; i < lines.size() && !stopped && !quitAsked; ++i) {
        TListLine &line = lines[i];
        if (i > 0 && settings.batchPauseMs > 0) {
            // A service is asked again only after a pause, as a person would.
            busy();
            (void)fnLoopWaitUntil([this] { return m_state.stopRequested() || m_state.quitRequested(); },
                                  QDeadlineTimer(settings.batchPauseMs));
            if (idle())
                break;
        }
        cbKeys->setEditText(line.keys);
        lastEnd.reset();
        sbSearchClick();
        // The list waits for the search's end as the window watches it.
        fnLoopWaitUntil([this] { return !m_state.busy(); }, QDeadlineTimer(QDeadlineTimer::Forever));
        line.searched = true;
        line.found = int(lsPictures().size());
        if (lastEnd && lastEnd->kind == TRunEnd::TKind::Stopped) {
            line.searchStopped = true;
            stopped = true;
            break;
        }
        bool refused = false;
        if (!lastEnd) {
            line.problem = QStringLiteral("поиск прерван ошибкой");
        } else if (const TBatchStatus status = fnBatchStatusOf(*lastEnd); status != TBatchStatus::Done) {
            line.problem = fnRunEndText(*lastEnd);
            // The service would refuse the next lines as well; its page waits behind "Показать страницу".
            refused = status == TBatchStatus::Refused;
        }
        if (quitAsked)
            break;
        if (line.found > 0) {
            const QString into = QDir(folder).filePath(fnFileStem(line.keys));
            QList<TSourceDownloads::TItem> items;
            const TSiteProfile site = fnCurrentSite();
            for (int n = 0; n < line.found; ++n) {
                const TPictureEntry &picture = lsPictures()[size_t(n)];
                const QString done = m_downloaded.value(into + QLatin1Char('\n') + QString::fromUtf8(*picture.source));
                if (!done.isEmpty() && QFileInfo::exists(done)) {
                    ++line.alreadyHere;
                    continue;
                }
                TPictureRecord record;
                record.n = n + 1;
                record.keywords = line.keys;
                record.service = site.id();
                // A group's other sources where its first fails.
                QList<QByteArray> urls = m_session->sourceTryOrder(n);
                record.url = urls.isEmpty() ? *picture.source : urls.takeFirst();
                record.thumbnail = picture.thumbnail;
                record.width = picture.sourceSize.width();
                record.height = picture.sourceSize.height();
                record.title = picture.title;
                record.page = picture.page;
                items.append({record, urls});
            }
            if (!items.isEmpty() && !QDir().mkpath(into)) {
                line.problem = QStringLiteral("папка %1 не создана").arg(into);
            } else if (!items.isEmpty()) {
                busy();
                options.folder = into;
                options.connections = m_session->limits().connections;
                TSourceDownloads job(IdHTTP, IdHTTP.limits, options, items);
                int ended = 0;
                sgWait->setVisible(true);
                sgWait->setMaxValue(int(items.size()));
                sgWait->setProgress(0);
                while (!job.finished()) {
                    if (m_state.stopRequested() || m_state.quitRequested()) {
                        // What arrived of the bodies under way goes with them.
                        job.cancel();
                        line.downloadStopped = true;
                        break;
                    }
                    for (const TSourceDownloads::TResult &r : job.poll(0)) {
                        ++ended;
                        const TPictureRecord &record = job.items()[r.index].record;
                        if (!r.failure.isEmpty()) {
                            line.failures << QStringLiteral("%1. %2").arg(record.n).arg(fnFailuresText(r.failures));
                        } else if (r.alreadyDownloaded) {
                            ++line.alreadyDownloaded;
                        } else {
                            ++line.written;
                            lastSavedFile = r.file;
                            m_downloaded.insert(into + QLatin1Char('\n') + QString::fromUtf8(record.url), r.file);
                        }
                    }
                    sgWait->setProgress(ended);
                    sbStatus->setPanelText(
                        1, QStringLiteral("Загрузка «%1»: %2 из %3").arg(line.keys).arg(ended).arg(items.size()));
                    prLoopWait(10);
                }
                if (idle())
                    stopped = true;
            }
        }
        if (refused) {
            stopped = true;
            break;
        }
    }
    restore.dismiss();
    disconnect(watch);
    OnQuit = quit;
    if (quitAsked || m_state.quitRequested()) {
        m_state.clearQuitRequest();
        OnQuit();
        return;
    }

    int written = 0;
    for (const TListLine &line : std::as_const(lines))
        written += line.written;
    if (written > 0)
        prShowSavedFiles(written, lastSavedFile, folder);

    QStringList text;
    QStringList failures;
    for (int i = 0; i < lines.size(); ++i) {
        text << fnLineText(i + 1, lines[i]);
        for (const QString &f : std::as_const(lines[i].failures))
            failures << QStringLiteral("«%1» %2").arg(lines[i].keys, f);
    }
    if (stopped || std::any_of(lines.begin(), lines.end(), [](const TListLine &l) { return !l.searched; }))
        text << QStringLiteral("Список остановлен.");
    text << QStringLiteral("Папка: ") + fnShortPath(folder, QDir::homePath());
    prShowFolderSummary("ListSummary", text, failures, folder);
    prQuitIfRequested();
}
