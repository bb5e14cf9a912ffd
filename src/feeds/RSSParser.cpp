/*
 * Turns a parsed RSS, Atom or JSON Feed document into the uniform RSSFeed. Each format's map()
 * picks the feed's name, page link and categories, then hands every item to that format's mapper,
 * which fills an ItemParts from the first present of several candidate elements in a fixed order.
 * The shared article() then keeps or drops the item, names an untitled one from its text or date,
 * and gives a link-less one a stable address made from its text on the feed's site. parse() logs
 * the parser's notices, maps the document the result holds and passes the feed, with its left-out
 * item count and the result's error, to the completion.
 */
#include "feeds/RSSParser.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/DispatchQueueFactory.h"
#include "foundation/TextOperations.h"
#include "foundation/HTMLText.h"
#include "foundation/Logger.h"
#include "foundation/URL.h"

namespace tallowmere {
namespace {

using Date = RemoteArticle::Date;

// Keeps an absent link absent and normalises a present one, so a missing feed link never turns
// into an empty string.
std::optional<std::string> normalized(const std::optional<std::string>& link) {
    if (!link) return std::nullopt;
    return RSSParser::normalizedLink(*link);
}

// Builds a tag set from a list, reading each element's name with `value`; elements without a name
// are skipped and duplicates collapse. An absent or empty list gives no set, which lets callers
// fall through to their next source, but a list whose elements all lack names gives an empty set
// and stops that fallback.
template <typename T, typename Value>
std::optional<std::set<std::string>> tagSet(const std::optional<std::vector<T>>& list, Value value) {
    if (!list || list->empty()) return std::nullopt;
    std::set<std::string> tags;
    for (const auto& element : *list)
        if (auto name = value(element)) tags.insert(*name);
    return tags;
}

// The same for a plain list of names, each taken as it is.
std::optional<std::set<std::string>> nameSet(const std::optional<std::vector<std::string>>& names) {
    return tagSet(names, [](const std::string& name) { return std::optional<std::string>(name); });
}

// The first present candidate in argument order; the fold keeps the first value found and ignores
// the later ones. With none present the current time stands in, which is why callers track `dated`
// on their own.
template <typename... Sources>
Date firstDate(const Sources&... sources) {
    std::optional<Date> found;
    ((found = found ? found : sources), ...);
    return found ? *found : std::chrono::system_clock::now();
}

// Whether any candidate is present; callers pass only the item's own dates, to tell a real item
// date from a borrowed one.
template <typename... Sources>
bool anyDate(const Sources&... sources) {
    return (sources.has_value() || ...);
}

// The first present value in list order; an empty string counts as present.
template <typename T>
std::optional<T> first(std::initializer_list<std::optional<T>> sources) {
    for (const auto& source : sources)
        if (source) return source;
    return std::nullopt;
}

// The first present text, trimmed; a present but blank candidate still wins and gives an empty
// text, so the later candidates are not consulted.
std::string firstContent(std::initializer_list<std::optional<std::string>> sources) {
    for (const auto& source : sources)
        if (source) return trimmingWhitespace(*source);
    return {};
}

// The host of an absolute URL, without "www.".
std::optional<std::string> hostOf(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    // The address is trimmed before parsing so surrounding white space in the document does not
    // hide the host.
    const auto url = URL::parse(trimmingWhitespace(*address));
    std::optional<std::string> host = url ? url->host() : std::nullopt;
    if (!host || host->empty()) return std::nullopt;
    if (host->size() > 4 && host->compare(0, 4, "www.") == 0) return host->substr(4);
    return host;
}

// A feed without a title is named after its site, else after where it was read from.
std::optional<std::string> feedName(std::optional<std::string> title, const std::optional<std::string>& siteLink,
                                    const std::string& documentURL) {
    // The order is the title, the host of the site link, then the host of the document's own URL;
    // with none of them the caller drops the whole feed.
    if (title) return title;
    if (auto host = hostOf(siteLink)) return host;
    // An empty document URL is not parsed at all.
    if (!documentURL.empty()) return hostOf(documentURL);
    return std::nullopt;
}

// An item with neither a link nor an ID, only text, still needs an address
// that stays the same between refreshes and differs between items: the
// feed's site with a fragment made from the text.
std::string textAddress(const std::string& content, const std::string& siteLink) {
    // The hash runs over the text's bytes, so the same text gives the same fragment on every
    // refresh, and different texts differ unless their hashes collide.
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    char fragment[17];
    // Sixteen zero-padded lower-case hex digits; the 17-byte buffer holds them and the terminator.
    std::snprintf(fragment, sizeof fragment, "%016llx", static_cast<unsigned long long>(hash));
    // Any fragment of the site link is dropped first, so the result has exactly one: a site link
    // "s#top" gives "s#item-" followed by the digits.
    std::string base = siteLink.substr(0, siteLink.find('#'));
    return base + "#item-" + fragment;
}

// What every format's mapper fills in before article() applies the shared rules.
struct ItemParts {
    std::optional<std::string> title;
    std::optional<std::string> link;
    std::string content;
    Date date;
    bool dated = true;  // by a date of the item's own
};

// The shared rules for every format: keep an item that has a link, an ID or
// text; name an untitled one after its text or date. The ID (RSS guid, Atom
// or JSON Feed id) is kept as the item's guid.
std::optional<RSSArticle> article(ItemParts parts, const std::optional<std::string>& id,
                                  std::optional<std::string> creator, std::optional<std::set<std::string>> tags,
                                  const std::string& siteLink) {
    // The link falls back in order to the item's own link, its ID, then an address made from its
    // text, which needs both text and a site link; an item with none of these is dropped.
    std::optional<std::string> link = parts.link;
    if (!link) link = id;
    if (!link && !parts.content.empty() && !siteLink.empty()) link = textAddress(parts.content, siteLink);
    if (!link) return std::nullopt;
    // Untitled items are named by standInTitle(), from the text, or from the date when the
    // stripped text is empty.
    std::string title = parts.title ? *parts.title : RSSParser::standInTitle(parts.content, parts.date);
    // A blank ID names nothing.
    std::optional<std::string> guid = id && !trimmingWhitespace(*id).empty() ? id : std::nullopt;
    // Only the link is normalised here, and the parser never sets a top image.
    return RSSArticle(std::move(title), parts.date, std::move(parts.content), std::move(creator),
                      RSSParser::normalizedLink(*link), std::nullopt, std::move(tags), parts.dated, std::move(guid));
}

// The address untitled feeds and link-less items are known by.
std::string siteAddress(const std::optional<std::string>& link, const std::string& documentURL) {
    // The feed's link serves only when it parses to a URL with a host; a relative or blank link
    // gives way to the document's URL.
    if (link && hostOf(link)) return trimmingWhitespace(*link);
    return documentURL;
}

// --- RSS ---------------------------------------------------------------------

std::optional<RSSArticle> mapItem(const feedkit::RSSFeedItem& item, const feedkit::RSSFeed& feed,
                                  const std::string& siteLink) {
    // Absent namespaces are replaced by empty ones so every candidate below can be read without
    // checks; their fields are then simply absent.
    const auto& dc = item.dublinCore ? *item.dublinCore : feedkit::DublinCoreNamespace{};
    const auto& iTunes = item.iTunes ? *item.iTunes : feedkit::ITunesNamespace{};
    const auto& media = item.media ? *item.media : feedkit::MediaNamespace{};
    std::optional<std::string> encoded = item.content ? item.content->contentEncoded : std::nullopt;
    std::optional<Date> feedDcDate = feed.dublinCore ? feed.dublinCore->dcDate : std::nullopt;
    ItemParts parts;
    parts.title = first({item.title, dc.dcTitle, media.title});
    parts.link = item.link;
    // Full encoded content is preferred over the description and the namespace summaries.
    parts.content = firstContent({encoded, item.description, item.xhtmlBody, dc.dcDescription, iTunes.summary,
                                  media.description});
    // The item's own four dates come first, then the feed's Dublin Core date, last build date and
    // publication date; only the first four count toward `dated`.
    parts.date = firstDate(dc.dcDate, item.pubDate, dc.dctermsIssued, dc.dctermsModified, feedDcDate,
                           feed.lastBuildDate, feed.pubDate);
    parts.dated = anyDate(dc.dcDate, item.pubDate, dc.dctermsIssued, dc.dctermsModified);
    auto creator = first({dc.dcCreator, item.author, iTunes.author});
    // Tags come from the first source with a non-empty list: RSS categories, then Dublin Core
    // subjects, iTunes categories and media categories.
    auto tags = tagSet(item.categories, [](const feedkit::RSSFeedItemCategory& c) { return c.value; });
    if (!tags) tags = nameSet(dc.dcSubjects);
    if (!tags) tags = nameSet(iTunes.categories);
    if (!tags) tags = nameSet(media.categories);
    // The guid's value, when present, is the item's ID.
    return article(std::move(parts), item.guid ? item.guid->value : std::nullopt, std::move(creator), std::move(tags),
                   siteLink);
}

// --- Atom --------------------------------------------------------------------

bool attributeContains(const feedkit::AtomFeedLink& link,
                       const std::optional<std::string> feedkit::AtomFeedLink::Attributes::*field,
                       const char* needle) {
    // The test is a substring match, so a type such as "application/xhtml+xml" counts as HTML, and
    // a rel listing several relations still matches "alternate".
    if (!link.attributes) return false;
    const auto& value = (*link.attributes).*field;
    return value && value->find(needle) != std::string::npos;
}

// A link without a relation is an alternate one.
bool isAlternate(const feedkit::AtomFeedLink& link) {
    if (!link.attributes || !link.attributes->rel) return true;
    return attributeContains(link, &feedkit::AtomFeedLink::Attributes::rel, "alternate");
}

bool isTextTyped(const feedkit::AtomFeedLink& link) {
    return attributeContains(link, &feedkit::AtomFeedLink::Attributes::type, "text") ||
           attributeContains(link, &feedkit::AtomFeedLink::Attributes::type, "html");
}

// A link without attributes is untyped and, by isAlternate(), alternate, so it ranks with untyped
// alternate links.
bool isUntyped(const feedkit::AtomFeedLink& link) { return !link.attributes || !link.attributes->type; }

// The page an entry (or a feed) stands for: an alternate link typed as text
// or HTML, else an untyped alternate one, else any link typed as text, else
// the first link. A link without a relation counts as alternate, so an
// alternate link wins over related and via links.
const feedkit::AtomFeedLink* chosenLink(const std::optional<std::vector<feedkit::AtomFeedLink>>& links) {
    // Ranks run from 0 (best) to 3, and only a strictly better rank replaces the choice, so ties
    // keep the earliest link. For links [rel "related" typed text/html, one without rel or type]
    // the first ranks 2 and the second ranks 1, so the second wins.
    if (!links || links->empty()) return nullptr;
    auto rank = [](const feedkit::AtomFeedLink& link) {
        if (isAlternate(link) && isTextTyped(link)) return 0;
        if (isAlternate(link) && isUntyped(link)) return 1;
        if (isTextTyped(link)) return 2;
        return 3;
    };
    const feedkit::AtomFeedLink* best = &links->front();
    int bestRank = rank(*best);
    for (const auto& link : *links) {
        int r = rank(link);
        if (r < bestRank) {
            best = &link;
            bestRank = r;
        }
    }
    return best;
}

std::optional<std::string> chosenHref(const std::optional<std::vector<feedkit::AtomFeedLink>>& links) {
    const auto* link = chosenLink(links);
    // When the chosen link has no attributes there is no href, and no other link is tried.
    if (!link || !link->attributes) return std::nullopt;
    return link->attributes->href;
}

std::optional<RSSArticle> mapEntry(const feedkit::AtomFeedEntry& entry, const feedkit::AtomFeed& feed,
                                   const std::string& siteLink) {
    ItemParts parts;
    parts.title = entry.title;
    parts.link = chosenHref(entry.links);
    // The entry's full content is preferred over its summary.
    parts.content = firstContent({entry.content ? entry.content->value : std::nullopt,
                                  entry.summary ? entry.summary->value : std::nullopt});
    // Without an entry date the feed's updated time is borrowed, which leaves `dated` false.
    parts.date = firstDate(entry.updated, entry.published, feed.updated);
    parts.dated = anyDate(entry.updated, entry.published);
    std::optional<std::string> creator;
    // Only the first author names the creator.
    if (entry.authors && !entry.authors->empty()) creator = entry.authors->front().name;
    auto tags = tagSet(entry.categories, [](const feedkit::AtomFeedEntryCategory& c) {
        return c.attributes ? c.attributes->term : std::nullopt;
    });
    return article(std::move(parts), entry.id, std::move(creator), std::move(tags), siteLink);
}

// --- JSON Feed ---------------------------------------------------------------

std::optional<RSSArticle> mapJSONItem(const feedkit::JSONFeedItem& item, const feedkit::JSONFeed& feed,
                                      const std::string& siteLink) {
    ItemParts parts;
    parts.title = item.title;
    // The item's own URL is preferred over its external URL.
    parts.link = item.url ? item.url : item.externalUrl;
    parts.content = firstContent({item.contentHtml, item.contentText, item.summary});
    // JSON items borrow no feed-level date: without either date the current time stands in.
    parts.date = firstDate(item.datePublished, item.dateModified);
    parts.dated = anyDate(item.datePublished, item.dateModified);
    std::optional<std::string> creator = item.author ? item.author->name : std::nullopt;
    // The feed's author stands in for an item without one.
    if (!creator && feed.author) creator = feed.author->name;
    // Unlike the other formats, a JSON item always carries a tag set, empty when it lists no tags.
    std::set<std::string> tags;
    if (item.tags) tags.insert(item.tags->begin(), item.tags->end());
    return article(std::move(parts), item.id, std::move(creator), std::move(tags), siteLink);
}

// Maps the items in document order with the given mapper, leaving out those it rejects; an absent
// item list gives no articles.
template <typename Item, typename Feed, typename Map>
std::vector<RSSArticle> mapAll(const std::optional<std::vector<Item>>& items, const Feed& feed,
                               const std::string& siteLink, Map map) {
    std::vector<RSSArticle> articles;
    if (!items) return articles;
    articles.reserve(items->size());
    for (const auto& item : *items)
        if (auto article = map(item, feed, siteLink)) articles.push_back(std::move(*article));
    return articles;
}

// Up to this many characters of an item's text name an untitled item.
constexpr size_t kStandInTitleLength = 60;

// Turns each run of Unicode white space into one space and drops runs at both ends: "  a \n\t b  "
// becomes "a b". pendingSpace stays false while the output is empty, removing the leading run, and
// a space is written only before the next non-space character, removing the trailing one.
std::string collapsedWhiteSpace(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::int32_t at = 0; at < length;) {
        std::int32_t next = at;
        UChar32 c;
        // U8_NEXT moves past one code point; a malformed sequence gives a negative value, and its
        // bytes are copied unchanged as non-space.
        U8_NEXT(bytes, next, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) out += ' ';
            pendingSpace = false;
            out.append(text, static_cast<size_t>(at), static_cast<size_t>(next - at));
        }
        at = next;
    }
    return out;
}

}  // namespace

