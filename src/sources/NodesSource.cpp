/*
 * Keeps the outline of feeds and folders for the views and carries out changes to it on the
 * store's contexts. A fetched results controller on the main context lists the nodes sorted by
 * sort name, one section per group. Its change reports are collected per batch and forwarded to a
 * table delegate as rows, or to an outline delegate as parent-and-index places. The list of all
 * feeds and the list of folder names are cached under the mutex and republished after adds and
 * deletes, and feed observers are notified on each publish. Positions are dense sort values that
 * renumber rebuilds after moves and adds, and it rebuilds the sort names from them. Lookups and
 * writes run in performAndWait or perform blocks of the background, main or reading context, and
 * the asynchronous blocks hold the source only weakly.
 */
#include "sources/NodesSource.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "foundation/HTMLText.h"
#include "foundation/URLIdentityHash.h"
#include "platform/defaults/ObserverList.h"
#include "sources/NodesSourceOutlineDelegate.h"
#include "sources/NodesSourceTableDelegate.h"
#include "sources/SearchManager.h"
#include "sources/SearchManagerIndexing.h"
#include "store/Article.h"

namespace tallowmere {

using graph::FetchRequest;
using graph::IndexPath;
using graph::ObjectID;
using graph::ObjectPtr;
using graph::Predicate;

namespace {

// Both never destroyed: a cloud completion (the feed list's) may still read
// the source while the process exits.
std::mutex& sharedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<NodesSource>& sharedSource() {
    static auto* source = new std::shared_ptr<NodesSource>;
    return *source;
}

// Walks up the entity's parents, so a subentity of the named entity counts too; a null entity
// gives false.
bool isEntityKindOf(const graph::EntityDescription* entity, std::string_view name) {
    for (; entity; entity = entity->parent())
        if (entity->name() == name) return true;
    return false;
}

// The object for the ID when the store (or the context) has it.
ObjectPtr existing(graph::Context& context, const ObjectID& id) {
    // An invalid ID, or one the context cannot produce, gives null instead of an error.
    if (!id.isValid()) return nullptr;
    auto found = context.existingObject(id);
    return found.ok() ? found.value() : nullptr;
}

void call(const NodesSource::Completion& completion) {
    if (completion) completion();
}

// The feeds the URL names: its identity hash, or its text ignoring case and diacritics.
Predicate matchingURL(const URL& url) {
    return Predicate::equal(Feed::Key::tallowmereHash, URLIdentityHash::hash(url)) ||
           Predicate::equal(Feed::Key::foldedURL, Feed::foldedURL(url.absoluteString()));
}

// Whether the context holds a feed of the URL, its unsaved inserts included;
// inside the context. A failed count counts as none.
bool holdsFeed(graph::Context& context, const URL& url) {
    FetchRequest request(Feed::entityName);
    request.predicate = matchingURL(url);
    request.fetchLimit = 1;
    auto counted = context.count(request);
    return counted.ok() && counted.value() != 0;
}

}  // namespace

// MARK: Construction

std::shared_ptr<NodesSource> NodesSource::shared() {
    // The source is created on the first call from the shared data controller and search manager;
    // the lock makes concurrent first calls build only one.
    std::lock_guard lock(sharedMutex());
    auto& source = sharedSource();
    if (!source) source = make(DataController::shared(), std::make_shared<SearchManagerIndexing>(SearchManager::shared()));
    return source;
}

// A null source makes the next shared() build a new one.
void NodesSource::replaceShared(std::shared_ptr<NodesSource> source) {
    std::lock_guard lock(sharedMutex());
    sharedSource() = std::move(source);
}

std::shared_ptr<NodesSource> NodesSource::make(std::shared_ptr<DataController> dataController,
                                               std::shared_ptr<SearchIndexing> searchIndex) {
    std::shared_ptr<NodesSource> source(new NodesSource(std::move(dataController), std::move(searchIndex)));
    // Positions are renumbered first, keeping names already in place, so the fetch that follows
    // sorts by settled sort names; the feed list and folder names are filled before the source is
    // handed out.
    source->renumber(source->mainContext(), SortNames::keptWhenInPlace);
    source->performFetch();
    source->reloadAllFeeds();
    source->reloadFolderNames();
    return source;
}

NodesSource::NodesSource(std::shared_ptr<DataController> dataController,
                         std::shared_ptr<SearchIndexing> searchIndex)
    : dataController_(std::move(dataController)),
      searchIndex_(std::move(searchIndex)),
      allFeedsObservers_(std::make_unique<defaults::ObserverList<>>()) {
    FetchRequest request(Node::entityName);
    request.sortDescriptors = sortDescriptors();
    // The group name reads the node's sort name and its folder's: a refresh,
    // which writes neither, then costs no re-read of the whole list.
    resultsController_ = std::make_unique<graph::FetchedResultsController>(
        dataController_->mainContext(), std::move(request), &Node::groupNameOf,
        std::vector<std::string>{Node::Key::sortName, Feed::Key::folder},
        graph::FetchedResultsController::StoredSectionNamer{Node::groupNameKeyPaths(), &Node::groupNameOfStored});
}

NodesSource::~NodesSource() {
    // Detaches the controller, so it cannot report to a destroyed source.
    if (resultsController_) resultsController_->setDelegate(nullptr);
}

const std::vector<graph::SortDescriptor>& NodesSource::sortDescriptors() {
    static const std::vector<graph::SortDescriptor> descriptors{{Node::Key::sortName, true, true}};
    return descriptors;
}

void NodesSource::performFetch() {
    // The delegate is set again on each call, reload() included, so change reports reach this
    // source after the fetch; the fetch's result is ignored.
    resultsController_->setDelegate(this);
    resultsController_->context().performAndWait([&] { (void)resultsController_->performFetch(); });
}

void NodesSource::reloadAllFeeds() {
    std::vector<Feed> feeds;
    // The feeds are fetched inside the background block and published after it, so observers run
    // on the calling thread.
    backgroundContext().performAndWait([&] { feeds = fetchAllFeeds(); });
    publishAllFeeds(std::move(feeds));
}

std::vector<Feed> NodesSource::fetchAllFeeds() {
    FetchRequest request(Feed::entityName);
    request.sortDescriptors = sortDescriptors();
    auto fetched = backgroundContext().fetch(request);
    // A failed fetch publishes an empty list.
    return fetched.ok() ? makeHandles<Feed>(fetched.value().all()) : std::vector<Feed>{};
}

void NodesSource::publishAllFeeds(std::vector<Feed> feeds) {
    {
        std::lock_guard lock(mutex_);
        // The list is swapped under the mutex, and observers are notified only after the lock is
        // released, so an observer can call allFeeds().
        allFeeds_ = std::move(feeds);
    }
    allFeedsObservers_->notify(allFeedsKey);
}

// The folder names are read on the reading context, which never waits for a
// save: the background context may be busy with a long apply, and the main
// thread, which refreshes the names after saves, must not wait behind it.
// Each read publishes inside its block, so reads on that serial queue leave
// the latest names in place whoever waits for them.
void NodesSource::reloadFolderNames() {
    std::shared_ptr<graph::Context> reader = dataController_->readingContext();
    reader->performAndWait([&] { publishFolderNames(readFolderNames(*reader)); });
}

void NodesSource::reloadFolderNames(Completion completion) {
    std::shared_ptr<graph::Context> reader = dataController_->readingContext();
    std::weak_ptr<NodesSource> weakSelf = weak_from_this();
    // The block keeps the reading context alive through its own shared_ptr but holds the source
    // only weakly: a source gone by then publishes nothing, yet the completion still runs.
    reader->perform([weakSelf, reader, completion = std::move(completion)] {
        if (auto self = weakSelf.lock()) self->publishFolderNames(self->readFolderNames(*reader));
        call(completion);
    });
}

std::vector<std::string> NodesSource::readFolderNames(graph::Context& reader) {
    FetchRequest request(Folder::entityName);
    request.sortDescriptors = sortDescriptors();
    std::vector<std::string> names;
    auto fetched = reader.fetch(request);
    if (!fetched.ok()) return names;
    // Folders without a name are left out, so the list can be shorter than the fetch.
    for (const ObjectPtr& object : fetched.value())
        if (auto name = Folder(object).name()) names.push_back(*name);
    // A reading context merges no saves: the next read loads them again.
    for (const ObjectPtr& object : fetched.value()) reader.refresh(object, false);
    return names;
}

void NodesSource::publishFolderNames(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    allFolderNames_ = std::move(names);
}

void NodesSource::reload() {
    // The same steps as make(), without the renumbering.
    performFetch();
    reloadAllFeeds();
    reloadFolderNames();
}

// MARK: Delegate and lists

std::shared_ptr<NodesSourceDelegate> NodesSource::delegate() const {
    std::lock_guard lock(mutex_);
    // The delegate is held weakly: one that has gone away gives null, and each forward of a change
    // then stops.
    return delegate_.lock();
}

void NodesSource::setDelegate(std::weak_ptr<NodesSourceDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::vector<Feed> NodesSource::allFeeds() const {
    std::lock_guard lock(mutex_);
    return allFeeds_;
}

std::vector<std::string> NodesSource::allFolderNames() const {
    std::lock_guard lock(mutex_);
    return allFolderNames_;
}

defaults::ObserverToken NodesSource::observeAllFeeds(std::function<void()> observer) {
    // Each observer is called by publishAllFeeds whenever the cached list is replaced.
    return allFeedsObservers_->add(std::string(allFeedsKey), std::move(observer));
}

// MARK: Outline

std::size_t NodesSource::numberOfSections() const { return resultsController_->numberOfSections(); }

std::size_t NodesSource::numberOfNodes(std::size_t section) const {
    // An out-of-range section gives zero without asking the controller.
    if (section >= resultsController_->numberOfSections()) return 0;
    return resultsController_->numberOfObjects(section);
}

std::size_t NodesSource::numberOfChildren(const std::optional<ObjectID>& parent) {
    // Without a parent the children are the sections, one top-level node each; a folder's children
    // are its feeds, and any other node or unknown ID has none.
    if (!parent) return numberOfSections();
    auto folder = Folder::from(existing(mainContext(), *parent));
    return folder ? folder->feedCount() : 0;
}

ObjectID NodesSource::child(std::size_t index, const std::optional<ObjectID>& parent) {
    const auto& controller = *resultsController_;
    if (!parent) {
        if (index >= controller.numberOfSections()) return {};
        // The first row of a section is its top-level node.
        return controller.objectID(IndexPath{index, 0});
    }
    // A parent is found as the first row of some section, and its children are that section's
    // later rows, so child 0 is item 1. Example: a folder heading section 2 with three feeds maps
    // indices 0 to 2 to items 1 to 3, and index 3 gives an empty ID.
    for (std::size_t section = 0; section < controller.numberOfSections(); ++section) {
        if (controller.numberOfObjects(section) == 0) continue;
        if (controller.objectID(IndexPath{section, 0}) != *parent) continue;
        if (index + 1 >= controller.numberOfObjects(section)) return {};
        return controller.objectID(IndexPath{section, index + 1});
    }
    return {};
}

std::optional<Node> NodesSource::node(const IndexPath& path) {
    // Bounds are checked first, so a stale path from a view gives nullopt.
    if (path.section >= numberOfSections() || path.item >= numberOfNodes(path.section)) return std::nullopt;
    return Node::from(resultsController_->object(path));
}

std::optional<IndexPath> NodesSource::indexPath(const Node& node) const {
    return resultsController_->indexPath(node.objectID());
}

// MARK: Change forwarding

void NodesSource::controllerWillChangeContent(graph::FetchedResultsController&) {
    // Opens a batch: object changes are queued, not forwarded, until controllerDidChangeContent.
    batch_.clear();
    inBatch_ = true;
    if (auto delegate = this->delegate()) delegate->nodesSourceWillChangeContent();
}

void NodesSource::controllerDidChangeSection(graph::FetchedResultsController&, std::size_t index,
                                             graph::ResultsChange type) {
    auto delegate = this->delegate();
    if (auto* table = dynamic_cast<NodesSourceTableDelegate*>(delegate.get()))
        table->nodesSourceDidChangeSection(index, type);
}

void NodesSource::controllerDidChangeObject(graph::FetchedResultsController&, const ObjectID& id,
                                            std::optional<IndexPath> indexPath, graph::ResultsChange type,
                                            std::optional<IndexPath> newIndexPath) {
    ObjectChange change{id, indexPath, type, newIndexPath};
    // Outside a batch a change is forwarded at once, and the main context's pending deletes decide
    // whether a folder is going.
    if (inBatch_) batch_.push_back(std::move(change));
    else processObjectChange(change, mainContextDeletesFolder());
}

void NodesSource::controllerDidChangeContent(graph::FetchedResultsController&) {
    // The controller reports after the save, when the context no longer
    // lists what it deleted; a folder removed in this batch tells the same.
    // Its feeds go with it, and the outline drops them with the folder's row.
    bool folderBeingDeleted = mainContextDeletesFolder();
    for (const auto& change : batch_)
        if (change.type == graph::ResultsChange::remove && isEntityKindOf(change.id.entity(), Folder::entityName))
            folderBeingDeleted = true;
    // batch_ is emptied and inBatch_ cleared before the changes are forwarded.
    std::vector<ObjectChange> changes = std::exchange(batch_, {});
    inBatch_ = false;
    for (const auto& change : changes) processObjectChange(change, folderBeingDeleted);
    if (auto delegate = this->delegate()) delegate->nodesSourceDidChangeContent();
}

bool NodesSource::mainContextDeletesFolder() const {
    const auto deleted = mainContext().deletedObjects();
    return std::any_of(deleted.begin(), deleted.end(),
                       [](const ObjectPtr& object) { return StoredObject::isKindOf(*object, Folder::entityName); });
}

void NodesSource::processObjectChange(const ObjectChange& change, bool folderBeingDeleted) {
    auto delegate = this->delegate();
    if (!delegate) return;
    // A table delegate gets the controller's raw index paths, with no folder filtering.
    if (auto* table = dynamic_cast<NodesSourceTableDelegate*>(delegate.get())) {
        table->nodesSourceDidChangeRow(change.indexPath, change.type, change.newIndexPath);
        return;
    }
    auto* outline = dynamic_cast<NodesSourceOutlineDelegate*>(delegate.get());
    if (!outline) return;
    if (folderBeingDeleted && !isEntityKindOf(change.id.entity(), Folder::entityName)) return;
    auto from = outlinePlace(change.indexPath);
    auto to = outlinePlace(change.newIndexPath);
    // A path into a section the controller no longer has gives no place, and the change is
    // dropped.
    if (!from || !to) return;
    outline->nodesSourceDidChangeItem(from->index, from->parent, change.type, to->index, to->parent);
}

std::optional<NodesSource::OutlinePlace> NodesSource::outlinePlace(const std::optional<IndexPath>& path) const {
    // A missing side, such as no old path for an insert or no new path for a removal, maps to a
    // default place, so the change is still forwarded.
    if (!path) return OutlinePlace{};
    // Item 0 of a section is the top-level node itself, and its outline index is the section.
    if (path->item == 0) return OutlinePlace{path->section, std::nullopt};
    const auto& controller = *resultsController_;
    if (path->section >= controller.numberOfSections()) return std::nullopt;
    // Later items are children at item minus one, under the section's first row when that row is a
    // folder. Example: IndexPath{3, 2} becomes index 1 under the folder heading section 3.
    OutlinePlace place{path->item - 1, std::nullopt};
    if (controller.numberOfObjects(path->section) > 0) {
        ObjectID first = controller.objectID(IndexPath{path->section, 0});
        if (isEntityKindOf(first.entity(), Folder::entityName)) place.parent = first;
    }
    return place;
}

// MARK: Ordering

void NodesSource::normalizeSortValues() { renumber(mainContext(), SortNames::rebuilt); }

// The positions of new feeds are written where the feeds were made: in the
// main context, the next save of it would write every node's row at once
// (every sort name changes), a long stall of the main thread. The main
// context takes the saved rows through its merge.
void NodesSource::normalizeSavedSortValues() {
    graph::Context& background = backgroundContext();
    background.performAndWait([&] {
        renumber(background, SortNames::rebuilt);
        if (background.hasChanges()) (void)background.save();
    });
    awaitMainContextMerge();
}

// The main context takes a save of the background context in a block of its
// queue. One turn of that queue after the save lets the views show the new
// rows before the caller goes on: a window that then selects an added feed
// finds its row.
void NodesSource::awaitMainContextMerge() {
    mainContext().performAndWait([] {});
}

// Gives nodes dense positions from 1 by walking them in sort-value order, with ties broken by the
// sort descriptors. Top-level nodes and nodes in folders are numbered as two separate sequences,
// and the feeds of every folder share the second one. Equal old values keep an equal new value:
// old values 0, 0, 5, 9 become 1, 1, 2, 3. With keptWhenInPlace the names are left alone when
// every value already equals its rank and every name fits; otherwise all names are rebuilt.
void NodesSource::renumber(graph::Context& context, SortNames sortNames) {
    FetchRequest request(Node::entityName);
    request.sortDescriptors = {{Node::Key::sortValue, true, false}};
    for (const auto& descriptor : sortDescriptors()) request.sortDescriptors.push_back(descriptor);

    struct Group {
        std::int64_t counter = 1;
        std::optional<std::int64_t> previous;
        std::vector<Node> nodes;
    };
    Group topLevel, inFolder;
    bool inPlace = sortNames == SortNames::keptWhenInPlace;
    context.performAndWait([&] {
        auto fetched = context.fetch(request);
        if (!fetched.ok()) return;
        for (const ObjectPtr& object : fetched.value()) {
            Node node(object);
            auto feed = node.asFeed();
            // A feed with a folder is numbered in the folder sequence; folders and feeds at top
            // level share the other one.
            Group& group = feed && feed->folder() ? inFolder : topLevel;
            group.nodes.push_back(node);
            const std::int64_t current = node.sortValue();
            if (!group.previous) group.previous = current;
            // The counter advances only on a strictly larger old value, so tied nodes share a
            // position.
            if (*group.previous < current) ++group.counter;
            group.previous = current;
            node.setSortValue(group.counter);
            inPlace = inPlace && current == group.counter && node.sortNameFitsPosition();
        }
    });
    // New time stamps alone keep the order: the names' rows stay unwritten.
    if (inPlace) return;
    // Folders first: their feeds' sort names begin with the folder's.
    for (const auto* group : {&topLevel, &inFolder})
        for (const Node& node : group->nodes) node.updateSortName();
}

// Moves a node to index among its new siblings: at top level when folderID is empty, otherwise
// among the folder's feeds. The node takes one more than the sibling before the slot, and every
// sibling from index on is lifted by two so the node lands between them. The method then renumbers
// and saves the main context. Example at top level with values 1, 2, 3 and index 1: the node gets
// 2, the siblings in sections 1 and 2 get 4 and 5 (skipping the node itself), and renumbering
// makes the values dense again.
bool NodesSource::moveNode(const ObjectID& nodeID, std::int64_t index, const std::optional<ObjectID>& folderID) {
    graph::Context& main = mainContext();
    auto moved = Node::from(existing(main, nodeID));
    if (!moved) return false;

    std::optional<IndexPath> previousPath;
    std::size_t siblingCount = 0;
    std::size_t offset = 0;
    std::size_t folderSection = 0;
    std::optional<Folder> destination;
    if (!folderID) {
        // At top level the sibling before the slot is the first row of section index minus one.
        if (index >= 1) previousPath = IndexPath{static_cast<std::size_t>(index - 1), 0};
        siblingCount = numberOfSections();
    } else {
        destination = Folder::from(existing(main, *folderID));
        if (!destination || moved->isFolder()) return false;
        auto path = indexPath(*destination);
        if (!path) return false;
        folderSection = path->section;
        // In a folder item 0 is the folder itself, so the feed before slot index sits at item
        // index; offset makes the loop below skip the folder row.
        if (index >= 1) previousPath = IndexPath{folderSection, static_cast<std::size_t>(index)};
        siblingCount = destination->feedCount();
        offset = 1;
    }

    // Everything that can refuse the move is checked before the first change,
    // so a refused move leaves nothing pending in the main context.
    std::int64_t base = 1;
    // With index 0 there is no previous sibling and base stays 1: the node gets 2, and the
    // siblings, whose values start at 1 after renumbering, are lifted to 3 or more.
    if (previousPath) {
        auto previous = node(*previousPath);
        if (!previous) return false;
        if (!previous->context()) return false;
        previous->context()->performAndWait([&] { base = previous->sortValue(); });
    }

    // The folder is written for every feed, so a move to top level, where destination is empty,
    // takes the feed out of its old folder.
    if (auto feed = moved->asFeed(); feed && feed->context())
        feed->context()->performAndWait([&] { feed->setFolder(destination); });
    if (auto* context = moved->context()) context->performAndWait([&] { moved->setSortValue(base + 1); });

    // A negative index lifts no sibling, and the node only takes base + 1.
    if (index >= 0) {
        for (std::size_t i = static_cast<std::size_t>(index) + offset; i < siblingCount + offset; ++i) {
            IndexPath path = folderID ? IndexPath{folderSection, i} : IndexPath{i, 0};
            auto sibling = node(path);
            if (!sibling || *sibling == *moved || !sibling->context()) continue;
            sibling->context()->performAndWait([&] { sibling->setSortValue(sibling->sortValue() + 2); });
        }
    }

    // Renumbering turns the gapped values back into dense ones and rebuilds every sort name before
    // the single save.
    normalizeSortValues();
    resultsController_->context().performAndWait([&] { (void)resultsController_->context().save(); });
    return true;
}

void NodesSource::resetSorting() {
    // Reports are switched off while every node is rewritten and switched on again after the save.
    resultsController_->setDelegate(nullptr);
    graph::Context& main = mainContext();
    main.performAndWait([&] {
        auto fetched = main.fetch(FetchRequest(Node::entityName));
        if (fetched.ok())
            for (const ObjectPtr& object : fetched.value()) Node(object).setSortValue(0);
        normalizeSortValues();
        (void)main.save();
    });
    resultsController_->setDelegate(this);
}

// MARK: Lookups

std::optional<Feed> NodesSource::firstFeed(const FetchRequest& request) {
    // An empty result and a failed fetch both give nullopt.
    std::optional<Feed> found;
    backgroundContext().performAndWait([&] {
        auto fetched = backgroundContext().fetch(request);
        if (fetched.ok() && !fetched.value().empty()) found = Feed::from(fetched.value().front());
    });
    return found;
}

std::optional<std::vector<Feed>> NodesSource::backgroundFeeds(const FetchRequest& request) {
    // Unlike firstFeed, this tells a failed fetch (nullopt) apart from no matches (an empty
    // vector).
    std::optional<std::vector<Feed>> found;
    backgroundContext().performAndWait([&] {
        auto fetched = backgroundContext().fetch(request);
        if (fetched.ok()) found = makeHandles<Feed>(fetched.value().all());
    });
    return found;
}

// The vector has one entry for the one URL, so front always exists.
bool NodesSource::containsFeed(const URL& url) { return containsFeeds({url}).front(); }

std::vector<bool> NodesSource::containsFeeds(const std::vector<URL>& urls) {
    std::vector<bool> contained(urls.size(), false);
    // All URLs are checked in one block, so the context's unsaved inserts count too.
    backgroundContext().performAndWait([&] {
        for (std::size_t index = 0; index < urls.size(); ++index)
            contained[index] = holdsFeed(backgroundContext(), urls[index]);
    });
    return contained;
}

std::optional<Feed> NodesSource::feed(const URL& url) {
    FetchRequest request(Feed::entityName);
    request.predicate = matchingURL(url);
    request.fetchLimit = 1;
    return firstFeed(request);
}

std::optional<Feed> NodesSource::feed(std::string_view urlPrefix) {
    FetchRequest request(Feed::entityName);
    // Matches a feed whose URL begins with the prefix, compared folded.
    request.predicate = Predicate::beginsWithFolded(Feed::Key::url, std::string(urlPrefix));
    request.fetchLimit = 1;
    return firstFeed(request);
}

std::optional<Folder> NodesSource::folder(std::string_view name) {
    FetchRequest request(Folder::entityName);
    request.predicate = Predicate::equalsFolded(Node::Key::name, std::string(name));
    request.fetchLimit = 1;
    std::optional<Folder> found;
    backgroundContext().performAndWait([&] {
        auto fetched = backgroundContext().fetch(request);
        if (fetched.ok() && !fetched.value().empty()) found = Folder::from(fetched.value().front());
    });
    return found;
}

std::optional<std::vector<Feed>> NodesSource::notifyingFeeds() {
    FetchRequest request(Feed::entityName);
    request.predicate = Predicate::equal(Feed::Key::notifyUpdates, true);
    return backgroundFeeds(request);
}

std::optional<std::vector<Feed>> NodesSource::feeds(NewsletterType newsletterType) {
    FetchRequest request(Feed::entityName);
    request.predicate = Predicate::equal(Feed::Key::newsletterType, std::int64_t{rawValue(newsletterType)});
    return backgroundFeeds(request);
}

std::size_t NodesSource::newsletterFeedsCount() {
    FetchRequest request(Feed::entityName);
    request.predicate = Predicate::notEqual(Feed::Key::newsletterType, std::int64_t{0});
    // Counted on the main context, unlike the other lookups; a failed count gives 0.
    auto counted = mainContext().count(request);
    return counted.ok() ? counted.value() : 0;
}

std::optional<std::vector<Feed>> NodesSource::feeds(const Node& node) { return feeds(node.objectID()); }

std::optional<std::vector<Feed>> NodesSource::feeds(const ObjectID& nodeID) {
    // Resolved on the main context: a feed gives itself alone, a folder gives its feeds, and
    // anything else or an unknown ID gives nullopt.
    ObjectPtr object = existing(mainContext(), nodeID);
    if (auto feed = Feed::from(object)) return std::vector<Feed>{*feed};
    if (auto folder = Folder::from(object)) return folder->feeds();
    return std::nullopt;
}

std::vector<NodesSource::NodeReading> NodesSource::readNodes(const std::vector<graph::ObjectID>& ids) {
    graph::Context& main = mainContext();
    std::vector<NodeReading> readings;
    main.performAndWait([&] { readings = readNodesIn(main, ids); });
    return readings;
}

std::vector<std::optional<NodesSource::NodeSummary>> NodesSource::readNodeSummaries(
    graph::Context& context, const std::vector<graph::ObjectID>& ids) {
    // A slot stays nullopt for an ID that is gone or deleted; a summary holds an empty name when
    // the node has none, and 0 unread when no count came.
    std::vector<std::optional<NodeSummary>> summaries(ids.size());
    context.performAndWait([&] {
        const auto readings = readNodesIn(context, ids);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto& node = readings[i].node;
            if (!node || node->isDeleted()) continue;
            summaries[i] = NodeSummary{node->name().value_or(std::string()), readings[i].unreadCount.value_or(0)};
        }
        // A reading context merges no saves: the next read loads them again.
        for (const auto& reading : readings)
            if (reading.node) context.refresh(reading.node->object(), false);
    });
    return summaries;
}

std::vector<NodesSource::NodeReading> NodesSource::readNodesIn(graph::Context& context,
                                                               const std::vector<graph::ObjectID>& ids) {
    std::vector<NodeReading> readings(ids.size());
    // Faults filled by one fetch instead of one read each; the result
    // holds the loaded objects while they are read (a failed fetch
    // leaves them to load one by one).
    FetchRequest request(Node::entityName);
    request.predicate = Predicate::in("self", std::vector<graph::Value>(ids.begin(), ids.end()));
    const auto loaded = context.fetch(request);
    std::vector<graph::Value> feedIDs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The readings keep the order of ids, one per ID, so callers can index them alongside it.
        readings[i].node = Node::from(context.object(ids[i]));
        if (readings[i].node && !readings[i].node->isDeleted() && readings[i].node->isFeed()) feedIDs.emplace_back(ids[i]);
    }
    // The feeds' counts in one grouped count; it refuses while articles
    // have unsaved changes here, and then each node counts its own.
    std::optional<std::unordered_map<graph::ObjectID, std::int64_t, graph::ObjectIDHash>> feedCounts;
    if (!feedIDs.empty()) {
        FetchRequest unread(Article::entityName);
        unread.predicate = Predicate::in(Article::Key::unreadInFeed, std::move(feedIDs));
        if (auto counts = context.countsByKey(unread, Article::Key::unreadInFeed); counts.ok()) {
            feedCounts.emplace();
            for (const auto& [feed, count] : counts.value()) feedCounts->emplace(feed, static_cast<std::int64_t>(count));
        }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto& reading = readings[i];
        if (!reading.node || reading.node->isDeleted()) continue;
        if (feedCounts && reading.node->isFeed()) {
            const auto found = feedCounts->find(ids[i]);
            // A feed missing from the grouped result has no unread articles, so its count is 0.
            reading.unreadCount = found == feedCounts->end() ? 0 : found->second;
        } else {
            // Folders are counted one by one, and so is every node when the grouped count failed.
            reading.unreadCount = unreadArticlesCount(reading.node);
        }
    }
    return readings;
}

