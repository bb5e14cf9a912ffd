/*
 * Runs a background thread that watches for other devices' writes to the engine's file and passes
 * them on. The constructor makes an eventfd for stopping and an inotify watch on the file's
 * folder, then starts run(). run() waits on both with a 500 ms timeout, asks the engine for
 * changes after a matching event or a timeout, and calls deliver_ only when something changed. The
 * destructor signals the eventfd and joins the thread before closing both descriptors.
 */
#include "platform/cloud/EmbeddedWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cloud/Log.h"

namespace tallowmere::cloud {
namespace {

constexpr int pollMilliseconds = 500;

}  // namespace

EmbeddedWatcher::EmbeddedWatcher(std::shared_ptr<EmbeddedEngine> engine, Deliver deliver)
    : engine_(std::move(engine)), deliver_(std::move(deliver)) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    auto folder = engine_->file().parent_path();
    if (folder.empty()) folder = ".";
    bool folderMissing = false;
    if (inotifyFd_ >= 0 &&
        inotify_add_watch(inotifyFd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
        // Only a folder that is not there suppresses the log below; any other watch failure is
        // logged, and both fall back to the timeout alone.
        folderMissing = errno == ENOENT;
        close(inotifyFd_);
        inotifyFd_ = -1;
    }
    // A folder that is not there (not mounted) is the engine's outage, which it tells of itself.
    if (inotifyFd_ < 0 && !folderMissing) {
        Log::error("cannot watch " + folder.string() + "; looking for changes every 500 ms");
    }
    // Started last: run() reads both descriptors and the engine, so they must be set before the
    // thread exists.
    thread_ = std::thread([this] { run(); });
}

EmbeddedWatcher::~EmbeddedWatcher() {
    // Writing to an eventfd adds to its counter, which makes it readable and wakes the poll in
    // run() at once.
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
        // The thread still ends at its next poll: the eventfd is only a shortcut.
    }
    thread_.join();
    if (inotifyFd_ >= 0) close(inotifyFd_);
    if (stopFd_ >= 0) close(stopFd_);
}

void EmbeddedWatcher::run() {
    const std::string fileName = engine_->file().filename().string();
    while (true) {
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
        // A timeout (ready == 0) or a failed poll skips both checks and still reads changes, so
        // the engine is asked at least every 500 ms even while inotify works.
        const int ready = poll(fds, inotifyFd_ >= 0 ? 2 : 1, pollMilliseconds);
        if (ready > 0 && (fds[0].revents & POLLIN)) return;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buffer[4096];
            bool ours = false;
            ssize_t length;
            // The descriptor is non-blocking: this drains every queued event and stops when read
            // returns -1 with nothing left.
            while ((length = read(inotifyFd_, buffer, sizeof buffer)) > 0) {
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    // A prefix match, so for a file "cloud.db" the events of "cloud.db-wal" and
                    // "cloud.db-shm" count too; events of other files in the folder are ignored.
                    if (event->len && std::string(event->name).rfind(fileName, 0) == 0) ours = true;
                    // Each event is its header followed by len bytes of name, so this steps to the
                    // next one.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (!ours) continue;
        }
        auto changes = engine_->readChanges();
        if (!changes.pushes.empty() || !changes.keyValues.empty()) deliver_(std::move(changes));
    }
}

}  // namespace tallowmere::cloud
