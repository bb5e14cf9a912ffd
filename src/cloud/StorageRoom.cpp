/*
 * Keeps one process-wide observer list: observeFreed adds to it, and reportFreed calls everyone on
 * it.
 */
#include "cloud/StorageRoom.h"

#include "platform/defaults/ObserverList.h"

namespace tallowmere {
namespace {

defaults::ObserverList<>& observers() {
    // Never deleted, so it stays usable while the program exits.
    static auto* shared = new defaults::ObserverList<>();
    return *shared;
}

}  // namespace

defaults::ObserverToken StorageRoom::observeFreed(std::function<void()> observer) {
    return observers().add(std::nullopt, std::move(observer));
}

void StorageRoom::reportFreed() { observers().notify({}); }

}  // namespace tallowmere
