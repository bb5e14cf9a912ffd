#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace tallowmere::test {

// The root window of the test's display, watched as a window manager
// watches it: the requests clients send it (minimise, maximise) and the
// stacking order of the windows on it. There is no window manager on the
// display, so these requests are what the program's commands leave behind.
class RootWindow {
public:
    struct Message {
        std::string type;   // the message's atom, e.g. "WM_CHANGE_STATE"
        QString window;     // as xdotool names it
        std::array<std::uint32_t, 5> data{};
        std::array<std::string, 2> dataAtoms;  // data[1] and data[2] as atom names, where they are atoms
    };

    RootWindow();
    ~RootWindow();
    RootWindow(const RootWindow&) = delete;
    RootWindow& operator=(const RootWindow&) = delete;

    // Every message sent to the root window since this object was made.
    const std::vector<Message>& messages();
    // The windows on the root window, lowest first.
    std::vector<QString> stackingOrder() const;
    // A window of this object's own, unmapped, stands above every other once
    // raised: a window that stands above it was made or raised since.
    void raiseMarker();
    bool aboveMarker(const QString& window) const;

private:
    std::string atomName(std::uint32_t atom) const;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t marker_ = 0;
    std::vector<Message> messages_;
};

}  // namespace tallowmere::test