// A feed reads its own count, a folder sums its feeds' unread counters, and no node at all sums
// the counters of every feed on the main context. A node without a context, or a failed fetch or
// sum, gives nullopt.
std::optional<std::int64_t> NodesSource::unreadArticlesCount(const std::optional<Node>& node) {
    if (node && node->isFeed()) {
        auto* context = node->context();
        if (!context) return std::nullopt;
        std::int64_t count = 0;
        context->performAndWait([&] { count = static_cast<std::int64_t>(node->asFeed()->unreadCount()); });
        return count;
    }
    if (node && node->isFolder()) {
        auto* context = node->context();
        if (!context) return std::nullopt;
        std::optional<std::int64_t> total;
        context->performAndWait([&] {
            auto feeds = node->object()->toMany(Folder::Key::feeds);
            auto summed = context->sumOfCounts(feeds, Feed::Key::unreadArticles);
            if (summed.ok()) total = summed.value();
        });
        return total;
    }
    graph::Context& main = mainContext();
    auto fetched = main.fetch(FetchRequest(Feed::entityName));
    if (!fetched.ok()) return std::nullopt;
    auto summed = main.sumOfCounts(fetched.value().all(), Feed::Key::unreadArticles);
    return summed.ok() ? std::optional<std::int64_t>(summed.value()) : std::nullopt;
}

