/*
 * Carries out the picture table's menu commands on the marked cells: downloading source pictures,
 * saving the table's own bitmaps, copying addresses and writing them to a CSV file. Each of these
 * commands first turns marks into picture indexes with fnPicturesToActOn; the ones that write
 * files then ask for a target, do the work and report in the status bar or a message box. saveDir
 * carries the last chosen folder from one command to the next, and lastSavedFile feeds the command
 * that opens a folder. m_downloaded remembers which address went to which file, so that a repeated
 * download into the same folder skips it. The commands that write files do nothing while a search
 * is busy.
 */
#include "app/unLumora.h"

#include "app/BulkDownload.h"
#include "core/BulkRules.h"
#include "core/NameTemplate.h"
#include "core/RussianText.h"
#include "platform/io/DownloadArchive.h"
#include "platform/io/PictureFile.h"
#include "platform/io/TargetFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/OpenAddress.h"
#include "platform/ui/StatusBar.h"
#include "session/SearchSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <algorithm>

namespace
{

// How long the status bar tells where a file went.
constexpr int kSavedMessageMs = 6000;
constexpr int kFailuresShown = 15;

} // namespace

// Has to run once, after both menus and the table exist: a second call would append every action
// again. Each handler runs inside prRunGuarded, the same wrapper that reports a failed search, so
// exceptions do not escape into Qt's event loop.
void TfmLumora::prAddSelectionCommands()
{
    pmPictures->addSeparator();
    opDownloadSelected =
        pmPictures->addAction(QStringLiteral("Скачать выбранные исходные картинки…\tCtrl+Shift+Enter"));
    opDownloadSelected->setObjectName(QStringLiteral("opDownloadSelected"));
    opSaveSelected = pmPictures->addAction(QStringLiteral("Сохранить выбранные картинки таблицы…"));
    opSaveSelected->setObjectName(QStringLiteral("opSaveSelected"));
    opCopySelected = pmPictures->addAction(QStringLiteral("Копировать адреса выбранных"));
    opCopySelected->setObjectName(QStringLiteral("opCopySelected"));
    opSaveAddressList = pmPictures->addAction(QStringLiteral("Сохранить список адресов…"));
    opSaveAddressList->setObjectName(QStringLiteral("opSaveAddressList"));
    opOpenFolder = pmToClipbard->addAction(QStringLiteral("Открыть папку"));
    opOpenFolder->setObjectName(QStringLiteral("opOpenFolder"));
    // Hidden until prShowSaved gets a file whose folder can be opened.
    opOpenFolder->setVisible(false);

    connect(opDownloadSelected, &QAction::triggered, this,
            [this] { prRunGuarded([this] { opDownloadSelectedClick(); }); });
    connect(opSaveSelected, &QAction::triggered, this, [this] { prRunGuarded([this] { opSaveSelectedClick(); }); });
    connect(opCopySelected, &QAction::triggered, this, [this] { prRunGuarded([this] { opCopySelectedClick(); }); });
    connect(opSaveAddressList, &QAction::triggered, this,
            [this] { prRunGuarded([this] { opSaveAddressListClick(); }); });
    connect(opOpenFolder, &QAction::triggered, this, [this] { prRunGuarded([this] { opOpenFolderClick(); }); });
    dgPictures->OnMarksChange = [this] {
        prRunGuarded([this] {
            prSetTextAll();
            FormResize();
        });
    };
}

// Callers index lsPictures() with the result and dereference the entry's source unchecked, so an
// index at or past the sourced count must not come out of here.
std::vector<int> TfmLumora::fnPicturesToActOn() const
{
    // Only pictures with their source; outside a run that is all of them.
    const int count = lsPictures().sourced();
    // The marks are the cells'; the table's order may not be the pictures'.
    std::vector<int> marked = dgPictures->marks().places();
    // Overwritten in place through the reference: after this loop the vector holds picture
    // indexes, no longer cell places.
    for (int &place : marked)
        place = fnPictureAtPlace(place);
    return fnPicturesToAct(marked, fnPictureAt(dgPictures->col(), dgPictures->row()), count);
}

