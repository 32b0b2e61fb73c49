#include "app/unLumora.h"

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
#include "platform/ui/ScreenCursor.h"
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

// A list under way: its lines, where it is, and what it asked of the window.
struct TfmLumora::TKeywordList {
    QString folder;
    TSourceDownloads::TOptions options;
    std::unique_ptr<TDownloadArchive> archive;
    int pauseMs = 0;
    QList<TListLine> lines;
    int line = -1; // the line under way
    bool stopped = false;
    bool refused = false; // the line's service refused it
    bool quitAsked = false;
    std::function<void()> quit; // the window's own, while the list stands in for it
    std::optional<TRunEnd> lastEnd;
    bool awaiting = false; // the end of the line's search
    QMetaObject::Connection watch;
    QMenu *statusMenu = nullptr;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QTimer pause;
    QTimer stopWatch; // during the pause
    // The line's sources.
    QTimer poll;
    QString into;
    TTransport transport;
    std::unique_ptr<THttpClient> http;
    std::unique_ptr<TSourceDownloads> job;
    int ended = 0;
};

void TfmLumora::TKeywordListEnd::operator()(TKeywordList *list) const
{
    delete list;
}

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

    // Named, recorded and checked against the archive as the bulk download's files are.
    const TSearchSettings settings = fnReadSearchSettings(*ifSettings, sites);
    m_list.reset(new TKeywordList);
    TKeywordList &list = *m_list;
    list.folder = folder;
    list.options = fnDownloadOptions(folder, list.archive);
    list.pauseMs = settings.batchPauseMs;
    for (const QString &keys : std::as_const(keywords)) {
        TListLine line;
        line.keys = keys;
        list.lines.append(line);
    }
    // A close during the list ends the program once the list has let go of the window.
    list.quit = OnQuit;
    OnQuit = [this] { m_list->quitAsked = true; };
    // The list goes on from its search's end, right after the window has shown it and before
    // anything else is handled, so that no click lands in between.
    list.watch = connect(m_session.get(), &TSearchSession::ended, this, [this](const TRunEnd &end) {
        if (!m_list || !m_list->awaiting)
            return;
        m_list->awaiting = false;
        m_list->lastEnd = end;
        prRunGuarded([this] { prListSearched(); });
    });
    list.pause.setSingleShot(true);
    // Never shorter than the settings say, as a coarse timer may be.
    list.pause.setTimerType(Qt::PreciseTimer);
    connect(&list.pause, &QTimer::timeout, this, [this] { prRunGuarded([this] { prListPaused(); }); });
    list.stopWatch.setInterval(20);
    connect(&list.stopWatch, &QTimer::timeout, this, [this] {
        if (m_state.stopRequested() || m_state.quitRequested())
            prRunGuarded([this] { prListPaused(); });
    });
    // The queue's poll sleeps until a transfer moves or a few milliseconds pass; the window
    // answers in between.
    list.poll.setInterval(0);
    connect(&list.poll, &QTimer::timeout, this, [this] { prRunGuarded([this] { prListDownloads(); }); });
    prListNext();
}

// Between the searches and while a search's sources come the window stays busy: the stop
// button, Esc and a close stop the list as they stop a search.
void TfmLumora::prListBusy()
{
    TKeywordList &list = *m_list;
    m_state.setBusy(true);
    prEnableBusyControls(false, false);
    list.statusMenu = sbStatus->popupMenu();
    sbStatus->setPopupMenu(nullptr);
    sbSearch->setText(QStringLiteral("Стоп"));
    sbSearch->setImageIndex(1);
    list.cursor = fnScreenCursor();
    prSetScreenCursor(Qt::WaitCursor);
}

bool TfmLumora::prListIdle()
{
    TKeywordList &list = *m_list;
    const bool stop = m_state.stopRequested() || m_state.quitRequested();
    if (m_state.quitRequested()) {
        m_state.clearQuitRequest();
        list.quitAsked = true;
    }
    m_state.clearStopRequest();
    sgWait->hide();
    sbSearch->setText(QStringLiteral("Поиск"));
    sbSearch->setImageIndex(0);
    prSetScreenCursor(list.cursor);
    prEnableBusyControls(true, false);
    sbStatus->setPopupMenu(list.statusMenu);
    // The address panel told the download's progress.
    if (!lsPictures().empty())
        prSetTextOne(dgPictures->col(), dgPictures->row());
    m_state.setBusy(false);
    return stop;
}

void TfmLumora::prListNext()
{
    TKeywordList &list = *m_list;
    ++list.line;
    if (list.line >= list.lines.size() || list.stopped || list.quitAsked) {
        prListEnd();
        return;
    }
    if (list.line > 0 && list.pauseMs > 0) {
        // A service is asked again only after a pause, as a person would.
        prListBusy();
        list.pause.start(list.pauseMs);
        list.stopWatch.start();
        return;
    }
    prListSearch();
}

void TfmLumora::prListPaused()
{
    TKeywordList &list = *m_list;
    list.pause.stop();
    list.stopWatch.stop();
    if (prListIdle()) {
        prListEnd();
        return;
    }
    prListSearch();
}

void TfmLumora::prListSearch()
{
    TKeywordList &list = *m_list;
    TListLine &line = list.lines[list.line];
    cbKeys->setEditText(line.keys);
    list.lastEnd.reset();
    list.awaiting = true;
    sbSearchClick();
    // A search that could not start has ended already, without the session.
    if (list.awaiting && !m_state.busy()) {
        list.awaiting = false;
        prListSearched();
    }
}

