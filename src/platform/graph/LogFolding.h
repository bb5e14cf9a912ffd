#pragma once

namespace tallowmere::graph {

// What a checkpoint left: the file alone holding every commit, or the log
// still holding some that another connection (a reader's snapshot, mostly)
// kept it from copying or emptying.
enum class LogFolding { whole, partial };

}  // namespace tallowmere::graph