std::string RSSParser::standInTitle(const std::string& content, Date date) {
    // The text is stripped of HTML, its entities decoded and its white space collapsed before it
    // can name the item.
    std::string text = collapsedWhiteSpace(decodingHTMLEntities(strippingHTML(content, false)));
    if (text.empty()) {
        // With no text the date names the item, in UTC, as day, abbreviated month, year and time
        // to the minute.
        std::time_t seconds = std::chrono::system_clock::to_time_t(date);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char formatted[32];
        std::strftime(formatted, sizeof formatted, "%d %b %Y, %H:%M", &utc);
        return formatted;
    }
    // Count characters, not bytes, and cut after the last whole word.
    size_t characters = 0, at = 0, lastSpace = std::string::npos;
    // The scan stops after 60 characters or at the end; lastSpace keeps the byte offset of the
    // last space among them.
    while (at < text.size() && characters < kStandInTitleLength) {
        if (text[at] == ' ') lastSpace = at;
        // UTF-8 continuation bytes have the top bits 10, so skipping them moves over one whole
        // character.
        do ++at;  // to the next character's first byte
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
        ++characters;
    }
    // A text of at most 60 characters is returned whole, without an ellipsis.
    if (at >= text.size()) return text;
    // The cut is at the last space only when it lies past byte 20, a third of the limit, so a
    // short first word does not leave a tiny title; otherwise it falls after the 60th character.
    // With the last scanned space at byte 45 the title is the first 45 bytes; with the only space
    // at byte 8 it is the first 60 characters.
    size_t cut = (lastSpace != std::string::npos && lastSpace > kStandInTitleLength / 3) ? lastSpace : at;
    std::string title = text.substr(0, std::min(cut, text.size()));
    while (!title.empty() && (title.back() == ' ' || title.back() == ',' || title.back() == ';')) title.pop_back();
    return title + "\u2026";
}