std::optional<graph::Bytes> NodesSource::iconData(const Node& node) {
    auto feed = node.asFeed();
    if (!feed || !feed->context()) return std::nullopt;
    std::optional<graph::Bytes> data;
    feed->context()->performAndWait([&] { data = feed->icon(); });
    // An empty icon reads as no icon.
    if (data && data->empty()) return std::nullopt;
    return data;
}

// MARK: Changes of one object

namespace {
// Runs the change inside the object's context and saves there; an object
// without context is left alone.
template <typename Change>
void changeAndSave(const StoredObject& object, Change&& change) {
    graph::Context* context = object.context();
    if (!context) return;
    context->performAndWait([&] {
        change();
        (void)context->save();
    });
}
}  // namespace

void NodesSource::setNotifyUpdates(const Feed& feed, bool notify) {
    changeAndSave(feed, [&] { feed.setNotifyUpdates(notify); });
}

void NodesSource::setNewsletterType(const Feed& feed, NewsletterType newsletterType) {
    changeAndSave(feed, [&] { feed.setNewsletterType(static_cast<std::int16_t>(rawValue(newsletterType))); });
}

void NodesSource::setName(const Node& node, const std::string& name) {
    changeAndSave(node, [&] { node.setName(name); });
}

void NodesSource::setClosed(const Folder& folder, bool closed) {
    changeAndSave(folder, [&] { folder.setClosed(closed); });
}