void TfmLumora::prListSearched()
{
    TKeywordList &list = *m_list;
    TListLine &line = list.lines[list.line];
    line.searched = true;
    line.found = int(lsPictures().size());
    if (list.lastEnd && list.lastEnd->kind == TRunEnd::TKind::Stopped) {
        line.searchStopped = true;
        list.stopped = true;
        prListEnd();
        return;
    }
    list.refused = false;
    if (!list.lastEnd) {
        line.problem = QStringLiteral("поиск прерван ошибкой");
    } else if (const TBatchStatus status = fnBatchStatusOf(*list.lastEnd); status != TBatchStatus::Done) {
        line.problem = fnRunEndText(*list.lastEnd);
        // The service would refuse the next lines as well; its page waits behind "Показать страницу".
        list.refused = status == TBatchStatus::Refused;
    }
    if (list.quitAsked) {
        prListEnd();
        return;
    }
    if (line.found > 0) {
        list.into = QDir(list.folder).filePath(fnFileStem(line.keys));
        QList<TSourceDownloads::TItem> items;
        const TSiteProfile site = fnCurrentSite();
        for (int n = 0; n < line.found; ++n) {
            const TPictureEntry &picture = lsPictures()[size_t(n)];
            const QString done = m_downloaded.value(list.into + QLatin1Char('\n') + QString::fromUtf8(*picture.source));
            if (!done.isEmpty() && QFileInfo::exists(done)) {
                ++line.alreadyHere;
                continue;
            }
            TPictureRecord record;
            record.n = n + 1;
            record.keywords = line.keys;
            record.service = site.id();
            record.url = *picture.source;
            record.thumbnail = picture.thumbnail;
            record.width = picture.sourceSize.width();
            record.height = picture.sourceSize.height();
            record.title = picture.title;
            record.page = picture.page;
            items.append({record});
        }
        if (!items.isEmpty() && !QDir().mkpath(list.into)) {
            line.problem = QStringLiteral("папка %1 не создана").arg(list.into);
        } else if (!items.isEmpty()) {
            prListBusy();
            list.options.folder = list.into;
            list.options.connections = m_session->limits().connections;
            // A client of the list's own, with the transport of the search it follows.
            list.transport = transport();
            list.http = list.transport.makeClient();
            list.job = std::make_unique<TSourceDownloads>(*list.http, list.transport.limits(), list.options, items);
            list.ended = 0;
            sgWait->setVisible(true);
            sgWait->setMaxValue(int(items.size()));
            sgWait->setProgress(0);
            list.poll.start();
            return;
        }
    }
    prListLineDone(false);
}

void TfmLumora::prListDownloads()
{
    TKeywordList &list = *m_list;
    TListLine &line = list.lines[list.line];
    TSourceDownloads &job = *list.job;
    if (m_state.stopRequested() || m_state.quitRequested()) {
        // What arrived of the bodies under way goes with them.
        job.cancel();
        line.downloadStopped = true;
    } else {
        for (const TSourceDownloads::TResult &r : job.poll(20)) {
            ++list.ended;
            const TPictureRecord &record = job.items()[r.index].record;
            if (!r.failure.isEmpty()) {
                line.failures
                    << QStringLiteral("%1. %2 — %3").arg(record.n).arg(QString::fromUtf8(record.url), r.failure);
            } else if (r.alreadyDownloaded) {
                ++line.alreadyDownloaded;
            } else {
                ++line.written;
                lastSavedFile = r.file;
                m_downloaded.insert(list.into + QLatin1Char('\n') + QString::fromUtf8(record.url), r.file);
            }
        }
        sgWait->setProgress(list.ended);
        sbStatus->setPanelText(
            1, QStringLiteral("Загрузка «%1»: %2 из %3").arg(line.keys).arg(list.ended).arg(job.items().size()));
        if (!job.finished())
            return;
    }
    list.poll.stop();
    keepCookies(list.transport, *list.http);
    list.job.reset();
    list.http.reset();
    prListLineDone(prListIdle());
}

void TfmLumora::prListLineDone(bool stop)
{
    TKeywordList &list = *m_list;
    if (stop || list.refused) {
        list.stopped = true;
        prListEnd();
        return;
    }
    prListNext();
}

void TfmLumora::prListEnd()
{
    // The list lets go of the window before its summary.
    const std::unique_ptr<TKeywordList, TKeywordListEnd> list = std::move(m_list);
    list->pause.stop();
    list->stopWatch.stop();
    list->poll.stop();
    disconnect(list->watch);
    OnQuit = list->quit;
    if (list->quitAsked || m_state.quitRequested()) {
        m_state.clearQuitRequest();
        OnQuit();
        return;
    }

    int written = 0;
    for (const TListLine &line : std::as_const(list->lines))
        written += line.written;
    if (written > 0)
        prShowSavedFiles(written, lastSavedFile, list->folder);

    QStringList text;
    QStringList failures;
    for (int i = 0; i < list->lines.size(); ++i) {
        text << fnLineText(i + 1, list->lines[i]);
        for (const QString &f : std::as_const(list->lines[i].failures))
            failures << QStringLiteral("«%1» %2").arg(list->lines[i].keys, f);
    }
    if (list->stopped ||
        std::any_of(list->lines.begin(), list->lines.end(), [](const TListLine &l) { return !l.searched; }))
        text << QStringLiteral("Список остановлен.");
    text << QStringLiteral("Папка: ") + fnShortPath(list->folder, QDir::homePath());
    prShowFolderSummary("ListSummary", text, failures, list->folder);
    prQuitIfRequested();
}
