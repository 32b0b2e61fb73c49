#include "session/SearchSession.h"

#include "core/PictureCaption.h"
#include "core/ServiceShare.h"
#include "core/SourceAddress.h"
#include "platform/io/PictureLookImage.h"
#include "search/SiteProfile.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>

TSearchSession::TSearchSession(TSearchPage &page, TThumbnailFetcher &fetcher, QObject *parent)
    : QObject(parent), m_page(page), m_fetcher(fetcher), m_run(*this, page, fetcher, m_pictures)
{
}

TSearchSession::~TSearchSession() = default;

bool TSearchSession::checksSources(const TSiteProfile &site) const
{
    return m_checkMode > 0 || (m_checkMode < 0 && policyFor(site).web);
}

const TSearchSession::TPictureCheck *TSearchSession::sourceCheck(int picture) const
{
    return picture >= 0 && size_t(picture) < m_checks.size() ? &m_checks[size_t(picture)] : nullptr;
}

QList<QByteArray> TSearchSession::sourceTryOrder(int picture) const
{
    QList<QByteArray> urls;
    if (const TPictureCheck *c = sourceCheck(picture)) {
        for (const int k : fnSourceTryOrder(int(c->candidates.size()), c->results))
            urls.append(c->candidates[k].url);
    }
    // Every candidate dead: the source is asked for all the same, and what comes is
    // judged by its bytes.
    if (urls.isEmpty() && picture >= 0 && size_t(picture) < m_pictures.size() && m_pictures[size_t(picture)].source)
        urls = fnPictureSourceAddresses(m_pictures[size_t(picture)]);
    return urls;
}

void TSearchSession::cancelCheck()
{
    if (!m_check)
        return;
    const bool working = !m_check->idle();
    m_check->cancel();
    // A cancelled check takes no more pictures until the next search.
    m_check.reset();
    if (working)
        emit checkFinished();
}

