#pragma once
#include "core/PictureList.h"
#include "core/PictureLook.h"
#include "core/RunEnd.h"
#include "platform/io/HttpClient.h"
#include "search/SearchRun.h"
#include "search/SiteProfile.h"
#include "session/SourceCheck.h"

#include <QObject>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class TSiteProfile;

// A search without a window: the pictures, the runs over the pages and fetchers it is
// handed, the stop request and the transport the profile asks for. A view (the window, the
// command line) starts it, paints from its signals and asks it to stop; the session knows no
// widget. Each run goes on a stack of its own (TLoopJob): where it waits, the thread goes
// back to the event loop, so the view's handlers never run inside a run's wait and the runs
// of several services go side by side.
class TSearchSession final : public QObject
{
    Q_OBJECT
public:
    TSearchSession(TSearchPage &page, TThumbnailFetcher &fetcher, QObject *parent = nullptr);
    // A search under way is stopped and waited for.
    ~TSearchSession() override;

    // What each run of the next searches may cost.
    TSearchRun::TLimits &limits() { return m_limits; }

    // The page and the fetcher of a service of a search over several beyond the first; the
    // view, which knows the browser, makes them. Without, the services go one after another
    // over the first page and fetcher.
    struct TRunPlace {
        TSearchPage *page = nullptr;
        TThumbnailFetcher *fetcher = nullptr;
        std::shared_ptr<void> owner; // what holds the two (a browser, a client...)
    };
    std::function<TRunPlace()> OnMakePlace;

    // Starts one search and returns at once (the run has asked for its first page); `ended`
    // tells how it ended. The pictures of the search before are replaced (a view takes them
    // first to free them when it likes); those left without a source at the end go.
    void begin(const TSiteProfile &site, const QString &keys, int max);
    // One search over several services, a run each, side by side: each brings its share of
    // the maximum (fnFairShares), and what one leaves unfilled goes on to those still going.
    // Each picture joins those found before that have the same source address or look
    // alike, one cell for each, the cells kept in the order they came. A service's failure,
    // captcha or error never ends the others (an error is told in its account, not by
    // error()); a stop does. The end holds the account of each.
    void beginAll(const QList<TSiteProfile> &sites, const QString &keys, int max);
    // The same, for a caller without an event loop of its own (the command line, a test):
    // the loop turns until the end, which is returned.
    TRunEnd start(const TSiteProfile &site, const QString &keys, int max);
    TRunEnd startAll(const QList<TSiteProfile> &sites, const QString &keys, int max);
    // Honoured at each run's next step; a session that is not busy ignores it.
    void requestStop();
    bool busy() const { return m_busy; }
    // Whether the search under way (or the last one) is over several services.
    bool several() const { return m_several; }
    bool stopRequested() const { return m_stopRequested; }
    // How the last search ended, once `ended` has told it.
    const TRunEnd &lastEnd() const { return m_lastEnd; }

    const TPictureList &pictures() const { return m_pictures; }
    // The list itself, for a view that fills or empties it between searches (a test's
    // pictures, the last search's freed where the view has the time).
    TPictureList &pictures() { return m_pictures; }
    // What broke the last search off, when it was an error; its text is the end's reason.
    std::exception_ptr error() const { return m_error; }
    // The transport of the last search's profile: the one its sources go out with.
    const THttpPolicy &policy() const { return m_policy; }
    // In place of a search's, for the pictures a view put into the list itself (a test's).
    void setPolicy(const THttpPolicy &policy) { m_policy = policy; }
    // The page a detector recognised at the end of the last search; empty otherwise.
    // Over several services, the last one a detector recognised.
    QUrl detectedPage() const { return m_detectedPage; }

    // The transport a profile's requests take.
    static THttpPolicy policyFor(const TSiteProfile &site);

