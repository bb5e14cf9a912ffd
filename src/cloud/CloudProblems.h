#pragma once

#include <functional>

#include "platform/defaults/ObserverToken.h"

namespace tallowmere {

// Why a configured cloud cannot be used, or takes no more; the program goes
// on without it, and keeps what the cloud did not take for later. A cloud
// file this device has used and cannot find is unreachable too.
enum class CloudProblem { unreachable, loginRefused, storageFull };

// Where the cloud managers tell of a configured cloud that cannot be used,
// for the window to tell the user. Observers are called on the reporting
// (a background) thread. The cloud is first tried before the window is
// there, and a refused login is not tried again: the first problem reported
// while nobody observes is kept for the next observer, which is told of it
// at once, on its own thread.
class CloudProblems {
public:
    static defaults::ObserverToken observe(std::function<void(CloudProblem)> observer);
    static void report(CloudProblem problem);
};

}  // namespace tallowmere
