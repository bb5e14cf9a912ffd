#pragma once

namespace tallowmere::graph {

// How a store file is opened.
struct StoreOptions {
    // Indexes of the model that a table holding rows lacks (a newer model's,
    // or one an older program dropped) each read the whole table to be made.
    // When set, the open leaves them to Store::createDeferredIndexes(), so that
    // the first reads after the open do not wait for them.
    bool deferIndexes = false;
};

}  // namespace tallowmere::graph
