#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tallowmere::dispatch {

// Tells the user, in a window of the program, why it stops itself, before
// it does (fatalMisuse and fatalFailure call it). The window installs the
// way to show the text at start; the core never shows anything itself.
//
// The text is shown on the main thread, which then runs no more blocks of
// the main queue (they would work on with what just failed); the failing
// thread waits until the user has closed it. A thread that fails while
// another's text is pending or shown waits with it. The main thread may be
// the one waiting on the failing thread (a performAndWait onto its queue):
// when it has not taken the text up within `pickUpTimeout`, the program
// stops without it, rather than never.
class FatalErrorPresenter {
public:
    // Shows the text and returns once the user has closed it; on the main thread.
    using Present = std::function<void(const std::string& text)>;
    static constexpr std::chrono::milliseconds defaultPickUpTimeout{5000};

    FatalErrorPresenter() = delete;
    static void install(Present present, std::chrono::milliseconds pickUpTimeout = defaultPickUpTimeout);
    // Returns once the text was shown and closed, or when it cannot be
    // shown: nothing installed, another text shown on this very thread
    // already (the window's own loop failed again), or the main thread did
    // not take it up in time.
    static void presentBeforeStop(const std::string& text);

private:
    static void showPending();
};

}  // namespace tallowmere::dispatch
