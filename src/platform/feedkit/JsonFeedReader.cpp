/*
 * Turns JSON Feed bytes into a JSONFeed. read first refuses over-deep nesting, then parses with
 * nlohmann's callback parser, and ItemLimit cuts the top-level items array down to its newest
 * entries as they stream past. What is left is checked to be a feed object and copied field by
 * field, with readItem and readAuthors reading each item and author list. The string, date and
 * address helpers treat wrong-typed fields as absent and make relative addresses absolute against
 * the document URL.
 */
#include "platform/feedkit/JsonFeedReader.h"

#include <nlohmann/json.hpp>

#include "platform/feedkit/FeedDate.h"
#include "platform/feedkit/NewestItems.h"
#include "platform/feedkit/XmlText.h"
#include "platform/text/JsonNesting.h"

namespace tallowmere::feedkit {
namespace {

using nlohmann::json;

// Deeper nesting than any feed needs is refused before parsing.
constexpr std::size_t kMaximumNesting = 256;

// A missing key and a non-string value both give nullopt, so "title": 5 reads as no title.
std::optional<std::string> string(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A string that FeedDate::parse cannot read is dropped, just like a missing key.
std::optional<std::chrono::system_clock::time_point> date(const json& object, const char* key) {
    auto text = string(object, key);
    return text ? FeedDate::parse(*text) : std::nullopt;
}

// Entries that are not objects, such as a bare name string, give no author and are skipped by
// readAuthors.
std::optional<JSONFeedAuthor> author(const json& value) {
    if (!value.is_object()) return std::nullopt;
    return JSONFeedAuthor{string(value, "name"), string(value, "url"), string(value, "avatar")};
}

// "author" (1.0) and "authors" (1.1); a 1.1 document's first author stands in
// for the 1.0 field when that one is missing.
template <typename Target>
void readAuthors(const json& object, Target& target) {
    if (auto found = object.find("author"); found != object.end()) target.author = author(*found);
    if (auto found = object.find("authors"); found != object.end() && found->is_array()) {
        target.authors.emplace();
        for (const auto& entry : *found)
            if (auto one = author(entry)) target.authors->push_back(*one);
        if (!target.author && !target.authors->empty()) target.author = target.authors->front();
    }
}

// Present strings are resolved against `base` through XmlText::resolved; a missing or wrong-typed
// field stays absent rather than becoming the base itself.
std::optional<std::string> address(const json& object, const char* key, const std::string& base) {
    auto text = string(object, key);
    if (text) text = XmlText::resolved(std::move(*text), base);
    return text;
}

JSONFeedItem readItem(const json& object, const std::string& base) {
    JSONFeedItem item;
    item.id = string(object, "id");
    // A numeric id keeps its JSON text, so "id": 42 becomes "42"; an id of any other non-string
    // type stays absent.
    if (auto id = object.find("id"); id != object.end() && id->is_number()) item.id = id->dump();
    item.url = address(object, "url", base);
    item.externalUrl = address(object, "external_url", base);
    item.title = string(object, "title");
    item.contentHtml = string(object, "content_html");
    item.contentText = string(object, "content_text");
    item.summary = string(object, "summary");
    item.datePublished = date(object, "date_published");
    item.dateModified = date(object, "date_modified");
    readAuthors(object, item);
    // Non-string tags are skipped; an array holding none still leaves a present, empty tag list.
    if (auto tags = object.find("tags"); tags != object.end() && tags->is_array()) {
        item.tags.emplace();
        for (const auto& tag : *tags)
            if (tag.is_string()) item.tags->push_back(tag.get<std::string>());
    }
    return item;
}

// Keeps the newest `limit` items of the top-level "items" array (see
// NewestItems): each item is taken out of the array as soon as it is read
// and the kept ones are put back, in order, at the array's end, so the items
// left out never take memory together.
class ItemLimit {
public:
    explicit ItemLimit(size_t limit) : limit_(limit), items_(limit) {}

    // nlohmann calls this for each parse event with the value's depth: top-level keys and the
    // start and end of the items array arrive at depth 1, and each entry of that array at depth 2.
    // Returning false discards the value just built.
    bool keep(int depth, json::parse_event_t event, json& parsed) {
        // Every top-level key resets the flag, so only an array that directly follows the "items"
        // key is limited.
        if (depth == 1 && event == json::parse_event_t::key) inItems_ = parsed == "items";
        if (depth == 1 && event == json::parse_event_t::array_start && inItems_) {
            items_ = NewestItems<json>(limit_);
            reading_ = true;
        }
        if (depth == 1 && event == json::parse_event_t::array_end && reading_) {
            reading_ = false;
            leftOut_ = items_.leftOut();
            // The array arrives here with every entry already discarded, so it is refilled with
            // only the kept items, in document order.
            for (auto& item : items_.takeInDocumentOrder()) parsed.push_back(std::move(item));
            return true;
        }
        if (!reading_ || depth != 2) return true;
        // Only objects are items; other entries are dropped as the reader would skip them.
        if (event == json::parse_event_t::object_start) return true;
        if (event == json::parse_event_t::object_end) {
            // Items rank by date_published and fall back to date_modified when that is missing or
            // unreadable; an item with neither counts as undated.
            std::optional<NewestItems<json>::Date> published = date(parsed, "date_published");
            // Whatever item add hands back is the one dropped, and it is discarded here.
            items_.add(published ? published : date(parsed, "date_modified"), std::move(parsed));
        }
        // Scalars and nested arrays at depth 2 are removed, as is each finished item, which items_
        // now holds.
        return false;
    }
    size_t leftOut() const { return leftOut_; }

private:
    size_t limit_;
    NewestItems<json> items_;
    size_t leftOut_ = 0;
    bool inItems_ = false;
    bool reading_ = false;
};

}  // namespace

std::variant<JSONFeed, FeedError> JsonFeedReader::read(std::string_view bytes, const std::string& documentURL,
                                                       size_t itemLimit, size_t* itemsLeftOut) {
    // This runs on the raw bytes, so over-deep input is refused before any parsing.
    if (text::JsonNesting::deeperThan(bytes, kMaximumNesting)) return FeedError{FeedError::Code::malformedJSON, "JSON nested too deeply"};
    ItemLimit limit(itemLimit);
    // The final false turns a parse error into a discarded value instead of an exception.
    json document = json::parse(
        bytes.begin(), bytes.end(),
        [&limit](int depth, json::parse_event_t event, json& parsed) { return limit.keep(depth, event, parsed); },
        false);
    // The count is reported even when the document later turns out not to be a feed.
    if (itemsLeftOut) *itemsLeftOut = limit.leftOut();
    if (document.is_discarded()) return FeedError{FeedError::Code::malformedJSON, "not valid JSON"};
    if (!document.is_object()) return FeedError{FeedError::Code::notAFeed, "JSON is not a feed object"};
    auto version = string(document, "version");
    // Either marker is enough: a version naming jsonfeed.org, or a top-level items array, which
    // the limiter may have emptied.
    bool looksLikeFeed = (version && version->find("jsonfeed.org") != std::string::npos) ||
                         (document.contains("items") && document["items"].is_array());
    if (!looksLikeFeed) return FeedError{FeedError::Code::notAFeed, "JSON document is not a JSON Feed"};
    JSONFeed feed;
    feed.version = version;
    feed.title = string(document, "title");
    feed.homePageURL = address(document, "home_page_url", documentURL);
    feed.feedUrl = address(document, "feed_url", documentURL);
    feed.description = string(document, "description");
    readAuthors(document, feed);
    // Only object entries become items, and the array already holds at most itemLimit of them.
    if (auto items = document.find("items"); items != document.end() && items->is_array()) {
        feed.items.emplace();
        for (const auto& entry : *items)
            if (entry.is_object()) feed.items->push_back(readItem(entry, documentURL));
    }
    return feed;
}

}  // namespace tallowmere::feedkit
