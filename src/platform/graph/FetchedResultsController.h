#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/graph/Context.h"
#include "platform/graph/FetchRequest.h"

namespace tallowmere::graph {

class FetchedResultsController;

struct IndexPath {
    std::size_t section = 0;
    std::size_t item = 0;
    bool operator==(const IndexPath&) const = default;
};

enum class ResultsChange { insert, remove, move, update };

// Told of changes in the order a table view applies them: sections removed
// and inserted, rows removed (old coordinates, last first), rows inserted
// (new coordinates, first first), then moves and updates (both coordinates).
class FetchedResultsDelegate {
public:
    virtual ~FetchedResultsDelegate() = default;
    virtual void controllerWillChangeContent(FetchedResultsController&) {}
    virtual void controllerDidChangeSection(FetchedResultsController&, std::size_t /*index*/, ResultsChange) {}
    virtual void controllerDidChangeObject(FetchedResultsController&, const ObjectID&, std::optional<IndexPath> /*old*/,
                                           ResultsChange, std::optional<IndexPath> /*new*/) {}
    virtual void controllerDidChangeContent(FetchedResultsController&) {}
};

// A fetched list kept current: after each save or merge of its context that
// touches its entity it works out what moved. It holds IDs and sort keys only
// and loads objects a batch at a time as they are asked for. Use it on its
// context's queue.
class FetchedResultsController : public ContextObserver {
public:
    struct Section {
        std::string name;
        std::size_t offset = 0;
        std::size_t count = 0;
    };
    // Names a section for an object (a stored key path or a computed value).
    using SectionNamer = std::function<std::string(Object&)>;
    // The same name worked out from stored values (one per key path, read
    // with the rows): a whole read then needs no object loaded. The stored
    // values are stale while the context holds unsaved changes of the listed
    // entity; then the object namer serves.
    struct StoredSectionNamer {
        std::vector<std::string> keyPaths;
        std::function<std::string(const std::vector<Value>&)> name;
    };

    FetchedResultsController(std::shared_ptr<Context> context, FetchRequest request);
    // Sections by a stored key path ("feed.sortName"), read with the sort keys.
    FetchedResultsController(std::shared_ptr<Context> context, FetchRequest request, std::string sectionKeyPath);
    // Sections by a computed value (such as a node's group name); the objects are loaded to compute it.
    FetchedResultsController(std::shared_ptr<Context> context, FetchRequest request, SectionNamer sectionName);
    // As above, naming the properties the namer reads (of the object or of
    // the objects it reaches): a save that changes only other properties of
    // the listed objects is then reported as updates without reading the
    // whole list again.
    FetchedResultsController(std::shared_ptr<Context> context, FetchRequest request, SectionNamer sectionName,
                             std::vector<std::string> sectionDependencies);
    // As above, with the namer's reading of stored values.
    FetchedResultsController(std::shared_ptr<Context> context, FetchRequest request, SectionNamer sectionName,
                             std::vector<std::string> sectionDependencies, StoredSectionNamer storedSectionName);
    ~FetchedResultsController() override;
    FetchedResultsController(const FetchedResultsController&) = delete;
    FetchedResultsController& operator=(const FetchedResultsController&) = delete;

    Result<void> performFetch();
    // Large re-reads after a change, re-reads after a change merged from
    // another context's save (whose writer may hold the store a while yet),
    // and the fetches below, run on `reader` (a context that only reads, on a
    // connection of its own), and the list takes their answer on its own
    // context's queue: that queue's thread never waits for the query or the
    // writer. Only while the list's context holds no unsaved changes;
    // otherwise, and for a few rows of its own saves, it reads at once.
    void setReader(std::shared_ptr<Context> reader) { reader_ = std::move(reader); }
    // Reads the whole list on the reader (at once without one) and takes it
    // on the context's queue, then calls `done` there. A later fetch, or the
    // controller's end, drops the answer: `done` then gets an error.
    void performFetch(std::function<void(Result<void>)> done);
    // Whether a read of the reader is on its way.
    bool isReading() const { return awaitingReader_; }
    // Change sets of the context's own saves smaller than this are re-read at once.
    static constexpr std::size_t rowsReadAside = 256;
    void setDelegate(FetchedResultsDelegate* delegate) { delegate_ = delegate; }
    FetchedResultsDelegate* delegate() const { return delegate_; }
    const FetchRequest& fetchRequest() const { return request_; }
    Context& context() const { return *context_; }

    std::size_t numberOfSections() const { return sections_.size(); }
    const std::vector<Section>& sections() const { return sections_; }
    std::size_t numberOfObjects(std::size_t section) const;
    std::size_t count() const { return rows_.keys.size(); }
    ObjectPtr object(const IndexPath& path);
    ObjectID objectID(const IndexPath& path) const;
    std::optional<IndexPath> indexPath(const ObjectID& id) const;
    std::vector<ObjectID> objectIDs() const;