// Tries the last chosen folder, then the system's pictures folder, then home. The first two are
// looked up on disk at each call, so a folder deleted since the last save is passed over.
QString TfmLumora::fnSaveFolder() const
{
    if (!saveDir.isEmpty() && QFileInfo(saveDir).isDir())
        return saveDir;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

// An empty lastFile hides the folder command again, as there would be nothing for it to open.
void TfmLumora::prShowSaved(const QString &text, const QString &lastFile)
{
    lastSavedFile = lastFile;
    opOpenFolder->setVisible(!lastFile.isEmpty());
    sbStatus->showMessage(1, text, kSavedMessageMs);
}

// On a cancel saveDir stays as it was, but folder already holds the suggested path, so callers
// must not use it after false.
bool TfmLumora::fnChooseSaveFolder(const QString &title, QString &folder)
{
    folder = fnSaveFolder();
    if (!fnChooseFolder(this, title, folder))
        return false;
    // This text becomes part of the m_downloaded keys and the next suggestion; a relative path
    // would change its meaning with the working directory.
    folder = QFileInfo(folder).absoluteFilePath();
    saveDir = folder;
    return true;
}

// With nothing written, the previous message and lastSavedFile stay. One file is named by its own
// path, several by their count and folder.
void TfmLumora::prShowSavedFiles(int count, const QString &last, const QString &folder)
{
    if (count <= 0)
        return;
    // Both values go into one arg() call, which fills the markers in a single pass: a folder name
    // containing a percent sign and a digit is not taken for a marker.
    prShowSaved(count == 1 ? QStringLiteral("Сохранено: ") + fnShortPath(last, QDir::homePath())
                           : QStringLiteral("Сохранено: %1 в %2")
                                 .arg(fnCount(count, "файл", "файла", "файлов"), fnShortPath(folder, QDir::homePath())),
                last);
}

// The folder is asked for before the pictures are sorted out, because whether one was already
// downloaded depends on the folder. Pictures hidden by the check's filters are dropped silently,
// while those already there are counted for the summary.
void TfmLumora::opDownloadSelectedClick()
{
    if (m_state.busy())
        return;
    const std::vector<int> pictures = fnPicturesToActOn();
    if (pictures.empty())
        return;
    QString folder;
    if (!fnChooseSaveFolder(QStringLiteral("Папка для исходных картинок"), folder))
        return;
    // The download the user asked for has the line to itself.
    prStopPreview(false);

    // Named, recorded and checked against the archive as the command line's downloads are.
    const TSiteProfile site = fnCurrentSite();
    QList<TSourceDownloads::TItem> items;
    int skipped = 0;
    for (int i : pictures) {
        const TPictureEntry &picture = lsPictures()[size_t(i)];
        // The check's filters leave out those they hide.
        if (!fnPassesCheckFilters(i))
            continue;
        // From the first candidate that passed the check, the next ones where it fails.
        QList<QByteArray> urls = m_session->sourceTryOrder(i);
        // Without candidates from the check, the picture's own source is the only address to try.
        if (urls.isEmpty())
            urls.append(*picture.source);
        // Any candidate counts, since an earlier download may have succeeded from a fallback
        // address. The file must still exist, so one deleted by the user is fetched again.
        const bool done = std::any_of(urls.begin(), urls.end(), [&](const QByteArray &url) {
            const QString file = m_downloaded.value(folder + QLatin1Char('\n') + QString::fromUtf8(url));
            return !file.isEmpty() && QFileInfo::exists(file);
        });
        if (done) {
            ++skipped;
            continue;
        }
        TPictureRecord record;
        // Numbers shown to the user start at 1: index 4 is picture 5, here as in saved file names
        // and the CSV rows.
        record.n = i + 1;
        record.keywords = cbKeys->currentText();
        record.service = site.id();
        record.thumbnail = picture.thumbnail;
        record.width = picture.sourceSize.width();
        record.height = picture.sourceSize.height();
        record.title = picture.title;
        record.page = picture.page;
        // Must follow the check above, which needs the whole list. Candidates A, B, C leave A in
        // the record and B, C in urls as the fallbacks passed on below.
        record.url = urls.takeFirst();
        if (const TSearchSession::TPictureCheck *check = m_session->sourceCheck(i))
            fnRecordSourceCheck(record, check->candidates, check->results);
        items.append({record, urls});
    }
    // Declared before the job so that it is destroyed after it: the options hold only a bare
    // pointer to the archive.
    std::unique_ptr<TDownloadArchive> archive;
    const TSourceDownloads::TOptions options = fnDownloadOptions(folder, archive);
    TBulkDownload job(this, *this, options, items);
    const TBulkOutcome outcome = job.run();
    // Done after a cancelled or partly failed job too, so the next attempt skips what did arrive.
    // The key must be built exactly as in the lookup above.
    for (const auto &[url, file] : outcome.written)
        m_downloaded.insert(folder + QLatin1Char('\n') + QString::fromUtf8(url), file);

    const QString shown = fnShortPath(folder, QDir::homePath());
    if (!outcome.written.isEmpty())
        prShowSavedFiles(int(outcome.written.size()), outcome.written.back().second, folder);

    QStringList lines;
    // Skipped pictures never reached the job, so they are added back: a job total of 7 with 3
    // skipped reads as 10. The path is filled in last, so percent signs in it are not taken for
    // markers.
    lines << QStringLiteral("Загружено %1 из %2 в %3.")
                 .arg(outcome.written.size())
                 .arg(outcome.total + skipped)
                 .arg(shown);
    if (skipped > 0)
        lines << QStringLiteral("Уже были загружены в эту папку: %1.").arg(skipped);
    if (outcome.alreadyDownloaded > 0)
        lines << QStringLiteral("Уже скачаны раньше (архив загрузок): %1.").arg(outcome.alreadyDownloaded);
    if (outcome.cancelled)
        lines << QStringLiteral("Загрузка отменена.");
    QStringList failures;
    for (const TBulkFailure &f : outcome.failures)
        failures << QStringLiteral("%1. %2").arg(f.number).arg(fnFailuresText(f.sources));
    prShowFolderSummary("BulkSummary", lines, failures, folder);
}

// The caller owns the archive through the second parameter and must keep it as long as the options
// are used. Settings are read anew at each call.
TSourceDownloads::TOptions TfmLumora::fnDownloadOptions(const QString &folder,
                                                        std::unique_ptr<TDownloadArchive> &archive) const
{
    const TSearchSettings settings = fnReadSearchSettings(*ifSettings, sites);
    archive.reset();
    if (settings.archive)
        archive = std::make_unique<TDownloadArchive>(TDownloadArchive::defaultLocation());
    TSourceDownloads::TOptions options;
    options.folder = folder;
    // An empty answer from the check means the template is usable; otherwise the default one takes
    // its place.
    options.nameTemplate =
        fnCheckNameTemplate(settings.nameTemplate).isEmpty() ? settings.nameTemplate : kDefaultNameTemplate;
    // An archive that did not open is left out, and the download goes on without one.
    options.archive = archive && archive->isOpen() ? archive.get() : nullptr;
    options.sidecars = settings.sidecars;
    options.connections = m_session->limits().connections;
    return options;
}

void TfmLumora::prShowFolderSummary(const char *name, QStringList lines, const QStringList &failures,
                                    const QString &folder)
{
    if (!failures.isEmpty()) {
        lines << QStringLiteral("Не загружены:");
        // A long list stays whole behind the details button; the box keeps to the screen.
        lines << failures.mid(0, kFailuresShown);
        // With 18 failures the box lists 15 and adds that 3 more follow; with exactly 15 there is
        // neither this line nor a details button.
        if (failures.size() > kFailuresShown)
            lines << QStringLiteral("… и ещё %1").arg(failures.size() - kFailuresShown);
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), lines.join(QLatin1Char('\n')),
                    QMessageBox::NoButton, this);
    box.setObjectName(QLatin1String(name));
    // Otherwise Qt guesses the format, and text from addresses or paths that resembles markup
    // could be rendered as such.
    box.setTextFormat(Qt::PlainText);
    if (failures.size() > kFailuresShown)
        box.setDetailedText(failures.join(QLatin1Char('\n')));
    QPushButton *open = box.addButton(QStringLiteral("Открыть папку"), QMessageBox::ActionRole);
    QPushButton *close = box.addButton(QStringLiteral("Закрыть"), QMessageBox::RejectRole);
    // Enter and Esc both just close the box; the folder opens only when its button is chosen.
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    prFitMessageBox(box);
    box.exec();
    // The button itself is compared because exec() returns no meaningful code for custom buttons.
    if (box.clickedButton() == open)
        prOpenFolder(this, folder);
}

