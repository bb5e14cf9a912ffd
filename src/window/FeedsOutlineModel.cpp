/*
 * Keeps a snapshot of the sidebar's tree and serves it as a one-column item model. Entries live in
 * entries_, with freed slots reused; rootEntries_ lists the smart groups and then the top-level
 * nodes, each folder lists its feeds, and entryOfNode_ finds a node's entry. An index's internal
 * id is its entry's position plus one. apply turns a change set into row inserts, removes and
 * moves, fit then reconciles the snapshot with the after tree, and the touched rows are read
 * again. Background reads carry a generation and are dropped once a rebuild or a newer read has
 * bumped it.
 */
#include "window/FeedsOutlineModel.h"

#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <algorithm>
#include <map>
#include <unordered_set>

#include "feeds/ItemsLeftOut.h"
#include "images/NodeIcons.h"
#include "platform/feedkit/FeedParser.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/NodesSource.h"
#include "store/DataController.h"
#include "store/Folder.h"
#include "window/FeedsCellView.h"

namespace tallowmere {

namespace {

// What a smart group shows: the localization key of its name (none for the separator), the article
// filter it counts (none means all articles), and whether it has a count at all.
struct SmartGroupText {
    const char* key;
    std::optional<ArticlesSourceFilter> filter;
    bool counted;
};

// add and separator are never counted, so their count stays 0.
SmartGroupText textOf(FeedsSmartGroup group) {
    switch (group) {
        case FeedsSmartGroup::all: return {"all", std::nullopt, true};
        case FeedsSmartGroup::unread: return {"unread", ArticlesSourceFilter::unread, true};
        case FeedsSmartGroup::today: return {"today", ArticlesSourceFilter::today, true};
        case FeedsSmartGroup::starred: return {"starred", ArticlesSourceFilter::starred, true};
        case FeedsSmartGroup::add: return {"add", std::nullopt, false};
        case FeedsSmartGroup::separator: return {nullptr, std::nullopt, false};
    }
    // Reached only for a value outside the listed groups.
    return {nullptr, std::nullopt, false};
}

}  // namespace

FeedsOutlineModel::FeedsOutlineModel(std::shared_ptr<NodesSource> nodesSource, ArticlesSource& articlesSource,
                                     std::shared_ptr<DataController> dataController, QObject* parent)
    : QAbstractItemModel(parent),
      nodesSource_(std::move(nodesSource)),
      articlesSource_(articlesSource),
      dataController_(std::move(dataController)),
      folderEntity_(dataController_->persistentContainer().entity(Folder::entityName)) {
    // The snapshot is complete before any view asks for rows.
    buildSnapshot();
}

FeedsOutlineModel::~FeedsOutlineModel() = default;

// Line breaks, line and paragraph separators and tabs each become one space, so a name always
// draws on one line with its length unchanged.
QString FeedsOutlineModel::displayName(const std::string& name) {
    QString text = QString::fromStdString(name);
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\t')
            c = u' ';
    }
    return text;
}

void FeedsOutlineModel::reload() {
    // A full rebuild inside a reset: views drop every index they held.
    beginResetModel();
    buildSnapshot();
    ++resets_;
    endResetModel();
}

// No node ID names the top level. storeTree gives every folder a list, even an empty one, so
// nullptr means the node is not a folder of this tree.
const std::vector<graph::ObjectID>* FeedsOutlineModel::Tree::nodes(const NodeInfo& parent) const {
    if (!parent.nodeID) return &root;
    auto found = children.find(*parent.nodeID);
    return found == children.end() ? nullptr : &found->second;
}

// Empty sections are skipped. In a section whose first node is not a folder, the other objects are
// ignored.
FeedsOutlineModel::Tree FeedsOutlineModel::storeTree() const {
    // Straight from the results controller: each section is a top-level
    // node, followed by its feeds when it is a folder.
    Tree tree;
    const graph::FetchedResultsController& results = nodesSource_->resultsController();
    for (std::size_t section = 0; section < results.numberOfSections(); ++section) {
        const std::size_t count = results.numberOfObjects(section);
        if (count == 0) continue;
        const graph::ObjectID top = results.objectID(graph::IndexPath{section, 0});
        tree.root.push_back(top);
        if (!isFolder(top)) continue;
        auto& feeds = tree.children[top];
        // count is at least 1 here, so count - 1 cannot wrap.
        feeds.reserve(count - 1);
        for (std::size_t item = 1; item < count; ++item) feeds.push_back(results.objectID(graph::IndexPath{section, item}));
    }
    return tree;
}

// Same shape as storeTree, built from the current rows instead, with the smart groups left out.
FeedsOutlineModel::Tree FeedsOutlineModel::snapshotTree() const {
    Tree tree;
    for (std::size_t row = smartGroupsCount; row < rootEntries_.size(); ++row) {
        const Entry& top = entries_[rootEntries_[row]];
        const auto& id = std::get<graph::ObjectID>(top.item);
        tree.root.push_back(id);
        if (!top.folder) continue;
        auto& feeds = tree.children[id];
        for (int child : top.children) feeds.push_back(std::get<graph::ObjectID>(entries_[child].item));
    }
    return tree;
}

