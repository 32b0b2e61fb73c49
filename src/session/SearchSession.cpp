#include "session/SearchSession.h"

#include "core/PictureCaption.h"
#include "core/ServiceShare.h"
#include "core/SourceAddress.h"
#include "platform/io/PictureLookImage.h"
#include "search/SiteProfile.h"

#include "platform/io/LoopWait.h"

#include <QTimer>

#include <algorithm>

// One service's run: the host it reports to, on a stack of its own.
struct TSearchSession::TService final : public TSearchHost {
    TSearchSession &session;
    int index = 0;
    TSiteProfile site;
    TSearchPage &page;
    TThumbnailFetcher &fetcher;
    // A search of one service fills the session's list; one of several, a list of its own
    // that its pictures join the grid from.
    TPictureList own;
    TPictureList &pictures;
    TSearchRun run;
    std::unique_ptr<TLoopJob> job;
    TRunEnd end;
    int joined = 0;    // its pictures that have joined the grid
    int added = 0;     // cells it started
    bool full = false; // stopped because the grid is full
    bool harvesting = false;

    TService(TSearchSession &s, int i, const TSiteProfile &profile, TSearchPage &p, TThumbnailFetcher &f, bool several)
        : session(s), index(i), site(profile), page(p), fetcher(f), pictures(several ? own : s.m_pictures),
          run(*this, p, f, several ? own : s.m_pictures)
    {
    }
    bool stopRequested() const override { return session.m_stopRequested || full; }
    void pagePhase(TPagePhase phase) override { session.prPhaseOf(*this, phase); }
    void waitTurn() override
    {
        emit session.waiting();
        prLoopWait(25);
    }
    // What came meanwhile (a stop, a close) is answered after each picture.
    void pictureAdded() override
    {
        session.prPictureCame(*this);
        prLoopYield();
    }
    void pump() override
    {
        emit session.waiting();
        prLoopYield();
    }
};

TSearchSession::TSearchSession(TSearchPage &page, TThumbnailFetcher &fetcher, QObject *parent)
    : QObject(parent), m_page(page), m_fetcher(fetcher)
{
}

TSearchSession::~TSearchSession()
{
    // What the runs' stacks hold must unwind before the parts they use go.
    if (m_busy) {
        requestStop();
        fnLoopWaitUntil(
            [this] {
                return std::all_of(m_services.begin(), m_services.end(),
                                   [](const std::unique_ptr<TService> &s) { return !s->job || s->job->ended(); });
            },
            QDeadlineTimer(10000));
    }
}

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
    // Then the other sources of the copies joined with it.
    if (picture >= 0 && size_t(picture) < m_pictures.size()) {
        for (const QByteArray &other : m_pictures[size_t(picture)].otherSources) {
            if (!urls.contains(other))
                urls.append(other);
        }
    }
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
    while (checking() && !(stop && stop()))
        prLoopWait(25);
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

void TSearchSession::prNewCheck()
{
    THttpLimits limits = m_checkLimits;
    limits.policy = m_policy;
    m_check = std::make_unique<TSourceCheck>(limits, m_checkOptions);
    // Held while a page's thumbnails come; released between pages and after the run.
    m_check->setHeld(true);
    connect(m_check.get(), &TSourceCheck::sourceChecked, this, [this](int picture, int) { takeCheck(picture, false); });
    connect(m_check.get(), &TSourceCheck::pictureChecked, this, [this](int picture) { takeCheck(picture, true); });
    connect(m_check.get(), &TSourceCheck::finished, this, &TSearchSession::checkFinished);
}

void TSearchSession::prBeginSearch()
{
    m_busy = true;
    m_stopRequested = false;
    m_pictures.clear();
    m_error = nullptr;
    m_detectedPage.clear();
    m_lastEnd = TRunEnd();
    cancelCheck();
    m_checks.clear();
    // What the last search's runs and joins hold goes once the first page is on its way,
    // not before it is asked for: a thousand pictures take milliseconds to free.
    struct TLeft {
        std::vector<TPictureList::TEntries> lists;
        std::vector<TPictureEntry> found;
        TPictureGroups groups;
        QHash<QByteArray, std::pair<int, QByteArray>> original;
    };
    auto left = std::make_shared<TLeft>();
    for (const std::unique_ptr<TService> &s : m_services)
        left->lists.push_back(s->own.take());
    std::swap(left->found, m_found);
    std::swap(left->groups, m_groups);
    std::swap(left->original, m_original);
    QTimer::singleShot(0, this, [left] {});
    // The last search's runs may still be on their way out (its end is being told): they
    // go with the next search.
    m_retired = std::move(m_services);
    m_services.clear();
    m_serviceNames.clear();
    m_harvesting = 0;
    m_lastTopUp = -1;
}

