#include "support/XdgSandbox.h"

#include <cstdlib>

namespace tallowmere::test {
namespace {

std::filesystem::path& currentHome() {
    static std::filesystem::path home;
    return home;
}

// The folder of the run, once its environment is torn down.
std::filesystem::path& leftRoot() {
    static std::filesystem::path root;
    return root;
}

// Objects that outlive the tests (the program's shared settings among them)
// save what they hold when the process exits, after the environment was torn
// down, and so make the sandbox's folders again: they go once more at exit.
// Registered after the path above was made, so it runs before the path goes,
// and after every such object made during the tests was destroyed.
void removeWhatWasWrittenAfterTheRun() {
    std::error_code ignored;
    if (!leftRoot().empty()) std::filesystem::remove_all(leftRoot(), ignored);
}

}  // namespace

void XdgSandbox::SetUp() {
    root_ = std::make_unique<TempDir>();
    leftRoot().clear();
    static const bool sweepRegistered = std::atexit(removeWhatWasWrittenAfterTheRun) == 0;
    (void)sweepRegistered;
    const auto home = root_->path() / "home";
    std::filesystem::create_directories(home);
    currentHome() = home;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
}

void XdgSandbox::TearDown() {
    currentHome().clear();
    leftRoot() = root_->path();
    root_.reset();
}

std::filesystem::path XdgSandbox::home() { return currentHome(); }

}  // namespace tallowmere::test