void FeedsOutlineModel::buildSnapshot() {
    // Both generations change, so background reads started before this rebuild are dropped when
    // they return.
    ++countsGeneration_;
    ++nodesGeneration_;
    entries_.clear();
    freeEntries_.clear();
    rootEntries_.clear();
    entryOfNode_.clear();
    for (FeedsSmartGroup group : allFeedsSmartGroups) {
        Entry entry;
        entry.item = group;
        // The row is the group's raw value, while its place in rootEntries_ is the count so far.
        // The two agree only while allFeedsSmartGroups lists the groups in raw-value order from
        // zero, and takeCounts and reloadRows index rootEntries_ by raw value as well.
        entry.row = rawValue(group);
        readSmartGroup(entry);
        rootEntries_.push_back(static_cast<int>(entries_.size()));
        entries_.push_back(std::move(entry));
    }
    const Tree tree = storeTree();
    std::vector<int> nodes;
    for (const graph::ObjectID& id : tree.root) {
        const int top = newEntry(id, root);
        // Top-level node rows follow the smart groups.
        entries_[top].row = static_cast<int>(rootEntries_.size());
        rootEntries_.push_back(top);
        nodes.push_back(top);
        const auto* feeds = tree.nodes(NodeInfo{id});
        // Feeds, and folders the tree lists no feeds for, get no children.
        if (!entries_[top].folder || !feeds) continue;
        for (const graph::ObjectID& feedID : *feeds) {
            const int child = newEntry(feedID, top);
            entries_[child].row = static_cast<int>(entries_[top].children.size());
            entries_[top].children.push_back(child);
            nodes.push_back(child);
        }
    }
    // Names and counts are read for every node in one block. readIcons skips folders and smart
    // groups, so only top-level feeds get icons here; feeds inside folders wait for loadIcons.
    readNodes(nodes);
    readIcons(rootEntries_);
}

// --- Snapshot steps ---

int FeedsOutlineModel::newEntry(const graph::ObjectID& id, int parentEntry) {
    // A fresh Entry replaces whatever a reused slot held and is live again; the caller still has
    // to place the returned index in its parent's list and set its row.
    Entry entry;
    entry.item = id;
    entry.parent = parentEntry;
    entry.folder = isFolder(id);
    int index;
    if (!freeEntries_.empty()) {
        index = freeEntries_.back();
        freeEntries_.pop_back();
        entries_[index] = std::move(entry);
    } else {
        index = static_cast<int>(entries_.size());
        entries_.push_back(std::move(entry));
    }
    entryOfNode_[id] = index;
    return index;
}

// Frees the children first, then the entry itself. The caller must already have taken it out of
// its parent's list, and the entry must hold a node ID. The slot stays in entries_, marked dead,
// until newEntry reuses it.
void FeedsOutlineModel::release(int entryIndex) {
    for (int child : entries_[entryIndex].children) release(child);
    Entry& entry = entries_[entryIndex];
    entryOfNode_.erase(std::get<graph::ObjectID>(entry.item));
    entry = Entry{};
    entry.live = false;
    freeEntries_.push_back(entryIndex);
}

// The root's children are rootEntries_, smart groups included.
std::vector<int>& FeedsOutlineModel::childrenOf(int parentEntry) {
    return parentEntry == root ? rootEntries_ : entries_[parentEntry].children;
}

// The root is Qt's invalid index.
QModelIndex FeedsOutlineModel::indexOfEntry(int entryIndex) const {
    if (entryIndex == root) return {};
    return createIndex(entries_[entryIndex].row, 0, idFor(entryIndex));
}

std::optional<int> FeedsOutlineModel::entryOf(const graph::ObjectID& id) const {
    auto found = entryOfNode_.find(id);
    if (found == entryOfNode_.end()) return std::nullopt;
    return found->second;
}

// A parent must be the top level or a folder in the snapshot; a feed or an unknown node gives
// nullopt.
std::optional<int> FeedsOutlineModel::entryOf(const NodeInfo& parent) const {
    if (!parent.nodeID) return root;
    auto found = entryOf(*parent.nodeID);
    if (!found || !entries_[*found].folder) return std::nullopt;
    return found;
}

// Only rows from the given one on are numbered again; a negative start counts as 0.
void FeedsOutlineModel::renumber(int parentEntry, int from) {
    std::vector<int>& children = childrenOf(parentEntry);
    for (int row = std::max(from, 0); row < static_cast<int>(children.size()); ++row) entries_[children[row]].row = row;
}

