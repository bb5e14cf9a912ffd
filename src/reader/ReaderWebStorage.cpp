#include "reader/ReaderWebStorage.h"

#include <array>
#include <fstream>
#include <string>
#include <system_error>

#include "foundation/Logger.h"
#include "platform/xdg/BaseDirectories.h"

namespace tallowmere {
namespace {

constexpr const char* kFirstFolder = "WebEngine";
constexpr const char* kRenewedPrefix = "WebEngine-";

// The web engine's folders of site storage inside a profile's folder.
constexpr std::array<const char*, 4> kSiteStorageFolders = {"Local Storage", "IndexedDB", "Session Storage",
                                                            "Service Worker"};

std::filesystem::path root() { return xdg::BaseDirectories::dataHome() / "Tallowmere"; }

// Beside the profiles' folders, so that they are never taken for the engine's own.
std::filesystem::path markFile() { return root() / "RemoveWebStorageAtStart"; }
std::filesystem::path recordFile() { return root() / "WebStorageFolder"; }

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Only names of our own making: a record pointing elsewhere is not followed.
bool isStorageFolderName(const std::string& name) {
    if (name == kFirstFolder) return true;
    const std::string prefix = kRenewedPrefix;
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.size() - prefix.size() <= 9 && isDigits(name.substr(prefix.size()));
}

std::string recordedName() {
    std::ifstream record(recordFile());
    std::string name;
    if (record && std::getline(record, name) && isStorageFolderName(name)) return name;
    return kFirstFolder;
}

// Left by a removal whose new folder could not be recorded: the folder in use
// loses its site storage.
bool removeScheduledSiteStorage() {
    std::error_code error;
    if (!std::filesystem::exists(markFile(), error)) return false;
    bool removedAll = true;
    for (const char* name : kSiteStorageFolders) {
        std::filesystem::remove_all(ReaderWebStorage::folderInUse() / name, error);
        if (error) {
            removedAll = false;
            Logger::warning([&] { return std::string("the web storage ") + name + " could not be removed: " + error.message(); });
        }
    }
    // A mark whose folders could not all go stays for the next try.
    if (removedAll) std::filesystem::remove(markFile(), error);
    return true;
}

bool removeFoldersGivenUp() {
    const std::string inUse = recordedName();
    bool removed = false;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(root(), error), end; !error && entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name == inUse || !isStorageFolderName(name) || !entries->is_directory()) continue;
        removed = ReaderWebStorage::removeFolder(entries->path()) || removed;
    }
    return removed;
}

}  // namespace

std::filesystem::path ReaderWebStorage::folderInUse() { return root() / recordedName(); }

std::filesystem::path ReaderWebStorage::cacheFolder(const std::filesystem::path& folder) { return folder / "Cache"; }

std::filesystem::path ReaderWebStorage::freshFolder() {
    std::error_code error;
    const std::string inUse = recordedName();
    unsigned long number = inUse == kFirstFolder ? 1 : std::stoul(inUse.substr(std::string(kRenewedPrefix).size())) + 1;
    while (std::filesystem::exists(root() / (kRenewedPrefix + std::to_string(number)), error)) ++number;
    return root() / (kRenewedPrefix + std::to_string(number));
}

bool ReaderWebStorage::recordInUse(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(root(), error);
    // Written aside and moved into place: a record cut short would send the
    // next start back to the folder given up.
    const auto written = recordFile().string() + ".new";
    {
        std::ofstream record(written, std::ios::trunc);
        record << folder.filename().string() << '\n';
        record.flush();
        if (!record) return false;
    }
    std::filesystem::rename(written, recordFile(), error);
    return !error;
}

bool ReaderWebStorage::removeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // The engine may still remove files of its own in there: one that went
    // while the folder was walked is walked past on the next try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::filesystem::remove_all(folder, error);
        if (error != std::errc::no_such_file_or_directory) break;
    }
    if (error) {
        Logger::warning([&] { return "the web storage folder " + folder.string() + " could not be removed: " + error.message(); });
        return false;
    }
    return true;
}

bool ReaderWebStorage::prepareAtStart() {
    const bool siteStorage = removeScheduledSiteStorage();
    const bool folders = removeFoldersGivenUp();
    return siteStorage || folders;
}

bool ReaderWebStorage::scheduleRemovalAtNextStart() {
    std::error_code error;
    std::filesystem::create_directories(root(), error);
    std::ofstream mark(markFile(), std::ios::trunc);
    return static_cast<bool>(mark);
}

bool ReaderWebStorage::isRemovalScheduled() {
    std::error_code error;
    return std::filesystem::exists(markFile(), error);
}

}  // namespace tallowmere
