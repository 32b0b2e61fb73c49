#pragma once
#include "FakeSearchService.h"

#include <QByteArray>
#include <QList>
#include <QSize>

// The replay set: a search's worth of source candidates as public reports find them. About
// deadPerMille of the first candidates are dead, in the ways those reports describe; most
// of those have a second candidate that works, the others only the thumbnail. Half the
// source hosts honour Range, the other half send the whole body. Everything is made from
// the picture's number, so the set is the same on every run.
//
//   TFakeReplayOptions replay;                 // 1,000 results
//   svc.setReplay(replay);
//   for (const TFakeReplayPicture &p : svc.replaySet()) ... p.candidates[k].url ...

enum class TFakeReplayKind {
    Works,
    NotFound,    // 404
    Forbidden,   // 403
    HtmlPage,    // a web page with status 200
    Placeholder, // a redirect to the host's own "gone" picture
    Smaller,     // a picture much smaller than the results announced
    Slow,        // a server that sends its head and then a byte now and then, never ending
};

struct TFakeReplayOptions {
    int results = 1000;
    int hosts = 16;         // r0.localhost ... ; the even ones honour Range
    int deadPerMille = 80;  // of the first candidates
    int secondPercent = 90; // of the dead ones that have a second candidate that works
    int slowEveryMs = 200;  // a slow server's pace, a byte each
};

struct TFakeReplayCandidate {
    QByteArray url;
    TFakeReplayKind kind = TFakeReplayKind::Works;
    QSize announced;        // as the results give it
    QSize real;             // of the picture served (the placeholder's for a placeholder)
    bool thumbnail = false; // the last resort
    bool rangeHonoured = true;
    qint64 bytes = 0; // of the whole body a working one serves
};

struct TFakeReplayPicture {
    QList<TFakeReplayCandidate> candidates;
    int works = 0; // the first candidate that works
};

// The set as a service on `port` serves it (hosts "r<k>.localhost:port", thumbnails on
// "rt.localhost:port").
QList<TFakeReplayPicture> fnFakeReplaySet(const TFakeReplayOptions &options, quint16 port);
// The answer to a replay path ("/replay/...") with the request's Range header.
TFakeResponse fnFakeReplayAnswer(const TFakeReplayOptions &options, const QByteArray &path, const QByteArray &host,
                                 const QByteArray &range);
