/*
 * Keeps an in-memory graph of objects over one SQLite store: a registry holds loaded objects
 * weakly by ID, and a pending list holds strong references to inserted, updated and deleted ones.
 * Objects start as faults and are filled from rows by fire, loadBatch or materialize; edits are
 * recorded through markUpdated and listPending, with addToInverse and removeFromInverse keeping
 * the other end of each relationship in step. Fetches read the store under the connection's mutex
 * and merge in pending objects judged in memory. save writes everything in one write transaction
 * through writePending, then clears the pending state, notifies observers and calls
 * Container::didSave. Saves of other contexts arrive through enqueueMerge and mergeChanges on this
 * context's own queue.
 */
#include "platform/graph/Context.h"
#include "platform/graph/ObjectsDidChangeCenter.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "platform/dispatch/ConcurrentPerform.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/graph/CompressedText.h"
#include "platform/graph/Container.h"
#include "platform/graph/SqlQuery.h"
#include "platform/graph/Store.h"
#include "platform/graph/TextFolding.h"

namespace tallowmere::graph {


namespace {
// Wraps a table or column name in double quotes so that SQL reads it as an identifier rather than
// as a keyword or a string.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The SQL conditions of a fetch's branches, all in one query's joins and parameters.
Result<std::vector<std::string>> whereClauses(const std::vector<Predicate>& branches, SqlQuery& query) {
    std::vector<std::string> wheres;
    for (const auto& branch : branches) {
        auto where = branch.toSql(query);
        if (!where) return where.error();
        wheres.push_back(std::move(where.value()));
    }
    return wheres;
}

// Builds JSON array text for one bound parameter that SQL expands with json_each; keys 3, 7 and 12
// give "[3,7,12]", and an empty list gives "[]", which matches no row.
std::string keyList(const std::vector<std::int64_t>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(keys[i]);
    }
    return out + "]";
}

// Removes only the first element equal to value and reports whether one was found; later
// duplicates stay in the list.
template <typename T>
bool eraseValue(std::vector<T>& list, const T& value) {
    auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

}  // namespace

// a and b each point at one value per sort descriptor, in descriptor order. The first key that
// differs decides the result, and a descending key flips its sign: keys ("b", 5) against ("a", 9),
// with the first key ascending, return a positive value from the first key alone. Localized
// comparison is used only when both values are strings; any other pair goes through compareValues.
int compareSortKeys(const Value* a, const Value* b, const std::vector<SortDescriptor>& sorts) {
    for (std::size_t i = 0; i < sorts.size(); ++i) {
        int c;
        auto* x = std::get_if<std::string>(&a[i]);
        auto* y = std::get_if<std::string>(&b[i]);
        if (sorts[i].localizedStandard && x && y) c = TextFolding::localizedCompare(*x, *y);
        else c = compareValues(a[i], b[i]);
        if (c != 0) return sorts[i].ascending ? c : -c;
    }
    return 0;
}

// container_ is the plain pointer the context works with, and keepAlive_ optionally holds the
// container so it outlives the context. gate_ wraps whichever queue the blocks of perform run on.
Context::Context(Container* container, std::shared_ptr<Container> keepAlive, std::unique_ptr<dispatch::SerialQueue> ownQueue,
                 dispatch::Queue& queue, bool readsOnly)
    : container_(container),
      keepAlive_(std::move(keepAlive)),
      store_(container->store()),
      readsOnly_(readsOnly),
      ownQueue_(std::move(ownQueue)),
      gate_(std::make_shared<ExecutionGate>(queue)) {
    // A reading context takes the mutex and connection of the store's reader, so its queries do
    // not contend with writers; every other context shares the store's main mutex and connection.
    if (readsOnly_) {
        Store::Reader reader = store_.reader();
        storeMutex_ = &reader.mutex;
        database_ = &reader.db;
    } else {
        storeMutex_ = &store_.mutex();
        database_ = &store_.db();
    }
}

// Objects still alive after the context goes clear their back-pointer, so none of them refers to a
// destroyed context.
Context::~Context() {
    for (auto& [id, weak] : registry_)
        if (auto object = weak.lock()) object->context_ = nullptr;
    for (auto& object : pending_) object->context_ = nullptr;
    // The queue runs what was queued before it stops; those blocks hold no
    // strong reference to this context.
    if (ownQueue_ && ownQueue_->isCurrent()) {
        // Ended by a block of its own queue (one that held the last
        // reference): the queue's thread is still inside that block, so
        // another thread ends the queue once the block has returned.
        dispatch::SerialQueue* queue = ownQueue_.release();
        // Deleting the queue from its own thread would make that thread end the queue it is
        // running inside, so the deletion is handed to a global utility queue and happens once
        // this block has returned.
        dispatch::GlobalQueue::shared(dispatch::QualityOfService::utility).async([queue] { delete queue; });
        return;
    }
    ownQueue_.reset();
}

// Blocks run through the gate on the context's queue; perform returns at once, while
// performAndWait returns after the block has run.
void Context::perform(std::function<void()> block) { gate_->async(std::move(block)); }
void Context::performAndWait(const std::function<void()>& block) { gate_->sync(block); }
dispatch::Queue& Context::queue() const { return gate_->queue(); }

// ---- Objects ---------------------------------------------------------------

ObjectPtr Context::registered(const ObjectID& id) const {
    // An object saved by this context changed from its temporary ID to a permanent one;
    // permanentFor_ maps the old ID, so callers still holding the temporary ID find it. An entry
    // whose object has died yields null.
    const ObjectID* key = &id;
    if (id.isTemporary()) {
        auto moved = permanentFor_.find(id);
        if (moved != permanentFor_.end()) key = &moved->second;
    }
    auto found = registry_.find(*key);
    return found == registry_.end() ? nullptr : found->second.lock();
}

ObjectPtr Context::object(const ObjectID& id) {
    // An ID of another store names nothing here.
    if (!id.isValid() || id.entity()->model() != &container_->model()) return nullptr;
    // An object already known here is returned as is, with any unsaved changes of this context.
    if (auto existing = registered(id)) return existing;
    // Temporary IDs come only from insert; one not registered here names an object of another
    // context that has no row yet.
    if (id.isTemporary()) return nullptr;  // an unsaved object of another context
    // A stored object not yet registered starts as a fault and is filled when first read.
    auto created = std::make_shared<Object>(this, id.entity(), id);
    registerObject(id, created);
    return created;
}

// Assignment replaces any entry under the same ID, so one ID maps to at most one object.
void Context::registerObject(const ObjectID& id, const ObjectPtr& object) {
    registry_[id] = object;
    // The registry holds objects weakly; drop the dead entries now and then.
    if (registry_.size() > sweepAt_) {
        std::erase_if(registry_, [](const auto& entry) { return entry.second.expired(); });
        sweepAt_ = std::max<std::size_t>(1024, registry_.size() * 2);
    }
}

// Unlike object, this fires the fault at once, so a row deleted from the store, or an object
// deleted in this context, is reported as notFound instead of coming back as an empty object.
Result<ObjectPtr> Context::existingObject(const ObjectID& id) {
    if (!id.isValid() || id.entity()->model() != &container_->model())
        return GraphError{GraphErrorCode::notFound, "not an object of this store"};
    ObjectPtr found = object(id);
    if (!found) return GraphError{GraphErrorCode::notFound, "no object for " + id.uriRepresentation()};
    fire(*found);
    if (found->missing_ || found->deleted_)
        return GraphError{GraphErrorCode::notFound, "no object for " + id.uriRepresentation()};
    return found;
}

// Fills an object from the current row of a statement whose columns follow layout. The row can
// name a subentity of the object's entity; the object then takes that entity and its value and
// dirty lists grow to the subentity's property count.
void Context::fill(Object& object, const Statement& row, const TableLayout& layout) {
    const EntityDescription* concrete = store_.rowEntity(row, *object.entity_);
    if (concrete != object.entity_ && concrete->isKindOf(object.entity_)) {
        object.entity_ = concrete;
        object.values_.resize(concrete->propertyCount());
        object.dirty_.resize(concrete->propertyCount(), false);
    }
    // Starts false and becomes true below if any column is absent from this layout, so the flag
    // tells later reads whether the large columns still need reading.
    object.onDemandUnread_ = false;
    for (const PropertyDescription* p : object.entity_->properties()) {
        if (!p->hasColumn()) continue;
        auto at = layout.position.find(p);
        // Such a property's value stays empty until loadOnDemand or readOnDemand reads it.
        if (at == layout.position.end()) {  // left in the store by a slim load
            object.values_[p->slot] = Value{};
            object.onDemandUnread_ = true;
            continue;
        }
        int column = at->second;
        if (p->isToOne()) {
            // A to-one is stored as the integer key of its destination; a null column means no
            // related object.
            object.values_[p->slot] = row.isNull(column) ? Value{} : Value(ObjectID(p->destination, row.integer(column)));
        } else {
            // A dictionary comes before the text compressed against it.
            object.values_[p->slot] = row.value(column, p->type, p->dictionary ? &object.values_[p->dictionary->slot] : nullptr);
        }
    }
    // The snapshot records what the store held at this read; writeUpdate compares against it to
    // tell which properties someone else changed since.
    object.snapshot_ = object.values_;
    std::fill(object.dirty_.begin(), object.dirty_.end(), false);
    // The version from the row is what the next UPDATE of this object checks against.
    object.version_ = row.integer(layout.versionColumn);
    object.fault_ = false;
    object.missing_ = false;
}

// Reading a fault's values calls this first. An inserted or temporary object has no row, so it
// only stops being a fault; otherwise its row is read by id under the connection's mutex.
void Context::fire(Object& object) {
    if (!object.fault_) return;
    if (object.inserted_ || object.id_.isTemporary()) {
        object.fault_ = false;
        return;
    }
    const TableLayout& layout = store_.layout(*object.entity_);
    std::lock_guard lock(storeMutex());
    Statement* row = database().prepare("SELECT " + layout.selectList + " FROM " + layout.from + " WHERE t0.id = ?1");
    if (row) {
        row->bind(1, object.id_.key());
        if (row->step()) {
            fill(object, *row, layout);
            // Resetting ends the read, so the prepared statement can be bound and stepped again by
            // the next call.
            row->reset();
            return;
        }
        row->reset();
    }
    // Deleted from the store by someone else: reads as empty.
    object.fault_ = false;
    object.missing_ = true;
}

// The flag is cleared first, so an inserted or temporary object, which has no row in the large
// table, is not asked again.
void Context::loadOnDemand(Object& object) {
    object.onDemandUnread_ = false;
    if (object.inserted_ || object.id_.isTemporary()) return;
    std::lock_guard lock(storeMutex());
    readOnDemand(object);
}

// Every large column is read, also those changed here: a text compressed
// against one of them needs its stored value. Under the store's mutex.
void Context::readOnDemand(Object& object) {
    // The selected columns follow the order of the large list, so column i of the row belongs to
    // large[i].
    object.onDemandUnread_ = false;
    std::vector<const PropertyDescription*> large;
    std::string columns;
    for (const PropertyDescription* p : object.entity_->properties())
        if (p->loadsOnDemand && p->hasColumn()) {
            large.push_back(p);
            columns += (columns.empty() ? "" : ", ") + quoted(p->column);
        }
    // An entity with no column loaded on demand has nothing to read; the flag stays cleared.
    if (large.empty()) return;
    Statement* row = database().prepare("SELECT " + columns + " FROM " + quoted(object.entity_->largeTable()) + " WHERE id = ?1");
    if (!row) return;
    row->bind(1, object.id_.key());
    if (row->step()) {
        // The snapshot can be shorter than the values, for instance after makeFault cleared it, so
        // it grows before any slot is written.
        if (object.snapshot_.size() < object.values_.size()) object.snapshot_.resize(object.values_.size());
        // Stored values are decoded into their own vector, so a text compressed against a
        // dictionary decodes against the dictionary's stored value even when this context changed
        // the dictionary.
        std::vector<Value> stored(object.values_.size());
        for (std::size_t i = 0; i < large.size(); ++i) {
            const PropertyDescription* p = large[i];
            stored[p->slot] = row->value(static_cast<int>(i), p->type, p->dictionary ? &stored[p->dictionary->slot] : nullptr);
            // A large value changed here keeps both its changed value and its old snapshot; only
            // unchanged slots take the store's value.
            if (object.dirty_[p->slot]) continue;
            object.values_[p->slot] = stored[p->slot];
            object.snapshot_[p->slot] = stored[p->slot];
        }
    }
    row->reset();
}

// Column 0 of the row is the id. A registered object is reused and filled only while it is still a
// fault, so a filled object keeps its values and unsaved changes.
ObjectPtr Context::materialize(const Statement& row, const EntityDescription& fetched, const TableLayout& layout) {
    const EntityDescription* concrete = store_.rowEntity(row, fetched);
    ObjectID id(concrete, row.integer(0));
    ObjectPtr object = registered(id);
    if (!object) {
        object = std::make_shared<Object>(this, concrete, id);
        registerObject(id, object);
    }
    if (object->fault_) fill(*object, row, layout);
    return object;
}

// Loads many objects with one query per root table instead of one per object. IDs of other stores
// give null entries, and objects already filled or still temporary are left as they are.
std::vector<ObjectPtr> Context::loadBatch(const std::vector<ObjectID>& ids, const std::vector<std::string>& prefetch,
                                          bool slim) {
    std::unordered_map<const EntityDescription*, std::vector<std::int64_t>> byTable;
    std::vector<ObjectPtr> result;  // also keeps the faults alive until filled
    result.reserve(ids.size());
    for (const auto& id : ids) {
        ObjectPtr object = this->object(id);
        result.push_back(object);
        if (!object || !object->fault_ || id.isTemporary()) continue;
        // Subentities share their root's table, so keys are grouped by root; one IN query then
        // covers every entity stored in that table.
        byTable[id.entity()->root()].push_back(id.key());
    }
    if (!byTable.empty()) {
        std::lock_guard lock(storeMutex());
        for (const auto& [root, keys] : byTable) {
            // A slim layout selects fewer columns; fill marks objects read this way as
            // onDemandUnread_, and their missing values are read later.
            const TableLayout& layout = slim ? store_.slimLayout(*root) : store_.layout(*root);
            Statement* rows = database().prepare("SELECT " + layout.selectList + " FROM " + layout.from +
                                                  " WHERE t0.id IN (SELECT value FROM json_each(?1))");
            // If the statement cannot be prepared, that table's objects simply stay faults and are
            // filled one by one when used.
            if (!rows) continue;
            rows->bind(1, keyList(keys));
            while (rows->step()) materialize(*rows, *root, layout);
        }
    }
    // Each prefetch key path names a to-one property of the loaded objects. Their targets are
    // gathered, made unique and loaded in one recursive call that prefetches nothing further;
    // objects without that to-one property are skipped.
    for (const auto& keyPath : prefetch) {
        std::vector<ObjectID> targets;
        for (const auto& object : result) {
            if (!object || object->fault_) continue;
            const PropertyDescription* p = object->entity_->property(keyPath);
            if (!p || !p->isToOne()) continue;
            if (auto* target = std::get_if<ObjectID>(&object->values_[p->slot])) targets.push_back(*target);
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        // Keep the prefetched objects registered while the batch is in use.
        for (auto& object : loadBatch(targets, {}))
            if (object) prefetched_.push_back(std::move(object));
    }
    // The prefetched list is kept bounded: above 4096 entries the oldest 2048 go, so 5000 entries
    // drop to 2952. Dropped objects can then leave the registry once nothing else holds them.
    if (prefetched_.size() > 4096) prefetched_.erase(prefetched_.begin(), prefetched_.begin() + 2048);
    return result;
}

// A many-to-many reads the join table's column for the other end, picked by which side owns the
// join; a one-to-many reads the destination table by its inverse column, in the stored order when
// the inverse keeps an order column, with ties broken by id.
void Context::loadMembers(Object& object, const PropertyDescription& p) {
    Object::ToMany& many = object.many(p);
    if (many.loaded) return;
    std::vector<ObjectID> ids;
    // A temporary object has no rows in the store, so its members are only those added here.
    if (!object.id_.isTemporary()) {
        std::string sql;
        if (p.isManyToMany()) {
            sql = std::string("SELECT ") + (p.joinOwner ? "dst" : "src") + " FROM " + quoted(p.joinTable) + " WHERE " +
                  (p.joinOwner ? "src" : "dst") + " = ?1";
        } else {
            sql = "SELECT id FROM " + quoted(p.destination->table()) + " WHERE " + quoted(p.inverse->column) + " = ?1";
            if (!p.inverse->orderColumn.empty()) sql += " ORDER BY " + quoted(p.inverse->orderColumn) + ", id";
        }
        std::lock_guard lock(storeMutex());
        if (Statement* rows = database().prepare(sql)) {
            rows->bind(1, object.id_.key());
            while (rows->step()) ids.emplace_back(p.destination, rows->integer(0));
        }
    }
    // Pending changes are applied over the stored rows: members removed here are dropped, then
    // members added here are appended.
    if (!many.removed.empty())
        std::erase_if(ids, [&](const ObjectID& id) { return many.removed.contains(id); });
    IDList members(ids);
    for (const auto& id : many.added) members.add(id);
    many.members = std::move(members);
    many.loaded = true;
}

// Counts without loading members whenever it can: a loaded list gives its size, and a temporary
// object counts only its additions. Pending additions or removals of a stored object need the full
// list to be applied, so it is loaded; otherwise a COUNT query runs. A statement that cannot be
// prepared counts 0.
std::size_t Context::countMembers(Object& object, const PropertyDescription& p) {
    Object::ToMany& many = object.many(p);
    if (many.loaded) return many.members.size();
    if (object.id_.isTemporary()) return many.added.size();
    if (!many.added.empty() || !many.removed.empty()) {
        loadMembers(object, p);
        return many.members.size();
    }
    std::string sql = p.isManyToMany() ? "SELECT COUNT(*) FROM " + quoted(p.joinTable) + " WHERE " +
                                             (p.joinOwner ? "src" : "dst") + " = ?1"
                                       : "SELECT COUNT(*) FROM " + quoted(p.destination->table()) + " WHERE " +
                                             quoted(p.inverse->column) + " = ?1";
    std::lock_guard lock(storeMutex());
    Statement* rows = database().prepare(sql);
    if (!rows) return 0;
    rows->bind(1, object.id_.key());
    std::size_t n = rows->step() ? static_cast<std::size_t>(rows->integer(0)) : 0;
    rows->reset();
    return n;
}

// listed_ keeps an object from entering pending_ twice. The list's strong reference keeps a
// changed object alive even when its callers let go of it.
void Context::listPending(Object& object) {
    if (!object.listed_) {
        object.listed_ = true;
        pending_.push_back(object.shared_from_this());
    }
    hasChanges_ = true;
}

// A deleted object is not marked again. An inserted object stays only inserted, so save writes it
// with an INSERT rather than an UPDATE.
void Context::markUpdated(Object& object) {
    if (object.deleted_) return;
    if (!object.inserted_) object.updated_ = true;
    listPending(object);
}

// Makes target's inverse side name member, so both ends of the relationship agree. A target that
// is unknown or deleted in this context is left alone.
void Context::addToInverse(const ObjectID& target, const PropertyDescription& inverse, const ObjectID& member) {
    ObjectPtr owner = object(target);
    if (!owner || owner->deleted_) return;
    if (inverse.isToOne()) {
        // The fault is fired first so the slot holds the stored value; an inverse already naming
        // member then causes no change and no pending entry.
        owner->fire();
        Value& current = owner->values_[inverse.slot];
        auto* id = std::get_if<ObjectID>(&current);
        if (id && *id == member) return;
        current = member;
        owner->dirty_[inverse.slot] = true;
        markUpdated(*owner);
        return;
    }
    Object::ToMany& many = owner->many(inverse);
    if (many.loaded) many.members.add(member);
    // A member removed earlier and now added again only cancels the removal: with the member in
    // removed, the erase succeeds and nothing is added, so the save writes nothing for it.
    if (!many.removed.erase(member)) many.added.add(member);
    markUpdated(*owner);
}

// The reverse of addToInverse: a to-one inverse is cleared only when it names member, so an
// inverse already pointing elsewhere is not touched.
void Context::removeFromInverse(const ObjectID& target, const PropertyDescription& inverse, const ObjectID& member) {
    ObjectPtr owner = object(target);
    if (!owner || owner->deleted_) return;
    if (inverse.isToOne()) {
        owner->fire();
        auto* id = std::get_if<ObjectID>(&owner->values_[inverse.slot]);
        if (!id || *id != member) return;
        owner->values_[inverse.slot] = Value{};
        owner->dirty_[inverse.slot] = true;
        markUpdated(*owner);
        return;
    }
    Object::ToMany& many = owner->many(inverse);
    if (many.loaded) many.members.erase(member);
    // A member added earlier and now removed only cancels the addition, so nothing is written for
    // it; a stored member goes into removed instead.
    if (!many.added.erase(member)) many.removed.add(member);
    markUpdated(*owner);
}

// An unknown entity name stops the program through fatalMisuse rather than returning an error.
ObjectPtr Context::insert(std::string_view entityName) {
    const EntityDescription* entity = container_->entity(entityName);
    if (!entity) dispatch::fatalMisuse("unknown entity \"" + std::string(entityName) + "\"");
    // Temporary keys come from the container's counter, which counts down from 0, so they are -1,
    // -2 and so on, and are shared by all of its contexts.
    ObjectID id(entity, container_->nextTemporaryKey());
    auto object = std::make_shared<Object>(this, entity, id);
    object->fault_ = false;
    object->inserted_ = true;
    for (const PropertyDescription* p : entity->properties()) {
        if (!p->isAttribute()) continue;
        // Integer and boolean attributes start at 0 and false; every other attribute starts empty.
        if (p->type == AttributeType::integer16 || p->type == AttributeType::integer64)
            object->values_[p->slot] = std::int64_t{0};
        else if (p->type == AttributeType::boolean)
            object->values_[p->slot] = false;
    }
    registerObject(id, object);
    listPending(*object);
    return object;
}

void Context::deleteObject(const ObjectPtr& object) {
    // Only a live object of this context is deleted; a second call on the same object does
    // nothing, which also ends cycles of cascading rules.
    if (!object || object->context_ != this || object->deleted_) return;
    // The fault is fired first, so the relationship values the rules act on are those in the
    // store.
    fire(*object);
    object->deleted_ = true;
    object->updated_ = false;
    listPending(*object);
    // This strong reference keeps the object alive while its related objects are deleted or
    // updated.
    ObjectPtr keep = object;
    for (const PropertyDescription* p : object->entity_->properties()) {
        if (p->isAttribute()) continue;
        std::vector<ObjectID> targets;
        if (p->isToOne()) {
            if (auto* id = std::get_if<ObjectID>(&object->values_[p->slot])) targets.push_back(*id);
        } else {
            loadMembers(*object, *p);
            targets = object->many(*p).members.ids();
        }
        std::vector<ObjectPtr> loaded;
        // Targets of a cascading relationship are loaded in one batch before each is deleted in
        // turn; the returned list keeps them alive meanwhile.
        if (p->deleteRule == DeleteRule::cascade) loaded = loadBatch(targets, {});
        for (const auto& target : targets) {
            // A cascade deletes each target with the same rules; any other rule only takes this
            // object out of the target's inverse side.
            if (p->deleteRule == DeleteRule::cascade) deleteObject(this->object(target));
            else removeFromInverse(target, *p->inverse, object->id_);
        }
    }
}

// After a deletion has been saved, the object is no longer found by its ID in this context.
void Context::forget(Object& object) {
    registry_.erase(object.id_);
    object.listed_ = false;
}

// An inserted object has no row to read back, so it keeps its values. Any other object loses its
// values, snapshot, dirty marks and member lists, and is read from the store again when next used.
void Context::makeFault(Object& object) {
    if (object.inserted_) return;
    object.fault_ = true;
    object.onDemandUnread_ = false;
    std::fill(object.values_.begin(), object.values_.end(), Value{});
    object.snapshot_.clear();
    std::fill(object.dirty_.begin(), object.dirty_.end(), false);
    object.many_.clear();
}

// An object both inserted and deleted before a save never reaches the store, so it appears in none
// of these three lists.
std::vector<ObjectPtr> Context::insertedObjects() const {
    std::vector<ObjectPtr> out;
    for (const auto& o : pending_)
        if (o->inserted_ && !o->deleted_) out.push_back(o);
    return out;
}
std::vector<ObjectPtr> Context::updatedObjects() const {
    std::vector<ObjectPtr> out;
    for (const auto& o : pending_)
        if (o->updated_ && !o->deleted_) out.push_back(o);
    return out;
}
std::vector<ObjectPtr> Context::deletedObjects() const {
    std::vector<ObjectPtr> out;
    for (const auto& o : pending_)
        if (o->deleted_ && !o->inserted_) out.push_back(o);
    return out;
}

// ---- Fetching --------------------------------------------------------------

bool Context::entityHasPendingChanges(const EntityDescription& entity) const {
    for (const auto& o : pending_)
        if (o->entity_->isKindOf(&entity)) return true;
    return false;
}

std::optional<Context::LocalizedRank> Context::localizedRank(const EntityDescription& entity, const std::string& keyPath,
                                                             std::size_t index) const {
    // Only a text of a related object ("feed.sortName"): its table is small
    // next to the fetched one, so its texts are ranked once in their
    // collated order and the rows sort by number. Equal texts share a rank;
    // an absent text (or object) has none, and sorts as it would by text.
    auto parts = splitKeyPath(keyPath);
    if (parts.size() != 2) return std::nullopt;
    const PropertyDescription* hop = entity.property(parts[0]);
    if (!hop || !hop->isToOne()) return std::nullopt;
    const PropertyDescription* text = hop->destination->property(parts[1]);
    if (!text || !text->isAttribute() || text->type != AttributeType::string) return std::nullopt;
    // Each ranked term gets a name from its sort position, so several ranked terms can share one
    // WITH clause. Sorting on "feed.sortName" at position 0 yields rank0(id, place), a LEFT JOIN
    // of rank0 on the row's feed column, and ordering by rank0.place.
    const std::string name = "rank" + std::to_string(index);
    const std::string column = quoted(text->column);
    LocalizedRank rank;
    rank.table = name + "(id, place) AS (SELECT id, CASE WHEN " + column + " IS NULL THEN NULL ELSE DENSE_RANK() OVER (ORDER BY " +
                 column + " COLLATE LOCALIZED_STANDARD) END FROM " + quoted(hop->destination->table()) + ")";
    rank.join = " LEFT JOIN " + name + " ON " + name + ".id = t0." + quoted(hop->column);
    rank.orderTerm = name + ".place";
    return rank;
}

// Returns the fetch's rows in request order, each with its ID, its sort keys and the values of the
// extra key paths. With loadRows the whole predicate runs as one query over the full layout and
// objects are filled as rows come; otherwise the predicate is split into alternatives, each a
// SELECT joined by UNION ALL. With a sink and nothing pending, rows go straight to the sink and
// the returned list stays empty.
Result<std::vector<Context::Candidate>> Context::candidates(const FetchRequest& request, bool loadRows,
                                                            const std::vector<std::string>& extra, const RowSink* sink,
                                                            bool* sunk) {
    if (sunk) *sunk = false;
    const EntityDescription* entity = container_->entity(request.entityName);
    if (!entity) return GraphError{GraphErrorCode::invalidRequest, "unknown entity " + request.entityName};
    SqlQuery query(*entity);
    // Every branch is translated against the same query, so their joins and parameters are shared
    // by all the SELECTs.
    auto branches = whereClauses(loadRows ? std::vector<Predicate>{request.predicate} : request.predicate.separateAlternatives(), query);
    if (!branches) return branches.error();
    const std::vector<std::string>& wheres = branches.value();
    std::vector<std::string> sortColumns, orderTerms;
    std::vector<bool> rankedTerms;
    std::string ranks, rankJoins;
    for (const auto& sort : request.sortDescriptors) {
        auto column = query.column(sort.keyPath);
        if (!column) return column.error();
        sortColumns.push_back(column.value());
        // The rank's name comes from the number of order terms so far, which equals this sort's
        // position.
        auto rank = sort.localizedStandard ? localizedRank(*entity, sort.keyPath, orderTerms.size()) : std::nullopt;
        rankedTerms.push_back(rank.has_value());
        if (rank) {
            ranks += (ranks.empty() ? "WITH " : ", ") + rank->table;
            rankJoins += rank->join;
            orderTerms.push_back(rank->orderTerm);
        } else {
            orderTerms.push_back(column.value() + (sort.localizedStandard ? " COLLATE LOCALIZED_STANDARD" : ""));
        }
    }
    std::vector<std::string> extraColumns;
    for (const auto& keyPath : extra) {
        auto column = query.column(keyPath);
        if (!column) return column.error();
        extraColumns.push_back(column.value());
    }
    const TableLayout& layout = store_.layout(*entity);
    // Without loadRows only the id is selected, with the entity column as well when the table is
    // shared by several entities.
    std::string select = loadRows ? layout.selectList : std::string("t0.id") + (layout.entityColumn >= 0 ? ", t0.entity" : "");
    // Zero-based position of the first sort column, with the id at position 0. Without loadRows it
    // is 1, or 2 when the entity column follows the id; with loadRows it lies past the columns of
    // the layout's select list.
    const int firstSort = loadRows ? 1 + static_cast<int>(layout.columns.size()) + (layout.entityColumn >= 0 ? 2 : 1)
                                   : (layout.entityColumn >= 0 ? 2 : 1);
    for (const auto& c : sortColumns) select += ", " + c;
    for (const auto& c : extraColumns) select += ", " + c;
    // ORDER BY after UNION ALL here uses result column numbers, which are one-based. With
    // firstSort 1, one sort column and no extra columns, columnCount is 2: a ranked term is
    // appended as result column 3, and an unranked first term becomes "2", the sort column at
    // zero-based position 1.
    if (wheres.size() > 1) {
        // The branches' rows are ordered together by their result columns.
        const int columnCount = firstSort + static_cast<int>(sortColumns.size() + extraColumns.size());
        int appended = 0;
        for (std::size_t i = 0; i < orderTerms.size(); ++i) {
            if (rankedTerms[i]) {
                select += ", " + orderTerms[i];
                orderTerms[i] = std::to_string(columnCount + ++appended);
            } else {
                orderTerms[i] = std::to_string(firstSort + static_cast<int>(i) + 1) +
                                (request.sortDescriptors[i].localizedStandard ? " COLLATE LOCALIZED_STANDARD" : "");
            }
        }
    }
    const std::string from = " FROM " + (loadRows ? layout.from : quoted(entity->table()) + " t0") + query.joins() + rankJoins;
    const std::string filter = query.entityFilter();
    std::string sql = ranks + (ranks.empty() ? "" : " ");
    for (std::size_t i = 0; i < wheres.size(); ++i)
        sql += std::string(i ? " UNION ALL " : "") + "SELECT " + select + from + " WHERE " +
               (filter.empty() ? wheres[i] : filter + " AND " + wheres[i]);
    sql += " ORDER BY ";
    for (std::size_t i = 0; i < orderTerms.size(); ++i)
        sql += orderTerms[i] + (request.sortDescriptors[i].ascending ? " ASC, " : " DESC, ");
    // Ties fall back to the id so the order is the same on every run; in a compound query the
    // first result column is that id.
    sql += wheres.size() > 1 ? "1" : "t0.id";

    const bool pendingRelevant = entityHasPendingChanges(*entity);
    if (request.fetchLimit > 0) {
        sql += " LIMIT ";
        // Rows of objects changed in this context are skipped below and their pending copies
        // merged in, so the limit is widened by the pending count: limit 20 with 3 pending objects
        // reads up to 23 rows, and the list is cut back to 20 at the end.
        sql += std::to_string(request.fetchLimit + (pendingRelevant ? pending_.size() : 0));
    }

    std::vector<Candidate> found;
    // The streaming path is taken only when no pending object of the entity exists and no objects
    // are to be filled, since either would need the rows gathered first.
    if (sink && !pendingRelevant && !loadRows) {
        // Nothing of the context's own to merge: rows go straight to the caller.
        std::lock_guard lock(storeMutex());
        Statement* rows = database().prepare(sql);
        if (!rows) return GraphError{GraphErrorCode::invalidRequest, database().lastError() + " in " + sql};
        rows->bindAll(query.parameters());
        const bool shared = layout.entityColumn >= 0;
        while (rows->step()) (*sink)(ObjectID(shared ? store_.rowEntity(*rows, *entity) : entity, rows->integer(0)), *rows, firstSort);
        if (rows->failed()) return GraphError{GraphErrorCode::sqliteFailed, database().lastError()};
        *sunk = true;
        return found;
    }
    {
        std::lock_guard lock(storeMutex());
        Statement* rows = database().prepare(sql);
        if (!rows) return GraphError{GraphErrorCode::invalidRequest, database().lastError() + " in " + sql};
        rows->bindAll(query.parameters());
        while (rows->step()) {
            Candidate c;
            // When the row carries an entity column, the object's concrete entity comes from it;
            // otherwise the fetched entity is used.
            c.id = ObjectID(loadRows || layout.entityColumn >= 0 ? store_.rowEntity(*rows, *entity) : entity, rows->integer(0));
            if (pendingRelevant) {
                // A row whose registered object has unsaved changes is skipped here, because the
                // object's current values are judged in memory below.
                if (auto existing = registered(c.id); existing && existing->hasChanges()) continue;
            }
            if (loadRows) c.object = materialize(*rows, *entity, layout);
            int column = firstSort;
            for (std::size_t i = 0; i < sortColumns.size(); ++i) c.keys.push_back(rows->rawValue(column++));
            for (std::size_t i = 0; i < extraColumns.size(); ++i) c.extra.push_back(rows->rawValue(column++));
            found.push_back(std::move(c));
        }
        if (rows->failed()) return GraphError{GraphErrorCode::sqliteFailed, database().lastError()};
    }

    // Pending objects of the entity that are not deleted and match the predicate become candidates
    // with keys read from memory; they are sorted and merged with the store's rows by the same
    // comparison.
    if (pendingRelevant) {
        // The context's own changes: its pending objects are judged in memory.
        std::vector<Candidate> mine;
        std::vector<ObjectPtr> snapshot = pending_;
        for (const auto& o : snapshot) {
            if (o->deleted_ || !o->entity_->isKindOf(entity)) continue;
            if (!request.predicate.evaluate(*o)) continue;
            Candidate c;
            c.id = o->id_;
            c.object = o;
            for (const auto& sort : request.sortDescriptors) c.keys.push_back(o->valueForKeyPath(sort.keyPath));
            for (const auto& keyPath : extra) c.extra.push_back(o->valueForKeyPath(keyPath));
            mine.push_back(std::move(c));
        }
        if (!mine.empty()) {
            auto less = [&](const Candidate& a, const Candidate& b) {
                int c = compareSortKeys(a.keys.data(), b.keys.data(), request.sortDescriptors);
                if (c != 0) return c < 0;
                // Equal keys are ordered by key number; temporary keys are negative, so an
                // inserted object with sort keys equal to a stored one comes first.
                return a.id.key() < b.id.key();
            };
            std::stable_sort(mine.begin(), mine.end(), less);
            std::vector<Candidate> merged;
            merged.reserve(found.size() + mine.size());
            // std::merge expects both inputs ordered by less; the store's rows arrive in the SQL
            // order, and on equal elements those from the store come first.
            std::merge(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()),
                       std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()), std::back_inserter(merged),
                       less);
            found = std::move(merged);
        }
    }
    // Cuts the list back to the limit after the widened read and the merge.
    if (request.fetchLimit > 0 && found.size() > request.fetchLimit) found.resize(request.fetchLimit);
    return found;
}

