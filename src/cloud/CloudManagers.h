#pragma once

namespace tallowmere {

// Start-up: puts the cloud managers that work over the process's container
// in place of the signed-out stand-ins. With no cloud configured the
// container answers "not authenticated" and everything stays on this device.
class CloudManagers {
public:
    static void installShared();
    // Quitting: the shared managers the quit waits on (the sync manager, and
    // the user and notifications managers its calls wait on) stop retrying,
    // so that a cloud that cannot be reached ends their calls at once; what
    // is unsent waits for the next start.
    static void endRetries();
};

}  // namespace tallowmere
