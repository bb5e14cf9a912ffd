/*
 * Keeps the list view's rows as a private copy of the source's listed article IDs and changes that
 * copy only through announced Qt row steps. A batch of change reports is first checked by fits
 * against the copy and the list it should leave. apply then runs its removes, inserts, moves and
 * updates in order and ends by moving rows until the copy equals that list. Articles are fetched
 * on demand by row. Rows are found by ID through a lazily rebuilt map that is exact below
 * indexedRows_, and each step that shifts rows lowers that mark, so the next lookup reindexes only
 * from there on.
 */
#include "window/ArticlesListModel.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "sources/ArticlesSource.h"

namespace tallowmere {

using graph::ObjectID;

// The copy starts as the source's list, and the stamp takes the source's generation with zero
// resets.
ArticlesListModel::ArticlesListModel(ArticlesSource& source, QObject* parent)
    : QAbstractListModel(parent), source_(source) {
    ids_ = source_.listedArticleIDs();
    stamp_ = currentStamp();
}

int ArticlesListModel::rowCount(const QModelIndex& parent) const {
    // A list model has no children, so only the invisible root reports rows.
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

QVariant ArticlesListModel::data(const QModelIndex& index, int role) const {
    // Only the display role carries data; a row past the copy gives an empty variant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    auto article = this->article(index.row());
    if (!article || !article->context()) return {};
    std::optional<std::string> title;
    // The title is read inside the article's context, waiting until that is done; an article
    // without a title shows as empty text.
    article->context()->performAndWait([&] { title = article->title(); });
    return QString::fromStdString(title.value_or(std::string()));
}

std::optional<ObjectID> ArticlesListModel::articleID(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= ids_.size()) return std::nullopt;
    return ids_[static_cast<std::size_t>(row)];
}

std::optional<Article> ArticlesListModel::article(int row) const {
    auto id = articleID(row);
    if (!id) return std::nullopt;
    // The source loads its rows a batch at a time; use it while it agrees.
    const auto index = static_cast<std::size_t>(row);
    // The source's rows can drift from the copy between batches, so the source's row lookup is
    // used only while it still lists the same ID at this row; otherwise the article is fetched by
    // ID.
    if (source_.listedArticleID(index) == id) {
        if (auto article = source_.article(index)) return article;
    }
    return source_.article(*id);
}

std::optional<int> ArticlesListModel::row(const ObjectID& id) const {
    // The index is brought up to date first, since rows from indexedRows_ on may hold stale
    // numbers.
    indexRows();
    auto found = rowOfID_.find(id);
    if (found == rowOfID_.end()) return std::nullopt;
    return static_cast<int>(found->second);
}

void ArticlesListModel::indexRows() const {
    // Rows before indexedRows_ are already exact. With 10 IDs and indexedRows_ at 4, only rows 4
    // to 9 are written again, overwriting their stale entries.
    if (indexedRows_ >= ids_.size()) return;
    rowOfID_.reserve(ids_.size());
    for (std::size_t row = indexedRows_; row < ids_.size(); ++row) rowOfID_.insert_or_assign(ids_[row], row);
    indexedRows_ = ids_.size();
}

// Keeps the copy's reset count, so a report made now differs from the copy's stamp only when the
// generation has changed.
ArticlesListModel::Stamp ArticlesListModel::currentStamp() const { return Stamp{source_.listGeneration(), stamp_.resets}; }

void ArticlesListModel::reload() { reload(source_.listedArticleIDs()); }

void ArticlesListModel::reload(std::vector<ObjectID> ids) {
    beginResetModel();
    ids_ = std::move(ids);
    ids_.shrink_to_fit();
    rowOfID_ = {};
    indexedRows_ = 0;
    // Counting the reset makes the new stamp differ from every earlier one, so batches reported
    // against the old copy no longer fit.
    stamp_ = Stamp{source_.listGeneration(), stamp_.resets + 1};
    endResetModel();
}

// Whether the reports can be read against the copy: rows it has, counts
// that lead to the list left behind.
bool ArticlesListModel::fits(const std::vector<ArticlesChangingInfo>& batch, const IDs& after) const {
    // Worked check: on a copy of 5 rows, a batch removing rows 1 and 3 and inserting one ID must
    // end at 5 - 2 + 1 = 4 IDs. The batch does not fit if an insert's IDs and indexes differ in
    // number, a row lies past the copy, the same article is removed twice, or a move lacks its new
    // row or ID.
    std::unordered_set<ObjectID> removed;
    std::size_t inserted = 0;
    for (const auto& info : batch) {
        if (info.type == ArticlesChangingInfo::Type::insert) {
            if (info.insertedIDs.size() != info.indexes.size()) return false;
            inserted += info.insertedIDs.size();
            continue;
        }
        for (std::size_t row : info.indexes)
            if (row >= ids_.size()) return false;
        if (info.type == ArticlesChangingInfo::Type::remove)
            for (std::size_t row : info.indexes)
                if (!removed.insert(ids_[row]).second) return false;
        if (info.type == ArticlesChangingInfo::Type::move && (!info.newRow || !info.movedID)) return false;
    }
    return ids_.size() - removed.size() + inserted == after.size();
}

bool ArticlesListModel::apply(const std::vector<ArticlesChangingInfo>& batch, const IDs& after) {
    // Checking first means a batch that does not fit leaves the copy untouched.
    if (!fits(batch, after)) return false;
    const IDs* target = &after;
    // Rows named by old row numbers, turned into articles before any step.
    std::vector<std::vector<ObjectID>> named(batch.size());
    // Reports give row numbers in the copy as it was before the batch; turning them into IDs now
    // keeps them meaningful after earlier steps have shifted rows.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].type == ArticlesChangingInfo::Type::insert) continue;
        for (std::size_t row : batch[i].indexes) named[i].push_back(ids_[row]);
    }
    std::vector<ObjectID> updated;
    bool placedMoves = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        switch (batch[i].type) {
        case ArticlesChangingInfo::Type::remove:
            removeArticles(named[i]);
            break;
        case ArticlesChangingInfo::Type::insert:
            insertArticles(batch[i]);
            break;
        case ArticlesChangingInfo::Type::move:
            // All moves are done at once, when the first move report comes: the copy is moved
            // toward the target list, and later move reports are skipped.
            if (!placedMoves) moveIntoPlace(*target);
            placedMoves = true;
            break;
        case ArticlesChangingInfo::Type::update:
            updated.insert(updated.end(), named[i].begin(), named[i].end());
            break;
        }
    }
    // Whatever the steps left out of place (nothing, for a batch reported
    // in the usual order) moves now, row by row.
    moveIntoPlace(*target);
    // If the copy still differs, for instance because the target holds an ID the copy never had,
    // the result is false and no updates are reported.
    if (ids_ != *target) return false;
    // Updated articles are looked up by ID only now, at their final rows.
    reportUpdates(updated);
    return true;
}

