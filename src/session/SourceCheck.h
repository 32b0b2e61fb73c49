#pragma once
#include "core/PictureList.h"
#include "core/PictureSniff.h"
#include "core/SourceCandidates.h"
#include "platform/io/HttpClient.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <map>
#include <vector>

// The check of pictures' source candidates before the user takes them: a GET of each one's
// first bytes over a client of its own, in the background, a few at a time and politely
// per host. A picture's candidates are checked in order until one passes; the later ones
// stay unchecked. It moves on its own timer, or on poll() where a caller waits for it.
//
//   TSourceCheck check(limits);          // the profile's transport and times
//   connect(&check, &TSourceCheck::pictureChecked, view, ...);
//   check.add({{source, size}, {thumbnail, {}, true}});
//   ... check.chosen(0), check.results(0) ...
//   check.cancel();                      // a stop, a new search, the close
class TSourceCheck final : public QObject
{
    Q_OBJECT
public:
    struct TOptions {
        int perHost = 2;    // requests under way to one host at a time
        int paceMs = 200;   // at least this long between two requests' starts to one host
        int transfers = 16; // under way in all
        qint64 firstBytes = kSniffBytes;
        int deadlineMs = 10000; // a whole check; the limits' own when shorter
        int tickMs = 10;        // how often the timer moves the checks along
    };

    explicit TSourceCheck(const THttpLimits &limits, QObject *parent = nullptr);
    TSourceCheck(const THttpLimits &limits, const TOptions &options, QObject *parent = nullptr);
    ~TSourceCheck() override;

    // Queues a picture's candidates, in order of preference, the thumbnail last; returns
    // the picture's number, from 0 in the order added. Candidates another picture's check
    // has already answered take that answer at once, their signals coming from here.
    int add(const TSourceCandidates &candidates);
    // Drops every picture and request at once; nothing more goes out until the next add().
    void cancel();
    // The cookies its requests go out with, as the sources' downloads have them.
    void setCookies(const QList<QNetworkCookie> &cookies);
    // While held, nothing new goes out (the thumbnails of a page have the connections).
    void setHeld(bool held);
    bool held() const { return m_held; }

    int pictures() const { return int(m_pictures.size()); }
    const TSourceCandidates &candidates(int picture) const { return m_pictures.at(size_t(picture)).candidates; }
    // One for each candidate, in the same order.
    const TSourceCheckResults &results(int picture) const { return m_pictures.at(size_t(picture)).results; }
    // The first candidate that passed; -1 while none has.
    int chosen(int picture) const { return fnChosenSource(results(picture)); }
    // Its chosen candidate is known, or every candidate is dead.
    bool checked(int picture) const { return m_pictures.at(size_t(picture)).done; }
    // Nothing waits and nothing is under way.
    bool idle() const { return m_waiting == 0 && m_underWay.empty(); }
    // Requests its client has under way.
    int underWay() const { return m_http.transfers(); }
    // The most that were under way to one host at a time since the last cancel().
    int mostPerHost() const { return m_mostPerHost; }

    // Moves the checks along, waiting at most waitMs for an answer; the timer does the same
    // without waiting.
    void poll(int waitMs);

signals:
    void sourceChecked(int picture, int candidate);
    void pictureChecked(int picture);
    void finished();

private:
    struct TPicture {
        TSourceCandidates candidates;
        TSourceCheckResults results;
        int next = 0; // the candidate checked next
        bool busy = false;
        bool done = false;
    };
    struct TRequest {
        int picture = 0;
        QByteArray host;
    };
    struct TEvent {
        int picture = 0;
        int candidate = -1; // -1: the picture is checked
    };

    void sendWaiting(std::vector<TEvent> &events);
    void finish(TPicture &p, int index, TSourceCheckResult result, std::vector<TEvent> &events);
    void advance(int index, std::vector<TEvent> &events);
    void emitAll(const std::vector<TEvent> &events);
    void tick();

    THttpLimits m_limits;
    const TOptions m_options;
    THttpClient m_http;
    std::vector<TPicture> m_pictures;
    std::map<THttpClient::TTransferId, TRequest> m_underWay;
    std::map<QByteArray, int> m_hostUnderWay;
    std::map<QByteArray, QElapsedTimer> m_hostStarted;
    std::map<QByteArray, TSourceCheckResult> m_known; // by address, for a source shared by pictures
    int m_waiting = 0;                                // pictures with a candidate to check and none under way
    size_t m_firstWaiting = 0;
    int m_mostPerHost = 0;
    quint64 m_generation = 0; // a cancel() between events drops those left
    bool m_held = false;
    bool m_polling = false;
    QTimer m_timer;
};

// A picture's candidates: its source with the size the results gave it, then its further
// copies (moreSources) and the `others` given here, in their order, then its thumbnail,
// marked as such; an address already in the list (in the form SourceAddress gives it) is
// not repeated.
TSourceCandidates fnPictureCandidates(const TPictureEntry &entry, const TSourceCandidates &others = {});

// The addresses a download tries without a check: the candidates but the thumbnail.
QList<QByteArray> fnPictureSourceAddresses(const TPictureEntry &entry);

// A failed check's reason in the user's words, and whether a later try may pass.
QString fnSourceCheckFailure(const THttpError &error, bool *mayRecover = nullptr);