    // The check of the pictures' source candidates ([Sites]/[Options] CheckSources): 1 for
    // every profile, 0 for none, -1 for web profiles only (the classic ones' requests stay
    // as they were). It runs after each page's thumbnails and goes on after the run.
    struct TPictureCheck {
        TSourceCandidates candidates;
        TSourceCheckResults results;
        bool checked = false; // a candidate passed, or every one is dead
        int chosen() const { return fnChosenSource(results); }
    };
    void setCheckSources(int mode) { m_checkMode = mode; }
    bool checksSources(const TSiteProfile &site) const;
    // What the check of the next searches is given: its client's limits and its pace.
    THttpLimits &checkLimits() { return m_checkLimits; }
    TSourceCheck::TOptions &checkOptions() { return m_checkOptions; }
    // Called as each page's pictures are queued, to give the check the cookies its requests
    // go out with: those the sources' downloads have.
    std::function<void(TSourceCheck &)> OnCheckQueue;
    // The picture's check; nullptr when it was not queued (no check, or not yet).
    const TPictureCheck *sourceCheck(int picture) const;
    // The addresses a download of the picture tries, in order: the first candidate that
    // passed, then the next in fnSourceTryOrder; its sources (fnPictureSourceAddresses)
    // without a check; then a group's other sources not among them.
    QList<QByteArray> sourceTryOrder(int picture) const;
    // Whether the last search's check has work queued or under way.
    bool checking() const { return m_check && !m_check->idle(); }
    // Stops the check of the last search: nothing more goes out; what it found stays.
    void cancelCheck();
    // Waits (turning the event loop) until the check has nothing left, or `stop` says so.
    void waitForCheck(const std::function<bool()> &stop = {});

signals:
    void phaseChanged(TPagePhase phase);
    void pictureAdded(int index);
    // The run waits or has worked long: what came meanwhile is handled right after.
    void waiting();
    void ended(const TRunEnd &end);
    // A service's picture joined the same one found before: its cell changed over.
    void regrouped(int cell);
    // What the check knows of a picture has changed (sourceCheck(picture)).
    void sourceChecked(int picture);
    // The check has nothing left to do, or was cancelled.
    void checkFinished();

private:
    struct TService;
    friend struct TService;
    // The pictures with their source not queued yet go to the check.
    void queueChecks();
    void takeCheck(int picture, bool checked);
    void prNewCheck();
    // The parts before and after the runs.
    void prBeginSearch();
    void prEndSearch(TRunEnd end);
    void prEndAll();
    // From a service's run: its pictures and its phase.
    void prPictureCame(TService &service);
    void prPhaseOf(TService &service, TPagePhase phase);
    // A service's run has ended; its account, and the share it leaves to the others.
    void prServiceEnded(TService &service);
    // Joins the pictures of a service that have their source to the groups: one cell each
    // new group, the cell of a group it joins renewed.
    void prJoin(TService &service);
    TPictureEntry prCellOf(int group) const;
    // What a search over several services still may bring: the maximum less the grid's
    // cells, handed to the runs still going.
    void prShareOut();
    void prStartService(TService &service);

    TSearchPage &m_page;
    TThumbnailFetcher &m_fetcher;
    TSearchRun::TLimits m_limits;
    TPictureList m_pictures;
    THttpPolicy m_policy;
    std::exception_ptr m_error;
    bool m_busy = false;
    bool m_stopRequested = false;
    TRunEnd m_lastEnd;
    QUrl m_detectedPage;
    // The runs of the search under way (one, or a service each), with the places made for
    // them, kept for the next searches.
    std::vector<std::unique_ptr<TService>> m_services;
    std::vector<std::unique_ptr<TService>> m_retired;
    std::vector<TRunPlace> m_places;
    int m_max = 0;
    bool m_several = false;
    int m_harvesting = 0; // runs of several services whose page gives its thumbnails
    QString m_keys;
    // A search over several services: every picture found, as it came, and its groups.
    TPictureGroups m_groups;
    std::vector<TPictureEntry> m_found;
    // A normal source address: the form the downloads send, and the service it came from.
    QHash<QByteArray, std::pair<int, QByteArray>> m_original;
    int m_lastTopUp = -1; // the service the last of what was missing went to
    QStringList m_serviceNames;
    int m_checkMode = -1;
    THttpLimits m_checkLimits;
    TSourceCheck::TOptions m_checkOptions;
    std::unique_ptr<TSourceCheck> m_check; // the last search's; none when it checked nothing
    std::vector<TPictureCheck> m_checks;   // by picture, those queued
};