void FeedsOutlineModel::insertRun(int parentEntry, int row, const std::vector<graph::ObjectID>& ids) {
    if (ids.empty()) return;
    const int size = static_cast<int>(childrenOf(parentEntry).size());
    // A row can never land among the smart groups or past the end. Example: a folder of 3 feeds
    // asked for row 7 inserts at 3.
    row = std::clamp(row, parentEntry == root ? smartGroupsCount : 0, size);
    std::vector<int> made;
    for (const graph::ObjectID& id : ids) made.push_back(newEntry(id, parentEntry));
    // Names are read before beginInsertRows, so views never see a new row without them.
    readNodes(made);
    // Feeds get icons where the others are drawn: at the top, or in a
    // folder whose feeds have theirs (or that had none so far).
    const bool withIcons = parentEntry == root || entries_[parentEntry].childIconsLoaded || size == 0;
    if (withIcons) {
        readIcons(made);
        if (parentEntry != root) entries_[parentEntry].childIconsLoaded = true;
    }
    // Announces the run's first to last row: 3 new ids at row 2 announce rows 2 to 4.
    beginInsertRows(indexOfEntry(parentEntry), row, row + static_cast<int>(made.size()) - 1);
    std::vector<int>& children = childrenOf(parentEntry);
    children.insert(children.begin() + row, made.begin(), made.end());
    // Later siblings shift down by the run's length.
    renumber(parentEntry, row);
    endInsertRows();
}

// Pairs whose rows follow one another form one run. Example: rows 2, 3 and 5 go in as the run of 2
// and 3 at row 2, then 5 alone at row 5.
void FeedsOutlineModel::insertAt(int parentEntry, const std::vector<std::pair<int, graph::ObjectID>>& rows) {
    // Runs of neighbouring new rows, first run first, each one step.
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        std::vector<graph::ObjectID> run{rows[i].second};
        while (j + 1 < rows.size() && rows[j + 1].first == rows[j].first + 1) run.push_back(rows[++j].second);
        insertRun(parentEntry, rows[i].first, run);
        i = j + 1;
    }
}

// The run's entries are copied before the erase, because release needs them afterwards.
void FeedsOutlineModel::removeRun(int parentEntry, int first, int last) {
    beginRemoveRows(indexOfEntry(parentEntry), first, last);
    std::vector<int>& children = childrenOf(parentEntry);
    const std::vector<int> gone(children.begin() + first, children.begin() + last + 1);
    children.erase(children.begin() + first, children.begin() + last + 1);
    for (int entryIndex : gone) release(entryIndex);
    // Rows after the gap move up.
    renumber(parentEntry, first);
    endRemoveRows();
}

void FeedsOutlineModel::removeEntries(int parentEntry, std::vector<int> rows) {
    // Descending and without duplicates, so removing a later run never shifts the rows of one
    // still to come. Example: rows 7, 3, 2 and 1 remove 7 alone, then 1 to 3.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Runs of neighbouring rows, last run first, each one step.
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] + 1 == rows[j]) ++j;
        removeRun(parentEntry, rows[j], rows[i]);
        i = j + 1;
    }
}

void FeedsOutlineModel::moveEntry(int entryIndex, int parentEntry, int row) {
    const int from = entries_[entryIndex].parent;
    const int fromRow = entries_[entryIndex].row;
    const bool sameParent = from == parentEntry;
    // Within one parent the moving row does not count, so the highest place is the last row.
    const int size = static_cast<int>(childrenOf(parentEntry).size()) - (sameParent ? 1 : 0);
    row = std::clamp(row, parentEntry == root ? smartGroupsCount : 0, size);
    // Nothing happens when the row already stands there.
    if (sameParent && row == fromRow) return;
    // Qt counts the destination before the row has left its place.
    const int destination = sameParent && row > fromRow ? row + 1 : row;
    // Example: moving row 2 down to row 5 of the same parent tells Qt 6. beginMoveRows refuses
    // moves Qt finds invalid, and then nothing changes.
    if (!beginMoveRows(indexOfEntry(from), fromRow, fromRow, indexOfEntry(parentEntry), destination)) return;
    std::vector<int>& source = childrenOf(from);
    source.erase(source.begin() + fromRow);
    renumber(from, fromRow);
    std::vector<int>& target = childrenOf(parentEntry);
    // row is the place after the removal, so the insert needs no correction.
    target.insert(target.begin() + row, entryIndex);
    entries_[entryIndex].parent = parentEntry;
    // Within one parent, every row between the old and new places shifts.
    renumber(parentEntry, sameParent ? std::min(row, fromRow) : row);
    endMoveRows();
}

// Sorted and deduplicated, with the root and dead slots dropped, then read at once on the main
// context and announced row by row.
void FeedsOutlineModel::refreshEntries(std::vector<int> entries) {
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::erase_if(entries, [&](int e) { return e == root || !entries_[e].live; });
    if (entries.empty()) return;
    readNodes(entries);
    for (int e : entries) {
        const QModelIndex at = indexOfEntry(e);
        Q_EMIT dataChanged(at, at);
    }
}

