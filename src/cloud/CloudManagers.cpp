/*
 * Puts the container-backed managers in place as the shared instances at start-up and, when
 * quitting, asks the user, notifications and sync managers to stop retrying.
 */
#include "cloud/CloudManagers.h"

#include <memory>

#include "cloud/ContainerCloudFeedsManager.h"
#include "cloud/ContainerCloudNotificationsManager.h"
#include "cloud/ContainerCloudSyncManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "cloud/ContainerStatsManager.h"

namespace tallowmere {

void CloudManagers::installShared() {
    // First: the user manager and the sync manager subscribe through it.
    CloudNotificationsManager::setShared(std::make_shared<ContainerCloudNotificationsManager>());
    CloudUserManager::setShared(std::make_shared<ContainerCloudUserManager>());
    CloudSyncManager::setShared(std::make_shared<ContainerCloudSyncManager>());
    StatsManager::setShared(std::make_shared<ContainerStatsManager>());
    CloudFeedsManager::setShared(std::make_shared<ContainerCloudFeedsManager>());
}

void CloudManagers::endRetries() {
    CloudUserManager::shared()->endRetries();
    // Only the notifications manager's shared instance is tested before use; the user and sync
    // managers are called on directly.
    if (auto notifications = CloudNotificationsManager::shared()) notifications->endRetries();
    CloudSyncManager::shared()->endRetries();
}

}  // namespace tallowmere
