/*
 * Turns double clicks, keys and menu items on the picture table into saves, and keeps the window
 * in step with the download that may follow. The ways to save meet in dgPicturesDblClick, which
 * takes the mode left in m_state, works out the address and its fallbacks, and hands them to
 * m_saver. The transfer methods work as a pair: transferBegun puts the window into its busy look
 * and transferEnded takes it back, with the cursor kept in crSaved between them.
 */
#include "app/unLumora.h"

#include "core/BulkRules.h"
#include "core/SavingRules.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/OpenAddress.h"
#include "platform/ui/ScreenCursor.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/StatusBar.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

void TfmLumora::dgPicturesDblClick()
{
    // A key or menu item has set the mode by now; only a bare double click comes undecided, and
    // then Ctrl held at this moment picks the source picture.
    if (m_state.saveMode() == TSaveMode::Undecided)
        m_state.setSaveMode(QGuiApplication::keyboardModifiers() & Qt::ControlModifier ? TSaveMode::SourcePicture
                                                                                       : TSaveMode::TablePicture);
    const int i = fnPictureAt(dgPictures->col(), dgPictures->row());
    if (i < 0)
        return;
    const TSaveMode mode = m_state.saveMode();
    const TPictureEntry &picture = lsPictures()[size_t(i)];
    if (mode != TSaveMode::TablePicture && !picture.source)
        return;
    // The first candidate that passed the check, when one has, and the next ones behind it.
    QList<QByteArray> fallbacks = mode == TSaveMode::TablePicture ? QList<QByteArray>() : m_session->sourceTryOrder(i);
    // takeFirst removes the address it returns, so the one tried first does not come back among
    // its own fallbacks.
    const QByteArray source = mode == TSaveMode::TablePicture
                                  ? QByteArray()
                                  : (fallbacks.isEmpty() ? previewSource(i) : fallbacks.takeFirst());
    // Before the dialog: no file is asked for, nor made, for what cannot be fetched.
    if (source.size() > kMaxSourceAddressBytes) {
        prShowMessage(this, fnAddressTooLongText(source));
        // The mode chosen for this refused save must not decide the next one.
        m_state.setSaveMode(TSaveMode::Undecided);
        return;
    }
    sdSaveDialog.initialDir = fnSaveFolder();
    // Then the group's other sources, when the picture stands for several.
    if (mode != TSaveMode::TablePicture) {
        // With a try order of B, A and other sources A, B, C, the source is B and the fallbacks
        // start as A; A and B are passed over here and C is added, giving A, C.
        for (const QByteArray &other : picture.otherSources) {
            if (other != source && !fallbacks.contains(other))
                fallbacks.append(other);
        }
    }
    if (!m_saver.save(mode, lsPictures()[size_t(i)].bitmap, source, cbKeys->currentText(), fallbacks))
        return;
    // A download goes on from the event loop; the next save decides its mode afresh.
    saveDir = QFileInfo(sdSaveDialog.fileName).absolutePath();
    m_state.setSaveMode(TSaveMode::Undecided);
}

void TfmLumora::dgPicturesKeyDown(int &key, Qt::KeyboardModifiers shift)
{
    // The preview has first claim on a key; zero marks it as used up, so that nothing after this
    // acts on it again.
    if (fnPreviewKeyDown(key, shift)) {
        key = 0;
        return;
    }
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    // Tested before Ctrl alone, which this combination would also satisfy and so save one picture
    // instead of the selected ones.
    if ((shift & Qt::ControlModifier) && (shift & Qt::ShiftModifier)) {
        key = 0;
        opDownloadSelectedClick();
        return;
    }
    // Set outright, plain Enter included, so that dgPicturesDblClick does not go on to read the
    // keyboard.
    m_state.setSaveMode(shift & Qt::ControlModifier ? TSaveMode::SourcePicture : TSaveMode::TablePicture);
    dgPicturesDblClick();
}

void TfmLumora::opSavePicClick()
{
    m_state.setSaveMode(TSaveMode::TablePicture);
    dgPicturesDblClick();
}

void TfmLumora::opSaveSrcClick()
{
    m_state.setSaveMode(TSaveMode::SourcePicture);
    dgPicturesDblClick();
}

void TfmLumora::opToClipboardClick()
{
    // The second status panel is the only place the address is read from, here and in
    // opOpenInBrowserClick, so both act on what the user sees there.
    const QString address = sbStatus->panelText(1);
    if (!address.isEmpty())
        QGuiApplication::clipboard()->setText(address);
}

void TfmLumora::opOpenInBrowserClick()
{
    prOpenInBrowser(sbStatus->panelText(1));
}

void TfmLumora::prOpenInBrowser(const QString &address)
{
    if (address.isEmpty())
        return;
    // Only web addresses go to the desktop's handler; a page-made address never opens a
    // local file or program.
    const QUrl url(address, QUrl::TolerantMode);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        prOpenAddress(this, address);
}

QWidget &TfmLumora::saveWindow()
{
    return *this;
}

void TfmLumora::transferBegun(qint64 expected)
{
    prEnableBusyControls(false, true);
    sbStatus->setPopupMenu(pmToClipbard);
    // Read before the wait cursor is set, or transferEnded would restore the wait cursor itself.
    crSaved = fnScreenCursor();
    prSetScreenCursor(Qt::WaitCursor);
    sgWait->show();
    sgWait->setProgress(0);
    sgWait->setMaxValue(expected);
}

void TfmLumora::transferProgress(qint64 received)
{
    sgWait->setProgress(received);
}

void TfmLumora::transferEnded()
{
    sgWait->hide();
    // A stop asked for during the transfer ends with it and does not reach the next run.
    m_state.clearStopRequest();
    prSetScreenCursor(crSaved);
    prEnableBusyControls(true, true);
    sbStatus->setPopupMenu(pmToClipbard);
}

void TfmLumora::saved(const QString &fileName)
{
    prShowSaved(QStringLiteral("Сохранено: ") + fnShortPath(fileName, QDir::homePath()), fileName);
}

void TfmLumora::downloadCancelled()
{
    sbStatus->setPanelText(0, QStringLiteral("Загрузка отменена"));
}

// Only an Interrupted preview is reloaded; one that Failed keeps its reason on show.
void TfmLumora::downloadEnded()
{
    // A preview whose load gave way to the download loads again.
    if (fmPreview && fmPreview->isVisible() && fmPreview->state() == TfmPreview::TState::Interrupted)
        fmPreview->showPicture(fmPreview->picture());
}

TTransport TfmLumora::transport() const
{
    return TTransport(IdHTTP, m_session->policy());
}

void TfmLumora::keepCookies(const TTransport &given, const THttpClient &client)
{
    given.giveBack(client, IdHTTP);
}
