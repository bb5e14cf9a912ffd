/*
 * Rebuilds the text search index from the stored articles on a context of its own, handing
 * documents to the sink in batches. start indexes every article. catchUp first compares the count
 * of titled articles with the index's document count, and only when articles are missing does it
 * ask for the indexed URIs, so that only the absent articles are indexed. A shared Flow lets at
 * most maximumUnwritten batches wait at the sink: run blocks in waitForRoom until the sink reports
 * a batch written, and cancel wakes it so that it stops.
 */
#include "sources/SearchIndexRebuild.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "foundation/Logger.h"
#include "platform/graph/Predicate.h"
#include "sources/SearchManager.h"
#include "store/Article.h"
#include "store/DataController.h"

namespace tallowmere {

namespace {
// A third batch waits in waitForRoom until the sink's callback reports one of the two earlier
// batches written.
constexpr int maximumUnwritten = 2;
}

SearchIndexRebuild::SearchIndexRebuild(std::shared_ptr<DataController> dataController, Sink sink)
    : dataController_(std::move(dataController)),
      sink_(std::move(sink)),
      // On the connection that only reads: a batch never holds the writing
      // connection's lock, which the window's own reads and saves wait for.
      context_(dataController_->persistentContainer().newReadingContext(queueLabel)) {}

SearchIndexRebuild::~SearchIndexRebuild() {
    cancel();
    // cancel comes first so that a run blocked in waitForRoom returns, and this wait can then end.
    context_->performAndWait([] {});
}

void SearchIndexRebuild::cancel() { flow_->cancel(); }

void SearchIndexRebuild::start(Finished finished) {
    context_->perform([this, finished = std::move(finished)] { run(finished, {}); });
}

void SearchIndexRebuild::catchUp(std::size_t indexedDocuments, IndexedUris indexedUris, Finished finished) {
    context_->perform([this, indexedDocuments, indexedUris = std::move(indexedUris), finished = std::move(finished)] {
        fillIn(indexedDocuments, indexedUris, finished);
    });
}

// Counting costs one query; the index's URIs are read only when the counts
// show that articles are missing. The answer may come after this rebuild is
// gone: its block then finds the flow cancelled and leaves `this` alone (the
// destructor waits for a block that already runs).
void SearchIndexRebuild::fillIn(std::size_t indexedDocuments, const IndexedUris& indexedUris, const Finished& finished) {
    graph::FetchRequest titled = Article::fetchRequest();
    // Only titled articles are counted: with 500 titled and 480 indexed, the URIs are read; with
    // 480 and 480, the rebuild finishes with 0 documents.
    titled.predicate = graph::Predicate::notNil("title");
    auto stored = context_->count(titled);
    if (!stored) {
        Logger::error([&] { return "search index catch-up cannot count the articles: " + stored.error().message; });
        if (finished) finished(0);
        return;
    }
    if (stored.value() <= indexedDocuments) {
        finished_ = true;
        if (finished) finished(0);
        return;
    }
    // The context and the flow are captured as shared copies, so the callback can still check the
    // flow after this object is gone.
    indexedUris([this, context = context_, flow = flow_, finished](std::optional<std::vector<std::string>> uris) {
        context->perform([this, flow, finished, uris = std::move(uris)] {
            if (flow->isCancelled()) return;
            // Without URIs, the catch-up ends with 0 documents rather than indexing every article
            // again.
            if (!uris) {
                if (finished) finished(0);
                return;
            }
            const std::unordered_set<std::string> indexed(uris->begin(), uris->end());
            // An article is kept only when its URI is not in the index, so catch-up indexes just
            // the missing ones.
            run(finished, [&](const graph::ObjectID& id) { return !indexed.contains(id.uriRepresentation()); });
        });
    });
}

void SearchIndexRebuild::Flow::cancel() {
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    room.notify_all();
}

bool SearchIndexRebuild::Flow::waitForRoom() {
    std::unique_lock lock(mutex);
    // cancelled wakes the wait as well, so a cancelled flow never takes a slot.
    room.wait(lock, [&] { return cancelled || unwritten < maximumUnwritten; });
    if (cancelled) return false;
    ++unwritten;
    return true;
}

bool SearchIndexRebuild::Flow::isCancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
}

void SearchIndexRebuild::Flow::written() {
    {
        std::lock_guard lock(mutex);
        --unwritten;
    }
    room.notify_all();
}

void SearchIndexRebuild::run(const Finished& finished, const Wanted& wanted) {
    auto ids = context_->fetchObjectIDs(Article::fetchRequest());
    if (!ids) {
        Logger::error([&] { return "search index rebuild cannot read the articles: " + ids.error().message; });
        return;
    }
    std::size_t documents = 0;
    std::vector<graph::ObjectID> all = std::move(ids.value());
    // wanted is asked once per ID, before batching, so the batches stay full.
    if (wanted) std::erase_if(all, [&](const graph::ObjectID& id) { return !wanted(id); });
    for (std::size_t first = 0; first < all.size(); first += batchSize) {
        // A cancelled flow returns here without calling finished.
        if (!flow_->waitForRoom()) return;
        std::vector<textindex::TextIndexDocument> batch;
        const std::size_t last = std::min(first + batchSize, all.size());
        for (std::size_t index = first; index < last; ++index) {
            auto object = context_->existingObject(all[index]);
            if (!object) continue;  // deleted meanwhile
            Article article(object.value());
            if (auto text = SearchManager::documentText(article))
                batch.push_back({all[index].uriRepresentation(), std::move(*text)});
            // Back to a fault, so memory stays that of one batch.
            context_->refresh(object.value(), false);
        }
        documents += batch.size();
        // The callback frees the batch's slot, which wakes a run waiting in waitForRoom.
        sink_(std::move(batch), [flow = flow_] { flow->written(); });
    }
    finished_ = true;
    // The count covers only articles that gave text: 250 articles, 3 of them without text, report
    // 247.
    if (finished) finished(documents);
}

}  // namespace tallowmere