// Writes the bitmaps already in memory, as PNG, so nothing is downloaded. A picture that fails is
// noted and the loop goes on with the rest.
void TfmLumora::opSaveSelectedClick()
{
    if (m_state.busy())
        return;
    const std::vector<int> pictures = fnPicturesToActOn();
    if (pictures.empty())
        return;
    QString folder;
    if (!fnChooseSaveFolder(QStringLiteral("Папка для картинок таблицы"), folder))
        return;
    const QDir dir(folder);
    const QString stem = fnFileStem(cbKeys->currentText());
    QStringList failed;
    QString last;
    int written = 0;
    for (int i : pictures) {
        // The disk is asked for each name in turn, so files written earlier in this loop count as
        // taken too.
        const QString name =
            fnFreeFileName(fnNumberedFileName(stem, i + 1, QStringLiteral("png")),
                           [&](const QString &candidate) { return QFileInfo::exists(dir.filePath(candidate)); });
        try {
            prWritePictureFile(lsPictures()[size_t(i)].bitmap, dir.filePath(name), "png");
            // Reached only when the write did not throw, so the status bar never names a failed
            // file.
            last = dir.filePath(name);
            ++written;
        } catch (const std::exception &) {
            failed << dir.filePath(name);
        }
    }
    prShowSavedFiles(written, last, folder);
    if (!failed.isEmpty())
        prShowMessage(this,
                      QStringLiteral("Ошибка при сохранении картинок в файлы:\n") + failed.join(QLatin1Char('\n')));
}

