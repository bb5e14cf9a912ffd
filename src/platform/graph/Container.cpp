/*
 * Owns a store opened from a model description, together with the contexts that work on it. open
 * builds the store and a main-queue context, and newPrivateContext and newReadingContext add
 * contexts on their own serial queues. didSave forwards a saved change set to every other
 * registered context that merges automatically. Registered contexts are held as weak pointers
 * under contextsMutex_, so a dropped context falls out of the list lazily.
 */
#include "platform/graph/Container.h"

#include <charconv>

#include "platform/dispatch/MainQueue.h"
#include "platform/graph/Store.h"

namespace tallowmere::graph {

Result<std::shared_ptr<Container>> Container::open(const std::string& path, const ModelDescription& model,
                                                   StoreOptions options) {
    auto container = std::shared_ptr<Container>(new Container());
    // The copy lives on the heap, so the model passed to Store::open stays at one address for the
    // container's life.
    container->model_ = std::make_unique<ModelDescription>(model);
    auto store = Store::open(path, *container->model_, options);
    if (!store) return store.error();
    container->store_ = std::move(store.value());
    // The main context gets no shared pointer to the container, which itself keeps main_ alive;
    // the private contexts below do get one through shared_from_this.
    container->main_ = std::shared_ptr<Context>(
        new Context(container.get(), nullptr, nullptr, dispatch::MainQueue::shared()));
    container->main_->gate_->noteQueueThreadIfCurrent();
    container->contexts_.push_back(container->main_);
    return container;
}

// The main context is released before the remaining members are destroyed.
Container::~Container() { main_.reset(); }

const std::string& Container::storeIdentifier() const { return store_->identifier(); }

std::shared_ptr<Context> Container::newPrivateContext(std::string label) {
    auto queue = std::make_unique<dispatch::SerialQueue>(std::move(label), dispatch::QualityOfService::utility);
    dispatch::Queue& ref = *queue;
    auto context = std::shared_ptr<Context>(new Context(this, shared_from_this(), std::move(queue), ref));
    context->setMergePolicy(MergePolicy::objectTrumps);
    std::lock_guard lock(contextsMutex_);
    // Expired entries are pruned at each registration, so the list does not keep growing with
    // contexts that are already gone.
    std::erase_if(contexts_, [](const auto& weak) { return weak.expired(); });
    contexts_.push_back(context);
    return context;
}

std::shared_ptr<Context> Container::newReadingContext(std::string label) {
    auto queue = std::make_unique<dispatch::SerialQueue>(std::move(label), dispatch::QualityOfService::userInitiated);
    dispatch::Queue& ref = *queue;
    // This context is not added to contexts_, so didSave never merges saves into it.
    return std::shared_ptr<Context>(new Context(this, shared_from_this(), std::move(queue), ref, true));
}

std::optional<ObjectID> Container::objectID(std::string_view uri) const {
    constexpr std::string_view scheme = "tallowmere://";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    uri.remove_prefix(scheme.size());
    auto slash = uri.find('/');
    if (slash == std::string_view::npos || uri.substr(0, slash) != storeIdentifier()) return std::nullopt;
    uri.remove_prefix(slash + 1);
    slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const EntityDescription* entity = model_->entityNamed(uri.substr(0, slash));
    if (!entity) return std::nullopt;
    uri.remove_prefix(slash + 1);
    if (uri.size() < 2 || uri.front() != 'p') return std::nullopt;  // temporary IDs do not outlive their context
    std::int64_t key = 0;
    auto [end, error] = std::from_chars(uri.data() + 1, uri.data() + uri.size(), key);
    if (error != std::errc() || end != uri.data() + uri.size() || key <= 0) return std::nullopt;
    return ObjectID(entity, key);
}

Result<LogFolding> Container::checkpointLog() { return store_->checkpointLog(); }

Result<void> Container::batchDelete(std::string_view entityName) {
    const EntityDescription* entity = model_->entityNamed(entityName);
    if (!entity) return GraphError{GraphErrorCode::invalidRequest, "unknown entity " + std::string(entityName)};
    std::string sql = "DELETE FROM \"" + entity->table() + "\"";
    // Entities that share a table are told apart by the entity column, so a non-root entity
    // deletes only rows whose entity is among entity->descendants(); the root entity empties the
    // whole table.
    if (entity->hasEntityColumn() && entity != entity->root()) {
        std::string list;
        for (const auto* e : entity->descendants()) list += (list.empty() ? "'" : ",'") + e->name() + "'";
        sql += " WHERE entity IN (" + list + ")";
    }
    // The store mutex is held across begin, delete and commit, and a failure after beginWrite
    // rolls back and returns that error. No context is told of the deletion here.
    std::lock_guard lock(store_->mutex());
    auto done = store_->db().beginWrite();
    if (!done) return done;
    done = store_->db().exec(sql);
    if (!done) {
        store_->db().exec("ROLLBACK");
        return done;
    }
    done = store_->db().exec("COMMIT");
    if (!done) store_->db().exec("ROLLBACK");
    return done;
}

void Container::didSave(Context& source, const ChangeSet& changes) {
    std::vector<std::shared_ptr<Context>> targets;
    {
        // Targets are copied under the lock and merged after it is released, and the saving
        // context itself is skipped.
        std::lock_guard lock(contextsMutex_);
        for (const auto& weak : contexts_)
            if (auto context = weak.lock(); context && context.get() != &source) targets.push_back(context);
    }
    for (const auto& context : targets) {
        if (context->automaticallyMergesChanges()) context->enqueueMerge(changes);
    }
}

}  // namespace tallowmere::graph
