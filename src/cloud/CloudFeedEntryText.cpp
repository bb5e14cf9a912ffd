/*
 * Converts cloud feed list entries between text and URL-and-folder pairs, and merges the cloud's
 * list with this device's. make joins a URL and a folder escaped by encodeFolder; parse splits at
 * spaces and decodeFolder undoes the escapes in the second part. normalizedURLs, allListed and
 * withLocalEntries compare entries by URL lower-cased with slashes trimmed, so case and a trailing
 * slash never make two feeds differ.
 */
#include "cloud/CloudFeedEntryText.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "foundation/TextOperations.h"

namespace tallowmere {

namespace {

// Either case counts; -1 for any other character, which decodeFolder takes as a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every non-empty piece between spaces: runs of spaces give no empty parts.
std::vector<std::string_view> spaceSeparatedParts(std::string_view entry) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // A piece is kept only when end > start, so "a  b " gives "a" and "b": the empty piece between
    // the two spaces and the one after the last are dropped. The loop ends after the piece that
    // has no space after it.
    while (start <= entry.size()) {
        const std::size_t space = entry.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? entry.size() : space;
        if (end > start) parts.push_back(entry.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return parts;
}

}  // namespace

// Escaping '%' as well as ' ' keeps decoding unambiguous; every other byte, non-ASCII included,
// passes through. "My News 100%" becomes "My%20News%20100%25".
std::string CloudFeedEntryText::encodeFolder(std::string_view name) {
    std::string encoded;
    encoded.reserve(name.size());
    for (const char c : name) {
        if (c == ' ') {
            encoded += "%20";
        } else if (c == '%') {
            encoded += "%25";
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::optional<std::string> CloudFeedEntryText::decodeFolder(std::string_view encoded) {
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded += encoded[i];
            continue;
        }
        // A '%' needs two characters after it: for "ab%2" (size 4, '%' at 2), 2 + 2 >= 4 gives
        // nothing. Any bad escape rejects the whole name.
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Any hex pair decodes, not only 20 and 25: "%41" gives "A". i += 2 and the loop's ++i
        // skip both digits.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string CloudFeedEntryText::make(const std::string& urlString, const std::optional<std::string>& folder) {
    // An empty folder name is written as no folder, leaving just the URL.
    if (!folder || folder->empty()) return urlString;
    return urlString + " " + encodeFolder(*folder);
}

std::optional<CloudFeedEntry> CloudFeedEntryText::parse(std::string_view entry) {
    const std::vector<std::string_view> parts = spaceSeparatedParts(entry);
    if (parts.empty()) return std::nullopt;
    CloudFeedEntry parsed{std::string(parts[0]), std::nullopt};
    // A second part that does not decode leaves the folder empty, but the entry still comes back
    // with its URL.
    if (parts.size() > 1) parsed.folder = decodeFolder(parts[1]);
    return parsed;
}

std::vector<CloudFeedEntry> CloudFeedEntryText::parseAll(const std::vector<std::string>& texts) {
    std::vector<CloudFeedEntry> entries;
    entries.reserve(texts.size());
    for (const std::string& text : texts) {
        if (auto entry = parse(text)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::unordered_set<std::string> CloudFeedEntryText::normalizedURLs(const std::vector<CloudFeedEntry>& entries) {
    std::unordered_set<std::string> urls;
    urls.reserve(entries.size());
    // URLs that differ only in case or in surrounding slashes collapse into one element.
    for (const CloudFeedEntry& entry : entries) urls.insert(lowercasedTrimmingSlashes(entry.urlString));
    return urls;
}

bool CloudFeedEntryText::allListed(const std::vector<std::string>& localEntries,
                                   const std::unordered_set<std::string>& normalizedURLs) {
    // An empty local list counts as all listed.
    return std::all_of(localEntries.begin(), localEntries.end(), [&](const std::string& local) {
        return normalizedURLs.contains(lowercasedTrimmingSlashes(local));
    });
}

std::vector<std::string> CloudFeedEntryText::withLocalEntries(const std::vector<std::string>& cloudTexts,
                                                              const std::vector<std::string>& localTexts) {
    auto normalizedURL = [](const std::string& text) -> std::optional<std::string> {
        const auto entry = parse(text);
        if (!entry) return std::nullopt;
        return lowercasedTrimmingSlashes(entry->urlString);
    };
    // emplace keeps the first local entry when several normalize to the same URL. The map holds
    // pointers into localTexts, valid only during this call.
    std::unordered_map<std::string, const std::string*> local;
    for (const std::string& text : localTexts) {
        if (auto url = normalizedURL(text)) local.emplace(std::move(*url), &text);
    }
    std::unordered_set<std::string> written;
    std::vector<std::string> merged;
    merged.reserve(cloudTexts.size() + localTexts.size());
    // Cloud order is kept. A cloud entry for a feed held here is replaced by the local text where
    // that URL first appears and dropped where it repeats; other cloud entries, unparsable or
    // repeated ones included, stay as they are.
    for (const std::string& text : cloudTexts) {
        const auto url = normalizedURL(text);
        const auto found = url ? local.find(*url) : local.end();
        if (found == local.end()) {
            merged.push_back(text);
        } else if (written.insert(*url).second) {
            merged.push_back(*found->second);
        }
    }
    // Unparsable local entries are always appended; others only when their URL was not yet
    // written. Cloud ["A", "B Old"] with local ["b New", "C"]: "A" stays, "B Old" becomes "b New",
    // local "b New" is skipped as written, "C" is appended: ["A", "b New", "C"].
    for (const std::string& text : localTexts) {
        const auto url = normalizedURL(text);
        if (!url || written.insert(*url).second) merged.push_back(text);
    }
    return merged;
}

}  // namespace tallowmere