Result<FetchResults> Context::fetch(const FetchRequest& request) {
    // A batch size of 0 loads every object now; any other size keeps only IDs, and FetchResults
    // loads the objects in batches of that size when they are used.
    const bool eager = request.batchSize == 0;
    auto found = candidates(request, eager, {});
    if (!found) return found.error();
    std::vector<ObjectID> ids;
    std::vector<ObjectPtr> objects;
    ids.reserve(found->size());
    for (auto& c : found.value()) {
        ids.push_back(c.id);
        if (eager) objects.push_back(std::move(c.object));
    }
    // Prefetching here serves only eager fetches; a batched fetch passes its key paths on to
    // FetchResults.
    if (eager && !request.prefetchKeyPaths.empty()) loadBatch(ids, request.prefetchKeyPaths);
    return FetchResults(weak_from_this(), std::move(ids), std::move(objects), request.batchSize, request.prefetchKeyPaths);
}

Result<std::vector<ObjectID>> Context::fetchObjectIDs(const FetchRequest& request) {
    auto found = candidates(request, false, {});
    if (!found) return found.error();
    std::vector<ObjectID> ids;
    ids.reserve(found->size());
    for (const auto& c : found.value()) ids.push_back(c.id);
    return ids;
}

// With a limit or pending changes of the entity, the count is the length of the candidate list,
// with the sorts dropped since they do not change how many rows there are. Otherwise one COUNT
// subquery runs per alternative of the predicate and their results are added up in a single
// statement.
Result<std::size_t> Context::count(const FetchRequest& request) {
    const EntityDescription* entity = container_->entity(request.entityName);
    if (!entity) return GraphError{GraphErrorCode::invalidRequest, "unknown entity " + request.entityName};
    if (request.fetchLimit > 0 || entityHasPendingChanges(*entity)) {
        FetchRequest plain = request;
        plain.sortDescriptors.clear();
        auto found = candidates(plain, false, {});
        if (!found) return found.error();
        return found->size();
    }
    SqlQuery query(*entity);
    auto branches = whereClauses(request.predicate.separateAlternatives(), query);
    if (!branches) return branches.error();
    const std::vector<std::string>& wheres = branches.value();
    const std::string filter = query.entityFilter();
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < wheres.size(); ++i)
        sql += std::string(i ? " + " : "") + "(SELECT COUNT(*) FROM " + quoted(entity->table()) + " t0" + query.joins() +
               " WHERE " + (filter.empty() ? wheres[i] : filter + " AND " + wheres[i]) + ")";
    std::lock_guard lock(storeMutex());
    Statement* rows = database().prepare(sql);
    if (!rows) return GraphError{GraphErrorCode::invalidRequest, database().lastError()};
    rows->bindAll(query.parameters());
    if (!rows->step()) return GraphError{GraphErrorCode::sqliteFailed, database().lastError()};
    auto n = static_cast<std::size_t>(rows->integer(0));
    rows->reset();
    return n;
}