    void contextDidChange(const ChangeSet& changes) override;

private:
    struct Rows {
        std::vector<std::int64_t> keys;
        std::vector<const EntityDescription*> entities;
        std::vector<Value> sortValues;
        std::vector<std::string> sectionNames;
    };
    // What a read needs, copied so that another thread may read with it.
    struct ReadPlan {
        FetchRequest request;
        std::string sectionKeyPath;
        std::optional<StoredSectionNamer> storedSectionName;
        const EntityDescription* entity = nullptr;
        bool objectNamed = false;
    };
    // Rows read on `context`; `objectNames` is set when their sections still
    // have to be named from the objects (on the list's own context).
    static Result<Rows> readRows(Context& context, const ReadPlan& plan, const std::vector<ObjectID>* only, bool& objectNames);
    static std::optional<Rows> readByRelatedTextBlocks(Context& context, const ReadPlan& plan, bool& objectNames);
    static std::optional<std::unordered_map<std::int64_t, Value>> relatedTexts(Context& context, const PropertyDescription& hop,
                                                                        const std::string& textKey,
                                                                        const std::vector<Value>& keys);
    ReadPlan readPlan() const;
    void setUp();
    Result<Rows> query(const std::vector<ObjectID>* only);
    // Whether a read may go to the reader (then `readAside` sends it).
    bool readsAside() const;
    using RowsTaker = std::function<void(Result<Rows>)>;
    // The rows to read (nothing: all of them), worked out on the reader.
    using RowsToRead = std::function<std::optional<std::vector<ObjectID>>()>;
    void readAside(RowsToRead only, RowsTaker take);
    // The rows of this list's entity a change set touches.
    struct Touched {
        std::unordered_set<std::int64_t> keys;
        std::unordered_set<std::int64_t> updated;
        std::vector<ObjectID> recheck;
    };
    static Touched touchedBy(const ChangeSet& changes, const EntityDescription& entity);
    void recheckAside(const ChangeSet& changes);
    void takeFetched(Rows rows);
    void observe();
    // The change sets that came while a read was on its way, in order.
    void applyWaitingChanges();
    void applyChanges(const ChangeSet& changes, bool merged);
    // Whether the set inserts or updates objects of the entity, whose rows are read again.
    static bool rereadsRowsOf(const ChangeSet& changes, const EntityDescription& entity);
    // The names of the rows' sections by the object namer, loading the objects.
    void nameSectionsOfObjects(Rows& rows);
    static std::vector<Section> sectionsOf(const Rows& rows, bool sectioned);
    IndexPath pathOf(const std::vector<Section>& sections, std::size_t index) const;
    std::size_t indexOf(const IndexPath& path) const;
    bool dependsOnOtherEntities(const ChangeSet& changes) const;
    bool updatesKeepOrdering(const ChangeSet& changes) const;
    bool onlyQuietUpdates(const ChangeSet& changes) const;
    void reportUpdates(const std::unordered_set<std::int64_t>& updated);
    bool isSectioned() const { return !sectionKeyPath_.empty() || sectionName_ != nullptr; }
    // Where a row whose place may have changed stood or stands: its index,
    // how many unchanged rows precede it, and its entity.
    struct Place {
        std::size_t index = 0;
        std::size_t stableBefore = 0;
        const EntityDescription* entity = nullptr;
    };
    using Places = std::unordered_map<std::int64_t, Place>;
    // Takes a whole new read of the list.
    void applyFull(Rows next, const std::unordered_set<std::int64_t>& touched, const std::unordered_set<std::int64_t>& updated);
    bool keepsPlaces(const Rows& next, const std::vector<std::size_t>& leaving) const;
    // Takes the re-read rows of the touched objects: the other rows keep
    // their order, so only the touched ones are placed.
    void merge(Rows next, const std::unordered_set<std::int64_t>& touched, const std::unordered_set<std::int64_t>& updated);
    // Tells the delegate how the rows at oldPlace (in oldSections) went to newPlace.
    void report(const Places& oldPlace, const Places& newPlace, const std::vector<Section>& oldSections,
                const std::unordered_set<std::int64_t>& updated);
    void setSections();

    std::shared_ptr<Context> context_;
    FetchRequest request_;
    std::string sectionKeyPath_;
    SectionNamer sectionName_;
    std::optional<StoredSectionNamer> storedSectionName_;
    // Set when the namer's dependencies are known: the names of every
    // property read by them, the sort keys or the predicate's relation hops.
    std::optional<std::unordered_set<std::string>> orderingNames_;
    // Whether one of those is a to-many relation, whose changes a change set
    // does not name.
    bool orderingReadsToMany_ = false;
    const EntityDescription* entity_ = nullptr;
    // Properties of other entities that key paths read through relations:
    // only their changes can reorder or refilter the list as a whole.
    std::unordered_set<const PropertyDescription*> hopProperties_;
    std::vector<const EntityDescription*> hopEntities_;
    bool countsRelations_ = false;
    FetchedResultsDelegate* delegate_ = nullptr;
    bool fetched_ = false;
    bool observing_ = false;

    // The list: one key per row, its entity, sort values (stride = sort count)
    // and section names when sectioned.
    Rows rows_;
    std::vector<Section> sections_;

    // The batch of objects last handed out, kept alive for the reader.
    std::size_t windowStart_ = 0;
    std::vector<ObjectPtr> window_;

    std::shared_ptr<Context> reader_;
    // Cleared when the controller ends: the reader's answers, taken on the
    // context's queue, look at it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Counts the reads sent aside; an answer of an older one is dropped.
    std::uint64_t generation_ = 0;
    bool awaitingReader_ = false;
    struct WaitingChanges {
        ChangeSet changes;
        bool merged = false;  // from another context's save
    };
    std::deque<WaitingChanges> waitingChanges_;
};

}  // namespace tallowmere::graph
