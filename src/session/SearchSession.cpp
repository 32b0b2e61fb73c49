#include "session/SearchSession.h"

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
    emit ended(end);
    return end;
}

void TSearchSession::requestStop()
{
    if (m_busy)
        m_stopRequested = true;
}

void TSearchSession::pagePhase(TPagePhase phase)
{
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