void FeedsOutlineModel::refreshEntriesSoon(std::vector<int> entries, bool merged) {
    std::erase_if(entries, [&](int e) { return e == root || !entries_[e].live; });
    // Unsaved changes of the main context are not in the store yet.
    if (dataController_->mainContext()->hasChanges() ||
        (!merged && !nodesReading_ && entries.size() <= rowsReadAtOnce)) {
        // A small set of at most rowsReadAtOnce rows that did not come from a merge is read at
        // once as well, while no background read runs.
        refreshEntries(std::move(entries));
        return;
    }
    // Queued by node ID, not entry index, because the slot may be freed or reused before the read
    // ends; a read in flight picks these up when it finishes.
    for (int e : entries) nodesToRead_.insert(std::get<graph::ObjectID>(entries_[e].item));
    if (!nodesReading_ && !nodesToRead_.empty()) startNodesRead();
}

void FeedsOutlineModel::startNodesRead() {
    // Everything queued so far goes into one read; later requests wait for takeNodes.
    nodesReading_ = true;
    std::vector<graph::ObjectID> ids(nodesToRead_.begin(), nodesToRead_.end());
    nodesToRead_.clear();
    std::shared_ptr<graph::Context> reader = dataController_->readingContext();
    QPointer<FeedsOutlineModel> self(this);
    // The reader and the NodesSource are captured by shared pointer, so they stay alive for the
    // block; the generation lets takeNodes recognise a read from before a rebuild.
    reader->perform([self, reader, nodes = nodesSource_, ids = std::move(ids), generation = nodesGeneration_] {
        auto summaries = nodes->readNodeSummaries(*reader, ids);
        // Results go back to the main queue, and self is checked there because the model may be
        // gone by then.
        dispatch::MainQueue::shared().async([self, generation, ids, summaries = std::move(summaries)] {
            if (self) self->takeNodes(generation, ids, summaries);
        });
    });
}

void FeedsOutlineModel::takeNodes(int generation, const std::vector<graph::ObjectID>& ids,
                                  const std::vector<std::optional<NodesSource::NodeSummary>>& summaries) {
    // Cleared first, because the queue check below may start the next read at once.
    nodesReading_ = false;
    if (generation == nodesGeneration_) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // IDs are looked up again, so rows removed in the meantime, and nodes without a
            // summary, are skipped.
            const auto e = entryOf(ids[i]);
            if (!e || !summaries[i]) continue;
            Entry& entry = entries_[*e];
            entry.name = displayName(summaries[i]->name);
            entry.count = summaries[i]->unreadCount;
            const QModelIndex at = indexOfEntry(*e);
            Q_EMIT dataChanged(at, at);
        }
    }
    // nodesRead is emitted only when the queue is empty, after the last read of a chain.
    if (!nodesToRead_.empty()) {
        startNodesRead();
        return;
    }
    Q_EMIT nodesRead();
}

// Unknown IDs are ignored; the rest are read at once.
void FeedsOutlineModel::refresh(const std::vector<graph::ObjectID>& ids) {
    std::vector<int> entries;
    for (const graph::ObjectID& id : ids)
        if (auto e = entryOf(id)) entries.push_back(*e);
    refreshEntries(std::move(entries));
}

// Does nothing when the node is not in the snapshot, or the parent is neither the top level nor a
// folder in it.
void FeedsOutlineModel::moveNode(const graph::ObjectID& id, const std::optional<graph::ObjectID>& parent, int index) {
    const auto e = entryOf(id);
    const auto target = entryOf(NodeInfo{parent});
    if (!e || !target) return;
    moveEntry(*e, *target, index);
}

void FeedsOutlineModel::removeNode(const graph::ObjectID& id) {
    if (const auto e = entryOf(id)) removeEntries(entries_[*e].parent, {entries_[*e].row});
}

// --- Change sets ---