bool NodesSource::isClosed(const Folder& folder) {
    graph::Context* context = folder.context();
    if (!context) return false;
    bool closed = false;
    context->performAndWait([&] { closed = folder.closed(); });
    return closed;
}

void NodesSource::setPriority(const Node& node, int position) {
    changeAndSave(node, [&] {
        // The position is stored one lower, so position 1 becomes priority 0.
        node.setPriority(static_cast<std::int16_t>(position - 1));
        node.updateSortName();
        // A folder's feeds rebuild their names too, because their sort names begin with the
        // folder's.
        if (auto folder = node.asFolder())
            for (const Feed& feed : folder->feeds()) feed.updateSortName();
    });
}

void NodesSource::setIcon(const Feed& feed, std::optional<graph::Bytes> icon, graph::Context& context) {
    // Unlike changeAndSave this enters no block: the feed is written and the given context saved
    // as they stand.
    feed.setIcon(std::move(icon));
    (void)context.save();
}

void NodesSource::setHTTPInfo(const Feed& feed, const WebServiceHTTPInfo& info, graph::Context& context) {
    feed.setHttpLastModified(info.lastModified);
    feed.setHttpETag(info.eTag);
    (void)context.save();
}

// MARK: Creation and deletion

Feed NodesSource::addFeed(const std::string& name, const std::string& urlString, std::optional<graph::Bytes> icon,
                          const std::optional<ObjectID>& folderID, bool notify, NewsletterType newsletterType) {
    // With unlessStored false every entry is created, so front always holds a feed.
    return *insertFeeds({NewFeed{name, urlString, std::move(icon), folderID, notify, newsletterType, {}}}, false)
                .front();
}

