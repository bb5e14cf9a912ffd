/*
 * Turns tag names into stored Tag objects and attaches them to articles. addTag lowercases the
 * name and looks for a tag in three places: the optional known cache (unless that tag was
 * deleted), then a fetch by case-folded name, then a newly inserted tag. It then records the tag
 * in the cache and appends it to the set once. setTags writes the set's objects to the article's
 * tags relation. Fetches and inserts run inside performAndWait on the given context.
 */
#include "sources/TagsSource.h"

#include <algorithm>

#include "foundation/TextOperations.h"
#include "platform/graph/Predicate.h"

namespace tallowmere {

TagsSource& TagsSource::shared() {
    // Never destroyed, as the feeds manager that uses it.
    static TagsSource* const instance = new TagsSource;
    return *instance;
}

void TagsSource::addTag(const std::string& name, graph::Context& context, TagSet& tags, KnownTags* known) const {
    const std::string lowered = lowercased(name);
    // Without a cache, the default iterator is never compared or dereferenced, because live checks
    // known first.
    auto remembered = known ? known->find(lowered) : KnownTags::iterator();
    // A remembered tag deleted since is looked up again.
    const bool live = known && remembered != known->end() && !remembered->second.isDeleted();
    std::optional<Tag> found = live ? std::optional(remembered->second) : tag(lowered, context);
    Tag result = found ? *found : makeTag(lowered, context);
    if (known) known->insert_or_assign(lowered, result);
    // With a cache, "Swift" then "swift" both resolve to the cached tag, so the set gains it only
    // once.
    if (std::find(tags.begin(), tags.end(), result) == tags.end()) tags.push_back(result);
}

void TagsSource::setTags(const TagSet& tags, const Article& article) const {
    std::vector<graph::ObjectPtr> objects;
    objects.reserve(tags.size());
    for (const Tag& tag : tags) objects.push_back(tag.object());
    article.object()->setToMany(Article::Key::tags, objects);
}

std::optional<Tag> TagsSource::tag(const std::string& name, graph::Context& context) const {
    graph::FetchRequest request = Tag::fetchRequest();
    // One match is enough; the predicate compares folded text, so "news" finds a tag stored as
    // "News".
    request.fetchLimit = 1;
    request.predicate = graph::Predicate::equalsFolded(Tag::Key::name, name);
    std::optional<Tag> found;
    context.performAndWait([&] {
        auto results = context.fetch(request);
        // A failed lookup counts as no tag: a new one is made.
        if (results.ok() && !results->empty()) found = Tag::from(results->front());
    });
    return found;
}

Tag TagsSource::makeTag(const std::string& name, graph::Context& context) const {
    std::optional<Tag> made;
    context.performAndWait([&] {
        made = Tag::insert(context);
        made->setName(name);
    });
    return *made;
}

}  // namespace tallowmere