std::string RSSParser::normalizedLink(const std::string& link) {
    std::string result = trimmingWhitespace(link);
    if (result.rfind("//", 0) == 0) result.insert(0, "http:");
    return result;
}

std::optional<RSSFeed> RSSParser::map(const feedkit::RSSFeed& feed, const std::string& documentURL) {
    // An RSS title falls back to the Dublin Core title before the site and document hosts.
    auto name = feedName(first({feed.title, feed.dublinCore ? feed.dublinCore->dcTitle : std::nullopt}), feed.link,
                         documentURL);
    // A feed that cannot be named is not mapped at all.
    if (!name) return std::nullopt;
    auto categories = tagSet(feed.categories, [](const feedkit::RSSFeedCategory& c) { return c.value; });
    std::string site = siteAddress(feed.link, documentURL);
    return RSSFeed{*name, mapAll(feed.items, feed, site, mapItem), normalized(feed.link), std::move(categories)};
}

std::optional<RSSFeed> RSSParser::map(const feedkit::AtomFeed& feed, const std::string& documentURL) {
    // The feed's page link is chosen by the same ranking as an entry's, then normalised, and
    // serves both the name fallback and the site address.
    auto link = normalized(chosenHref(feed.links));
    auto name = feedName(feed.title, link, documentURL);
    if (!name) return std::nullopt;
    auto categories = tagSet(feed.categories, [](const feedkit::AtomFeedCategory& c) {
        return c.attributes ? c.attributes->term : std::nullopt;
    });
    std::string site = siteAddress(link, documentURL);
    return RSSFeed{*name, mapAll(feed.entries, feed, site, mapEntry), link, std::move(categories)};
}

