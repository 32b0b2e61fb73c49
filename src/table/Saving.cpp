/*
 * Saves the selected picture, either the thumbnail already in memory or its source fetched over
 * HTTP, and passes source addresses to the clipboard or the browser. Double-click, Enter and the
 * two save commands all end in dgPicturesDblClick, and the save dialog's tag tells it which of the
 * two to save: 1 the thumbnail, 2 the source, 0 not chosen yet. A download reports through the
 * IdHTTPWork methods, which lock the controls, move the gauge and restore the window afterwards.
 */
#include "table/Saving.h"

#include "app/unLumora.h"
#include "platform/Dialogs.h"
#include "platform/DrawGrid.h"
#include "platform/Errors.h"
#include "platform/Gauge.h"
#include "platform/HttpClient.h"
#include "platform/SaveDialog.h"
#include "platform/Screen.h"
#include "platform/SpeedButton.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"
#include "table/BmpFile.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>

// Gives the whole address when it has no slash, and an empty string when it ends with one.
QString fnExtractURLFileName(const QString &address)
{
    const qsizetype slash = address.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? address : address.mid(slash + 1);
}

QString fnSourceExtension(const QString &address)
{
    if (!fnExtractURLFileName(address).contains(QLatin1Char('.')))
        return QStringLiteral(".jpeg");
    for (qsizetype i = address.size() - 1; i >= 0; --i) {
        const QChar c = address[i];
        if (c == u'.')
            return address.mid(i);
        if (c == u'\\' || c == u':')
            return QString();
    }
    return QString();
}

QString fnPictureDefaultExt()
{
    return QStringLiteral("bmp");
}

// Captions and patterns alternate between the bars, so each entry needs both halves or the later
// ones shift.
QString fnPictureFilter()
{
    return QStringLiteral(
        "Все файлы картинок(*.bmp;*.jpg;*.jpeg;*.gif;*.tif;*.png)|*.bmp;*.jpg;*.jpeg;*.gif;*.tif;*.png|"
        "Файлы картинок(*.bmp)|*.bmp|"
        "Файлы картинок (*.jpg)|*.jpg|"
        "Файлы картинок (*.jpeg)|*.jpeg|"
        "Файлы картинок (*.gif)|*.gif|"
        "Файлы картинок (*.tif)|*.tif|"
        "Файлы картинок (*.png)|*.png");
}

// The extension comes with its dot: ".png" gives the pattern "*.png".
QString fnSourceFilter(const QString &extension)
{
    return QStringLiteral("Файлы картинок(*") + extension + QStringLiteral(")|*") + extension;
}

namespace
{

// Runs the cleanup of a download on every way out, an error thrown included.
template <typename F> class TFinally
{
public:
    explicit TFinally(F f) : m_f(std::move(f)) {}
    ~TFinally() { m_f(); }
    // A copy would run the cleanup a second time.
    TFinally(const TFinally &) = delete;
    TFinally &operator=(const TFinally &) = delete;

private:
    F m_f;
};

void prDownloadSource(TfmLumora &fm, const QByteArray &address, const QString &fileName)
{
    // Declared before the guard and so destroyed after it: the cleanup still closes a living file.
    QFile file(fileName);
    // Events are processed during the download, so the window is disabled to keep the user from
    // starting something else in it.
    fm.setEnabled(false);
    fm.IdHTTP->OnWorkBegin = [&fm](qint64 expected) { fm.IdHTTPWorkBegin(expected); };
    fm.IdHTTP->OnWork = [&fm](qint64 countSoFar) { fm.IdHTTPWork(countSoFar); };
    fm.IdHTTP->OnWorkEnd = [&fm] { fm.IdHTTPWorkEnd(); };
    // Set up before the file is opened, so a failed open also gives the window back. The handlers
    // are cleared so that a later request on the same client does not drive this gauge. The quit
    // check comes last, once everything is restored.
    const TFinally cleanup([&] {
        fm.setEnabled(true);
        file.close();
        fm.IdHTTP->OnWorkBegin = nullptr;
        fm.IdHTTP->OnWork = nullptr;
        fm.IdHTTP->OnWorkEnd = nullptr;
        fm.raise();
        fm.activateWindow();
        fm.prQuitIfRequested();
    });

    // This error is thrown outside the try below and so reaches the caller. An existing file is
    // emptied here, before the first byte arrives.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw LumoraError(file.errorString().toStdString());
    prProcessMessages();
    // A failed transfer ends in a message, not an exception, so the caller carries on as after a
    // success.
    try {
        fm.IdHTTP->get(address, file);
    } catch (const std::exception &) {
        prShowMessage(&fm, QStringLiteral("Ошибка при загрузке картинки ") + QString::fromUtf8(address) +
                               QStringLiteral(" в файл ") + fileName + QStringLiteral("!"));
    }
}

} // namespace