std::optional<Feed> NodesSource::addFeedUnlessStored(const std::string& name, const std::string& urlString,
                                                     std::optional<graph::Bytes> icon,
                                                     const std::optional<ObjectID>& folderID, bool notify,
                                                     NewsletterType newsletterType) {
    // Gives nullopt when a feed with the URL is already stored.
    return insertFeeds({NewFeed{name, urlString, std::move(icon), folderID, notify, newsletterType, {}}}, true).front();
}

std::vector<std::optional<Feed>> NodesSource::addFeedsUnlessStored(std::vector<NewFeed> feeds) {
    return insertFeeds(std::move(feeds), true);
}

// Creates the new feeds in one background block and one save. Outside a batch of adds it renumbers
// and publishes at once. Inside a batch it only saves and sets addedInBatch_, which leaves the
// renumbering and republishing to the endAddingFeeds that closes the batch. The result keeps the
// order of feeds, and an entry already stored, when unlessStored is set, stays nullopt.
std::vector<std::optional<Feed>> NodesSource::insertFeeds(std::vector<NewFeed> feeds, bool unlessStored) {
    graph::Context& background = backgroundContext();
    std::vector<std::optional<Feed>> created(feeds.size());
    bool anyCreated = false;
    bool batched = false;
    std::vector<Feed> feedsBeforePass;
    {
        std::lock_guard lock(mutex_);
        // The flag is read once, before the block; a batch that ends during the block is caught by
        // the check after it.
        batched = addingFeeds_ > 0;
    }
    background.performAndWait([&] {
        for (std::size_t index = 0; index < feeds.size(); ++index) {
            // Checked in the block that inserts, so two adds of one feed
            // cannot both pass; the count sees this block's inserts too.
            const auto url = URL::parse(feeds[index].urlString);
            // An unparsable URL is never taken as stored, so its feed is created.
            if (unlessStored && url && holdsFeed(background, *url)) continue;
            created[index] = makeFeed(std::move(feeds[index]));
            anyCreated = true;
        }
        if (!anyCreated) return;
        // The list of all feeds as it stands before the positions change;
        // the positions go with the new feeds, in one save: the views take
        // the new rows in their places at once.
        if (!batched) {
            feedsBeforePass = fetchAllFeeds();
            renumber(background, SortNames::rebuilt);
        }
        (void)background.save();
    });
    // No feed was created: the block returned before saving, and nothing is published.
    if (!anyCreated) return created;
    if (!batched) {
        publishAllFeeds(std::move(feedsBeforePass));
        awaitMainContextMerge();
        return created;
    }
    {
        std::lock_guard lock(mutex_);
        // The batch is still open, so its closing endAddingFeeds will renumber and publish for
        // these feeds.
        if (addingFeeds_ > 0) {
            addedInBatch_ = true;
            return created;
        }
    }
    // The batch ended meanwhile, without these feeds.
    reloadAllFeeds();
    normalizeSavedSortValues();
    return created;
}