// The values come from the candidates' extra columns, one row per matching object in fetch order,
// with the key path values in the order given.
Result<std::vector<std::vector<Value>>> Context::fetchValues(const FetchRequest& request,
                                                             const std::vector<std::string>& keyPaths) {
    auto found = candidates(request, false, keyPaths);
    if (!found) return found.error();
    std::vector<std::vector<Value>> rows;
    rows.reserve(found->size());
    for (auto& c : found.value()) rows.push_back(std::move(c.extra));
    return rows;
}

namespace {
// Yields the to-one property of entity named key, or an invalid request error naming the key and
// the entity.
Result<const PropertyDescription*> toOneKeyOf(const EntityDescription& entity, const std::string& key) {
    const PropertyDescription* p = entity.property(key);
    if (!p || !p->isToOne()) return GraphError{GraphErrorCode::invalidRequest, key + " is not a to-one key of " + entity.name()};
    return p;
}

// Builds a JSON array of [key, count] pairs for one bound parameter; keys 4 and 9 with counts 10
// and 2 give "[[4,10],[9,2]]".
std::string pairList(const Context::KeyCounts& counts) {
    std::string out = "[";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i) out += ',';
        out += '[';
        out += std::to_string(counts[i].first.key());
        out += ',';
        out += std::to_string(counts[i].second);
        out += ']';
    }
    return out + "]";
}
}  // namespace

