#pragma once
#include "core/PictureSniff.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <vector>

// The addresses a picture may be downloaded from, in the order the results prefer them,
// and what a check of each one's first bytes found.

struct TSourceCandidate {
    QByteArray url;
    QSize announced;        // as the results gave it; empty when they did not
    bool thumbnail = false; // the thumbnail itself: the last resort
};
using TSourceCandidates = QList<TSourceCandidate>;

enum class TSourceState { Unchecked, Passed, Dead };

struct TSourceCheckResult {
    TSourceState state = TSourceState::Unchecked;
    TPictureType type = TPictureType::None;
    QSize size;              // from the picture's header; empty when it could not be read
    qint64 length = -1;      // the whole body's, as the answer announced it; -1 when it did not
    QByteArray address;      // where the bytes came from, redirects followed
    QString reason;          // a dead one's, in the user's words
    bool mayRecover = false; // dead for now (a time-out, no connection, a busy server)

    bool passed() const { return state == TSourceState::Passed; }
    bool dead() const { return state == TSourceState::Dead; }
};
using TSourceCheckResults = QList<TSourceCheckResult>;

// The first candidate that passed; -1 when none has (yet).
int fnChosenSource(const TSourceCheckResults &checks);

// The order downloads try a picture's candidates in: those that passed, then those not
// checked, each in the results' order; the dead ones that may recover last; the others,
// a page or an error answer above all, never. Results missing at the end count as not
// checked.
QList<int> fnSourceTryOrder(int candidates, const TSourceCheckResults &checks);

// The extension a file downloaded from the candidate takes: its real type's when the check
// found one, otherwise `fallback` (what the address or the answer's type suggests).
QString fnSourceFileExtension(const TSourceCheckResult &check, const QString &fallback);

// What a check makes of a candidate's first bytes and its answer's length headers.
// `redirected`: the bytes came from another address than the one asked.
TSourceCheckResult fnJudgeSourceHead(const TSourceCandidate &candidate, const QByteArray &head,
                                     const QByteArray &contentRange, qint64 contentLength, bool redirected);

// The whole body's length from "bytes 0-65535/123456"; -1 when the total is unknown.
qint64 fnContentRangeTotal(const QByteArray &contentRange);

// The table's order by the checked size: the pictures with a real size, largest area first,
// then the others (not checked, dead, or of a size the header did not give), each in the
// order found. `areas[i]` is picture i's real width × height, 0 when it has none. Returns
// the picture of each place.
std::vector<int> fnCheckedSizeOrder(const std::vector<qint64> &areas);
