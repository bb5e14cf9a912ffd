#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowmere {

// The articles whose read or starred state was changed on this device and
// not taken by the cloud yet, kept beside the store: a device that quits
// before its upload lands sends them at its next start, and the download
// before that leaves them alone.
//
// One hash a line, "read HASH" or "starred HASH", under a first line naming
// the format. Written whole through a temporary file and a rename, so that
// a process that ends at any moment leaves the old list or the new one.
struct LocalChangesFile {
    static constexpr const char* fileName = "UnsentSyncChanges.txt";
    static constexpr const char* header = "tallowmere unsent sync changes 1";

    struct Hashes {
        std::vector<std::int64_t> read;
        std::vector<std::int64_t> starred;
        bool empty() const { return read.empty() && starred.empty(); }
    };
    struct Loaded {
        Hashes hashes;
        // Why the file could not be read; its lists are then empty.
        std::optional<std::string> problem;
    };

    static std::filesystem::path beside(const std::filesystem::path& storeFile);
    // No file means no changes.
    static Loaded read(const std::filesystem::path& file);
    // Empty lists remove the file. Why the file could not be written, if so.
    static std::optional<std::string> write(const std::filesystem::path& file, const Hashes& hashes);
};

}  // namespace tallowmere