std::optional<RSSFeed> RSSParser::map(const feedkit::JSONFeed& feed, const std::string& documentURL) {
    // The link is the home page URL, else the feed URL, but the name falls back only to the home
    // page's host before the document's.
    auto link = normalized(feed.homePageURL ? feed.homePageURL : feed.feedUrl);
    auto name = feedName(feed.title, feed.homePageURL, documentURL);
    if (!name) return std::nullopt;
    std::string site = siteAddress(link, documentURL);
    // No feed-level categories are read for JSON Feed.
    return RSSFeed{*name, mapAll(feed.items, feed, site, mapJSONItem), link, std::nullopt};
}

void RSSParser::parse(const feedkit::Result& result, const Completion& completion, const std::string& documentURL) {
    // A failed result reaches the completion with no feed and the result's error; nothing is
    // logged or mapped.
    if (!result.isSuccess()) {
        completion(std::nullopt, result.error());
        return;
    }
    for (const auto& notice : result.notices()) Logger::warning([&] { return notice; });
    std::optional<RSSFeed> feed;
    if (const auto* rss = result.rssFeed()) feed = map(*rss, documentURL);
    if (const auto* atom = result.atomFeed()) feed = map(*atom, documentURL);
    if (const auto* json = result.jsonFeed()) feed = map(*json, documentURL);
    // The left-out count is attached only when a feed was mapped.
    if (feed) feed->itemsLeftOut = result.itemsLeftOut();
    // The completion gets the result's error beside the feed, which is absent when no document
    // could be mapped or named.
    completion(std::move(feed), result.error());
}

// Made on the first call, which the language makes safe from any thread, at utility priority, and
// shared by every later call.
dispatch::SerialQueue& RSSParser::parseQueue() {
    // Deliberately never destroyed: parses may still be queued while the process ends.
    static dispatch::SerialQueue* queue =
        makeDispatchQueue("rss_parser_parse_queue", QualityOfService::utility).release();
    return *queue;
}

}  // namespace tallowmere