Feed NodesSource::makeFeed(NewFeed made) {
    graph::Context& background = backgroundContext();
    const auto url = URL::parse(made.urlString);
    // A folder ID that no longer resolves leaves the feed at top level.
    std::optional<Folder> folder = made.folderID ? Folder::from(existing(background, *made.folderID)) : std::nullopt;
    Feed feed = Feed::insert(background);
    feed.setName(strippingHTML(made.name, false));
    feed.setUrl(made.urlString);
    feed.setIcon(std::move(made.icon));
    feed.setFolder(folder);
    feed.setNotifyUpdates(made.notify);
    feed.setNewsletterType(static_cast<std::int16_t>(rawValue(made.newsletterType)));
    feed.setHttpLastModified(std::move(made.httpInfo.lastModified));
    feed.setHttpETag(std::move(made.httpInfo.eTag));
    // An unparsable URL stores hash 0.
    feed.setTallowmereHash(url ? URLIdentityHash::hash(*url) : 0);
    feed.setCreatedAt(graph::Date::now());
    // Only the name is set here; the position comes from the renumbering in insertFeeds or at the
    // end of the batch.
    feed.updateSortName();
    return feed;
}

void NodesSource::beginAddingFeeds() {
    std::lock_guard lock(mutex_);
    ++addingFeeds_;
}

