#include "app/SearchAdapters.h"

#include "platform/HttpClient.h"
#include "platform/WebBrowser.h"

namespace
{

TWebBrowser::TRead fnBrowserRead(const TSearchPage::TRead &read)
{
    TWebBrowser::TRead r;
    r.deadline = read.deadline;
    r.graceAfterCancelMs = read.graceAfterStopMs;
    r.maxItems = read.maxItems;
    r.maxBytes = read.maxBytes;
    return r;
}

TSearchPage::TItems fnPageItems(TWebBrowser::TItems items)
{
    return {std::move(items.items), items.cut};
}

TRunEnd::TFailure fnFailure(THttpFailure failure)
{
    switch (failure) {
    case THttpFailure::Address:
        return TRunEnd::TFailure::Address;
    case THttpFailure::Connect:
        return TRunEnd::TFailure::Connect;
    case THttpFailure::TimeOut:
        return TRunEnd::TFailure::TimeOut;
    case THttpFailure::Status:
        return TRunEnd::TFailure::Status;
    case THttpFailure::Transfer:
        return TRunEnd::TFailure::Transfer;
    case THttpFailure::TooLarge:
        return TRunEnd::TFailure::TooLarge;
    case THttpFailure::Certificate:
        return TRunEnd::TFailure::Certificate;
    case THttpFailure::Write:
    case THttpFailure::Busy:
    case THttpFailure::Cancelled:
        break;
    }
    return TRunEnd::TFailure::Other;
}

} // namespace

void TBrowserPage::navigate(const QString &url)
{
    m_browser.navigate(url);
}
int TBrowserPage::readyState() const
{
    return m_browser.readyState();
}
bool TBrowserPage::hasDocument() const
{
    return m_browser.hasDocument();
}
QString TBrowserPage::loadError() const
{
    return m_browser.loadError();
}
TSearchPage::TItems TBrowserPage::images(const TRead &read)
{
    return fnPageItems(m_browser.readImages(fnBrowserRead(read)));
}
TSearchPage::TItems TBrowserPage::links(const TRead &read)
{
    return fnPageItems(m_browser.readLinks(fnBrowserRead(read)));
}
quint64 TBrowserPage::changes() const
{
    return m_browser.changes();
}
void TBrowserPage::stop()
{
    m_browser.stopPage();
}
QString TBrowserPage::address() const
{
    return m_browser.url().toString(QUrl::FullyEncoded);
}
QList<bool> TBrowserPage::selectors(const QStringList &selectors, const TRead &read)
{
    return m_browser.matchSelectors(selectors, fnBrowserRead(read));
}
QVariant TBrowserPage::script(const QString &body, const TRead &read)
{
    return m_browser.runPageScript(body, fnBrowserRead(read));
}
void TBrowserPage::setLimits(int loadMs, qint64 memoryBytes)
{
    m_browser.setPageLimits(loadMs, memoryBytes);
}
TSearchPage::TLimit TBrowserPage::limit() const
{
    switch (m_browser.pageLimit()) {
    case TWebBrowser::TPageLimit::None:
        break;
    case TWebBrowser::TPageLimit::LoadTime:
        return TLimit::LoadTime;
    case TWebBrowser::TPageLimit::Memory:
        return TLimit::Memory;
    }
    return TLimit::None;
}

TThumbnailFetcher::TId THttpThumbnailFetcher::start(const QByteArray &address, const TFetchLimits &limits)
{
    THttpLimits each;
    each.maxBodyBytes = limits.maxBodyBytes;
    each.connectTimeoutMs = limits.connectTimeoutMs;
    each.stallTimeoutMs = limits.stallTimeoutMs;
    each.deadlineMs = limits.deadlineMs;
    each.policy = policy;
    if (policy.web && Referer)
        each.policy.referer = Referer();
    return m_http.start(address, each);
}

std::vector<TThumbnailFetcher::TEnd> THttpThumbnailFetcher::poll(int waitMs)
{
    std::vector<TEnd> ends;
    for (THttpClient::TTransferEnd &e : m_http.poll(waitMs)) {
        TEnd &end = ends.emplace_back();
        end.id = e.id;
        end.activeMs = e.activeMs;
        if (!e.error) {
            end.body = std::move(e.body);
            continue;
        }
        end.failed = true;
        end.failure = fnFailure(e.error->failure());
        end.status = e.error->status();
        end.reason = QString::fromUtf8(e.error->what());
    }
    return ends;
}

void THttpThumbnailFetcher::cancel(TId id)
{
    m_http.cancel(id);
}