// Counts the rows matching the request for each value of a to-one key, keyed by the destination's
// ID. It reads only the store, so pending changes of the entity make it fail instead of answering
// from stale rows. Rows with no value for the key are not counted.
Result<Context::KeyCounts> Context::countsByKey(const FetchRequest& request, const std::string& toOneKey) {
    const EntityDescription* entity = container_->entity(request.entityName);
    if (!entity) return GraphError{GraphErrorCode::invalidRequest, "unknown entity " + request.entityName};
    if (entityHasPendingChanges(*entity)) return GraphError{GraphErrorCode::invalidRequest, "pending changes of " + entity->name()};
    auto key = toOneKeyOf(*entity, toOneKey);
    if (!key) return key.error();
    SqlQuery query(*entity);
    auto where = request.predicate.toSql(query);
    if (!where) return where.error();
    const std::string column = "t0." + quoted(key.value()->column);
    std::string filter = query.entityFilter();
    // The key's own terms (unary plus) must not pick the plan: grouping along
    // the key's index would read every row, where the request's terms may
    // narrow it to a few.
    std::string sql = "SELECT " + column + ", COUNT(*) FROM " + quoted(entity->table()) + " t0" + query.joins() + " WHERE " +
                      (filter.empty() ? "" : filter + " AND ") + "+" + column + " IS NOT NULL AND (" + where.value() +
                      ") GROUP BY +" + column;
    std::lock_guard lock(storeMutex());
    Statement* rows = database().prepare(sql);
    if (!rows) return GraphError{GraphErrorCode::invalidRequest, database().lastError() + " in " + sql};
    rows->bindAll(query.parameters());
    KeyCounts counts;
    while (rows->step())
        counts.emplace_back(ObjectID(key.value()->destination, rows->integer(0)), static_cast<std::size_t>(rows->integer(1)));
    if (rows->failed()) return GraphError{GraphErrorCode::sqliteFailed, database().lastError()};
    return counts;
}

