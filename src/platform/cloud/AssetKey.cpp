/*
 * Accepts only keys of exactly length characters, each 0-9 or lower-case a-f; upper-case hex
 * fails.
 */
#include "platform/cloud/AssetKey.h"

#include <algorithm>

namespace tallowmere::cloud {

bool AssetKey::isWellFormed(const std::string& key) {
    return key.size() == length &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tallowmere::cloud
