#pragma once
#include "search/SearchRun.h"
#include "search/SiteProfile.h"

#include <QString>

class TIniFile;
class TSiteCatalog;

// What the settings file says about searching, shared by the window and the command line:
// where the services live, how hard they are asked, and the window's last choice.
struct TSearchSettings {
    TSiteHosts hosts;
    int connections = TSearchRun::TLimits().connections;
    int pageSeconds = TSearchRun::TLimits().pageSeconds;
    qint64 pageMemoryBytes = TSearchRun::TLimits().pageMemoryBytes;
    int site = 0;    // the window's "Site": the classic index
    QString profile; // the window's "Profile": the id of the last profile chosen
    int max = 100;
    int batchPauseMs = 2000; // between the searches of a keyword list
    QString nameTemplate;    // "Template": the downloaded files' names; empty: the default
    bool archive = true;     // "Archive": what was downloaded before is skipped
    bool sidecars = false;   // "Sidecars=json": a "<file>.json" beside each file
    // "CheckSources" in [Sites] or [Options]: 1 every profile's sources are checked before
    // they are taken, 0 none; without it, only web profiles'.
    int checkSources = -1;
};

TSearchSettings fnReadSearchSettings(const TIniFile &file, const TSiteCatalog &sites);
// The run's limits as the settings give them, each within its range.
void prApplySearchSettings(const TSearchSettings &settings, TSearchRun::TLimits &limits);
class TSearchSession;
// The same, and the check of sources, for a session.
void prApplySearchSettings(const TSearchSettings &settings, TSearchSession &session);
// The profile the window would search with: a known Profile, else the classic Site; -1 when none.
int fnChosenSite(const TSearchSettings &settings, const TSiteCatalog &sites);
