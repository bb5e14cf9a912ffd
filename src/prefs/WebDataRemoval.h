#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>

namespace tallowmere {

// Removes everything the reader's web profile keeps for sites (HTTP cache,
// cookies, visited links, local storage, IndexedDB, service workers...). The
// reader moves at once to a new, empty profile whose pages are made again, so
// that no page it shows reaches what was stored before; the old profile's
// folder goes as soon as the engine lets go of it. The removal counts as
// finished then, or after `longestWait`, leaving what is still held for the
// next start.
class WebDataRemoval : public QObject {
    Q_OBJECT
public:
    static constexpr int longestWait = 5000;  // milliseconds

    explicit WebDataRemoval(QObject* parent = nullptr);

    // A removal asked for while one runs changes nothing.
    void start();
    bool isRunning() const { return running_; }

Q_SIGNALS:
    void finished();

private:
    void folderReleased(const std::filesystem::path& folder);
    void finish();

    std::filesystem::path folder_;
    QTimer longestWait_;
    bool running_ = false;
};

}  // namespace tallowmere