void NodesSource::endAddingFeeds() {
    {
        std::lock_guard lock(mutex_);
        // An end without a begin does nothing, and only the end that brings the count to zero
        // after an add inside the batch goes on.
        if (addingFeeds_ == 0 || --addingFeeds_ > 0 || !addedInBatch_) return;
        addedInBatch_ = false;
    }
    reloadAllFeeds();
    normalizeSavedSortValues();
}

Folder NodesSource::addFolder(const std::string& name) {
    graph::Context& background = backgroundContext();
    std::optional<Folder> created;
    background.performAndWait([&] {
        Folder folder = Folder::insert(background);
        folder.setName(name);
        // Value 1 puts the folder among the first nodes until the next renumbering.
        folder.setSortValue(1);
        folder.updateSortName();
        (void)background.save();
        created = folder;
    });
    reloadFolderNames();
    return *created;
}

void NodesSource::deleteNodes(const Node& node, Completion completion) {
    graph::Context* context = node.context();
    // A node without a context is not deleted, but the completion still runs.
    if (!context) {
        call(completion);
        return;
    }
    context->performAndWait([&] { context->deleteObject(node.object()); });
    std::weak_ptr<NodesSource> weakSelf = weak_from_this();
    // The completion runs even when the source is gone; the lists are refreshed only while it
    // lives.
    dataController_->save([weakSelf, completion = std::move(completion)] {
        if (auto self = weakSelf.lock()) {
            self->reloadAllFeeds();
            self->reloadFolderNames();
        }
        call(completion);
    });
}

void NodesSource::removeSearchDocuments(const std::vector<Feed>& feeds) const {
    // Each article of each feed is removed by its URI, and the index is compacted once at the end.
    if (!searchIndex_ || feeds.empty()) return;
    for (const Feed& feed : feeds)
        for (const ObjectID& article : feed.object()->toManyIDs(Feed::Key::articles))
            searchIndex_->removeDocument(article.uriRepresentation());
    searchIndex_->compactIndex();
}

void NodesSource::removeAllNodes(Completion completion) {
    std::weak_ptr<NodesSource> weakSelf = weak_from_this();
    mainContext().perform([weakSelf, completion = std::move(completion)] {
        auto self = weakSelf.lock();
        if (!self) return call(completion);
        graph::Context& main = self->mainContext();
        auto fetched = main.fetch(FetchRequest(Node::entityName));
        if (!fetched.ok()) {
            call(completion);
            return;
        }
        std::vector<Feed> feeds;
        std::vector<ObjectPtr> nodes = fetched.value().all();
        for (const ObjectPtr& object : nodes)
            if (auto feed = Feed::from(object)) feeds.push_back(*feed);
        // Search documents are removed before the delete, while the feeds' article IDs can still
        // be read.
        self->removeSearchDocuments(feeds);
        for (const ObjectPtr& object : nodes) main.deleteObject(object);
        // The save reports through the caller's completion, and nothing is republished here.
        self->dataController_->save(completion);
    });
}

