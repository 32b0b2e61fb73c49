#pragma once
#include "core/PictureList.h"
#include "core/PictureLook.h"
#include "core/RunEnd.h"
#include "platform/io/HttpClient.h"
#include "search/SearchRun.h"
#include "session/SourceCheck.h"

#include <QObject>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class TSiteProfile;

// A search without a window: the pictures, the run over the page and the fetcher it is
// handed, the stop request and the transport the profile asks for. A view (the window, the
// command line) paints from its signals and asks it to stop; the session knows no widget.
class TSearchSession final : public QObject, private TSearchHost
{
    Q_OBJECT
public:
    TSearchSession(TSearchPage &page, TThumbnailFetcher &fetcher, QObject *parent = nullptr);
    ~TSearchSession() override;

    TSearchRun::TLimits &limits() { return m_run.limits; }

    // Runs one search to its end and returns how it ended, once `ended` has told it. The
    // pictures of the search before are replaced (a view takes them first to free them when
    // it likes); those left without a source at the end go.
    TRunEnd start(const TSiteProfile &site, const QString &keys, int max);
    // One search over several services, their runs one after another over the same page and
    // fetcher (the run waits inside itself, so two cannot go side by side yet): each brings
    // its share of the maximum (fnFairShares) and what those before it left unfilled, and at
    // each one's end its pictures join those found before that have the same source address
    // or look alike, one cell for each, the cells kept in the order they came. A service's
    // failure, captcha or error never ends the others (an error is told in its account, not
    // by error()); a stop does. The end holds the account of each.
    TRunEnd startAll(const QList<TSiteProfile> &sites, const QString &keys, int max);
    // Honoured at the run's next step; a session that is not busy ignores it.
    void requestStop();
    bool busy() const { return m_busy; }
    bool stopRequested() const override { return m_stopRequested; }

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
    // passed, then the next in fnSourceTryOrder; its source alone without a check.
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
    // A service's pictures joined the same ones found before: the cells changed over.
    void regrouped();
    // What the check knows of a picture has changed (sourceCheck(picture)).
    void sourceChecked(int picture);
    // The check has nothing left to do, or was cancelled.
    void checkFinished();

private:
    void pagePhase(TPagePhase phase) override;
    void waitTurn() override;
    void pictureAdded() override;
    void pump() override;
    // The pictures with their source not queued yet go to the check.
    void queueChecks();
    void takeCheck(int picture, bool checked);

    // Runs one service of startAll, its pictures appended to the list; how it ended.
    TRunEnd prRunService(const TSiteProfile &site, const QString &keys, int max);
    // Joins the pictures from `first` on to the groups, the list rebuilt one entry a group.
    void prJoin(int first, int service);

    TSearchPage &m_page;
    TThumbnailFetcher &m_fetcher;
    TPictureList m_pictures;
    TSearchRun m_run;
    THttpPolicy m_policy;
    std::exception_ptr m_error;
    bool m_busy = false;
    bool m_stopRequested = false;
    QUrl m_detectedPage;
    // A search over several services: every picture found, as it came, and its groups.
    TPictureGroups m_groups;
    std::vector<TPictureEntry> m_found;
    QHash<QByteArray, QByteArray> m_original; // a normal source address: the first form met
    QStringList m_serviceNames;
    int m_checkMode = -1;
    THttpLimits m_checkLimits;
    TSourceCheck::TOptions m_checkOptions;
    std::unique_ptr<TSourceCheck> m_check; // the last search's; none when it checked nothing
    std::vector<TPictureCheck> m_checks;   // by picture, those queued
};
