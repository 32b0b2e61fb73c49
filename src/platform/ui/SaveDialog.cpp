/*
 * Runs Qt's own file dialogs modally to pick a file to save to or a folder. The save path sets
 * filters, suffix, folder and name in that order, checks the length of the chosen path on
 * acceptance, then copies the name and the filter index back into the object. Cancelling or an
 * empty choice returns false and leaves the caller's values as they were.
 */
#include "platform/ui/SaveDialog.h"

#include "core/RussianText.h"

#include "platform/io/NameFilters.h"

#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <climits>

namespace
{

// Qt's own dialog turns a name the file system would refuse away without a word.
class TFileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (acceptMode() == AcceptSave && !files.isEmpty() && !files.first().isEmpty()) {
            const QFileInfo chosen(files.first());
            const int nameMax = fnNameMaxBytes(chosen.absolutePath());
            if (!fnPathFits(chosen.absoluteFilePath(), nameMax)) {
                // PATH_MAX counts the closing null byte, so with 4096 the longest path told to the
                // user is 4095.
                prShowMessage(this, QStringLiteral("Слишком длинное имя файла: имя может занимать не больше %1, "
                                                   "а весь путь к файлу — не больше %2.")
                                        .arg(fnCount(nameMax, "байта", "байт", "байт"))
                                        .arg(PATH_MAX - 1));
                // Without the base accept() the dialog stays open, so the name can be shortened.
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

bool TSaveDialog::execute(QWidget *parent)
{
    TFileDialog dialog(parent, title);
    dialog.setObjectName(QStringLiteral("sdSaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Inverted: overwritePrompt true leaves Qt's question about replacing an existing file on.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !overwritePrompt);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setSizeGripEnabled(true);

    const QStringList filters = fnQtNameFilters(filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // The index counts from 1: 2 selects filters[1]. One outside the list, such as 0, is passed
    // over and the dialog keeps its own choice.
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);

    // What the dialog is given fits the file system, however long the address it came from.
    const int nameMax = fnNameMaxBytes(dialog.directory().absolutePath());
    QString suffix = defaultExt;
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    suffix = fnFitSuffix(suffix, nameMax);
    dialog.setDefaultSuffix(suffix);
    if (!initialDir.isEmpty())
        dialog.setDirectory(initialDir);
    // After the filter: choosing a filter rewrites the extension of the name shown.
    dialog.selectFile(fnFitName(fileName, suffix, nameMax));

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    fileName = chosen.first();
    // With the details hidden Qt answers the shown description, not the whole filter.
    const QString selected = dialog.selectedNameFilter();
    for (int i = 0; i < filters.size(); ++i) {
        const QString &f = filters[i];
        // Either form matches: "Text files (*.txt)" is also found as "Text files", cut before the
        // last " (". Of two equal descriptions the first wins; with no match filterIndex stays as
        // it was.
        if (f == selected || f.left(f.lastIndexOf(QStringLiteral(" ("))).simplified() == selected) {
            filterIndex = i + 1;
            break;
        }
    }
    return true;
}

// A plain QFileDialog does here, as the length check in TFileDialog acts only when saving. An
// empty folder leaves the starting place to Qt.
bool fnChooseFolder(QWidget *parent, const QString &title, QString &folder)
{
    QFileDialog dialog(parent, title);
    dialog.setObjectName(QStringLiteral("sdFolderDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setSizeGripEnabled(true);
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    folder = chosen.first();
    return true;
}
