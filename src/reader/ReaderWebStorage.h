#pragma once

#include <filesystem>

namespace tallowmere {

// Where the reader's web profile keeps what sites store. The web engine
// cannot drop local storage, IndexedDB and the like while a profile has them
// open, so their removal gives the reader a new folder; the folder given up
// goes as soon as the engine lets go of it, or at the next start. A record
// beside the folders names the one in use.
class ReaderWebStorage {
public:
    ReaderWebStorage() = delete;

    // The folder the next profile made at start uses ("WebEngine" when none was recorded).
    static std::filesystem::path folderInUse();
    static std::filesystem::path cacheFolder(const std::filesystem::path& folder);
    // A folder no profile has used, beside the others.
    static std::filesystem::path freshFolder();
    // Makes `folder` the one the next start uses; false when it could not be noted.
    static bool recordInUse(const std::filesystem::path& folder);
    // Removes the folder with everything in it; false when something stayed.
    static bool removeFolder(const std::filesystem::path& folder);

    // Before the first profile exists: removes the folders given up (and
    // what an earlier removal left for this start). Returns whether anything was removed.
    static bool prepareAtStart();

    // The fallback when the folder in use could not be recorded: its site
    // storage goes at the next start, before the profile is made.
    static bool scheduleRemovalAtNextStart();
    static bool isRemovalScheduled();
};

}  // namespace tallowmere