void TSearchSession::prStartService(TService &service)
{
    service.run.limits = m_limits;
    // The looks that join pictures are worked out where they are decoded.
    service.fetcher.setLooks(m_several);
    TService *s = &service;
    service.job = std::make_unique<TLoopJob>([this, s] {
        try {
            s->end = s->run.run(s->site, m_keys, s->run.max());
            if (!s->run.detectedPage().isEmpty())
                m_detectedPage = s->run.detectedPage();
        } catch (const std::exception &e) {
            if (!m_several)
                m_error = std::current_exception();
            s->end = TRunEnd();
            s->end.kind = TRunEnd::TKind::Error;
            s->end.reason = QString::fromUtf8(e.what());
        }
        // Nothing of its last page goes on running once its run is over.
        s->page.stop();
    });
    service.job->OnEnded = [this, s] { prServiceEnded(*s); };
}

void TSearchSession::begin(const TSiteProfile &site, const QString &keys, int max)
{
    prBeginSearch();
    m_several = false;
    m_keys = keys;
    m_max = max;
    m_policy = policyFor(site);
    if (checksSources(site))
        prNewCheck();
    m_services.push_back(std::make_unique<TService>(*this, 0, site, m_page, m_fetcher, false));
    TService &service = *m_services.back();
    service.run.setMax(max);
    prStartService(service);
    // Up to its first wait on the caller's stack: the first page is asked for at once.
    service.job->resume();
}

void TSearchSession::beginAll(const QList<TSiteProfile> &sites, const QString &keys, int max)
{
    prBeginSearch();
    m_several = true;
    m_keys = keys;
    m_max = max;
    m_policy = sites.isEmpty() ? THttpPolicy() : policyFor(sites.front());
    for (const TSiteProfile &site : sites)
        m_serviceNames.append(site.caption());
    if (sites.isEmpty()) {
        TRunEnd end;
        end.kind = TRunEnd::TKind::NoSite;
        QTimer::singleShot(0, this, [this, end] { prEndSearch(end); });
        return;
    }
    // A place each: the first is the session's own, the others the view's.
    const bool side = bool(OnMakePlace);
    while (side && m_places.size() + 1 < size_t(sites.size()))
        m_places.push_back(OnMakePlace());
    const QList<int> shares = fnFairShares(max, int(sites.size()));
    for (int i = 0; i < sites.size(); ++i) {
        TSearchPage &page = !side || i == 0 ? m_page : *m_places[size_t(i - 1)].page;
        TThumbnailFetcher &fetcher = !side || i == 0 ? m_fetcher : *m_places[size_t(i - 1)].fetcher;
        m_services.push_back(std::make_unique<TService>(*this, i, sites[i], page, fetcher, true));
        m_services.back()->run.setMax(shares.value(i));
        prStartService(*m_services.back());
    }
    if (side) {
        for (const std::unique_ptr<TService> &s : m_services) {
            if (s->run.max() > 0)
                s->job->resume();
        }
    } else if (!m_services.empty()) {
        // One after another over the one page: the next starts when one ends.
        m_services.front()->job->resume();
    }
    // A service with no share has nothing to do.
    for (const std::unique_ptr<TService> &s : m_services) {
        if (s->run.max() <= 0 && (side || s.get() != m_services.front().get()))
            s->job.reset();
    }
    prShareOut();
}

TRunEnd TSearchSession::start(const TSiteProfile &site, const QString &keys, int max)
{
    begin(site, keys, max);
    fnLoopWaitUntil([this] { return !m_busy; }, QDeadlineTimer(QDeadlineTimer::Forever));
    return m_lastEnd;
}

