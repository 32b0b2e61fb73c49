/*
 * Attempts live in a map ordered by place, so walking it is walking the page. ask() and the
 * reports by id change or remove entries, while take() alone turns Waiting into Out, so a caller
 * has to call take() after them to learn what may go out now.
 */
#include "search/FetchWindow.h"

#include <algorithm>

std::map<qint64, TFetchWindow::TEntry>::iterator TFetchWindow::find(TId id)
{
    return std::find_if(m_places.begin(), m_places.end(), [id](const auto &p) { return p.second.id == id; });
}

void TFetchWindow::ask(TId id, qint64 place, const QByteArray &host, int window)
{
    // A retry reuses the entry at its place; the old id is then no longer found, so a late report
    // for it changes nothing.
    TEntry &e = m_places[place];
    e.id = id;
    e.host = host;
    e.window = std::max(window, 1);
    e.state = TState::Waiting;
}

void TFetchWindow::arrived(TId id)
{
    if (const auto it = find(id); it != m_places.end())
        it->second.state = TState::Come;
}

void TFetchWindow::failed(TId id)
{
    if (const auto it = find(id); it != m_places.end())
        it->second.state = TState::Failed;
}

void TFetchWindow::drop(TId id)
{
    if (const auto it = find(id); it != m_places.end())
        m_places.erase(it);
}

void TFetchWindow::clear()
{
    m_places.clear();
}

std::vector<TFetchWindow::TId> TFetchWindow::take()
{
    // What has come with everything before it is no longer ahead.
    while (!m_places.empty() && m_places.begin()->second.state == TState::Come)
        m_places.erase(m_places.begin());
    std::vector<TId> out;
    std::map<QByteArray, int> before; // of each host, at lower places
    for (auto &[place, e] : m_places) {
        int &ahead = before[e.host];
        if (e.state == TState::Waiting) {
            // With a window of 2 and one host, places 0 Out and 1 Come stop place 2; once 0 has
            // come, the loop above erases both and 2 goes out.
            if (ahead >= e.window)
                break;
            e.state = TState::Out;
            out.push_back(e.id);
        }
        ++ahead;
    }
    return out;
}
