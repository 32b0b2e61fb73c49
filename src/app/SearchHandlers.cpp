#include "app/unLumora.h"

#include "app/SearchAdapters.h"
#include "app/SwitchLed.h"
#include "platform/io/LoopWait.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/FramePacer.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/MessageBar.h"
#include "platform/ui/PageWindow.h"
#include "platform/ui/ScreenCursor.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/WebBrowser.h"

#include <QNetworkCookie>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QMenu>
#include <QScopeGuard>

void TfmLumora::cbKeysKeyDown(int &key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        sbSearchClick();
}

void TfmLumora::seMaxKeyDown(int &key, Qt::KeyboardModifiers)
{
    // As in the keywords box; the field itself would refuse the key with a beep.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        sbSearchClick();
    }
}

void TfmLumora::cbSiteSelect()
{
    if (cbSite->currentIndex() >= 0 && cbSite->currentIndex() <= 2)
        classicSite = cbSite->currentIndex();
    const QString keys = cbKeys->currentText();
    if (keys.isEmpty())
        return;
    const QString question = QStringLiteral("Выполнить поиск с помощью сайта ") + cbSite->currentText() +
                             QStringLiteral(" картинок по ключу ") + QLatin1Char('"') + keys + QLatin1Char('"') +
                             QLatin1Char('?');
    if (fnConfirm(this, question))
        sbSearchClick();
}

TSiteProfile TfmLumora::fnCurrentSite() const
{
    const int index = cbSite->currentIndex();
    if (index < 0 || index >= sites.sites.size())
        return TSiteProfile();
    TSiteProfile site = TSiteProfile::fromData(sites.sites[index], siteHosts);
    site.setFilters(siteFilters.value(sites.sites[index].id));
    return site;
}

bool TfmLumora::fnAllServicesChosen() const
{
    return cbSite->currentIndex() == sites.sites.size() && !sites.sites.isEmpty();
}

QList<TSiteProfile> TfmLumora::fnAllServiceSites() const
{
    QList<TSiteProfile> all;
    for (const QString &id : allServices) {
        const int index = sites.indexOf(id);
        if (index < 0)
            continue;
        TSiteProfile site = TSiteProfile::fromData(sites.sites[index], siteHosts);
        site.setFilters(siteFilters.value(id));
        all.append(site);
    }
    return all;
}

namespace
{

// $XDG_DATA_HOME/lumora/browser, or under ~/.local/share without it.
QString fnBrowserStorage()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/lumora/browser");
}

} // namespace

void TfmLumora::opShowPageClick()
{
    const QUrl page = m_session->detectedPage();
    if (page.isEmpty())
        return;
    auto *window = new TPageWindow(wbWebBrowser->profile(), page, this);
    prPlaceOver(window, this);
    window->show();
}

void TfmLumora::mbEndActionClick()
{
    switch (m_endAction) {
    case TRunEndNotice::TAction::None:
        break;
    case TRunEndNotice::TAction::ShowPage:
        opShowPageClick();
        break;
    case TRunEndNotice::TAction::Repeat:
        if (m_state.busy())
            break;
        // The search that ended, whatever was typed or picked since.
        cbKeys->setEditText(m_endedSearch.keys);
        cbSite->setCurrentIndex(m_endedSearch.site);
        seMax->setValue(m_endedSearch.max);
        sbSearchClick();
        break;
    }
}

void TfmLumora::mbEndClose()
{
    // The bar has hidden itself; the table takes its room.
    prArrangeClient();
    FormResize();
}

void TfmLumora::prShowEndNotice(const TRunEnd &end, const QString &text)
{
    const TRunEndNotice notice = fnRunEndNotice(end);
    m_endAction = notice.action;
    if (notice.level == TRunEndNotice::TLevel::None) {
        prHideEndNotice();
        return;
    }
    if (m_endAction == TRunEndNotice::TAction::ShowPage && m_session->detectedPage().isEmpty())
        m_endAction = TRunEndNotice::TAction::None;
    QString actionText;
    switch (m_endAction) {
    case TRunEndNotice::TAction::None:
        break;
    case TRunEndNotice::TAction::ShowPage:
        actionText = QStringLiteral("Показать страницу");
        break;
    case TRunEndNotice::TAction::Repeat:
        actionText = QStringLiteral("Повторить");
        break;
    }
    TMessageBar::TLevel level = TMessageBar::TLevel::Error;
    if (notice.level == TRunEndNotice::TLevel::Information)
        level = TMessageBar::TLevel::Information;
    else if (notice.level == TRunEndNotice::TLevel::Warning)
        level = TMessageBar::TLevel::Warning;
    mbEnd->showMessage(level, text, actionText);
    prArrangeClient();
    FormResize();
}