// Returns one group per distinct value of keyPath among the matching rows, ordered by that value.
// Each flag becomes a MAX over a CASE, so its bit is set when any row of the group matches it:
// with flags a and b and only b matched in a group, that group's flags are 2. More than 32 flags
// are refused, since the bits are kept in a 32-bit mask.
Result<std::vector<Context::Group>> Context::groups(const FetchRequest& request, const std::string& keyPath,
                                                   const std::vector<Predicate>& flags,
                                                   const std::string& maximumKeyPath) {
    const EntityDescription* entity = container_->entity(request.entityName);
    if (!entity) return GraphError{GraphErrorCode::invalidRequest, "unknown entity " + request.entityName};
    if (entityHasPendingChanges(*entity)) return GraphError{GraphErrorCode::invalidRequest, "pending changes of " + entity->name()};
    if (flags.size() > 32) return GraphError{GraphErrorCode::invalidRequest, "more than 32 flags"};
    SqlQuery query(*entity);
    auto key = query.column(keyPath);
    if (!key) return key.error();
    std::string select = key.value();
    for (const Predicate& flag : flags) {
        auto term = flag.toSql(query);
        if (!term) return term.error();
        select += ", MAX(CASE WHEN (" + term.value() + ") THEN 1 ELSE 0 END)";
    }
    if (!maximumKeyPath.empty()) {
        auto column = query.column(maximumKeyPath);
        if (!column) return column.error();
        select += ", MAX(" + column.value() + ")";
    }
    auto where = request.predicate.toSql(query);
    if (!where) return where.error();
    const std::string filter = query.entityFilter();
    const std::string sql = "SELECT " + select + " FROM " + quoted(entity->table()) + " t0" + query.joins() + " WHERE " +
                            (filter.empty() ? "" : filter + " AND ") + "(" + where.value() + ") GROUP BY " + key.value() +
                            " ORDER BY " + key.value();
    std::lock_guard lock(storeMutex());
    Statement* rows = database().prepare(sql);
    if (!rows) return GraphError{GraphErrorCode::invalidRequest, database().lastError() + " in " + sql};
    rows->bindAll(query.parameters());
    std::vector<Group> found;
    while (rows->step()) {
        Group group;
        group.key = rows->rawValue(0);
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (rows->integer(static_cast<int>(i) + 1) != 0) group.flags |= std::uint32_t{1} << i;
        }
        // The maximum follows the key and the flag columns, at position flags.size() + 1.
        if (!maximumKeyPath.empty()) group.maximum = rows->rawValue(static_cast<int>(flags.size()) + 1);
        found.push_back(std::move(group));
    }
    if (rows->failed()) return GraphError{GraphErrorCode::sqliteFailed, database().lastError()};
    return found;
}

// Returns, for each key in limits, at most that many matching rows pointing at it, taken in the
// request's order. With limits [[4,2],[9,1]] the result holds up to two IDs whose key is 4, then
// up to one whose key is 9. Empty limits return no IDs without querying.
Result<std::vector<ObjectID>> Context::fetchObjectIDs(const FetchRequest& request, const std::string& toOneKey,
                                                      const KeyCounts& limits) {
    const EntityDescription* entity = container_->entity(request.entityName);
    if (!entity) return GraphError{GraphErrorCode::invalidRequest, "unknown entity " + request.entityName};
    if (entityHasPendingChanges(*entity)) return GraphError{GraphErrorCode::invalidRequest, "pending changes of " + entity->name()};
    auto key = toOneKeyOf(*entity, toOneKey);
    if (!key) return key.error();
    std::vector<ObjectID> ids;
    if (limits.empty()) return ids;
    SqlQuery query(*entity);
    auto where = request.predicate.toSql(query);
    if (!where) return where.error();
    std::string order;
    for (const auto& sort : request.sortDescriptors) {
        auto column = query.column(sort.keyPath);
        if (!column) return column.error();
        order += column.value() + (sort.localizedStandard ? " COLLATE LOCALIZED_STANDARD" : "") +
                 (sort.ascending ? " ASC, " : " DESC, ");
    }
    // The id as last order term makes the numbering within each key the same on every run.
    order += "t0.id";
    const std::string limitsParameter = query.bind(pairList(limits));
    const std::string column = "t0." + quoted(key.value()->column);
    std::string filter = query.entityFilter();
    // Numbered within each key's rows in the request's order; the rows within
    // each key's limit are kept.
    std::string sql = "WITH limits(target, most) AS (SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(" +
                      limitsParameter + ")) SELECT ranked.id FROM (SELECT t0.id AS id, " + column +
                      " AS target, ROW_NUMBER() OVER (PARTITION BY " + column + " ORDER BY " + order + ") AS place FROM " +
                      quoted(entity->table()) + " t0" + query.joins() + " WHERE " + (filter.empty() ? "" : filter + " AND ") +
                      column + " IN (SELECT target FROM limits) AND (" + where.value() +
                      ")) ranked JOIN limits ON limits.target = ranked.target WHERE ranked.place <= limits.most ORDER BY ranked.target, ranked.place";
    std::lock_guard lock(storeMutex());
    Statement* rows = database().prepare(sql);
    if (!rows) return GraphError{GraphErrorCode::invalidRequest, database().lastError() + " in " + sql};
    rows->bindAll(query.parameters());
    // In a shared table the row's own entity is settled when the object is loaded.
    while (rows->step()) ids.emplace_back(entity, rows->integer(0));
    if (rows->failed()) return GraphError{GraphErrorCode::sqliteFailed, database().lastError()};
    return ids;
}

// Sets the same values on every matching row directly in the store and returns the IDs of the rows
// that changed. It needs a context with nothing pending. Properties with an order column or loaded
// on demand cannot be set this way, and no values return an empty list without touching the store.
Result<std::vector<ObjectID>> Context::updateAll(const FetchRequest& request,
                                                 const std::vector<std::pair<std::string, Value>>& values) {
    if (!pending_.empty()) return GraphError{GraphErrorCode::invalidRequest, "updateAll needs a context without pending changes"};
    const EntityDescription* entity = container_->entity(request.entityName);
    if (!entity) return GraphError{GraphErrorCode::invalidRequest, "unknown entity " + request.entityName};
    std::vector<const PropertyDescription*> properties;
    for (const auto& [key, value] : values) {
        const PropertyDescription* p = entity->property(key);
        if (!p || !p->hasColumn() || !p->orderColumn.empty() || p->loadsOnDemand)
            return GraphError{GraphErrorCode::invalidRequest, "cannot set " + key + " on " + entity->name()};
        properties.push_back(p);
    }
    if (properties.empty()) return std::vector<ObjectID>{};

    SqlQuery query(*entity);
    auto where = request.predicate.toSql(query);
    if (!where) return where.error();
    // Rows already holding every value stay as they are, as setting an equal value changes nothing.
    std::string sets, differs;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        Value value = values[i].second;
        // An ObjectID is bound as its key, which is how to-one columns are stored.
        if (auto* id = std::get_if<ObjectID>(&value)) value = id->key();
        const std::string column = quoted(properties[i]->column);
        const std::string parameter = query.bind(std::move(value));
        sets += (sets.empty() ? "" : ", ") + column + " = " + parameter;
        // IS NOT treats NULL as a value, so a row holding NULL where the new value is 1 counts as
        // differing, while one already holding 1 does not.
        differs += (differs.empty() ? "" : " OR ") + std::string("t0.") + column + " IS NOT " + parameter;
    }
    std::string filter = query.entityFilter();
    std::string selection = " FROM " + quoted(entity->table()) + " t0" + query.joins() + " WHERE " +
                            (filter.empty() ? "" : filter + " AND ") + "(" + where.value() + ") AND (" + differs + ")";
    const std::vector<Value>& parameters = query.parameters();

    std::vector<ObjectID> changedIDs;
    std::vector<ObjectID> related;  // objects whose to-many sides change
    {
        std::lock_guard lock(storeMutex());
        Database& db = database();
        if (auto done = db.beginWrite(); !done) return GraphError{GraphErrorCode::saveFailed, done.error().message};
        auto fail = [&](std::string message) -> Result<std::vector<ObjectID>> {
            db.exec("ROLLBACK");
            return GraphError{GraphErrorCode::saveFailed, std::move(message)};
        };
        // The rows are read inside the write transaction before the update, so the returned IDs
        // and old to-one targets are exactly those of the rows the UPDATE below changes.
        std::string select = "SELECT t0.id" + std::string(entity->hasEntityColumn() ? ", t0.entity" : "");
        std::vector<const PropertyDescription*> keys;
        for (const PropertyDescription* p : properties)
            if (p->isToOne()) {
                keys.push_back(p);
                select += ", t0." + quoted(p->column);
            }
        Statement* rows = db.prepare(select + selection);
        if (!rows) return fail(db.lastError());
        rows->bindAll(parameters);
        const int firstKey = entity->hasEntityColumn() ? 2 : 1;
        std::unordered_set<ObjectID, ObjectIDHash> seen;
        auto relate = [&](const ObjectID& id) {
            // Each related object is listed once, in the order first seen.
            if (seen.insert(id).second) related.push_back(id);
        };
        while (rows->step()) {
            changedIDs.emplace_back(entity->hasEntityColumn() ? store_.rowEntity(*rows, *entity) : entity, rows->integer(0));
            for (std::size_t k = 0; k < keys.size(); ++k)
                if (!rows->isNull(firstKey + static_cast<int>(k))) relate(ObjectID(keys[k]->destination, rows->integer(firstKey + static_cast<int>(k))));
        }
        if (rows->failed()) return fail(db.lastError());
        // When no row differs, the transaction is rolled back and nothing is notified.
        if (changedIDs.empty()) {
            db.exec("ROLLBACK");
            return changedIDs;
        }
        for (std::size_t i = 0; i < properties.size(); ++i)
            if (auto* id = std::get_if<ObjectID>(&values[i].second); id && properties[i]->isToOne()) relate(*id);
        Statement* update = db.prepare("UPDATE " + quoted(entity->table()) + " SET " + sets +
                                       ", graph_version = graph_version + 1 WHERE id IN (SELECT t0.id" + selection + ")");
        if (!update) return fail(db.lastError());
        update->bindAll(parameters);
        update->step();
        if (update->failed()) return fail(db.lastError());
        if (auto done = db.exec("COMMIT"); !done) return fail(done.error().message);
    }

    // This context's objects read the store again when next used.
    for (const auto& id : changedIDs)
        if (ObjectPtr object = registered(id); object && !object->fault_) makeFault(*object);
    // Related objects lose their cached inverse to-many list, so their members are read from the
    // store again.
    for (const auto& id : related) {
        ObjectPtr object = registered(id);
        if (!object) continue;
        for (const PropertyDescription* p : properties)
            if (p->isToOne() && p->inverse && p->inverse->slot < object->many_.size() && object->many_[p->inverse->slot] &&
                object->entity_->isKindOf(p->inverse->owner))
                object->many_[p->inverse->slot].reset();
    }

    // Changed rows are reported with the set properties; related objects follow with empty
    // property lists, padded by the resize.
    ChangeSet changes;
    changes.updated.reserve(changedIDs.size() + related.size());
    changes.updated = changedIDs;
    changes.changedProperties.assign(changedIDs.size(), properties);
    changes.updated.insert(changes.updated.end(), related.begin(), related.end());
    changes.changedProperties.resize(changes.updated.size());
    notifyObservers(changes);
    container_->didSave(*this, changes);
    return changedIDs;
}

