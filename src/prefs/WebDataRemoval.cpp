#include "prefs/WebDataRemoval.h"

#include "reader/ReaderProfile.h"

namespace tallowmere {

WebDataRemoval::WebDataRemoval(QObject* parent) : QObject(parent) {
    longestWait_.setSingleShot(true);
    longestWait_.setInterval(longestWait);
    connect(&longestWait_, &QTimer::timeout, this, &WebDataRemoval::finish);
    connect(&ReaderProfile::shared(), &ReaderProfile::folderReleased, this, &WebDataRemoval::folderReleased);
}

void WebDataRemoval::start() {
    if (running_) return;
    running_ = true;
    longestWait_.start();
    // The old profile is let go of once the event loop runs again, never
    // within this call: the removal always ends later.
    folder_ = ReaderProfile::shared().renew();
}

void WebDataRemoval::folderReleased(const std::filesystem::path& folder) {
    if (running_ && folder == folder_) finish();
}

void WebDataRemoval::finish() {
    if (!running_) return;
    longestWait_.stop();
    running_ = false;
    Q_EMIT finished();
}

}  // namespace tallowmere
