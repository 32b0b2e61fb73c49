#include "app/unLumora.h"

#include "controls/SwitchLed.h"
#include "platform/Dialogs.h"
#include "platform/DrawGrid.h"
#include "platform/ErrorReport.h"
#include "platform/Gauge.h"
#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/Screen.h"
#include "platform/SpeedButton.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"
#include "platform/WebBrowser.h"
#include "search/LinkText.h"
#include "search/SiteProfile.h"

#include <QBuffer>
#include <QComboBox>
#include <QFontMetrics>

namespace
{
constexpr int kHistoryLimit = 12;
constexpr int kDownloadAttempts = 9;
} // namespace

void TfmLumora::cbKeysKeyDown(int &key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        sbSearchClick();
}

void TfmLumora::cbSiteSelect()
{
    const QString keys = cbKeys->currentText();
    if (keys.isEmpty())
        return;
    const QString question = QStringLiteral("Выполнить поиск с помощью сайта ") + cbSite->currentText() +
                             QStringLiteral(" картинок по ключу ") + QLatin1Char('"') + keys + QLatin1Char('"') +
                             QLatin1Char('?');
    if (fnConfirm(this, question))
        sbSearchClick();
}

void TfmLumora::sbSearchClick()
{
    if (fnBusy()) {
        sgWait->setTag(1);
        return;
    }
    const QString keys = cbKeys->currentText();
    if (keys.isEmpty())
        return;

    cbKeys->setEnabled(false);
    cbSite->setEnabled(false);
    seMax->setEnabled(false);
    sbAbout->setEnabled(false);
    dgPictures->setEnabled(false);
    sbStatus->setPopupMenu(nullptr);
    slLamp->setLedState(TLedState::LedOff);
    crSaved = fnScreenCursor();
    prSetScreenCursor(Qt::WaitCursor);
    prProcessMessages();

    try {
        prSearchPages(keys);
    } catch (const std::exception &e) {
        // The clean-up runs first; the lamp keeps the state the error found.
        prSearchCleanUp(false);
        prShowErrorReport(QString::fromUtf8(e.what()));
        prQuitIfRequested();
        return;
    }
    prSearchCleanUp(true);
    prQuitIfRequested();
}

void TfmLumora::prSearchPages(const QString &keys)
{
    const int found = cbKeys->findText(keys, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
        cbKeys->removeItem(found);
        cbKeys->setEditText(keys);
    }
    cbKeys->insertItem(0, keys);
    while (cbKeys->count() > kHistoryLimit)
        cbKeys->removeItem(cbKeys->count() - 1);

    const int max = seMax->readValue();
    sgWait->setVisible(true);
    sgWait->setProgress(0);
    sgWait->setMaxValue(max);
    sbSearch->setText(QStringLiteral("Стоп"));
    sbSearch->setImageIndex(1);
    prProcessMessages();

    prAttachCellPainter(false);
    for (TPictureEntry &entry : lsPictures)
        entry.bitmap.reset();
    lsPictures.clear();
    lsSources.clear();
    dgPictures->setDefaultColWidth(80);
    dgPictures->setDefaultRowHeight(80);
    prAttachCellPainter(true);
    FormResize();
    prSetTextAll();
    prSetTextOne(0, 0);

    const TSiteProfile site = TSiteProfile::forIndex(cbSite->currentIndex(), siteHosts);
    if (site.isSite())
        wbWebBrowser->navigate(site.firstPage(keys));
    prWaitForPage();
    slLamp->setLedState(TLedState::LedOn);
    if (!wbWebBrowser->hasDocument())
        return;
    int pageCounter = 1;

    while (int(lsPictures.size()) < max && sgWait->tag() == 0) {
        const bool pageFlag = prImagesPass(site, max);
        if (pageFlag)
            prLinksPass(site);
        if (!pageFlag || int(lsPictures.size()) >= max || sgWait->tag() == 1)
            return;
        slLamp->setLedState(TLedState::LedOff);
        if (site.isSite())
            wbWebBrowser->navigate(site.nextPage(keys, pageCounter));
        ++pageCounter;
        prWaitForPage();
        if (!wbWebBrowser->hasDocument())
            return;
        slLamp->setLedState(TLedState::LedOn);
    }
}