TRunEnd TSearchSession::startAll(const QList<TSiteProfile> &sites, const QString &keys, int max)
{
    beginAll(sites, keys, max);
    fnLoopWaitUntil([this] { return !m_busy; }, QDeadlineTimer(QDeadlineTimer::Forever));
    return m_lastEnd;
}

void TSearchSession::prPictureCame(TService &service)
{
    if (!m_several) {
        emit pictureAdded(int(m_pictures.size()) - 1);
        return;
    }
    prJoin(service);
}

void TSearchSession::prPhaseOf(TService &service, TPagePhase phase)
{
    if (!m_several) {
        // The thumbnails of a page have the connections; its pictures are checked once they
        // are in and their sources paired, while the next page loads.
        if (m_check && !m_stopRequested) {
            if (phase == TPagePhase::Loading)
                queueChecks();
            m_check->setHeld(phase == TPagePhase::Harvesting);
        }
        emit phaseChanged(phase);
        return;
    }
    // A page's pictures whose sources came with its links pass join at its end.
    if (phase == TPagePhase::Loading)
        prJoin(service);
    const bool was = m_harvesting > 0;
    if (service.harvesting != (phase == TPagePhase::Harvesting)) {
        service.harvesting = phase == TPagePhase::Harvesting;
        m_harvesting += service.harvesting ? 1 : -1;
    }
    // The lamp tells whether any of them harvests: the view hears when that changes, not at
    // every page of every service (each time it would paint the window at once).
    if (was != (m_harvesting > 0))
        emit phaseChanged(m_harvesting > 0 ? TPagePhase::Harvesting : TPagePhase::Loading);
}

void TSearchSession::prServiceEnded(TService &service)
{
    if (!m_several) {
        TRunEnd end = service.end;
        // No picture is kept without its source address.
        end.dropped = m_pictures.dropUnsourced();
        end.kept = int(m_pictures.size());
        if (m_check) {
            queueChecks();
            m_check->setHeld(false);
        }
        prEndSearch(end);
        return;
    }
    if (service.harvesting) {
        service.harvesting = false;
        --m_harvesting;
    }
    // Its pictures without a source go before they are compared.
    service.own.dropUnsourced();
    prJoin(service);
    if (service.full && service.end.kind == TRunEnd::TKind::Stopped && !m_stopRequested)
        service.end.kind = TRunEnd::TKind::Maximum;
    // One after another over the one page: the next with a share starts.
    if (!OnMakePlace && !m_stopRequested) {
        for (const std::unique_ptr<TService> &s : m_services) {
            if (s->job && !s->job->ended() && s.get() != &service) {
                prShareOut();
                if (s->run.max() > 0) {
                    s->job->resume();
                    return;
                }
                s->job.reset();
            }
        }
    }
    // After a stop, those that never started end as stopped, with nothing.
    if (m_stopRequested) {
        for (const std::unique_ptr<TService> &s : m_services) {
            if (s->job && !s->job->started()) {
                s->job.reset();
                s->end.kind = TRunEnd::TKind::Stopped;
            }
        }
    }
    prShareOut();
    const bool going = std::any_of(m_services.begin(), m_services.end(),
                                   [](const std::unique_ptr<TService> &s) { return s->job && !s->job->ended(); });
    if (!going)
        prEndAll();
}

void TSearchSession::prShareOut()
{
    if (!m_several)
        return;
    const int cells = int(m_pictures.size());
    if (cells >= m_max) {
        // The grid is full: the others end as at their maximum.
        for (const std::unique_ptr<TService> &s : m_services) {
            if (s->job && !s->job->ended())
                s->full = true;
        }
        return;
    }
    // What the runs still going may bring, each its share; what is missing besides goes to
    // them in turn.
    std::vector<TService *> going;
    int promised = 0;
    for (const std::unique_ptr<TService> &s : m_services) {
        if (s->job && !s->job->ended()) {
            going.push_back(s.get());
            promised += std::max(0, s->run.max() - int(s->own.size()));
        }
    }
    int missing = m_max - cells - promised;
    // In turn, from where the last hand-out stopped, so that no service takes it all.
    while (missing > 0 && !going.empty()) {
        TService *next = nullptr;
        for (TService *s : going) {
            if (s->index > m_lastTopUp) {
                next = s;
                break;
            }
        }
        if (!next)
            next = going.front();
        m_lastTopUp = next->index;
        next->run.setMax(next->run.max() + 1);
        --missing;
    }
}