void FeedsOutlineModel::apply(const std::vector<FeedsChangingInfo>& changes, const Tree& after, bool merged) {
    // Old indexes name rows of the tree as the set found it.
    const Tree before = snapshotTree();
    std::vector<int> touched;  // rows to re-read: updated nodes, folders whose feeds changed
    // Missing lists and out-of-range indexes give nullopt, so those indexes are skipped.
    auto idAt = [](const std::vector<graph::ObjectID>* ids, int index) -> std::optional<graph::ObjectID> {
        if (!ids || index < 0 || index >= static_cast<int>(ids->size())) return std::nullopt;
        return (*ids)[index];
    };
    for (const FeedsChangingInfo& change : changes) {
        for (const auto& [parent, indexes] : change.indexesInfo) {
            // Parents that are neither the top level nor a folder in the snapshot are skipped.
            const auto parentEntry = entryOf(parent);
            if (!parentEntry) continue;
            // Top-level indexes count the smart group rows but the tree's lists do not: with k
            // smart groups, index k + 2 is the tree's third top-level node.
            const int offset = parent.nodeID ? 0 : smartGroupsCount;
            // A folder is read again when its feeds change, because its count may change too.
            if (*parentEntry != root) touched.push_back(*parentEntry);
            switch (change.type) {
                case graph::ResultsChange::insert: {
                    std::vector<std::pair<int, graph::ObjectID>> rows;
                    for (int index : indexes) {
                        auto id = idAt(after.nodes(parent), index - offset);
                        // Nodes already in the snapshot are not inserted twice.
                        if (id && !entryOf(*id)) rows.emplace_back(index, *id);
                    }
                    insertAt(*parentEntry, rows);
                    break;
                }
                case graph::ResultsChange::remove: {
                    std::map<int, std::vector<int>> rowsByParent;
                    for (int index : indexes) {
                        auto id = idAt(before.nodes(parent), index - offset);
                        // Grouped by each entry's current parent, since earlier changes in the set
                        // may have moved it.
                        if (auto e = id ? entryOf(*id) : std::nullopt) rowsByParent[entries_[*e].parent].push_back(entries_[*e].row);
                    }
                    for (auto& [from, rows] : rowsByParent) removeEntries(from, std::move(rows));
                    break;
                }
                case graph::ResultsChange::move: {
                    // A move without its new place is left to fit.
                    if (!change.newIndexInfo) break;
                    const auto target = entryOf(change.newIndexInfo->parent);
                    if (!target) break;
                    if (*target != root) touched.push_back(*target);
                    for (int index : indexes) {
                        // A target past the end is left to the fitting below.
                        if (change.newIndexInfo->index >= static_cast<int>(childrenOf(*target).size())) continue;
                        auto id = idAt(before.nodes(parent), index - offset);
                        // A moved node may have changed too (a new name reorders it).
                        if (auto e = id ? entryOf(*id) : std::nullopt) {
                            moveEntry(*e, *target, change.newIndexInfo->index);
                            touched.push_back(*e);
                        }
                    }
                    break;
                }
                // Updated nodes are looked up in the after tree and only read again.
                case graph::ResultsChange::update:
                    for (int index : indexes) {
                        auto id = idAt(after.nodes(parent), index - offset);
                        if (auto e = id ? entryOf(*id) : std::nullopt) touched.push_back(*e);
                    }
                    break;
            }
        }
    }
    // fit corrects whatever the index changes missed before any row is read again.
    fit(after);
    refreshEntriesSoon(std::move(touched), merged);
}

void FeedsOutlineModel::fit(const Tree& after) {
    // Every node the after tree holds, at any level.
    std::unordered_set<graph::ObjectID, graph::ObjectIDHash> kept(after.root.begin(), after.root.end());
    for (const auto& [folder, feeds] : after.children) kept.insert(feeds.begin(), feeds.end());
    // Rows of nodes the tree no longer holds: feeds in folders, then the top.
    const std::vector<int> tops(rootEntries_.begin() + smartGroupsCount, rootEntries_.end());
    // tops is a copy because removing top-level rows changes rootEntries_. A feed that moved to
    // another folder is still kept, and placeChildren moves it below.
    for (int top : tops) {
        if (!entries_[top].folder) continue;
        std::vector<int> rows;
        for (int child : entries_[top].children)
            if (!kept.count(std::get<graph::ObjectID>(entries_[child].item))) rows.push_back(entries_[child].row);
        removeEntries(top, std::move(rows));
    }
    std::vector<int> rows;
    for (int top : tops)
        if (!kept.count(std::get<graph::ObjectID>(entries_[top].item))) rows.push_back(entries_[top].row);
    // Removing a folder frees its remaining feeds with it.
    removeEntries(root, std::move(rows));

    // Nodes out of place were most likely renamed: they are read again.
    std::vector<int> moved;
    // Top-level rows are put in the after tree's order, right after the smart groups.
    placeChildren(root, after.root, smartGroupsCount, moved);
    // The empty list used for a folder the tree lists no feeds for.
    static const std::vector<graph::ObjectID> none;
    std::vector<std::pair<int, std::size_t>> sizes;
    for (const graph::ObjectID& id : after.root) {
        // Every top-level folder has an entry by now, from the placing above.
        const auto folder = isFolder(id) ? entryOf(id) : std::nullopt;
        if (!folder) continue;
        const auto* feeds = after.nodes(NodeInfo{id});
        placeChildren(*folder, feeds ? *feeds : none, 0, moved);
        sizes.emplace_back(*folder, feeds ? feeds->size() : 0);
    }
    // Only now: feeds left below a folder's own may still go to a later one.
    for (const auto& [folder, size] : sizes) truncate(folder, size);
    // Rows past the smart groups and the after tree's top-level nodes are removed.
    truncate(root, smartGroupsCount + after.root.size());
    // Moved nodes are read again at once.
    refreshEntries(std::move(moved));
}