void TfmLumora::prHideEndNotice()
{
    if (mbEnd->isHidden())
        return;
    mbEnd->hide();
    prArrangeClient();
    FormResize();
}

struct TfmLumora::TServicePlace {
    TWebBrowser *browser = nullptr; // the window's child
    std::unique_ptr<TBrowserPage> page;
    std::unique_ptr<TThreadedThumbnailFetcher> fetcher;
};

void TfmLumora::sbSearchClick()
{
    // While busy the button is the stop button.
    if (m_state.busy()) {
        prRequestStop();
        return;
    }
    const QString keys = cbKeys->currentText();
    if (keys.isEmpty())
        return;

    m_endedSearch = {keys, cbSite->currentIndex(), seMax->readValue()};
    // The busy window is painted once the engine has taken up the first page (the page's
    // address changes some 15 ms into a load), 50 ms after the key at the latest: the
    // engine's side of a load runs on this thread, and a paint before would hold it back.
    prBeginBusy();
    // Page reads answer the stop button, Esc and a close as the run's waits do; the run
    // cancels its own downloads.
    wbWebBrowser->CancelRequested = [this] { return m_state.stopRequested(); };
    wbWebBrowser->OnAddressChange = [this] { m_pageUnderWay = true; };
    try {
        prUpdateHistory(keys);
        const int max = seMax->readValue();
        prShowProgress(max);
        prEmptyTable();
        m_framePacer->begin();
        const bool several = fnAllServicesChosen();
        const QList<TSiteProfile> services = several ? fnAllServiceSites() : QList<TSiteProfile>();
        const TSiteProfile site = several ? services.value(0) : fnCurrentSite();
        // The source downloads of this run's pictures go out as its thumbnails do.
        IdHTTP.limits.policy = TSearchSession::policyFor(site);
        // A web profile's answers to a site's questions are kept from one start to the next.
        const QString storage = IdHTTP.limits.policy.web ? fnBrowserStorage() : QString();
        // A new storage makes a new page, which takes a while: the busy window is shown first.
        if (storage != wbWebBrowser->storage()) {
            prShowBusyLook();
            repaint();
        }
        wbWebBrowser->setStorage(storage);
        wbWebBrowser->setRedirectRules(IdHTTP.limits.policy.web);
        for (const std::shared_ptr<TServicePlace> &place : m_servicePlaces)
            prPrepareBrowser(*place->browser);
        // The window watches from here on: the session tells the end (prSearchEnded).
        if (several)
            m_session->beginAll(services, keys, max);
        else
            m_session->begin(site, keys, max);
    } catch (...) {
        // Nothing runs: the end is told here.
        TRunEnd end;
        end.kind = TRunEnd::TKind::Error;
        prFinishSearch(end, std::current_exception());
    }
}

TSearchSession::TRunPlace TfmLumora::prMakeServicePlace()
{
    auto place = std::make_shared<TServicePlace>();
    place->browser = new TWebBrowser(this);
    place->browser->setObjectName(QStringLiteral("wbWebBrowser%1").arg(m_servicePlaces.size() + 2));
    // Its page is never shown: out of sight and out of the focus chain.
    place->browser->hide();
    place->browser->shareProfilesOf(*wbWebBrowser);
    place->page = std::make_unique<TBrowserPage>(*place->browser);
    place->fetcher = std::make_unique<TThreadedThumbnailFetcher>(IdHTTP);
    m_servicePlaces.push_back(place);
    prPrepareBrowser(*place->browser);
    return {place->page.get(), place->fetcher.get(), place};
}

void TfmLumora::prDropServicePlaces()
{
    // Their pages use the first browser's profiles: they go before it does.
    for (const std::shared_ptr<TServicePlace> &place : m_servicePlaces) {
        delete place->browser;
        place->browser = nullptr;
    }
}

void TfmLumora::prAddCookieTo(TServicePlace &place, const QNetworkCookie &cookie)
{
    place.fetcher->addCookie(cookie);
}

void TfmLumora::prPrepareBrowser(TWebBrowser &browser)
{
    browser.setStorage(wbWebBrowser->storage());
    browser.setRedirectRules(wbWebBrowser->redirectRules());
    browser.CancelRequested = [this] { return m_state.stopRequested(); };
}

