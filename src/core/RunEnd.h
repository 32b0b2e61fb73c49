#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include "core/RedirectRules.h"

// Whether the end of a run is one the user should see without looking for it, how grave it
// is, and what the window can offer to do about it. An ordinary end (the maximum, the last
// page, a stop) has none.
struct TRunEndNotice {
    enum class TLevel { None, Information, Warning, Error };
    enum class TAction {
        None,
        ShowPage, // the page the site asks the user on
        Repeat,   // the same search again
    };
    TLevel level = TLevel::None;
    TAction action = TAction::None;
};

// What one service of a search over several did: the pictures it found (with their
// sources, before the same ones were joined) and, when its run ended otherwise than at its
// share, the pass or the page, why in a few words ("ограничил число запросов").
struct TServiceAccount {
    QString service; // the profile's name
    int found = 0;
    QString remark;
    TRunEndNotice notice; // of its own end
};

// How a search run ended.
struct TRunEnd {
    enum class TKind {
        Maximum,         // the maximum number of pictures was reached, or the memory for them
        Stopped,         // the user asked to stop
        NoPictures,      // a page had no image that passed the site's thumbnail filter
        ThumbnailFailed, // a page's first passing thumbnail failed all its attempts
        PageNotLoaded,   // a result page did not load
        PageTimedOut,    // a result page did not load in its time
        PageTooLarge,    // a result page's process went beyond its memory and was ended
        NoSite,          // no search site was selected
        Error,           // an error broke the run off; made by the caller that caught it
        Detected,        // a page the profile knows: a captcha, a consent question, ...; see detected
        ScriptFailed,    // a profile's page script gave no usable answer; see reason
        TokenMissing,    // a session key later requests need was not on the page; see detail
        NotRecognised,   // the page's structure was none the profile reads; see site, detail
        Refused,         // a later page's request was refused as malformed; see status, site
        OnlyRepeats,     // later pages held only pictures already shown
        AllShown,        // the service said it had no more results
        NoThumbnails,    // every thumbnail of a page's results failed; see images and the last one's failure
    };
    // Detected: which page it was.
    enum class TDetected { Captcha, Consent, NothingFound, ScriptsRequired, RateLimited };
    TDetected detected = TDetected::Captcha;
    // Why the last attempt at a thumbnail failed.
    enum class TFailure {
        Other,    // see reason
        Address,  // an address the client cannot send
        Connect,  // no connection
        TimeOut,  // no answer in time
        Status,   // an answer outside 2xx, see status
        Transfer, // the answer broke off
        TooLarge, // the answer was larger than a thumbnail can be
        // the server's certificate did not pass verification, see reason
        Certificate,
        Redirect, // a redirect the transport does not follow, see redirect
    };
    TKind kind = TKind::Maximum;
    int images = 0; // NoPictures: the images the page had; NoThumbnails: the thumbnails that failed
    // PageTimedOut: the seconds a page had; PageTooLarge: the mebibytes it had.
    qint64 limit = 0;

    // ThumbnailFailed: the thumbnail, the attempts made, and why the last one failed.
    QByteArray address;
    int attempts = 0;
    TFailure failure = TFailure::Other;
    int status = 0;
    TRedirectRefusal redirect = TRedirectRefusal::None;
    // ThumbnailFailed: the result page it was on and its place among that page's thumbnails,
    // both from 1; 0: not known.
    int page = 0;
    int onPage = 0;

    // TokenMissing: the key's name; NotRecognised: what the profile's script said.
    QString detail;
    // NotRecognised, Refused: the profile's name.
    QString site;

    // PageNotLoaded: the browser's reason; Error: the error's text; ThumbnailFailed with
    // TFailure::Other: the failure's text.
    QString reason;

    // Whatever the kind: why the last links pass could not read the page's links (empty when
    // it could), and whether a page had more images or links than a read takes.
    QString linksFailure;
    bool pageCut = false;
    // What the table holds after the clean-up, and the pictures it dropped for want of a
    // source address; kept -1: not known (the run's own view, before the clean-up).
    int kept = -1;
    int dropped = 0;

    // Thumbnails that failed all their attempts while the run went on past them, in the
    // order met: where each was and why it failed.
    struct TGivenUp {
        int page = 0;   // the result page, from 1
        int onPage = 0; // its place among that page's thumbnails, from 1
        QByteArray address;
        int attempts = 0;
        TFailure failure = TFailure::Other;
        int status = 0;
        TRedirectRefusal redirect = TRedirectRefusal::None;
        QString reason;
        bool restOfPage = false; // the page's later thumbnails went with it
    };
    QList<TGivenUp> givenUp;

    // A search over several services, one after another: what each did, in their order,
    // and how many pictures found were the same as another and joined its cell.
    QList<TServiceAccount> services;
    int merged = 0;
};

// What a service's end adds to its account, empty for an ordinary one.
QString fnServiceRemark(const TRunEnd &end);

// The count panel's hint after a run: how it ended, in the user's words, true to what the
// table holds once the pictures without a source are gone. Text from outside
// (addresses, the browser's reason, an error's text) goes in as it is, cut when very long.
QString fnRunEndText(const TRunEnd &end);

TRunEndNotice fnRunEndNotice(const TRunEnd &end);
