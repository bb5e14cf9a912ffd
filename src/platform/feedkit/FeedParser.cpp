/*
 * Turns a downloaded document into a feed result. parseSource first rejects documents above the
 * size limit. A document whose first non-space byte (after a UTF-8 mark) is '{' goes to the JSON
 * Feed reader. Any other document is converted to UTF-8, using the Content-Type charset when one
 * is given, and then read as XML, first strictly and then in recovering mode. The XML root picks
 * the RSS or Atom reader, and both share one XmlText that caps entity expansion. Each successful
 * result carries the readers' notices and a note on items cut at kMaximumItems.
 */
#include "platform/feedkit/FeedParser.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/feedkit/AtomReader.h"
#include "platform/feedkit/DocumentCharset.h"
#include "platform/feedkit/JsonFeedReader.h"
#include "platform/feedkit/RssReader.h"
#include "platform/feedkit/XmlDocument.h"
#include "platform/feedkit/XmlText.h"

namespace tallowmere::feedkit {
namespace {

// What the document's own entities may add to the text, beyond its size.
constexpr size_t kMinimumExpansionBudget = 1u << 20;

std::string_view withoutUTF8ByteOrderMark(std::string_view bytes) {
    // Only the UTF-8 byte order mark is removed; any other leading bytes stay as they are.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return bytes;
}

bool looksLikeJSON(std::string_view bytes) {
    bytes = withoutUTF8ByteOrderMark(bytes);
    auto first = std::find_if(bytes.begin(), bytes.end(),
                              [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
    // An empty or all-whitespace document counts as not JSON and takes the XML path.
    return first != bytes.end() && *first == '{';
}

std::string itemsLeftOutNotice(size_t leftOut, const std::string& documentURL) {
    // If the limit were 100 and 20 items were left out, this reads "only the newest 100 of the 120
    // items of" followed by the URL.
    return "only the newest " + std::to_string(FeedParser::kMaximumItems) + " of the " +
           std::to_string(FeedParser::kMaximumItems + leftOut) + " items of " +
           (documentURL.empty() ? std::string("a feed") : documentURL) + " were read";
}

Result withItemsLeftOut(Result result, size_t leftOut, std::vector<std::string> notices, const std::string& documentURL) {
    if (leftOut > 0) notices.push_back(itemsLeftOutNotice(leftOut, documentURL));
    result.setNotices(std::move(notices));
    result.setItemsLeftOut(leftOut);
    return result;
}

Result readXmlFeed(const XmlDocument& document, size_t documentSize, const std::string& documentURL) {
    // The budget grows with the document. A 2 MiB document may add 8 MiB through entities, while
    // anything under 256 KiB gets the 1 MiB floor.
    XmlText text(std::max(kMinimumExpansionBudget, documentSize * 4));
    const xmlNode* root = document.root();
    auto finished = [&](Result result) {
        // The cap is checked after reading, so a document that passed it fails as a whole even
        // though a reader produced a result.
        if (text.exceeded())
            return Result::failure({FeedError::Code::unsafeContent, "entity expansion exceeds the limit"});
        return withItemsLeftOut(std::move(result), document.itemsLeftOut(), std::move(text.notices()), documentURL);
    };
    if (RssReader::isRoot(root)) return finished(Result::rss(RssReader(text).read(root)));
    if (AtomReader::isRoot(root)) return finished(Result::atom(AtomReader(text).read(root)));
    return Result::failure({FeedError::Code::notAFeed, "the document is neither RSS nor Atom"});
}

Result parseXml(std::string_view bytes, const std::string& documentURL) {
    constexpr size_t limit = FeedParser::kMaximumItems;
    auto strict = XmlDocument::load(bytes, XmlDocument::Mode::strict, documentURL, limit);
    if (auto* document = std::get_if<XmlDocument>(&strict)) return readXmlFeed(*document, bytes.size(), documentURL);
    // The recovering load runs only after the strict one failed, and its own error is dropped.
    auto recovered = XmlDocument::load(bytes, XmlDocument::Mode::recovering, documentURL, limit);
    if (auto* document = std::get_if<XmlDocument>(&recovered))
        return readXmlFeed(*document, bytes.size(), documentURL);
    // The strict read's message names the first fault, which is the useful one.
    return Result::failure(std::get<FeedError>(strict));
}

}  // namespace

Result FeedParser::parseSource(const Source& source) {
    std::string_view bytes = source.data;
    if (bytes.size() > kMaximumDocumentSize)
        return Result::failure({FeedError::Code::tooLarge, "the document is larger than 50 MiB"});
    if (looksLikeJSON(bytes)) {
        bytes = withoutUTF8ByteOrderMark(bytes);
        auto repaired = DocumentCharset::repairedUTF8(bytes);
        size_t leftOut = 0;
        // When no repaired copy comes back, the bytes are read as they are.
        auto read = JsonFeedReader::read(repaired ? *repaired : bytes, source.documentURL, kMaximumItems, &leftOut);
        if (auto* feed = std::get_if<JSONFeed>(&read))
            return withItemsLeftOut(Result::json(std::move(*feed)), leftOut, {}, source.documentURL);
        return Result::failure(std::get<FeedError>(read));
    }
    std::optional<std::string> httpCharset;
    if (source.contentType) httpCharset = DocumentCharset::fromContentType(*source.contentType);
    auto text = DocumentCharset::toUTF8(bytes, httpCharset);
    // When no conversion comes back, the raw bytes go to the XML parser unchanged.
    return parseXml(text ? std::string_view(*text) : bytes, source.documentURL);
}

FeedParser::FeedParser(std::string data, std::string documentURL, std::optional<std::string> contentType)
    : source_(std::make_shared<const Source>(
          Source{std::move(data), std::move(documentURL), std::move(contentType)})) {}

Result FeedParser::parse() const { return parseSource(*source_); }

void FeedParser::parseAsync(dispatch::Queue& queue, std::function<void(Result)> callback) const {
    // The block holds its own copy of the shared_ptr, so the source stays alive for it even if
    // this parser is destroyed first.
    queue.async([source = source_, callback = std::move(callback)] { callback(parseSource(*source)); });
}

}  // namespace tallowmere::feedkit
