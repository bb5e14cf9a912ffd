#pragma once

#include <optional>
#include <string>

namespace tallowmere {

// A feed to add: the address as typed or linked, and the folder to file it
// in, if any. An empty address with a folder asks for the folder alone.
struct FeedAddition {
    std::string address;
    std::optional<std::string> folder;
};

}  // namespace tallowmere