void FeedsOutlineModel::placeChildren(int parentEntry, const std::vector<graph::ObjectID>& ids, int offset,
                                      std::vector<int>& moved) {
    // Walks the wanted order. At each row the snapshot either already holds the node there, gets
    // it moved in from wherever it stands (another folder included), or gets a run of new nodes.
    // Rows before k then always match, and stale rows are pushed towards the end for truncate.
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const int row = offset + static_cast<int>(k);
        const std::vector<int>& children = childrenOf(parentEntry);
        // Compared as FeedsOutlineItem, so a smart group never matches a node.
        if (row < static_cast<int>(children.size()) && entries_[children[row]].item == FeedsOutlineItem(ids[k])) continue;
        if (const auto e = entryOf(ids[k])) {
            moveEntry(*e, parentEntry, row);
            moved.push_back(*e);
            continue;
        }
        // Nodes new to the snapshot, as one run.
        std::vector<graph::ObjectID> run{ids[k]};
        while (k + 1 < ids.size() && !entryOf(ids[k + 1])) run.push_back(ids[++k]);
        // k now points at the run's last node, so the loop goes on after it.
        insertRun(parentEntry, row, run);
    }
}

// Removes every row from index size on; does nothing when there are no more rows than that.
void FeedsOutlineModel::truncate(int parentEntry, std::size_t size) {
    const std::size_t count = childrenOf(parentEntry).size();
    if (count > size) removeRun(parentEntry, static_cast<int>(size), static_cast<int>(count) - 1);
}

// The name comes from the FeedsCellView table; the count is read now through the articles source,
// or set to 0 for uncounted groups.
void FeedsOutlineModel::readSmartGroup(Entry& entry) const {
    const auto group = std::get<FeedsSmartGroup>(entry.item);
    const SmartGroupText text = textOf(group);
    entry.name = text.key ? QString::fromStdString(FeedsCellView::localized(text.key)) : QString();
    entry.count = text.counted ? static_cast<std::int64_t>(articlesSource_.articlesCount(text.filter)) : 0;
}

void FeedsOutlineModel::readNodes(const std::vector<int>& entries) {
    if (entries.empty()) return;
    graph::Context& context = *dataController_->mainContext();
    // One block for every row: names, counts and icons of one consistent
    // state. A refresh touches every feed: they are read together.
    context.performAndWait([&] {
        std::vector<graph::ObjectID> ids;
        ids.reserve(entries.size());
        for (int index : entries) ids.push_back(std::get<graph::ObjectID>(entries_[index].item));
        // readings line up with ids one for one.
        const auto readings = nodesSource_->readNodes(ids);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& node = readings[i].node;
            // A missing or deleted node keeps the name and count it had.
            if (!node || node->isDeleted()) continue;
            Entry& entry = entries_[entries[i]];
            entry.name = displayName(node->name().value_or(std::string()));
            // A missing unread count shows as 0.
            entry.count = readings[i].unreadCount.value_or(0);
        }
    });
}

// Folders and smart groups are skipped, and a node with no icon image keeps whatever icon it
// already had.
void FeedsOutlineModel::readIcons(const std::vector<int>& entries) {
    graph::Context& context = *dataController_->mainContext();
    context.performAndWait([&] {
        for (int index : entries) {
            Entry& entry = entries_[index];
            if (entry.folder || !std::holds_alternative<graph::ObjectID>(entry.item)) continue;
            auto node = Node::from(context.object(std::get<graph::ObjectID>(entry.item)));
            if (!node || node->isDeleted()) continue;
            if (auto icon = NodeIcons::iconImage(*nodesSource_, *node, QSizeF(iconSize, iconSize)))
                entry.icon = QPixmap::fromImage(*icon);
        }
    });
}

// Reads the icons of a folder's feeds the first time it is asked, once per folder; a feed, an
// empty folder or a folder already done does nothing. An empty folder stays unmarked, so insertRun
// reads icons for its first feeds.
void FeedsOutlineModel::loadIcons(const QModelIndex& folder) {
    const Entry* found = entry(folder);
    if (!found || !found->folder || found->childIconsLoaded || found->children.empty()) return;
    // The internal id is the entry's position plus one.
    const int folderEntry = static_cast<int>(folder.internalId() - 1);
    entries_[folderEntry].childIconsLoaded = true;
    readIcons(entries_[folderEntry].children);
    // Covers all of the folder's rows, for IconRole only.
    Q_EMIT dataChanged(index(0, 0, folder), index(static_cast<int>(found->children.size()) - 1, 0, folder),
                       {IconRole});
}

void FeedsOutlineModel::reloadRowsSoon() {
    // Unsaved changes of the main context are not in the store yet: only the
    // main context counts them.
    if (dataController_->mainContext()->hasChanges()) {
        reloadRows();
        Q_EMIT smartGroupCountsRead();
        return;
    }
    // A read in flight is followed by one more, however many requests arrive in the meantime.
    if (countsReading_) {
        countsAgain_ = true;
        return;
    }
    startCountsRead();
}