// Objects with members loaded, pending additions or removals, or a temporary ID are counted one by
// one through countMembers. Every other stored object is counted by one COUNT query over all their
// keys: one object with 4 loaded members and two untouched stored ones give 4 plus one query over
// the two keys. Null entries are skipped.
Result<std::int64_t> Context::sumOfCounts(const std::vector<ObjectPtr>& objects, std::string_view toManyKey) {
    std::int64_t total = 0;
    std::vector<std::int64_t> stored;
    const PropertyDescription* p = nullptr;
    for (const auto& o : objects) {
        if (!o) continue;
        const PropertyDescription* q = o->entity_->property(toManyKey);
        if (!q || !q->isToMany()) return GraphError{GraphErrorCode::invalidRequest, "not a to-many key: " + std::string(toManyKey)};
        p = q;
        auto& many = o->many(*q);
        if (many.loaded || !many.added.empty() || !many.removed.empty() || o->id_.isTemporary())
            total += static_cast<std::int64_t>(countMembers(*o, *q));
        else
            stored.push_back(o->id_.key());
    }
    if (stored.empty() || !p) return total;
    std::string sql = p->isManyToMany()
                          ? "SELECT COUNT(*) FROM " + quoted(p->joinTable) + " WHERE " + (p->joinOwner ? "src" : "dst") +
                                " IN (SELECT value FROM json_each(?1))"
                          : "SELECT COUNT(*) FROM " + quoted(p->destination->table()) + " WHERE " +
                                quoted(p->inverse->column) + " IN (SELECT value FROM json_each(?1))";
    std::lock_guard lock(storeMutex());
    Statement* rows = database().prepare(sql);
    if (!rows) return GraphError{GraphErrorCode::sqliteFailed, database().lastError()};
    rows->bind(1, keyList(stored));
    if (rows->step()) total += rows->integer(0);
    rows->reset();
    return total;
}

// ---- Saving ----------------------------------------------------------------

void Context::assignPermanentKeys(const std::vector<ObjectPtr>& objects) {
    std::unordered_map<const EntityDescription*, std::vector<ObjectPtr>> byRoot;
    for (const auto& o : objects)
        if (o->id_.isTemporary()) byRoot[o->entity_->root()].push_back(o);
    if (byRoot.empty()) return;
    std::unordered_map<ObjectID, ObjectID, ObjectIDHash> moved;
    for (auto& [root, list] : byRoot) {
        store_.catchUpKeys(*root, static_cast<std::int64_t>(list.size()));
        std::int64_t key = store_.reserveKeys(*root, static_cast<std::int64_t>(list.size()));
        for (const auto& o : list) {
            ObjectID permanent(o->entity_, key++);
            moved[o->id_] = permanent;
            permanentFor_[o->id_] = permanent;
            registry_.erase(o->id_);
            registry_[permanent] = o;
            o->id_ = permanent;
        }
    }
    // Rewrites a temporary ID to its new permanent one; any other ID is left unchanged.
    auto remap = [&](ObjectID& id) {
        if (!id.isTemporary()) return false;
        auto found = moved.find(id);
        if (found == moved.end()) return false;
        id = found->second;
        return true;
    };
    // Every pending object's to-one values and member lists are rewritten, so the rows written
    // next refer to the permanent keys.
    for (const auto& o : pending_) {
        for (auto& v : o->values_)
            if (auto* id = std::get_if<ObjectID>(&v)) remap(*id);
        for (auto& many : o->many_) {
            if (!many) continue;
            many->members.changeEach(remap);
            many->added.changeEach(remap);
            many->removed.changeEach(remap);
        }
    }
}

// Keys already reserved in memory are handed out without writing. Otherwise the keys are assigned
// and the reservations stored in one write transaction, and the store keeps the reservations only
// once the commit has succeeded.
Result<void> Context::obtainPermanentIDs(const std::vector<ObjectPtr>& objects) {
    std::lock_guard lock(storeMutex());
    std::unordered_map<const EntityDescription*, std::int64_t> counts;
    for (const auto& o : objects)
        if (o->id_.isTemporary()) ++counts[o->entity_->root()];
    // Keys reserved ahead before need no write.
    if (std::all_of(counts.begin(), counts.end(),
                    [&](const auto& count) { return store_.holdsReservedKeys(*count.first, count.second); })) {
        assignPermanentKeys(objects);
        return {};
    }
    Database& db = database();
    // Keys are handed out inside the transaction: other connections may insert too.
    if (auto done = db.beginWrite(); !done) return done;
    assignPermanentKeys(objects);
    auto done = store_.persistReservations(keysReservedAhead);
    if (!done) {
        db.exec("ROLLBACK");
        return done;
    }
    auto committed = db.exec("COMMIT");
    if (committed) store_.keepReservations();
    return committed;
}

// Parameters are numbered by position, ?1 being the id; a shared table also gets the entity's
// name. Columns loaded on demand go to the large table through writeLarge.
Result<void> Context::writeInsert(Object& object) {
    const EntityDescription& e = *object.entity_;
    std::string columns = "id", values = "?1";
    std::vector<Value> params{object.id_.key()};
    if (e.hasEntityColumn()) {
        columns += ", entity";
        params.push_back(e.name());
        values += ", ?";
        values += std::to_string(params.size());
    }
    for (const PropertyDescription* p : e.properties()) {
        if (!p->hasColumn() || p->loadsOnDemand) continue;
        params.push_back(object.values_[p->slot]);
        const std::string index = std::string("?").append(std::to_string(params.size()));
        columns += ", " + quoted(p->column);
        values += ", " + index;
        if (!p->orderColumn.empty()) {
            columns += ", " + quoted(p->orderColumn);
            // The new row takes the next position among rows with the same value in the ordered
            // column: positions 1 to 5 give 6, and no such rows give 1.
            values += ", (SELECT IFNULL(MAX(" + quoted(p->orderColumn) + "), 0) + 1 FROM " + quoted(e.table()) + " WHERE " +
                      quoted(p->column) + " = " + index + ")";
        }
    }
    Statement* insert = database().prepare("INSERT INTO " + quoted(e.table()) + "(" + columns + ") VALUES(" + values + ")");
    if (!insert) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
    insert->bindAll(params);
    insert->step();
    if (insert->failed()) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
    object.version_ = 1;
    return writeLarge(object, true);
}

// Large texts are kept compressed; they are read only one object at a time.
Value Context::storedForm(const Object& object, const PropertyDescription& p) {
    const Value& value = object.values_[p.slot];
    const auto* text = std::get_if<std::string>(&value);
    if (!text) return value;
    const std::string* dictionary = p.dictionary ? std::get_if<std::string>(&object.values_[p.dictionary->slot]) : nullptr;
    auto compressed = CompressedText::encode(*text, dictionary ? std::string_view(*dictionary) : std::string_view());
    if (!compressed) return value;
    return std::move(*compressed);
}

// Compresses the large texts of a save ahead of the writes, in parallel and outside the
// connection's mutex. Inserted objects compress every large text, updated ones only those changed
// or whose dictionary changed. The results wait in storedForms_, keyed by object, until writeLarge
// takes them.
void Context::compressLargeTexts(const std::vector<ObjectPtr>& work) {
    storedForms_.clear();
    struct Job {
        const Object* object;
        const PropertyDescription* property;
        Value form;
    };
    std::vector<Job> jobs;
    for (const auto& o : work) {
        if (o->deleted_ || !(o->inserted_ || o->updated_)) continue;
        // An update first reads the columns it would compress against.
        if (!o->inserted_ && o->onDemandUnread_) continue;
        for (const PropertyDescription* p : o->entity_->properties())
            if (p->hasColumn() && p->loadsOnDemand && (o->inserted_ || largeColumnChanged(*o, *p)) &&
                std::holds_alternative<std::string>(o->values_[p->slot]))
                jobs.push_back(Job{o.get(), p, {}});
    }
    // A few texts are not worth the hand-over.
    if (jobs.size() < 8) return;
    // Each index writes only its own job's form, so the jobs share nothing while they run.
    dispatch::concurrentPerform(jobs.size(), dispatch::QualityOfService::utility,
                                [&](std::size_t index) { jobs[index].form = storedForm(*jobs[index].object, *jobs[index].property); });
    for (Job& job : jobs) storedForms_[job.object].emplace_back(job.property, std::move(job.form));
}

// A prepared form is moved out, so it serves one write only; without one, the text is compressed
// now.
Value Context::takeStoredForm(const Object& object, const PropertyDescription& p) {
    if (auto found = storedForms_.find(&object); found != storedForms_.end())
        for (auto& [property, form] : found->second)
            if (property == &p) return std::move(form);
    return storedForm(object, p);
}

// A text compressed against another is written again whenever that other
// one changes, and written against its current value.
bool Context::largeColumnChanged(const Object& object, const PropertyDescription& p) {
    return object.dirty_[p.slot] || (p.dictionary && object.dirty_[p.dictionary->slot]);
}

// Writes the large columns as one upsert keyed by id; columns not written keep their stored
// values. An insert writes every large column, an update only those changed or whose dictionary
// changed.
Result<void> Context::writeLarge(Object& object, bool inserting) {
    const EntityDescription& e = *object.entity_;
    std::string columns, values, updates;
    std::vector<Value> params{object.id_.key()};
    bool anyValue = false;
    // A dependent text is compressed against its dictionary's value, which is not in memory until
    // the on-demand columns have been read.
    if (!inserting && object.onDemandUnread_)
        for (const PropertyDescription* p : e.properties())
            if (p->dictionary && largeColumnChanged(object, *p)) {
                readOnDemand(object);
                break;
            }
    for (const PropertyDescription* p : e.properties()) {
        if (!p->hasColumn() || !p->loadsOnDemand || (!inserting && !largeColumnChanged(object, *p))) continue;
        params.push_back(takeStoredForm(object, *p));
        // Records whether any written value is non-null; an insert whose large values are all null
        // writes no row at all.
        anyValue = anyValue || !isNull(params.back());
        const std::string index = std::string("?").append(std::to_string(params.size()));
        columns += ", " + quoted(p->column);
        values += ", " + index;
        updates += (updates.empty() ? "" : ", ") + quoted(p->column) + " = excluded." + quoted(p->column);
    }
    // A missing row reads as all empty.
    if (columns.empty() || (inserting && !anyValue)) return {};
    Statement* upsert = database().prepare("INSERT INTO " + quoted(e.largeTable()) + "(id" + columns + ") VALUES(?1" +
                                            values + ") ON CONFLICT(id) DO UPDATE SET " + updates);
    if (!upsert) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
    upsert->bindAll(params);
    upsert->step();
    if (upsert->failed()) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
    return {};
}