bool ArticlesListModel::applyUpdates(const std::vector<ArticlesChangingInfo>& batch, std::size_t count) {
    // The list must have kept its length. Any report other than an update, or any row past the
    // copy, rejects the whole batch before anything is told.
    if (count != ids_.size()) return false;
    std::vector<std::size_t> rows;
    for (const auto& info : batch) {
        if (info.type != ArticlesChangingInfo::Type::update) return false;
        for (std::size_t row : info.indexes) {
            if (row >= ids_.size()) return false;
            rows.push_back(row);
        }
    }
    reportRows(std::move(rows));
    return true;
}

std::vector<std::size_t> ArticlesListModel::rowsOf(const std::vector<ObjectID>& ids) const {
    // Empty input skips rebuilding the index.
    if (ids.empty()) return {};
    indexRows();
    std::vector<std::size_t> rows;
    rows.reserve(ids.size());
    for (const auto& id : ids)
        if (auto found = rowOfID_.find(id); found != rowOfID_.end()) rows.push_back(found->second);
    return rows;
}

void ArticlesListModel::removeArticles(const std::vector<ObjectID>& ids) {
    std::vector<std::size_t> rows = rowsOf(ids);
    // Rows are sorted descending without duplicates: {3, 7, 1, 2} becomes 7, 3, 2, 1 and is
    // removed as row 7, then rows 1 to 3. Removing from the end first keeps the lower row numbers
    // still waiting valid.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Runs of neighbouring rows, last run first, each one step.
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] + 1 == rows[j]) ++j;
        const std::size_t first = rows[j], last = rows[i];
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
        // Removed IDs leave the index at once, so a later lookup never finds them.
        for (std::size_t row = first; row <= last; ++row) rowOfID_.erase(ids_[row]);
        ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(first), ids_.begin() + static_cast<std::ptrdiff_t>(last + 1));
        rowsShiftFrom(first);
        endRemoveRows();
        i = j + 1;
    }
}

void ArticlesListModel::insertArticles(const ArticlesChangingInfo& info) {
    // Runs of neighbouring new rows, first run first, each one step.
    for (auto it = info.insertedIDs.begin(); it != info.insertedIDs.end();) {
        // insertedIDs pairs each new row with its ID, read in order, and consecutive rows form one
        // run. For example, (2,a),(3,b),(7,c) on 6 rows inserts a and b at rows 2 and 3, then c at
        // row 7 of the now 8 rows.
        auto end = std::next(it);
        std::size_t last = it->first;
        while (end != info.insertedIDs.end() && end->first == last + 1) last = (end++)->first;
        // A row past the end is clamped, so that run is appended.
        const std::size_t first = std::min(it->first, ids_.size());
        const std::size_t count = last - it->first + 1;
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
        std::vector<ObjectID> run;
        for (auto k = it; k != end; ++k) run.push_back(k->second);
        ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(first), run.begin(), run.end());
        rowsShiftFrom(first);
        endInsertRows();
        it = end;
    }
}

void ArticlesListModel::moveIntoPlace(const IDs& target) {
    // Walks the target positions; at each mismatch it finds the wanted ID later in the copy and
    // moves that single row up. With copy [a,b,c] and target [c,a,b], c moves from row 2 to row 0
    // and the rest already match.
    for (std::size_t p = 0; p < target.size() && p < ids_.size(); ++p) {
        if (ids_[p] == target[p]) continue;
        auto from = std::find(ids_.begin() + static_cast<std::ptrdiff_t>(p) + 1, ids_.end(), target[p]);
        if (from == ids_.end()) return;  // not in the copy: the caller resets
        const auto c = static_cast<std::size_t>(from - ids_.begin());
        beginMoveRows({}, static_cast<int>(c), static_cast<int>(c), {}, static_cast<int>(p));
        const ObjectID id = ids_[c];
        ids_.erase(from);
        ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(p), id);
        rowsShiftFrom(p);
        endMoveRows();
    }
}

void ArticlesListModel::reportUpdates(const std::vector<ObjectID>& ids) { reportRows(rowsOf(ids)); }

void ArticlesListModel::reportRows(std::vector<std::size_t> rows) {
    // Sorting and deduplicating make each run of neighbouring rows one signal: rows {5, 2, 3, 3}
    // emit rows 2 to 3, then row 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        Q_EMIT dataChanged(index(static_cast<int>(rows[i])), index(static_cast<int>(rows[j])));
        i = j + 1;
    }
}

}  // namespace tallowmere
