/*
 * Wraps a stored graph object of the "Feed" entity as a typed handle. from() admits only objects
 * of that kind, and setUrl keeps the url and foldedURL attributes in step. The removed-link hashes
 * are packed as raw int64 values into one binary attribute. The relationship accessors turn linked
 * objects into Article and Folder handles.
 */
#include "store/Feed.h"

#include <cstring>

#include "platform/graph/TextFolding.h"

namespace tallowmere {
std::optional<Feed> Feed::from(const graph::ObjectPtr& object) {
    // A null object or one of another entity gives no handle rather than a mistyped one.
    if (!object || !isKindOf(*object, entityName)) return std::nullopt;
    return Feed(object);
}

bool Feed::setUrl(std::optional<std::string> value) const {
    // The fold is taken before `value` is moved into setText below, which would leave it empty.
    std::optional<std::string> folded = value ? std::optional<std::string>(foldedURL(*value)) : std::nullopt;
    const bool changed = setText(Key::url, std::move(value));
    setText(Key::foldedURL, std::move(folded));
    // Only the url's change is reported; foldedURL's result is discarded.
    return changed;
}

std::string Feed::foldedURL(std::string_view url) { return graph::TextFolding::fold(url); }

std::vector<std::int64_t> Feed::removedLinks() const {
    std::vector<std::int64_t> hashes;
    const std::optional<graph::Bytes> bytes = data(Key::removedLinks);
    if (!bytes) return hashes;
    // Trailing bytes short of a whole hash are dropped, e.g. 20 bytes give 2 hashes and 4 bytes
    // ignored; bytes are read in the machine's own order.
    hashes.resize(bytes->size() / sizeof(std::int64_t));
    std::memcpy(hashes.data(), bytes->data(), hashes.size() * sizeof(std::int64_t));
    return hashes;
}

void Feed::setRemovedLinks(const std::vector<std::int64_t>& hashes) const {
    // An empty list clears the attribute rather than storing a zero-length blob, and it reads back
    // as an empty vector either way.
    if (hashes.empty()) {
        setData(Key::removedLinks, std::nullopt);
        return;
    }
    graph::Bytes bytes(hashes.size() * sizeof(std::int64_t));
    std::memcpy(bytes.data(), hashes.data(), bytes.size());
    setData(Key::removedLinks, std::move(bytes));
}

std::vector<Article> Feed::articles() const { return makeHandles<Article>(object_->toMany(Key::articles)); }
std::vector<Article> Feed::unreadArticles() const {
    return makeHandles<Article>(object_->toMany(Key::unreadArticles));
}
std::vector<Article> Feed::starredArticles() const {
    return makeHandles<Article>(object_->toMany(Key::starredArticles));
}

std::optional<Folder> Feed::folder() const { return Folder::from(object_->toOne(Key::folder)); }

void Feed::setFolder(const std::optional<Folder>& folder) const {
    object_->setToOne(Key::folder, folder ? folder->object() : nullptr);
}

}  // namespace tallowmere