void TfmLumora::prSearchEnded(const TRunEnd &end)
{
    // The keyword list's and a test's searches of the session are the window's too.
    if (!m_state.busy())
        return;
    prFinishSearch(end, m_session->error());
}

void TfmLumora::prFinishSearch(TRunEnd end, const std::exception_ptr &error)
{
    wbWebBrowser->CancelRequested = nullptr;
    wbWebBrowser->OnAddressChange = nullptr;
    // The clean-up comes first; after an error the lamp keeps the state the error found.
    prSearchCleanUp(!error);
    if (error) {
        end = TRunEnd();
        end.kind = TRunEnd::TKind::Error;
        end.reason = fnErrorReportText(fnErrorText(error));
    }
    // Worded from what the table holds now: the session dropped the pictures left without
    // a source.
    end.kept = int(lsPictures().size());
    // Why the run ended stays readable in the count panel's hint, and, with no picture to
    // show an address, in the address panel.
    const QString endText = fnRunEndText(end);
    sbStatus->setPanelHint(0, endText);
    if (lsPictures().empty()) {
        sbStatus->setPanelText(1, endText);
        sbStatus->setHint(endText);
    }
    // An end that needs the user's attention says so above the table.
    prShowEndNotice(end, endText);
    // A page the site asks the user on can be shown to answer it.
    if (!error && !m_session->detectedPage().isEmpty()) {
        const bool pictures = sbStatus->popupMenu() == pmToClipbard;
        for (QAction *a : pmPage->actions()) {
            if (a != opShowPage)
                a->setVisible(pictures);
        }
        sbStatus->setPopupMenu(pmPage);
    }
    if (error)
        prReportError(error);
    prQuitIfRequested();
}

void TfmLumora::prBeginBusy()
{
    m_state.setBusy(true);
    prEnableBusyControls(false, false);
    sbStatus->setPopupMenu(nullptr);
    // The count panel's hint and the end bar told how the last run ended.
    sbStatus->setPanelHint(0, QString());
    prHideEndNotice();
    crSaved = fnScreenCursor();
    prSetScreenCursor(Qt::WaitCursor);
    // The window's paint waits for the first page's load (prShowBusyLook).
    setUpdatesEnabled(false);
    m_busyLookDue = true;
    m_pageUnderWay = false;
    m_busySince.start();
}

void TfmLumora::prShowBusyLook()
{
    if (!m_busyLookDue)
        return;
    prEndBusyHold();
    // The lamp paints itself at once, and with it the rest of the window.
    slLamp->setLedState(TLedState::LedOff);
}

void TfmLumora::prEndBusyHold()
{
    m_busyLookDue = false;
    setUpdatesEnabled(true);
    m_lastPictures = TPictureList::TEntries();
}

void TfmLumora::prUpdateHistory(const QString &keys)
{
    const int found = cbKeys->findText(keys, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
        cbKeys->removeItem(found);
        // Deleting the shown item may clear the text.
        cbKeys->setEditText(keys);
    }
    cbKeys->insertItem(0, keys);
    while (cbKeys->count() > kHistorySize)
        cbKeys->removeItem(cbKeys->count() - 1);
}

void TfmLumora::prShowProgress(int max)
{
    sgWait->setVisible(true);
    sgWait->setProgress(0);
    sgWait->setMaxValue(max);
    sbSearch->setText(QStringLiteral("Стоп"));
    sbSearch->setImageIndex(1);
}

void TfmLumora::prEmptyTable()
{
    prStopPreview(true);
    // Freeing a thousand pictures takes milliseconds: that waits with the paint.
    m_lastPictures = m_session->pictures().take();
    dgPictures->setDefaultColWidth(80);
    dgPictures->setDefaultRowHeight(80);
    FormResize();
    prSetTextAll();
    prSetTextOne(0, 0);
}