void FeedsOutlineModel::startCountsRead() {
    countsReading_ = true;
    // Only counted groups are asked for; groups and filters stay in step so the counts can be
    // matched back.
    std::vector<FeedsSmartGroup> groups;
    std::vector<std::optional<ArticlesSourceFilter>> filters;
    for (FeedsSmartGroup group : allFeedsSmartGroups) {
        const SmartGroupText text = textOf(group);
        if (!text.counted) continue;
        groups.push_back(group);
        filters.push_back(text.filter);
    }
    QPointer<FeedsOutlineModel> self(this);
    articlesSource_.countArticles(
        std::move(filters), [self, groups, generation = countsGeneration_](std::vector<std::size_t> counts) {
            // The counts come back on the main queue, and a model that is gone by then is skipped.
            dispatch::MainQueue::shared().async([self, groups, generation, counts = std::move(counts)] {
                if (self) self->takeCounts(generation, groups, counts);
            });
        });
}

void FeedsOutlineModel::takeCounts(int generation, const std::vector<FeedsSmartGroup>& groups,
                                   const std::vector<std::size_t>& counts) {
    countsReading_ = false;
    // A reloadRows or rebuild since the read started makes its counts old, and they are dropped.
    if (generation == countsGeneration_) {
        for (std::size_t index = 0; index < groups.size(); ++index)
            entries_[rootEntries_[rawValue(groups[index])]].count = static_cast<std::int64_t>(counts[index]);
        // Announces rows from the first to the add row, count role only.
        Q_EMIT dataChanged(index(0, 0), index(rawValue(FeedsSmartGroup::add), 0), {CountRole});
    }
    // A request made during the read starts another read, and the signal waits for that one.
    if (std::exchange(countsAgain_, false)) {
        startCountsRead();
        return;
    }
    Q_EMIT smartGroupCountsRead();
}

void FeedsOutlineModel::reloadRows() {
    // Counts read here are newer than any read in flight, so the bump makes those be dropped.
    ++countsGeneration_;
    for (FeedsSmartGroup group : allFeedsSmartGroups) {
        // The separator has no name or count.
        if (group == FeedsSmartGroup::separator) continue;
        readSmartGroup(entries_[rootEntries_[rawValue(group)]]);
    }
    Q_EMIT dataChanged(index(0, 0), index(rawValue(FeedsSmartGroup::add), 0));
}

std::optional<FeedsOutlineItem> FeedsOutlineModel::item(const QModelIndex& index) const {
    const Entry* found = entry(index);
    if (!found) return std::nullopt;
    return found->item;
}

// A smart group's row is its raw value; a node unknown to the snapshot gives an invalid index.
QModelIndex FeedsOutlineModel::indexForItem(const FeedsOutlineItem& item) const {
    if (const auto* group = std::get_if<FeedsSmartGroup>(&item)) return index(rawValue(*group), 0);
    auto found = entryOfNode_.find(std::get<graph::ObjectID>(item));
    if (found == entryOfNode_.end()) return {};
    return createIndex(entries_[found->second].row, 0, idFor(found->second));
}

// Folders are told from feeds by entity alone, without reading the store.
bool FeedsOutlineModel::isFolder(const graph::ObjectID& id) const { return id.entity() == folderEntity_; }

std::optional<Node> FeedsOutlineModel::objectValue(const FeedsOutlineItem& item) const {
    const auto* id = std::get_if<graph::ObjectID>(&item);
    if (!id) return std::nullopt;
    graph::Context& context = *dataController_->mainContext();
    std::optional<Node> node;
    context.performAndWait([&] {
        // Only an object that already exists counts; any failure gives nullopt.
        auto object = context.existingObject(*id);
        if (object.ok()) node = Node::from(object.value());
    });
    return node;
}

// Empty for anything but an undeleted feed. When the last fetch left items out, a localized note
// gets the maximum and the total: with a maximum M and 5 left out, M and M + 5, written in the
// locale's digits.
QString FeedsOutlineModel::feedToolTip(const FeedsOutlineItem& item) const {
    std::optional<Node> node = objectValue(item);
    std::optional<std::string> url;
    if (node) dataController_->mainContext()->performAndWait([&] {
        if (auto feed = node->asFeed(); feed && !feed->isDeleted()) url = feed->url();
    });
    if (!url) return {};
    QString tip = QString::fromStdString(*url);
    // Asked when the pointer rests on the row, so the last fetch's count is always the one shown.
    if (std::size_t leftOut = ItemsLeftOut::shared().count(*url); leftOut > 0) {
        const std::string note = FeedsCellView::localized("items_left_out");
        tip += QStringLiteral("\n") + QString::fromStdString(note)
                                          .arg(QLocale().toString(static_cast<qlonglong>(feedkit::FeedParser::kMaximumItems)))
                                          .arg(QLocale().toString(static_cast<qlonglong>(feedkit::FeedParser::kMaximumItems + leftOut)));
    }
    return tip;
}

const FeedsOutlineModel::Entry* FeedsOutlineModel::entry(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    const quintptr id = index.internalId();
    // Rejects invalid indexes, other models' indexes, id 0, ids past the end and freed slots.
    if (id == 0 || id > entries_.size() || !entries_[id - 1].live) return nullptr;
    return &entries_[id - 1];
}

