#pragma once

#include <QStringList>
#include <filesystem>

namespace tallowmere::test {

// The desktop's opener of addresses ("xdg-open"), replaced for the whole
// test program by one first on the search path that only writes down every
// address it is handed. Unlike a handler set inside the program, it sees
// what the program really hands to the desktop.
class RecordingOpener {
public:
    // The one opener of the program, put in place on first use.
    static RecordingOpener& shared();

    // The addresses handed over so far, in the order they were written down.
    QStringList opened() const;

    ~RecordingOpener();
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

private:
    RecordingOpener();

    std::filesystem::path folder_;
    std::filesystem::path record_;
};

}  // namespace tallowmere::test