void TfmLumora::dgPicturesDblClick()
{
    // A choice made by a key or a menu command stands; only a plain double-click looks at Ctrl,
    // held for the source.
    if (sdSaveDialog->tag() == 0)
        sdSaveDialog->setTag(QGuiApplication::keyboardModifiers() & Qt::ControlModifier ? 2 : 1);
    // Pictures fill the grid row by row: with 4 columns, row 2 and column 1 give index 9. Cells
    // after the last picture are left by the check below.
    const int i = dgPictures->row() * dgPictures->colCount() + dgPictures->col();
    if (i > int(lsPictures.size()) - 1)
        return;
    const int mode = sdSaveDialog->tag();
    // Outside a run both lists are equally long; never read past the source list.
    if (mode != 1 && i >= lsSources.size())
        return;
    if (mode == 1) {
        sdSaveDialog->defaultExt = fnPictureDefaultExt();
        sdSaveDialog->filter = fnPictureFilter();
    } else {
        // The source keeps the format its address suggests, so the dialog offers only that
        // extension.
        const QString extension = fnSourceExtension(QString::fromUtf8(lsSources[i]));
        sdSaveDialog->defaultExt = extension;
        sdSaveDialog->filter = fnSourceFilter(extension);
    }
    sdSaveDialog->fileName = cbKeys->currentText();
    if (!sdSaveDialog->execute(this))
        return;
    prProcessMessages();
    const QString fileName = sdSaveDialog->fileName;
    if (mode == 1) {
        const TPictureEntry &entry = lsPictures[size_t(i)];
        try {
            prWriteBmpFile(entry.bitmap ? *entry.bitmap : QImage(), fileName);
        } catch (const std::exception &) {
            prShowMessage(this,
                          QStringLiteral("Ошибка при сохранении картинки в файл ") + fileName + QStringLiteral("!"));
        }
    } else {
        prDownloadSource(*this, lsSources[i], fileName);
    }
    // Back to "not chosen", so that the next double-click goes by Ctrl again.
    sdSaveDialog->setTag(0);
    prProcessMessages();
}

// Uses the modifiers of the key event itself and sets the tag beforehand, so the shared handler
// does not ask the keyboard again.
void TfmLumora::dgPicturesKeyDown(int &key, Qt::KeyboardModifiers shift)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    sdSaveDialog->setTag(shift & Qt::ControlModifier ? 2 : 1);
    dgPicturesDblClick();
}

// The tag is set first, so a Ctrl key held during the command has no effect.
void TfmLumora::opSavePicClick()
{
    sdSaveDialog->setTag(1);
    dgPicturesDblClick();
}

void TfmLumora::opSaveSrcClick()
{
    sdSaveDialog->setTag(2);
    dgPicturesDblClick();
}

// An empty status panel leaves the clipboard as it was.
void TfmLumora::opToClipboardClick()
{
    const QString address = sbStatus->panelText(1);
    if (!address.isEmpty())
        QGuiApplication::clipboard()->setText(address);
}

void TfmLumora::opOpenInBrowserClick()
{
    const QString address = sbStatus->panelText(1);
    if (address.isEmpty())
        return;
    // Only web addresses go to the desktop's handler; a page-made address never opens a
    // local file or program.
    const QUrl url(address, QUrl::TolerantMode);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}

void TfmLumora::IdHTTPWorkBegin(qint64 expected)
{
    for (QWidget *control : std::initializer_list<QWidget *>{sbSearch, cbKeys, cbSite, seMax, sbAbout, dgPictures})
        control->setEnabled(false);
    sbStatus->setPopupMenu(pmToClipbard);
    // There is one place for the saved cursor, so begin and end must come in pairs: a second begin
    // would save the wait cursor over the real one.
    crSaved = fnScreenCursor();
    prSetScreenCursor(Qt::WaitCursor);
    sgWait->show();
    sgWait->setProgress(0);
    sgWait->setMaxValue(expected);
    prProcessMessages();
}

// Handling events here lets the gauge repaint while the transfer holds the thread, so other
// handlers may run in the middle of a download.
void TfmLumora::IdHTTPWork(qint64 countSoFar)
{
    sgWait->setProgress(countSoFar);
    prProcessMessages();
}

void TfmLumora::IdHTTPWorkEnd()
{
    sgWait->hide();
    sgWait->setTag(0);
    prSetScreenCursor(crSaved);
    for (QWidget *control : std::initializer_list<QWidget *>{sbSearch, cbKeys, cbSite, seMax, sbAbout})
        control->setEnabled(true);
    // Unlike the other controls, the grid comes back only when it has pictures to show.
    dgPictures->setEnabled(!lsPictures.empty());
    sbStatus->setPopupMenu(pmToClipbard);
    prProcessMessages();
}