QModelIndex FeedsOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 and non-negative rows.
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        if (row >= static_cast<int>(rootEntries_.size())) return {};
        return createIndex(row, 0, idFor(rootEntries_[row]));
    }
    const Entry* folder = entry(parent);
    if (!folder || row >= static_cast<int>(folder->children.size())) return {};
    return createIndex(row, 0, idFor(folder->children[row]));
}

QModelIndex FeedsOutlineModel::parent(const QModelIndex& child) const {
    const Entry* found = entry(child);
    // A negative parent marks a top-level row, whose parent is the invalid root.
    if (!found || found->parent < 0) return {};
    return createIndex(entries_[found->parent].row, 0, idFor(found->parent));
}

int FeedsOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(rootEntries_.size());
    // Rows hang only under column 0.
    if (parent.column() != 0) return 0;
    const Entry* found = entry(parent);
    return found ? static_cast<int>(found->children.size()) : 0;
}

int FeedsOutlineModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return 1;
}

bool FeedsOutlineModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

// Each role reads one of the entry's fields; unknown roles give nothing.
QVariant FeedsOutlineModel::data(const QModelIndex& index, int role) const {
    const Entry* found = entry(index);
    if (!found) return {};
    const auto* group = std::get_if<FeedsSmartGroup>(&found->item);
    switch (role) {
        case Qt::DisplayRole: return found->name;
        case CountRole: return QVariant::fromValue<qint64>(found->count);
        case IconRole: return found->icon;
        // Nodes give -1.
        case SmartGroupRole: return group ? rawValue(*group) : -1;
        case FolderRole: return found->folder;
        case UserSelectableRole:
            // add and separator are not for the user to pick.
            return !group || (*group != FeedsSmartGroup::add && *group != FeedsSmartGroup::separator);
        // Only feeds have tool tips, built from the store each time one is asked for.
        case Qt::ToolTipRole: return group || found->folder ? QVariant() : QVariant(feedToolTip(found->item));
        default: return {};
    }
}

Qt::ItemFlags FeedsOutlineModel::flags(const QModelIndex& index) const {
    // The root takes drops too: between its rows, and the rules sort them out.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    const Entry* found = entry(index);
    if (!found) return Qt::NoItemFlags;
    // Every row can be selected by a command (stepping up from the first
    // node reaches the separator); the view keeps the user off add and
    // separator.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    // Only nodes can be dragged and only folders renamed in place; anything that is not a folder
    // never holds rows.
    if (std::holds_alternative<graph::ObjectID>(found->item)) flags |= Qt::ItemIsDragEnabled;
    if (found->folder) flags |= Qt::ItemIsEditable;
    else flags |= Qt::ItemNeverHasChildren;
    return flags;
}

// --- Drag and drop ---

QString FeedsOutlineModel::pasteboardType() {
    return QStringLiteral("application/x-") + QString::fromStdString(Node::pasteboardType());
}

QStringList FeedsOutlineModel::mimeTypes() const { return {pasteboardType()}; }

QMimeData* FeedsOutlineModel::mimeData(const QModelIndexList&) const {
    // The dragged node is known to the sidebar itself; nothing travels.
    auto* data = new QMimeData();
    data->setData(pasteboardType(), QByteArray());
    return data;
}

// Rows are only moved, never copied.
Qt::DropActions FeedsOutlineModel::supportedDragActions() const { return Qt::MoveAction; }

Qt::DropActions FeedsOutlineModel::supportedDropActions() const { return Qt::MoveAction; }

bool FeedsOutlineModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                        const QModelIndex&) const {
    // Every place is offered; the drop itself decides.
    return data && action == Qt::MoveAction && data->hasFormat(pasteboardType());
}

bool FeedsOutlineModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent) {
    // Without a drop handler, nothing is dropped.
    if (!canDropMimeData(data, action, row, column, parent) || !dropHandler_) return false;
    std::optional<FeedsOutlineItem> target;
    // No parent means the top level; a parent whose entry is gone fails the drop.
    if (parent.isValid()) {
        target = item(parent);
        if (!target) return false;
    }
    // Qt passes row -1 for a drop onto the parent row itself; the handler gets the row unchanged.
    return dropHandler_(target, row);
}

// --- The drop rules' view ---

bool FeedsOutlineModel::isExpandable(const std::optional<graph::ObjectID>& item) const {
    // The top level (no item) and folders can take children.
    return !item || isFolder(*item);
}

// Gives -1 for a node not in the snapshot.
int FeedsOutlineModel::childIndex(const graph::ObjectID& item) const {
    const auto e = entryOf(item);
    return e ? entries_[*e].row : -1;
}

std::optional<graph::ObjectID> FeedsOutlineModel::parent(const graph::ObjectID& item) const {
    const auto e = entryOf(item);
    // Gives nullopt for a top-level or unknown node.
    if (!e || entries_[*e].parent == root) return std::nullopt;
    return std::get<graph::ObjectID>(entries_[entries_[*e].parent].item);
}

}  // namespace tallowmere
