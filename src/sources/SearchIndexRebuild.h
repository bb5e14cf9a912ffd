#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graph/Context.h"
#include "platform/textindex/TextIndexDocument.h"

namespace tallowmere {

class DataController;

// Fills a search index from the store in the background: the stored articles
// (all of them for a fresh index, or those an index that fell behind the store
// lacks) are read in batches on a reading context of their own (the store's
// connection that only reads) and handed on batch by batch, so that search
// answers from what is indexed so far.
// Never touches the main queue; cancellable between batches.
class SearchIndexRebuild {
public:
    // Takes a batch of documents and calls `written` once it is in the index
    // (or dropped). At most two batches wait to be written at a time.
    using Sink = std::function<void(std::vector<textindex::TextIndexDocument> documents, std::function<void()> written)>;

    // Asks for the URIs of the documents the index holds and hands them to
    // `receive` once, on any thread; nothing when they cannot be read.
    using IndexedUris =
        std::function<void(std::function<void(std::optional<std::vector<std::string>> uris)> receive)>;
    using Finished = std::function<void(std::size_t documents)>;

    static constexpr std::size_t batchSize = 250;
    static constexpr const char* queueLabel = "search_manager_rebuild_queue";

    SearchIndexRebuild(std::shared_ptr<DataController> dataController, Sink sink);
    // Cancels and waits for the batch being read, if any.
    ~SearchIndexRebuild();
    SearchIndexRebuild(const SearchIndexRebuild&) = delete;
    SearchIndexRebuild& operator=(const SearchIndexRebuild&) = delete;

    // Starts reading; `finished` runs on the rebuild's queue once every
    // article was handed on (not after a cancel).
    void start(Finished finished = {});
    // Starts filling in what an index of `indexedDocuments` documents lacks.
    // A count of the stored articles that have a title decides: when the
    // index holds as many documents, nothing is read (`finished` gets 0);
    // otherwise the index's URIs are asked for and only the articles missing
    // from them are handed on. `finished` runs once, as for start() (with 0
    // when the store or the index cannot be read), unless cancelled.
    void catchUp(std::size_t indexedDocuments, IndexedUris indexedUris, Finished finished);
    void cancel();
    bool isFinished() const { return finished_.load(); }

private:
    // How many handed-on batches are not written yet; shared with the
    // `written` callbacks, which may run after the rebuild is gone.
    struct Flow {
        std::mutex mutex;
        std::condition_variable room;
        int unwritten = 0;
        bool cancelled = false;
        // Waits while too many batches are unwritten; false once cancelled.
        bool waitForRoom();
        void written();
        void cancel();
        bool isCancelled();
    };

    using Wanted = std::function<bool(const graph::ObjectID& id)>;
    void run(const Finished& finished, const Wanted& wanted);
    void fillIn(std::size_t indexedDocuments, const IndexedUris& indexedUris, const Finished& finished);

    const std::shared_ptr<DataController> dataController_;
    const Sink sink_;
    const std::shared_ptr<Flow> flow_ = std::make_shared<Flow>();
    std::shared_ptr<graph::Context> context_;
    std::atomic<bool> finished_{false};
};

}  // namespace tallowmere