// Updates an object's changed columns, checking on the first attempt that the row's graph_version
// still equals the object's version. If another save came in between, the row is read again, the
// properties are settled by the merge policy, and a second attempt runs. changedColumns turns true
// once there is anything to write.
Result<void> Context::writeUpdate(Object& object, bool& changedColumns) {
    const EntityDescription& e = *object.entity_;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string sets;
        bool largeChanged = false;
        std::vector<Value> params{object.id_.key(), object.version_};
        for (const PropertyDescription* p : e.properties()) {
            if (!p->hasColumn() || !object.dirty_[p->slot]) continue;
            if (p->loadsOnDemand) {
                largeChanged = true;
                continue;
            }
            params.push_back(object.values_[p->slot]);
            const std::string index = std::string("?").append(std::to_string(params.size()));
            sets += quoted(p->column) + " = " + index + ", ";
            if (!p->orderColumn.empty())
                sets += quoted(p->orderColumn) + " = (SELECT IFNULL(MAX(" + quoted(p->orderColumn) + "), 0) + 1 FROM " +
                        quoted(e.table()) + " WHERE " + quoted(p->column) + " = " + index + "), ";
        }
        if (sets.empty() && !largeChanged) return {};
        changedColumns = true;
        // Under store-trumps the second attempt still checks the version; under any other policy
        // it writes whatever the version, and "?2 IS NOT NULL" keeps the version parameter in the
        // statement.
        const bool checkVersion = attempt == 0 || mergePolicy_ == MergePolicy::storeTrumps;
        std::string sql = "UPDATE " + quoted(e.table()) + " SET " + sets + "graph_version = graph_version + 1 WHERE id = ?1" +
                          (checkVersion ? " AND graph_version = ?2" : " AND ?2 IS NOT NULL") + " RETURNING graph_version";
        Statement* update = database().prepare(sql);
        if (!update) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
        update->bindAll(params);
        // A returned row means the update matched: the object takes the new version, so an object
        // read at version 5 now holds 6, and its large columns follow.
        if (update->step()) {
            object.version_ = update->integer(0);
            update->reset();
            return writeLarge(object, false);
        }
        if (update->failed()) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
        update->reset();

        // Someone saved this row since it was read: settle property by property
        // (its texts are compressed again from the settled values).
        storedForms_.erase(&object);
        const TableLayout& layout = store_.layout(e);
        Statement* row = database().prepare("SELECT " + layout.selectList + " FROM " + layout.from + " WHERE t0.id = ?1");
        if (!row) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
        row->bind(1, object.id_.key());
        if (!row->step()) {
            row->reset();
            return {};  // deleted in the store meanwhile: nothing to update
        }
        for (const PropertyDescription* p : e.properties()) {
            if (!p->hasColumn()) continue;
            int column = layout.position.at(p);
            // Stored texts are decoded against the dictionary's snapshot value, the value the
            // store held when it was read.
            const Value* dictionary = p->dictionary ? &object.snapshot_[p->dictionary->slot] : nullptr;
            Value stored = p->isToOne() ? (row->isNull(column) ? Value{} : Value(ObjectID(p->destination, row->integer(column))))
                                        : row->value(column, p->type, dictionary);
            // before is the value of the last read; a stored value differing from it means another
            // save changed this property.
            const Value& before = p->slot < object.snapshot_.size() ? object.snapshot_[p->slot] : Value{};
            // Unchanged properties take the store's value. Changed ones keep this context's value,
            // unless the policy is store-trumps and the store's value changed since the last read.
            if (!object.dirty_[p->slot]) {
                object.values_[p->slot] = stored;
            } else if (mergePolicy_ == MergePolicy::storeTrumps && !valuesEqual(stored, before)) {
                object.values_[p->slot] = stored;
                object.dirty_[p->slot] = false;
            }
            if (object.snapshot_.size() <= p->slot) object.snapshot_.resize(e.propertyCount());
            // The snapshot becomes the stored row, so a later conflict is judged against what the
            // store holds now.
            object.snapshot_[p->slot] = stored;
        }
        object.onDemandUnread_ = false;
        object.version_ = row->integer(layout.versionColumn);
        row->reset();
    }
    // Reached only when both attempts found the version changed; the row stays as the store has it
    // and no error is returned.
    return {};
}

// Only the owning side of a many-to-many writes join rows. INSERT OR IGNORE lets an existing pair
// stand, and a target still temporary gets no row in this save.
Result<void> Context::writeJoins(Object& object) {
    for (const PropertyDescription* p : object.entity_->properties()) {
        if (!p->isManyToMany() || !p->joinOwner || p->slot >= object.many_.size() || !object.many_[p->slot]) continue;
        const auto& many = *object.many_[p->slot];
        for (const auto& id : many.added) {
            if (id.isTemporary()) continue;
            Statement* insert = database().prepare("INSERT OR IGNORE INTO " + quoted(p->joinTable) + "(src, dst) VALUES(?1, ?2)");
            if (!insert) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
            insert->bind(1, object.id_.key()).bind(2, id.key());
            insert->step();
            if (insert->failed()) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
        }
        for (const auto& id : many.removed) {
            Statement* remove = database().prepare("DELETE FROM " + quoted(p->joinTable) + " WHERE src = ?1 AND dst = ?2");
            if (!remove) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
            remove->bind(1, object.id_.key()).bind(2, id.key());
            remove->step();
            if (remove->failed()) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
        }
    }
    return {};
}

// Lists the IDs this save refers to that are not in the store, leaving out temporary IDs and
// objects inserted by this save. Only references set or changed here are checked: changed to-ones,
// and both ends of many-to-many additions. With keys 4 and 9 asked and only 4 present, 9 is
// returned.
Result<std::vector<ObjectID>> Context::missingTargets(const std::vector<ObjectPtr>& work) {
    IDSet written;
    for (const auto& o : work)
        if (o->inserted_ && !o->deleted_) written.insert(o->id_);
    IDSet asked;
    std::unordered_map<const EntityDescription*, std::vector<ObjectID>> byRoot;
    auto ask = [&](const ObjectID& id) {
        if (id.isTemporary() || written.count(id) || !asked.insert(id).second) return;
        byRoot[id.entity()->root()].push_back(id);
    };
    for (const auto& o : work) {
        if (o->deleted_) continue;
        for (const PropertyDescription* p : o->entity_->properties()) {
            if (p->isToOne()) {
                if (!o->inserted_ && !o->dirty_[p->slot]) continue;
                if (auto* id = std::get_if<ObjectID>(&o->values_[p->slot])) ask(*id);
            } else if (p->isManyToMany() && p->slot < o->many_.size() && o->many_[p->slot] && !o->many_[p->slot]->added.empty()) {
                // Join rows name both ends.
                ask(o->id_);
                for (const auto& id : o->many_[p->slot]->added) ask(id);
            }
        }
    }
    std::vector<ObjectID> missing;
    for (const auto& [root, ids] : byRoot) {
        std::vector<std::int64_t> keys;
        keys.reserve(ids.size());
        for (const auto& id : ids) keys.push_back(id.key());
        Statement* rows = database().prepare("SELECT j.value FROM json_each(?1) j WHERE NOT EXISTS (SELECT 1 FROM " +
                                              quoted(root->table()) + " t WHERE t.id = j.value)");
        if (!rows) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
        rows->bind(1, keyList(keys));
        std::unordered_set<std::int64_t> gone;
        while (rows->step()) gone.insert(rows->integer(0));
        if (rows->failed()) return GraphError{GraphErrorCode::saveFailed, database().lastError()};
        for (const auto& id : ids)
            if (gone.count(id.key())) missing.push_back(id);
    }
    return missing;
}

// Writes the pending work in one transaction: permanent keys, then inserts, updates, join rows and
// deletes, in that order, so that join rows and references find their rows. Any failure rolls
// everything back. When referenced rows are missing, the transaction is rolled back and their IDs
// are returned for the caller to settle; an empty list means the commit succeeded.
Result<std::vector<ObjectID>> Context::writePending(const std::vector<ObjectPtr>& work, bool checkTargets) {
    // Compression runs before the mutex is taken, so other users of the connection are not held up
    // by it.
    compressLargeTexts(work);
    // Clears the prepared forms on every return, so none is left over for a later save.
    struct Forget {
        std::unordered_map<const Object*, std::vector<std::pair<const PropertyDescription*, Value>>>& forms;
        ~Forget() { forms.clear(); }
    } forget{storedForms_};
    std::lock_guard lock(storeMutex());
    Database& db = database();
    std::vector<ObjectPtr> inserted;
    for (const auto& o : work)
        if (o->inserted_ && !o->deleted_) inserted.push_back(o);
    // A busy store stays a busy error, so that the caller may try again.
    auto saveError = [](const GraphError& error) {
        return GraphError{error.code == GraphErrorCode::busy ? GraphErrorCode::busy : GraphErrorCode::saveFailed,
                          error.message};
    };
    // A store busy at the start surfaces as busy; any other failure becomes saveFailed.
    if (auto done = db.beginWrite(); !done) return saveError(done.error());
    // Keys are handed out inside the transaction: other connections may insert too.
    assignPermanentKeys(inserted);
    auto fail = [&](const GraphError& error) -> Result<std::vector<ObjectID>> {
        db.exec("ROLLBACK");
        return saveError(error);
    };
    // Checked inside the transaction, so no other save can delete them
    // between the check and the writes.
    if (checkTargets) {
        auto missing = missingTargets(work);
        if (!missing) return fail(missing.error());
        if (!missing->empty()) {
            db.exec("ROLLBACK");
            return missing;
        }
    }
    for (const auto& o : inserted)
        if (auto done = writeInsert(*o); !done) return fail(done.error());
    for (const auto& o : work) {
        if (!o->updated_ || o->deleted_ || o->inserted_) continue;
        bool changed = false;
        if (auto done = writeUpdate(*o, changed); !done) return fail(done.error());
    }
    for (const auto& o : work) {
        if (o->deleted_) continue;
        if (auto done = writeJoins(*o); !done) return fail(done.error());
    }
    for (const auto& o : work) {
        if (!o->deleted_ || o->inserted_) continue;
        Statement* remove = db.prepare("DELETE FROM " + quoted(o->entity_->table()) + " WHERE id = ?1");
        if (!remove) return fail(GraphError{GraphErrorCode::saveFailed, db.lastError()});
        remove->bind(1, o->id_.key());
        remove->step();
        if (remove->failed()) return fail(GraphError{GraphErrorCode::saveFailed, db.lastError()});
    }
    if (auto done = db.exec("COMMIT"); !done) return fail(done.error());
    return std::vector<ObjectID>{};
}

