/*
 * Writes a shell script named xdg-open into a fresh folder under /tmp and puts that folder first
 * on PATH. Any call to xdg-open then appends its arguments as one line to a record file, which
 * opened() reads back.
 */
#include "RecordingOpener.h"

#include <QFile>
#include <QString>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tallowmere::test {

RecordingOpener& RecordingOpener::shared() {
    static RecordingOpener opener;
    return opener;
}

RecordingOpener::~RecordingOpener() {
    std::error_code error;
    // Deletes the folder with the script and the record in it. The error code makes a failed
    // removal pass silently instead of throwing.
    std::filesystem::remove_all(folder_, error);
}

RecordingOpener::RecordingOpener() {
    char pattern[] = "/tmp/tallowmere-opener-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    record_ = folder_ / "opened.txt";
    const auto script = folder_ / "xdg-open";
    {
        std::ofstream out(script);
        // One line per call, written at once, so that calls never mix.
        out << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record_.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // With PATH unset, falls back to the usual system folders, so other programs are still found
    // after the script's folder.
    const std::string searched = folder_.string() + ":" + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", searched.c_str(), 1);
}

QStringList RecordingOpener::opened() const {
    QFile file(QString::fromStdString(record_.string()));
    // Before the first call the record file does not exist yet, so the list is empty.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace tallowmere::test