TPictureEntry TSearchSession::prCellOf(int g) const
{
    const TPictureGroup &group = m_groups[g];
    TPictureEntry entry = m_found[size_t(group.picture)];
    entry.caption = fnPictureCaption(g + 1, entry.bitmap.height(), entry.bitmap.width());
    entry.source = m_original.value(group.sources.front().address).second;
    entry.otherSources.clear();
    for (size_t k = 1; k < group.sources.size(); ++k)
        entry.otherSources.append(m_original.value(group.sources[k].address).second);
    entry.sourceServices.clear();
    entry.sourceSizes.clear();
    for (const TGroupSource &s : group.sources) {
        entry.sourceServices.append(m_serviceNames.value(s.service));
        entry.sourceSizes.append(s.size);
    }
    // In the order of the services, whichever answered first.
    std::vector<int> services = group.services;
    std::sort(services.begin(), services.end());
    entry.services.clear();
    for (int s : services)
        entry.services.append(m_serviceNames.value(s));
    entry.copies = group.copies();
    return entry;
}

void TSearchSession::prJoin(TService &service)
{
    static const QList<QByteArray> tracking = fnCommonTrackingParameters();
    while (service.joined < service.own.sourced()) {
        TPictureEntry entry = service.own[size_t(service.joined++)];
        const QByteArray normal = fnNormalSourceAddress(*entry.source, tracking);
        // The downloads send an address in a form a service gave, the first service's
        // where several gave it, whichever came first.
        const auto known = m_original.constFind(normal);
        if (known == m_original.cend() || known->first > service.index)
            m_original.insert(normal, {service.index, *entry.source});
        const int groups = m_groups.size();
        const int g = m_groups.add(int(m_found.size()), entry.look ? *entry.look : fnPictureLook(entry.bitmap),
                                   {normal, entry.sourceSize, service.index});
        entry.services = {m_serviceNames.value(service.index)};
        m_found.push_back(std::move(entry));
        if (g >= groups) {
            ++service.added;
            m_pictures.push_back(prCellOf(g));
            emit pictureAdded(g);
        } else {
            m_pictures.replace(size_t(g), prCellOf(g));
            emit regrouped(g);
        }
    }
    prShareOut();
}

void TSearchSession::prEndAll()
{
    TRunEnd end;
    end.kind = TRunEnd::TKind::AllShown;
    for (const std::unique_ptr<TService> &s : m_services) {
        TRunEnd own = s->end;
        if (!s->job && s->run.max() <= 0)
            own.kind = TRunEnd::TKind::Maximum;
        if (own.kind == TRunEnd::TKind::Stopped)
            end.kind = TRunEnd::TKind::Stopped;
        own.kept = int(s->own.size());
        const QString remark = fnServiceRemark(own);
        // An ordinary end of one service is nothing to tell above the table.
        end.services.append(
            {m_serviceNames[s->index], own.kept, remark, remark.isEmpty() ? TRunEndNotice() : fnRunEndNotice(own)});
    }
    if (m_stopRequested)
        end.kind = TRunEnd::TKind::Stopped;
    if (end.kind != TRunEnd::TKind::Stopped && int(m_pictures.size()) >= m_max)
        end.kind = TRunEnd::TKind::Maximum;
    end.merged = int(m_found.size()) - int(m_pictures.size());
    end.kept = int(m_pictures.size());
    // The cells are numbered for good now: their sources, each group's all, are checked.
    if (std::any_of(m_services.begin(), m_services.end(),
                    [this](const std::unique_ptr<TService> &s) { return checksSources(s->site); }) &&
        !m_stopRequested) {
        prNewCheck();
        queueChecks();
        m_check->setHeld(false);
    }
    prEndSearch(end);
}

void TSearchSession::prEndSearch(TRunEnd end)
{
    m_busy = false;
    m_stopRequested = false;
    m_lastEnd = end;
    emit ended(end);
}

void TSearchSession::requestStop()
{
    if (m_busy)
        m_stopRequested = true;
    cancelCheck();
    // A run waiting for a page or a thumbnail looks at once.
    prWakeWaits();
}
