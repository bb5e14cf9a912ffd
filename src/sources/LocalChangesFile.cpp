/*
 * Saves and loads the text file of unsent read and starred article hashes. write serializes both
 * lists under the header into a temporary file and renames that file over the target, or removes
 * the target when both lists are empty. read checks the header, then parses each line into its
 * list and stops at the first damaged line. Problems come back as text naming the file, not as
 * exceptions.
 */
#include "sources/LocalChangesFile.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tallowmere {

namespace {

// Takes only a whole decimal number: trailing text, a value outside the int64 range, or 0 gives
// nullopt. Example: "42" gives 42, while "42x" and "0" give nullopt.
std::optional<std::int64_t> parseHash(const std::string& text) {
    std::int64_t hash = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hash);
    if (error != std::errc{} || end != text.data() + text.size() || hash == 0) return std::nullopt;
    return hash;
}

std::string serialize(const LocalChangesFile::Hashes& hashes) {
    std::ostringstream text;
    text << LocalChangesFile::header << '\n';
    // All read lines come before all starred lines, so the order between the two kinds is not
    // kept.
    for (std::int64_t hash : hashes.read) text << "read " << hash << '\n';
    for (std::int64_t hash : hashes.starred) text << "starred " << hash << '\n';
    return text.str();
}

}  // namespace

std::filesystem::path LocalChangesFile::beside(const std::filesystem::path& storeFile) {
    return storeFile.parent_path() / fileName;
}

LocalChangesFile::Loaded LocalChangesFile::read(const std::filesystem::path& file) {
    std::error_code error;
    // A missing file is an empty result with no problem; only a failed existence check reports
    // one.
    if (!std::filesystem::exists(file, error)) {
        if (error) return {{}, file.string() + ": " + error.message()};
        return {};
    }
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) return {{}, file.string() + ": cannot be read"};
    if (line != header) return {{}, file.string() + ": not a list of unsent changes"};
    Hashes hashes;
    int number = 1;
    while (std::getline(stream, line)) {
        ++number;
        const auto space = line.find(' ');
        const std::string kind = line.substr(0, space);
        // A line without a space, such as "read", has no hash and counts as damaged. Example:
        // "starred 17" splits into kind "starred" and hash 17.
        const auto hash = space == std::string::npos ? std::nullopt : parseHash(line.substr(space + 1));
        if (!hash || (kind != "read" && kind != "starred")) {
            // One damaged line discards every hash read before it.
            return {{}, file.string() + ": line " + std::to_string(number) + " is damaged"};
        }
        (kind == "read" ? hashes.read : hashes.starred).push_back(*hash);
    }
    // Stopping at end of file is normal; only a stream error fails.
    if (stream.bad()) return {{}, file.string() + ": cannot be read"};
    return {std::move(hashes), std::nullopt};
}

std::optional<std::string> LocalChangesFile::write(const std::filesystem::path& file, const Hashes& hashes) {
    std::error_code error;
    if (hashes.empty()) {
        // Removing a file that is absent sets no error, so empty lists on a missing file succeed.
        std::filesystem::remove(file, error);
        if (error) return file.string() + ": " + error.message();
        return std::nullopt;
    }
    // Not flushed to the disk: the list has to outlive the process; a
    // machine that stops may lose the last one written.
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
        // The stream closes at the end of this block, before the rename.
        std::ofstream stream(temporary, std::ios::trunc);
        stream << serialize(hashes);
        stream.flush();
        if (!stream) return temporary.string() + ": cannot be written";
    }
    std::filesystem::rename(temporary, file, error);
    if (error) {
        // This reuses error, so a failed removal of the temporary file is not reported.
        std::filesystem::remove(temporary, error);
        return file.string() + ": cannot be replaced";
    }
    return std::nullopt;
}

}  // namespace tallowmere