void TSearchSession::waitForCheck(const std::function<bool()> &stop)
{
    while (checking() && !(stop && stop())) {
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(25);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void TSearchSession::takeCheck(int picture, bool checked)
{
    if (!m_check || picture < 0 || size_t(picture) >= m_checks.size())
        return;
    TPictureCheck &c = m_checks[size_t(picture)];
    c.results = m_check->results(picture);
    c.checked = c.checked || checked;
    emit sourceChecked(picture);
}

void TSearchSession::queueChecks()
{
    if (!m_check || m_pictures.sourced() <= int(m_checks.size()))
        return;
    if (OnCheckQueue)
        OnCheckQueue(*m_check);
    // Pictures get their sources in table order, so the check's numbers are the table's.
    for (int i = int(m_checks.size()); i < m_pictures.sourced(); ++i) {
        TPictureCheck c;
        c.candidates = fnPictureCandidates(m_pictures[size_t(i)]);
        c.results.resize(c.candidates.size());
        m_checks.push_back(c);
        m_check->add(c.candidates);
    }
}

THttpPolicy TSearchSession::policyFor(const TSiteProfile &site)
{
    THttpPolicy policy;
    policy.web = site.transport() == TSiteTransport::Web;
    return policy;
}

TRunEnd TSearchSession::start(const TSiteProfile &site, const QString &keys, int max)
{
    m_busy = true;
    m_stopRequested = false;
    m_policy = policyFor(site);
    m_pictures.clear();
    m_error = nullptr;
    m_detectedPage.clear();
    cancelCheck();
    m_checks.clear();
    if (checksSources(site)) {
        THttpLimits limits = m_checkLimits;
        limits.policy = m_policy;
        m_check = std::make_unique<TSourceCheck>(limits, m_checkOptions);
        // Held while a page's thumbnails come; released between pages and after the run.
        m_check->setHeld(true);
        connect(m_check.get(), &TSourceCheck::sourceChecked, this,
                [this](int picture, int) { takeCheck(picture, false); });
        connect(m_check.get(), &TSourceCheck::pictureChecked, this, [this](int picture) { takeCheck(picture, true); });
        connect(m_check.get(), &TSourceCheck::finished, this, &TSearchSession::checkFinished);
    }
    TRunEnd end;
    {
        const auto idle = qScopeGuard([this] {
            // Nothing of the last page goes on running once the run is over.
            m_page.stop();
            m_busy = false;
            m_stopRequested = false;
        });
        try {
            end = m_run.run(site, keys, max);
            m_detectedPage = m_run.detectedPage();
        } catch (const std::exception &e) {
            m_error = std::current_exception();
            end = TRunEnd();
            end.kind = TRunEnd::TKind::Error;
            end.reason = QString::fromUtf8(e.what());
        }
    }
    // No picture is kept without its source address.
    end.dropped = m_pictures.dropUnsourced();
    end.kept = int(m_pictures.size());
    if (m_check) {
        queueChecks();
        m_check->setHeld(false);
    }
    emit ended(end);
    return end;
}

TRunEnd TSearchSession::prRunService(const TSiteProfile &site, const QString &keys, int max)
{
    m_policy = policyFor(site);
    TRunEnd end;
    try {
        end = m_run.run(site, keys, max);
        if (!m_run.detectedPage().isEmpty())
            m_detectedPage = m_run.detectedPage();
    } catch (const std::exception &e) {
        // Its account tells it; the other services' searches go on.
        end = TRunEnd();
        end.kind = TRunEnd::TKind::Error;
        end.reason = QString::fromUtf8(e.what());
    }
    // The next service starts on a page of its own.
    m_page.stop();
    return end;
}

void TSearchSession::prJoin(int first, int service)
{
    const QList<QByteArray> tracking = fnCommonTrackingParameters();
    TPictureList::TEntries entries = m_pictures.take();
    for (size_t i = size_t(first); i < entries.size(); ++i) {
        TPictureEntry &entry = entries[i];
        const QByteArray normal = fnNormalSourceAddress(*entry.source, tracking);
        // The downloads send an address in the form it was first met in.
        if (!m_original.contains(normal))
            m_original.insert(normal, *entry.source);
        m_groups.add(int(m_found.size()), fnPictureLook(entry.bitmap), {normal, entry.sourceSize, service});
        entry.services = {m_serviceNames.value(service)};
        m_found.push_back(std::move(entry));
    }
    entries.clear();
    for (int g = 0; g < m_groups.size(); ++g) {
        const TPictureGroup &group = m_groups[g];
        TPictureEntry entry = m_found[size_t(group.picture)];
        entry.caption = fnPictureCaption(g + 1, entry.bitmap.height(), entry.bitmap.width());
        entry.source = m_original.value(group.sources.front().address);
        entry.otherSources.clear();
        for (size_t k = 1; k < group.sources.size(); ++k)
            entry.otherSources.append(m_original.value(group.sources[k].address));
        entry.services.clear();
        for (int s : group.services)
            entry.services.append(m_serviceNames.value(s));
        entry.copies = group.copies();
        m_pictures.push_back(std::move(entry));
    }
}

TRunEnd TSearchSession::startAll(const QList<TSiteProfile> &sites, const QString &keys, int max)
{
    m_busy = true;
    m_stopRequested = false;
    m_pictures.clear();
    m_error = nullptr;
    m_detectedPage.clear();
    // The pictures of several services are joined and renumbered as they come: the check of
    // sources, which numbers them as found, is for a search of one service.
    cancelCheck();
    m_checks.clear();
    m_groups.clear();
    m_found.clear();
    m_original.clear();
    m_serviceNames.clear();
    for (const TSiteProfile &site : sites)
        m_serviceNames.append(site.caption());
    const QList<int> shares = fnFairShares(max, int(sites.size()));
    QList<int> added;
    TRunEnd end;
    end.kind = sites.isEmpty() ? TRunEnd::TKind::NoSite : TRunEnd::TKind::AllShown;
    {
        const auto idle = qScopeGuard([this] {
            m_page.stop();
            m_busy = false;
            m_stopRequested = false;
        });
        for (int i = 0; i < sites.size(); ++i) {
            if (m_stopRequested) {
                end.kind = TRunEnd::TKind::Stopped;
                break;
            }
            const int before = int(m_pictures.size());
            const int quota = fnServiceQuota(shares, added, i);
            TRunEnd own;
            if (quota > 0)
                own = prRunService(sites[i], keys, before + quota);
            // Its pictures without a source go before they are compared.
            m_pictures.dropUnsourced();
            const int found = int(m_pictures.size()) - before;
            prJoin(before, i);
            emit regrouped();
            added.append(int(m_pictures.size()) - before);
            if (own.kind == TRunEnd::TKind::Stopped)
                end.kind = TRunEnd::TKind::Stopped;
            own.kept = found;
            const QString remark = fnServiceRemark(own);
            // An ordinary end of one service is nothing to tell above the table.
            end.services.append(
                {m_serviceNames[i], found, remark, remark.isEmpty() ? TRunEndNotice() : fnRunEndNotice(own)});
        }
    }
    if (end.kind != TRunEnd::TKind::Stopped && int(m_pictures.size()) >= max)
        end.kind = TRunEnd::TKind::Maximum;
    end.merged = int(m_found.size()) - int(m_pictures.size());
    end.kept = int(m_pictures.size());
    emit ended(end);
    return end;
}

void TSearchSession::requestStop()
{
    if (m_busy)
        m_stopRequested = true;
    cancelCheck();
}

void TSearchSession::pagePhase(TPagePhase phase)
{
    // The thumbnails of a page have the connections; its pictures are checked once they
    // are in and their sources paired, while the next page loads.
    if (m_check && !m_stopRequested) {
        if (phase == TPagePhase::Loading)
            queueChecks();
        m_check->setHeld(phase == TPagePhase::Harvesting);
    }
    emit phaseChanged(phase);
}

namespace
{

// Input that a wait left out of its passes is queued, and looked at again only once the
// dispatcher wakes: woken first, the pass takes it.
void prTakeHeldEvents()
{
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

} // namespace

void TSearchSession::waitTurn()
{
    emit waiting();
    prTakeHeldEvents();
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(25);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TSearchSession::pictureAdded()
{
    emit pictureAdded(int(m_pictures.size()) - 1);
    prTakeHeldEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TSearchSession::pump()
{
    emit waiting();
    prTakeHeldEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
