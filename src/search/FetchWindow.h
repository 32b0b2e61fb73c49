#pragma once
#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <vector>

// The thumbnails a run has asked for ahead of the picture whose turn it is, kept where the
// transfers are made, so that the next one goes out the moment one comes, not when the
// window's thread comes round to it.
//
// Each attempt has its place in the page and a host. It goes out once fewer than its
// window of attempts of its host with a lower place are still ahead, and only after every
// lower place has gone out, so that a page goes out in its own order. An attempt is ahead
// until it has come together with every lower place; a failed one keeps its place (and its
// host's room) until it is asked for again or dropped.
class TFetchWindow
{
public:
    using TId = quint64;

    // An attempt at a place that has a failed one takes its place.
    void ask(TId id, qint64 place, const QByteArray &host, int window);
    void arrived(TId id);
    void failed(TId id);
    void drop(TId id);
    void clear();
    // The attempts that may go out now, in page order; each is given once.
    std::vector<TId> take();
    int ahead() const { return int(m_places.size()); }

private:
    enum class TState { Waiting, Out, Come, Failed };
    struct TEntry {
        TId id = 0;
        QByteArray host;
        int window = 1;
        TState state = TState::Waiting;
    };
    std::map<qint64, TEntry>::iterator find(TId id);

    std::map<qint64, TEntry> m_places;
};