// Only reads the list, so it works during a search as well. With nothing to act on, the clipboard
// keeps its content.
void TfmLumora::opCopySelectedClick()
{
    QStringList lines;
    for (int i : fnPicturesToActOn())
        lines << QString::fromUtf8(*lsPictures()[size_t(i)].source);
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void TfmLumora::opSaveAddressListClick()
{
    if (m_state.busy())
        return;
    const std::vector<int> pictures = fnPicturesToActOn();
    if (pictures.empty())
        return;
    TSaveDialog dialog;
    dialog.title = QStringLiteral("Файл для списка адресов");
    dialog.filter = QStringLiteral("Таблица CSV (*.csv)|*.csv");
    dialog.defaultExt = QStringLiteral("csv");
    dialog.fileName = fnFileStem(cbKeys->currentText());
    dialog.initialDir = fnSaveFolder();
    if (!dialog.execute(this))
        return;
    // Remembered once the dialog is accepted, even if the write below fails.
    saveDir = QFileInfo(dialog.fileName).absolutePath();
    QList<TAddressRow> rows;
    for (int i : pictures) {
        const TPictureEntry &entry = lsPictures()[size_t(i)];
        // The sizes are those of the table's bitmap, unlike the download records, which carry the
        // source's size.
        rows.append({i + 1, entry.thumbnail, *entry.source, entry.bitmap.width(), entry.bitmap.height(), std::nullopt,
                     entry.otherSources, entry.services});
    }
    const QByteArray csv = fnAddressListCsv(rows);
    TTargetFile file(dialog.fileName);
    // The order matters: a short write, as on a full disk, ends the condition before commit() is
    // reached.
    if (!file.open() || file.device().write(csv) != csv.size() || !file.commit()) {
        prShowMessage(this, QStringLiteral("Ошибка при сохранении списка адресов в файл ") + dialog.fileName +
                                QStringLiteral("!"));
        return;
    }
    prShowSaved(QStringLiteral("Сохранено: ") + fnShortPath(dialog.fileName, QDir::homePath()), dialog.fileName);
}

void TfmLumora::opOpenFolderClick()
{
    if (lastSavedFile.isEmpty())
        return;
    // Taken from the last saved file rather than saveDir, which changes as soon as a folder is
    // chosen, even if nothing is then saved there.
    prOpenFolder(this, QFileInfo(lastSavedFile).absolutePath());
}
