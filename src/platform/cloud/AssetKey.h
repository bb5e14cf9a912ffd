#pragma once

#include <cstddef>
#include <string>

namespace tallowmere::cloud {

// The names the engines store assets under: 16 random bytes as lower-case
// hex. A key is read from records that other accounts write and names a file
// of the local asset cache, so a key of any other form is not used.
class AssetKey {
public:
    static constexpr std::size_t length = 32;

    static bool isWellFormed(const std::string& key);
};

}  // namespace tallowmere::cloud
