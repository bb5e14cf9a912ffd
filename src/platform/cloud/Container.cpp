/*
 * Builds containers from a Configuration and keeps the process's single shared container behind a
 * function-local mutex and slot. make picks the engine by kind and turns a backing that cannot be
 * opened into a FailingContainer. shared() makes the container once under the lock and installs
 * its synced store as the default. closeShared reads the slot and setShared replaces it.
 */
#include "platform/cloud/Container.h"

#include <mutex>

#include "platform/cloud/EmbeddedContainer.h"
#include "platform/cloud/FailingContainer.h"
#include "platform/cloud/postgres/PostgresContainer.h"

namespace tallowmere::cloud {
namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Container>& sharedSlot() {
    static std::shared_ptr<Container> container;
    return container;
}

}  // namespace

std::shared_ptr<Container> Container::make(const Configuration& configuration, Reach reach) {
    switch (configuration.kind) {
        case Configuration::Kind::none:
            return std::make_shared<FailingContainer>(Error::notAuthenticated(), AccountStatus::noAccount);
        case Configuration::Kind::localFile:
            return std::make_shared<EmbeddedContainer>(EmbeddedEngine::make(configuration, reach == Reach::now));
        case Configuration::Kind::postgres: {
            Error failure;
            // When no engine comes back, failure holds the reason, and its code picks the status
            // below.
            auto engine = reach == Reach::now ? PostgresEngine::open(configuration, failure)
                                              : PostgresEngine::openOnFirstUse(configuration, failure);
            if (engine) {
                return std::make_shared<PostgresContainer>(std::move(engine));
            }
            // An unreadable string or a refused role: signed out.
            const auto status = failure.code == ErrorCode::notAuthenticated ? AccountStatus::noAccount
                                                                            : AccountStatus::couldNotDetermine;
            return std::make_shared<FailingContainer>(failure, status);
        }
    }
    // Reached only for a kind outside the three cases.
    return std::make_shared<FailingContainer>(Error::notAuthenticated(), AccountStatus::noAccount);
}

std::shared_ptr<Container> Container::shared() {
    std::lock_guard lock(sharedMutex());
    auto& container = sharedSlot();
    if (!container) {
        Configuration configuration = Configuration::current();
        configuration.notesFileUsed = true;
        container = make(configuration, Reach::onFirstUse);
        defaults::SyncedStore::setDefaultStore(container->syncedStore());
    }
    return container;
}

void Container::closeShared() {
    // The container is copied out under the lock and closed outside it, so a slow close does not
    // hold up shared().
    std::shared_ptr<Container> container;
    {
        std::lock_guard lock(sharedMutex());
        container = sharedSlot();
    }
    if (container) container->close();
}

void Container::setShared(std::shared_ptr<Container> container) {
    std::lock_guard lock(sharedMutex());
    // A null container empties the slot but leaves the default store as it was.
    if (container) defaults::SyncedStore::setDefaultStore(container->syncedStore());
    sharedSlot() = std::move(container);
}

}  // namespace tallowmere::cloud