void NodesSource::deleteFeeds(const std::vector<URL>& notIn, Completion completion) {
    std::vector<graph::Value> hashes, urls;
    // Each kept URL adds both its identity hash and its absolute string; a feed is deleted only
    // when it matches neither.
    for (const URL& url : notIn) {
        hashes.emplace_back(URLIdentityHash::hash(url));
        urls.emplace_back(url.absoluteString());
    }
    FetchRequest request(Feed::entityName);
    request.predicate = !Predicate::in(Feed::Key::tallowmereHash, std::move(hashes)) &&
                        !Predicate::in(Feed::Key::url, std::move(urls));
    std::weak_ptr<NodesSource> weakSelf = weak_from_this();
    backgroundContext().perform([weakSelf, request, completion = std::move(completion)]() mutable {
        auto self = weakSelf.lock();
        if (!self) return call(completion);
        graph::Context& background = self->backgroundContext();
        auto fetched = background.fetch(request);
        if (!fetched.ok()) {
            call(completion);
            return;
        }
        self->deleteFeedsAndEmptyFolders(makeHandles<Feed>(fetched.value().all()), std::move(completion));
    });
}

void NodesSource::deleteFeeds(const std::vector<ObjectID>& among, std::function<bool(const Feed&)> goes,
                              Completion completion) {
    std::weak_ptr<NodesSource> weakSelf = weak_from_this();
    backgroundContext().perform([weakSelf, among, goes = std::move(goes), completion = std::move(completion)]() mutable {
        auto self = weakSelf.lock();
        if (!self) return call(completion);
        graph::Context& background = self->backgroundContext();
        std::vector<Feed> feeds;
        for (const ObjectID& id : among) {
            auto feed = Feed::from(existing(background, id));
            // IDs that are gone or deleted, and feeds refused by goes, are skipped.
            if (feed && !feed->isDeleted() && goes(*feed)) feeds.push_back(*feed);
        }
        self->deleteFeedsAndEmptyFolders(feeds, std::move(completion));
    });
}

// On the background context, inside its block.
void NodesSource::deleteFeedsAndEmptyFolders(const std::vector<Feed>& feeds, Completion completion) {
    // Search documents go first, while the feeds still list their articles.
    removeSearchDocuments(feeds);
    for (const Feed& feed : feeds) backgroundContext().deleteObject(feed.object());
    reloadAllFeeds();
    deleteEmptyFolders(std::move(completion));
}

void NodesSource::deleteEmptyFolders(Completion completion) {
    FetchRequest request(Folder::entityName);
    // Matches folders whose feeds relation has no members.
    request.predicate = Predicate::count(Folder::Key::feeds, graph::Comparison::equal, 0);
    std::weak_ptr<NodesSource> weakSelf = weak_from_this();
    backgroundContext().perform([weakSelf, request, completion = std::move(completion)] {
        auto self = weakSelf.lock();
        if (!self) return call(completion);
        graph::Context& background = self->backgroundContext();
        auto fetched = background.fetch(request);
        if (!fetched.ok()) {
            call(completion);
            return;
        }
        for (const ObjectPtr& folder : fetched.value().all()) background.deleteObject(folder);
        // The save's completion may run on the main queue: the names are
        // read without waiting there.
        self->dataController_->save([weakSelf] {
            if (auto self = weakSelf.lock()) self->reloadFolderNames(Completion());
        });
        // The completion runs here, without waiting for the save's own completion block.
        call(completion);
    });
}

// Applies the cloud's feed lists to every stored feed on the background context and saves. For
// each feed with a URL, a push list sets notifyUpdates to whether the URL is listed, and the last
// push list decides. The first hourly or daily list that names the URL sets the newsletter type,
// and without one the type becomes none; user lists change nothing. Example: a feed listed only in
// a daily list gets daily and, when no push list is given, keeps its notify setting.
void NodesSource::applyCloudFeedSettings(const std::vector<CloudFeedList>& lists, Completion completion) {
    std::shared_ptr<graph::Context> context = dataController_->backgroundContext();
    // The block captures the context rather than the source, so it runs whether or not the source
    // still exists.
    context->perform([context, lists, completion = std::move(completion)] {
        graph::Context& background = *context;
        auto fetched = background.fetch(FetchRequest(Feed::entityName));
        if (!fetched.ok()) {
            call(completion);
            return;
        }
        for (const ObjectPtr& object : fetched.value()) {
            Feed feed(object);
            auto url = feed.url();
            if (!url) continue;
            std::optional<bool> notify;
            std::optional<NewsletterType> newsletter;
            for (const auto& [urls, kind] : lists) {
                // URLs are compared as stored text, exactly.
                const bool listed = std::find(urls.begin(), urls.end(), *url) != urls.end();
                switch (kind) {
                    case CloudFeedsType::push: notify = listed; break;
                    case CloudFeedsType::newsletterHourly:
                        if (!newsletter && listed) newsletter = NewsletterType::hourly;
                        break;
                    case CloudFeedsType::newsletterDaily:
                        if (!newsletter && listed) newsletter = NewsletterType::daily;
                        break;
                    case CloudFeedsType::user: break;
                }
            }
            if (notify) feed.setNotifyUpdates(*notify);
            feed.setNewsletterType(static_cast<std::int16_t>(rawValue(newsletter.value_or(NewsletterType::none))));
        }
        (void)background.save();
        call(completion);
    });
}

}  // namespace tallowmere