void TfmLumora::prSearchCleanUp(bool normalEnd)
{
    // A run that ended before its first wait paints its end all the same.
    if (m_busyLookDue)
        prEndBusyHold();
    m_framePacer->end();
    // The session has let the last page go; six searches in a row left some 50 MiB of their pages' garbage otherwise.
    wbWebBrowser->collectGarbage();

    // A close during the run took the painter away; the window shows its table until it goes.
    prAttachCellPainter(true);
    prSetTextAll();
    sgWait->hide();
    m_state.clearStopRequest();
    sbSearch->setText(QStringLiteral("Поиск"));
    sbSearch->setImageIndex(0);
    FormResize();
    prSetScreenCursor(crSaved);
    prEnableBusyControls(true, false);
    m_state.setBusy(false);
    if (dgPictures->isEnabled()) {
        dgPictures->setRow(0);
        dgPictures->setCol(0);
        // When the run's last cell was (0, 0) already nothing moved: show its address all the same.
        prSetTextOne(0, 0);
        sbStatus->setPopupMenu(pmToClipbard);
    } else {
        sbStatus->setPopupMenu(nullptr);
    }
    raise();
    activateWindow();
    if (normalEnd)
        slLamp->setLedState(TLedState::LedDisabled);
}

void TfmLumora::prReportError(const std::exception_ptr &error)
{
    prRunGuarded([&] { std::rethrow_exception(error); });
}

void TfmLumora::prRequestStop()
{
    m_state.requestStop();
    m_session->requestStop();
}

void TfmLumora::prPagePhase(TPagePhase phase)
{
    prShowBusyLook();
    // The end of a page is shown whole while the next one loads. Over several services the
    // lamp turns whenever none or one of them harvests, between the pages of each: it paints
    // itself at once all the same, and what waits for the next frame (the layout for the
    // others' pictures) stays for it.
    if (phase == TPagePhase::Loading && !m_session->several())
        m_framePacer->paintNow();
    slLamp->setLedState(phase == TPagePhase::Loading ? TLedState::LedOff : TLedState::LedOn);
}

// The session handles what came meanwhile right after.
void TfmLumora::prSearchWaits()
{
    if (m_busyLookDue && (m_pageUnderWay || m_busySince.elapsed() >= kBusyLookLatestMs))
        prShowBusyLook();
}

void TfmLumora::prRegrouped(int cell)
{
    if (cell < 0 || size_t(cell) >= lsPictures().size())
        return;
    // A group's picture is its largest thumbnail: the cells grow for it as for a new one,
    // which repaints them all; otherwise its own cell is the one that changed.
    const QImage &bitmap = lsPictures()[size_t(cell)].bitmap;
    const int textHeight = QFontMetrics(dgPictures->font()).height();
    const bool wider = bitmap.width() > dgPictures->defaultColWidth();
    const bool taller = bitmap.height() > dgPictures->defaultRowHeight() - textHeight - 2;
    if (wider)
        dgPictures->setDefaultColWidth(bitmap.width());
    if (taller)
        dgPictures->setDefaultRowHeight(bitmap.height() + textHeight + 2);
    if (wider || taller)
        m_framePacer->defer(sgWait, [this] { FormResize(); });
    const int cols = dgPictures->colCount();
    const int place = fnPlaceOf(cell);
    if (cols > 0 && place >= 0)
        dgPictures->repaintCell(place % cols, place / cols);
    m_framePacer->changed();
}

void TfmLumora::prPictureAdded(int index)
{
    const int count = index + 1;
    sgWait->setProgress(count);

    // Cells only grow during a run: each holds the widest picture and, under the tallest,
    // the caption line.
    const QImage &added = lsPictures()[size_t(index)].bitmap;
    if (added.width() > dgPictures->defaultColWidth())
        dgPictures->setDefaultColWidth(added.width());
    const int textHeight = QFontMetrics(dgPictures->font()).height();
    if (added.height() > dgPictures->defaultRowHeight() - textHeight - 2)
        dgPictures->setDefaultRowHeight(added.height() + textHeight + 2);

    // The table is laid out for the frame that shows it: once for all the pictures that
    // came since the last one, by the first one's work.
    m_framePacer->defer(dgPictures, [this, index] {
        const int n = int(lsPictures().size());
        FormResize();
        // A scroll bar that the new rows need shows by a queued call: before this frame.
        QCoreApplication::sendPostedEvents(dgPictures, QEvent::MetaCall);
        // The cell after the newest picture; the disabled table's selection rule lets it pass.
        dgPictures->setRow(dgPictures->rowCount() - 1);
        dgPictures->setCol(n % dgPictures->colCount());
        // Only the newest pictures' cells are new; moving the current cell repaints the two
        // it leaves and takes, and a cell that grew has repainted the whole table.
        const int cols = dgPictures->colCount();
        for (int i = std::min(index, n); i < n; ++i)
            dgPictures->repaintCell(i % cols, i / cols);
        prSetTextAll();
    });
    m_framePacer->changed();
}
