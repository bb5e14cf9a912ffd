/*
 * Puts a container on an EmbeddedEngine. The engine is passed as both of EngineContainer's
 * arguments, and the changes its EmbeddedWatcher reads are fed into deliver(). accountStatus opens
 * the file inside the callback given to FailingDatabase::answerLater and answers available, or not
 * determined together with the open error.
 */
#include "platform/cloud/EmbeddedContainer.h"

#include "platform/cloud/FailingDatabase.h"

namespace tallowmere::cloud {

EmbeddedContainer::EmbeddedContainer(std::shared_ptr<EmbeddedEngine> engine) : EngineContainer(engine, engine), engine_(engine) {
    watcher_ = std::make_unique<EmbeddedWatcher>(engine,
                                                 [this](CloudEngine::Changes changes) { deliver(std::move(changes)); });
}

EmbeddedContainer::~EmbeddedContainer() { watcher_.reset(); }

void EmbeddedContainer::accountStatus(AccountStatusCompletion completion) {
    FailingDatabase::answerLater([engine = engine_, completion = std::move(completion)] {
        auto unusable = engine->openIfNeeded();
        completion(unusable ? AccountStatus::couldNotDetermine : AccountStatus::available, std::move(unusable));
    });
}

}  // namespace tallowmere::cloud
