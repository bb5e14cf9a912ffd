#pragma once

#include <functional>

#include "platform/defaults/ObserverToken.h"

namespace tallowmere {

// Where the cloud managers tell each other that this device freed room in
// the account (a deletion the cloud took), so that a save refused for want
// of room is tried again before the server's delay. Another device's save
// tells nothing of room. Observers are called on the reporting thread.
class StorageRoom {
public:
    static defaults::ObserverToken observeFreed(std::function<void()> observer);
    static void reportFreed();
};

}  // namespace tallowmere
