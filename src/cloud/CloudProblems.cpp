/*
 * Keeps one process-wide observer list, a count of live observations and at most one problem
 * reported while that count is zero; observe hands that problem to the next observer, and report
 * otherwise notifies every observer.
 */
#include "cloud/CloudProblems.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/defaults/ObserverList.h"

namespace tallowmere {
namespace {

struct Listeners {
    std::mutex mutex;
    defaults::ObserverList<CloudProblem> observers;
    int observing = 0;
    std::optional<CloudProblem> unheard;
};

Listeners& listeners() {
    // Allocated once and never deleted, so the shared state outlives static destruction and each
    // token's callback, which holds a reference to it, stays valid.
    static auto* shared = new Listeners();
    return *shared;
}

}  // namespace

defaults::ObserverToken CloudProblems::observe(std::function<void(CloudProblem)> observer) {
    Listeners& shared = listeners();
    std::optional<CloudProblem> unheard;
    std::shared_ptr<defaults::ObserverToken> token;
    {
        std::lock_guard lock(shared.mutex);
        token = std::make_shared<defaults::ObserverToken>(shared.observers.add(std::nullopt, observer));
        ++shared.observing;
        unheard = std::exchange(shared.unheard, std::nullopt);
    }
    if (unheard) observer(*unheard);
    return defaults::ObserverToken([token, &shared] {
        // Outside the lock: cancelling waits for a call in flight.
        token->cancel();
        std::lock_guard lock(shared.mutex);
        --shared.observing;
    });
}

void CloudProblems::report(CloudProblem problem) {
    Listeners& shared = listeners();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.observing == 0) {
            // Only the first unheard problem is kept: unreachable and then storageFull leaves
            // unreachable for the next observer.
            if (!shared.unheard) shared.unheard = problem;
            return;
        }
    }
    shared.observers.notify({}, problem);
}

}  // namespace tallowmere
