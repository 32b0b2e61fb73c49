/*
 * Plays short scripts of steps against a fetch window and checks which attempts it lets out after
 * each of them. Every case starts with a fresh window, and its steps run from left to right, so
 * what an earlier step asked, ended or dropped decides what a later take gives.
 */
#include "search/FetchWindow.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

// A case is a line of steps: "a<id>@<place><host><window>" asks, "c<id>" comes, "f<id>"
// fails, "d<id>" drops, and "t:<ids>" takes, the ids that go out given after the colon
// (comma-separated, "-" for none).
struct TWindowCase {
    const char *name;
    const char *steps;
};

// Taking changes the window: ids already given out do not come again, so a second take with
// nothing new in between gives "-".
std::string fnTake(TFetchWindow &w)
{
    const std::vector<TFetchWindow::TId> ids = w.take();
    if (ids.empty())
        return "-";
    std::string out;
    for (const TFetchWindow::TId id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

} // namespace

TEST(FetchWindow, AttemptsGoOutInPageOrderWithinTheirHostsWindow)
{
    // Room is counted from the earliest place not yet arrived, not by how many are out. In the
    // second case 3 and 2 come first, yet 4 stays back until 1 has come. In the third, attempt 5
    // takes over place 0 from the failed 1.
    const TWindowCase cases[] = {
        {"a window of two on one host", "a1@0A2 a2@1A2 a3@2A2 a4@3A2 t:1,2 c2 t:- c1 t:3,4"},
        {"what came waits for those before it", "a1@0A3 a2@1A3 a3@2A3 a4@3A3 t:1,2,3 c3 c2 t:- c1 t:4"},
        {"a failed attempt keeps its place until asked again", "a1@0A1 a2@1A1 t:1 f1 t:- a5@0A1 t:5 c5 t:2"},
        {"a dropped one leaves room", "a1@0A1 a2@1A1 t:1 d1 t:2"},
        {"a host without room holds back the later ones of others", "a1@0A1 a2@1A1 a3@2B1 t:1 c1 t:2,3"},
        {"each host has its own window", "a1@0A1 a2@1B1 a3@2A1 a4@3B1 t:1,2 c2 t:- c1 t:3,4"},
        {"asked later, out at once when there is room", "a1@0A2 t:1 a2@1A2 t:2 a3@2A2 t:- c1 t:3"},
    };
    for (const TWindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        TFetchWindow w;
        std::istringstream steps(c.steps);
        std::string step;
        while (steps >> step) {
            const char kind = step[0];
            if (kind == 't') {
                EXPECT_EQ(fnTake(w), step.substr(2)) << step;
                continue;
            }
            // The number ends at the first character that is not a digit, so "a5@0A1" gives id 5.
            const TFetchWindow::TId id = std::stoull(step.substr(1));
            if (kind == 'a') {
                const size_t at = step.find('@');
                size_t hostAt = at + 1;
                // The host's single letter parts two numbers: "a3@2B1" is place 2, host B, window
                // 1.
                while (std::isdigit(static_cast<unsigned char>(step[hostAt])))
                    ++hostAt;
                w.ask(id, std::stoll(step.substr(at + 1, hostAt - at - 1)), QByteArray(1, step[hostAt]),
                      std::stoi(step.substr(hostAt + 1)));
            } else if (kind == 'c') {
                w.arrived(id);
            } else if (kind == 'f') {
                w.failed(id);
            } else if (kind == 'd') {
                w.drop(id);
            }
        }
    }
}