// Saves the pending objects, starting again whenever rows they point at were deleted elsewhere.
// From the fifth round on no check is made and the write goes ahead. A reading context with
// nothing pending returns success.
Result<void> Context::save() {
    if (readsOnly_ && !pending_.empty()) return GraphError{GraphErrorCode::saveFailed, "a reading context saves nothing"};
    std::vector<ObjectPtr> work;
    // Another context may have deleted rows the pending objects point at; the
    // delete rules settle them as if the deletion had been merged, then the
    // save starts again. A few rounds suffice unless deletions keep coming.
    for (int round = 0;; ++round) {
        if (pending_.empty()) {
            hasChanges_ = false;
            return {};
        }
        work = pending_;
        auto missing = writePending(work, round < 4);
        if (!missing) return missing.error();
        if (missing->empty()) break;
        // Deletions found in the store are applied as if merged; these can take objects out of
        // pending or delete more, and the next round writes what remains.
        settleDeletedInStore(*missing);
    }

    ChangeSet changes;
    // Deleted objects leave the registry; one that was also inserted is reported nowhere, since it
    // never reached the store. Updated objects are reported with the columns they changed.
    for (const auto& o : work) {
        if (o->deleted_) {
            if (!o->inserted_) changes.deleted.push_back(o->id_);
            forget(*o);
        } else if (o->inserted_) {
            changes.inserted.push_back(o->id_);
            o->inserted_ = false;
        } else if (o->updated_) {
            changes.updated.push_back(o->id_);
            auto& changed = changes.changedProperties.emplace_back();
            for (const PropertyDescription* p : o->entity_->properties())
                if (p->hasColumn() && p->slot < o->dirty_.size() && o->dirty_[p->slot]) changed.push_back(p);
        }
        o->updated_ = false;
        o->listed_ = false;
        // A fault has no values to snapshot, so only filled objects record their saved values as
        // the new snapshot.
        if (!o->fault_) o->snapshot_ = o->values_;
        std::fill(o->dirty_.begin(), o->dirty_.end(), false);
        for (auto& many : o->many_) {
            if (!many) continue;
            many->added.clear();
            many->removed.clear();
        }
    }
    pending_.clear();
    hasChanges_ = false;
    // merging_ is false while observers hear of this save, so they can tell it from merged
    // changes; the earlier value is restored afterwards.
    const bool merging = std::exchange(merging_, false);
    notifyObservers(changes);
    merging_ = merging;
    if (!changes.empty()) container_->didSave(*this, changes);
    return {};
}

// Drops every pending change. Inserted objects leave the registry and read as deleted; any other
// object forgets its changes and is read from the store again when next used.
void Context::rollback() {
    std::vector<ObjectPtr> work;
    work.swap(pending_);
    for (const auto& o : work) {
        o->listed_ = false;
        if (o->inserted_) {
            registry_.erase(o->id_);
            o->deleted_ = true;
            continue;
        }
        o->updated_ = false;
        o->deleted_ = false;
        makeFault(*o);
    }
    hasChanges_ = false;
}

// Without merging, or when the object has no changes, the object leaves pending and becomes a
// fault. With merging, the store's row is read and the object's changed values and dirty marks are
// put back over it. Inserted objects and objects of other contexts are left alone.
void Context::refresh(const ObjectPtr& object, bool mergeChanges) {
    if (!object || object->context_ != this || object->inserted_) return;
    // A merge keeps a pending deletion: the save removes the row whatever others changed in it.
    if (mergeChanges && object->deleted_) return;
    bool keepChanges = mergeChanges && (std::find(object->dirty_.begin(), object->dirty_.end(), true) != object->dirty_.end() ||
                                        std::any_of(object->many_.begin(), object->many_.end(), [](const auto& many) {
                                            return many && (!many->added.empty() || !many->removed.empty());
                                        }));
    if (!keepChanges) {
        if (object->listed_) {
            eraseValue(pending_, object);
            object->listed_ = false;
        }
        object->updated_ = false;
        object->deleted_ = false;
        makeFault(*object);
        hasChanges_ = !pending_.empty();
        return;
    }
    // Keep this context's changed values; take the store's for the rest.
    const TableLayout& layout = store_.layout(*object->entity_);
    // The changed values and marks are copied first, because fill overwrites the values and clears
    // every dirty mark.
    std::vector<Value> dirtyValues = object->values_;
    std::vector<bool> dirty = object->dirty_;
    {
        std::lock_guard lock(storeMutex());
        Statement* row = database().prepare("SELECT " + layout.selectList + " FROM " + layout.from + " WHERE t0.id = ?1");
        // If the statement fails or the row is gone, the object keeps its values as they were.
        if (!row) return;
        row->bind(1, object->id_.key());
        if (!row->step()) return;
        fill(*object, *row, layout);
        row->reset();
    }
    for (std::size_t i = 0; i < dirty.size(); ++i)
        if (dirty[i]) {
            object->values_[i] = dirtyValues[i];
            object->dirty_[i] = true;
        }
    // Member lists are marked unread, so the next use reads them again and reapplies the pending
    // additions and removals.
    for (auto& many : object->many_)
        if (many) {
            many->loaded = false;
            many->members.clear();
        }
}

// Observers are held as plain pointers and are not owned; removeObserver drops the first matching
// entry.
void Context::addObserver(ContextObserver* observer) { observers_.push_back(observer); }
void Context::removeObserver(ContextObserver* observer) { eraseValue(observers_, observer); }

// Iterates over a copy, and skips any observer removed by an earlier callback. Every non-empty
// change set is also posted to the shared ObjectsDidChangeCenter.
void Context::notifyObservers(const ChangeSet& changes) {
    if (changes.empty()) return;
    auto observers = observers_;
    for (auto* observer : observers)
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) observer->contextDidChange(changes);
    ObjectsDidChangeCenter::shared().post(changes);
}

// Applies deletions made elsewhere. Objects deleted in the store leave pending and the registry
// and are marked deleted without being written. Pending objects then drop their references to
// them; those whose relation to a gone object has a cascading inverse are deleted too, as the
// cascade would have done. A pending comment whose post is gone, where the post's rule for
// comments cascades, is deleted.
void Context::settleDeletedInStore(const std::vector<ObjectID>& gone) {
    if (gone.empty()) return;
    for (const auto& id : gone) {
        ObjectPtr object = registered(id);
        if (!object) continue;
        // The deletion wins over this context's changes to the object.
        if (object->listed_) {
            eraseValue(pending_, object);
            object->listed_ = false;
        }
        object->deleted_ = true;
        object->updated_ = false;
        registry_.erase(object->id_);
    }
    const IDSet goneSet(gone.begin(), gone.end());
    std::vector<ObjectPtr> owned;
    // Iterates over a copy, since deleteObject may add to pending_.
    for (const auto& o : std::vector<ObjectPtr>(pending_))
        if (!o->deleted_ && dropReferencesTo(*o, goneSet)) owned.push_back(o);
    for (const auto& o : owned) deleteObject(o);
    hasChanges_ = !pending_.empty();
}

// Removes references to the gone IDs from one object's relationships and reports whether any
// dropped reference was to an owner whose inverse cascades. A to-one is cleared and marked dirty
// so the save writes it; to-many entries are dropped from the members and additions, and pending
// removals of gone IDs are discarded.
bool Context::dropReferencesTo(Object& object, const IDSet& gone) {
    bool owned = false;
    auto isGone = [&](const ObjectID& id) { return gone.count(id) > 0; };
    for (const PropertyDescription* p : object.entity_->properties()) {
        if (p->isAttribute()) continue;
        bool dropped = false;
        if (p->isToOne()) {
            auto* id = std::get_if<ObjectID>(&object.values_[p->slot]);
            if (id && isGone(*id)) {
                // The gone side is not told: its inverse went with it.
                object.values_[p->slot] = Value{};
                object.dirty_[p->slot] = true;
                markUpdated(object);
                dropped = true;
            }
        } else if (p->slot < object.many_.size() && object.many_[p->slot]) {
            Object::ToMany& many = *object.many_[p->slot];
            dropped = many.members.eraseIf(isGone) + many.added.eraseIf(isGone) > 0;
            many.removed.eraseIf(isGone);
        }
        if (dropped && p->inverse && p->inverse->deleteRule == DeleteRule::cascade) owned = true;
    }
    return owned;
}

// Collects update-only change sets that arrive while an earlier merge block still waits to run, so
// the context merges them in one pass.
struct Context::WaitingMerge {
    ChangeSet changes;
    // Where each updated object stands in `changes`.
    std::unordered_map<ObjectID, std::size_t, ObjectIDHash> indexOf;

    // Whether the set may join another: it only updates, and names the
    // changed properties of every updated object.
    static bool joinable(const ChangeSet& set) {
        return set.inserted.empty() && set.deleted.empty() && set.changedProperties.size() == set.updated.size();
    }
    // Adds a joinable set: each object once, with every property either changed.
    void add(const ChangeSet& set) {
        for (std::size_t i = 0; i < set.updated.size(); ++i) {
            const auto [found, added] = indexOf.try_emplace(set.updated[i], changes.updated.size());
            if (added) {
                changes.updated.push_back(set.updated[i]);
                changes.changedProperties.push_back(set.changedProperties[i]);
                continue;
            }
            auto& known = changes.changedProperties[found->second];
            for (const PropertyDescription* property : set.changedProperties[i])
                if (std::find(known.begin(), known.end(), property) == known.end()) known.push_back(property);
        }
    }
};

// Queues changes saved elsewhere for merging on this context's queue. An update-only set joins the
// set still waiting, if there is one. Any other set gets its own block and clears the waiting set,
// so later updates queue after it and the order of saves holds.
void Context::enqueueMerge(const ChangeSet& changes) {
    const bool joinable = WaitingMerge::joinable(changes);
    auto merge = std::make_shared<WaitingMerge>();
    {
        std::lock_guard lock(waitingMergeMutex_);
        if (joinable && waitingMerge_) {
            waitingMerge_->add(changes);
            return;
        }
        if (joinable) {
            merge->add(changes);
            waitingMerge_ = merge;
        } else {
            // Later updates must not be merged before this set.
            merge->changes = changes;
            waitingMerge_.reset();
        }
    }
    // The block holds the context weakly; if the context is gone by the time it runs, nothing
    // happens.
    perform([weak = weak_from_this(), merge] {
        auto target = weak.lock();
        if (!target) return;
        {
            // Closed to later saves from here on.
            std::lock_guard lock(target->waitingMergeMutex_);
            // Once this merge starts, later sets no longer join it and start a new waiting set.
            if (target->waitingMerge_ == merge) target->waitingMerge_.reset();
        }
        target->mergeChanges(merge->changes);
    });
}

// Deletions are settled first. Of the updated objects, faults are left as they are, since they
// read the store when next used; filled objects without changes become faults, and those with
// changes are refreshed and keep them. merging_ is true while observers are told, so they can tell
// these changes from the context's own saves.
void Context::mergeChanges(const ChangeSet& changes) {
    settleDeletedInStore(changes.deleted);
    for (const auto& id : changes.updated) {
        ObjectPtr object = registered(id);
        if (!object || object->fault_) continue;
        if (!object->hasChanges()) {
            makeFault(*object);
        } else {
            refresh(object, true);
        }
    }
    hasChanges_ = !pending_.empty();
    const bool merging = std::exchange(merging_, true);
    notifyObservers(changes);
    merging_ = merging;
}

}  // namespace tallowmere::graph