void TfmLumora::prWaitForPage()
{
    while (wbWebBrowser->readyState() < 4) {
        prPumpWait();
        if (sgWait->tag() == 1)
            break;
    }
}

bool TfmLumora::prImagesPass(const TSiteProfile &site, int max)
{
    bool pageFlag = false;
    const int imageCount = wbWebBrowser->imageCount();
    for (int n = 0; n < imageCount; ++n) {
        const QByteArray address = wbWebBrowser->imageSrc(n);
        if (!site.isThumbnail(address))
            continue;

        // A fresh buffer per attempt: the decoder expects one whole response body.
        QByteArray data;
        bool downloaded = false;
        for (int attempt = 0; attempt < kDownloadAttempts && !downloaded; ++attempt) {
            data.clear();
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            try {
                IdHTTP->get(address, buffer);
                downloaded = true;
            } catch (const std::exception &) {
            }
        }
        if (!downloaded)
            return pageFlag;

        auto bitmap = std::make_unique<QImage>(fnDecodeJpeg(data));
        data.clear();
        const int number = int(lsPictures.size()) + 1;
        TPictureEntry entry;
        entry.caption = fnPictureCaption(number, *bitmap);
        entry.bitmap = std::move(bitmap);
        lsPictures.push_back(std::move(entry));
        pageFlag = true;
        const int count = int(lsPictures.size());
        sgWait->setProgress(count);

        const QImage &added = *lsPictures.back().bitmap;
        if (added.width() > dgPictures->defaultColWidth())
            dgPictures->setDefaultColWidth(added.width());
        const int textHeight = QFontMetrics(dgPictures->font()).height();
        if (added.height() > dgPictures->defaultRowHeight() - textHeight - 2)
            dgPictures->setDefaultRowHeight(added.height() + textHeight + 2);

        FormResize();
        dgPictures->setRow(dgPictures->rowCount() - 1);
        dgPictures->setCol(count % dgPictures->colCount());
        dgPictures->repaintAll();
        prSetTextAll();
        prProcessMessages();
        if (count >= max || sgWait->tag() == 1)
            break;
    }
    return pageFlag;
}

void TfmLumora::prLinksPass(const TSiteProfile &site)
{
    const int linkCount = wbWebBrowser->linkCount();
    for (int m = 0; m < linkCount; ++m) {
        QByteArray decoded;
        try {
            decoded = fnDecodeHex(wbWebBrowser->linkHref(m));
        } catch (const std::exception &) {
            continue;
        }
        const std::optional<QByteArray> source = site.source(decoded, int(lsSources.size()));
        if (!source)
            continue;
        lsSources.append(*source);
        if (lsSources.size() == qsizetype(lsPictures.size()))
            break;
    }
}

void TfmLumora::prSearchCleanUp(bool normalEnd)
{
    prAttachCellPainter(false);
    while (lsPictures.size() > size_t(lsSources.size())) {
        lsPictures.back().bitmap.reset();
        lsPictures.pop_back();
    }
    prAttachCellPainter(true);
    prSetTextAll();
    sgWait->hide();
    sgWait->setTag(0);
    sbSearch->setText(QStringLiteral("Поиск"));
    sbSearch->setImageIndex(0);
    FormResize();
    prSetScreenCursor(crSaved);
    cbKeys->setEnabled(true);
    cbSite->setEnabled(true);
    seMax->setEnabled(true);
    sbAbout->setEnabled(true);
    dgPictures->setEnabled(!lsPictures.empty());
    if (dgPictures->isEnabled()) {
        dgPictures->setRow(0);
        dgPictures->setCol(0);
        sbStatus->setPopupMenu(pmToClipbard);
    } else {
        sbStatus->setPopupMenu(nullptr);
    }
    raise();
    activateWindow();
    if (normalEnd)
        slLamp->setLedState(TLedState::LedDisabled);
}
