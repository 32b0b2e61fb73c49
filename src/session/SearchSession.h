#pragma once
#include "core/PictureList.h"
#include "core/PictureLook.h"
#include "core/RunEnd.h"
#include "platform/io/HttpClient.h"
#include "search/SearchRun.h"

#include <QObject>
#include <QUrl>
#include <exception>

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
    // The page a detector recognised at the end of the last search; empty otherwise.
    // Over several services, the last one a detector recognised.
    QUrl detectedPage() const { return m_detectedPage; }

    // The transport a profile's requests take.
    static THttpPolicy policyFor(const TSiteProfile &site);

signals:
    void phaseChanged(TPagePhase phase);
    void pictureAdded(int index);
    // The run waits or has worked long: what came meanwhile is handled right after.
    void waiting();
    void ended(const TRunEnd &end);
    // A service's pictures joined the same ones found before: the cells changed over.
    void regrouped();

private:
    void pagePhase(TPagePhase phase) override;
    void waitTurn() override;
    void pictureAdded() override;
    void pump() override;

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
};
