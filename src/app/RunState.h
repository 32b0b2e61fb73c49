#pragma once
#include "core/SavingRules.h"

// What the main window is doing and what has been asked of it meanwhile: a search or a
// keyword list goes on in the window's loop while its handlers answer the user, who may stop
// it or close the window. Read here rather than from the widgets.
class TRunState
{
public:
    // A search run, a source download or a keyword list is under way; Esc, the stop button
    // and a close then ask it to stop instead of acting on the idle window.
    bool busy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }

    // Asked by the stop button, Esc or a close while a search or a keyword list is under
    // way; tested by them, and cleared when either ends. (A download is cancelled at once.)
    bool stopRequested() const { return m_stopRequested; }
    void requestStop() { m_stopRequested = true; }
    void clearStopRequest() { m_stopRequested = false; }

    // What the next save saves; undecided until a key, a click or a menu item says.
    TSaveMode saveMode() const { return m_saveMode; }
    void setSaveMode(TSaveMode mode) { m_saveMode = mode; }

    // The program is to end once the search or the list under way has ended.
    bool quitRequested() const { return m_quitRequested; }
    void requestQuit() { m_quitRequested = true; }
    void clearQuitRequest() { m_quitRequested = false; }

private:
    bool m_busy = false;
    bool m_stopRequested = false;
    TSaveMode m_saveMode = TSaveMode::Undecided;
    bool m_quitRequested = false;
};
