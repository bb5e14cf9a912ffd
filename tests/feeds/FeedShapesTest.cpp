// What users' feeds really hold, read through the whole parsing path (bytes
// to uniform feed), one small document per shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

#include "feeds/RSSParser.h"
#include "platform/feedkit/FeedParser.h"
#include "support/LogCapture.h"

using namespace std::chrono;
using namespace tallowmere;
namespace fk = tallowmere::feedkit;

namespace {

// Tests that push small feed documents through the whole parsing path: fk::FeedParser turns the
// bytes into a parse result, and RSSParser::parse turns that into an RSSFeed or an fk::FeedError.
// The parse helper captures the callback's two values in a Parsed, so it relies on the callback
// having run before RSSParser::parse returns. Most tests list Shape rows, each a document, an
// optional source address and content type, and a check; run parses each row and runs its check
// only once a feed has come back. Tests that watch logging wrap the parse in a test::LogCapture
// and count the lines it collected.
struct Parsed {
    std::optional<RSSFeed> feed;
    std::optional<fk::FeedError> error;
};

Parsed parse(const std::string& bytes, const std::string& url = "https://feeds.example/path/feed.xml",
             std::optional<std::string> contentType = std::nullopt) {
    Parsed parsed;
    // The URL is passed both to the byte-level parser and to RSSParser, so both stages see the
    // same source address.
    RSSParser::parse(fk::FeedParser(bytes, url, std::move(contentType)).parse(),
                     [&](std::optional<RSSFeed> feed, std::optional<fk::FeedError> error) {
                         parsed.feed = std::move(feed);
                         parsed.error = std::move(error);
                     },
                     url);
    // Both members stay empty if the callback never ran, which run and only then report as a
    // missing feed.
    return parsed;
}

// The namespace declarations are pasted into the rss start tag, so each one must be a complete
// attribute; an empty string leaves just a trailing space.
std::string rss(const std::string& channel, const std::string& namespaces = "") {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" " + namespaces + "><channel>" + channel +
           "</channel></rss>";
}

// Every document built here declares the Atom 1.0 namespace; the Atom 0.3 and unknown-namespace
// cases write out their own root element instead.
std::string atom(const std::string& body) {
    return "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">" + body + "</feed>";
}

// Latin-1 text as UTF-16LE with a byte-order mark.
std::string utf16LittleEndian(const std::string& latin1) {
    // FF FE is the UTF-16 little-endian byte-order mark, which tells the parser how to read the
    // bytes that follow.
    std::string out = "\xFF\xFE";
    // Latin-1 code points equal the first 256 Unicode code points, so each byte becomes the low
    // byte of one UTF-16 unit with a zero high byte; 'A' (0x41) turns into 0x41 0x00.
    for (char c : latin1) {
        out += c;
        out += '\0';
    }
    return out;
}

// Ready-made namespace attributes for the rss helper; AlternativeElements joins all four with
// spaces into a single string.
constexpr const char* kDublinCore = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
constexpr const char* kTerms = "xmlns:dcterms=\"http://purl.org/dc/terms/\"";
constexpr const char* kITunes = "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"";
constexpr const char* kMedia = "xmlns:media=\"http://search.yahoo.com/mrss/\"";

// Builds a UTC instant from calendar fields with no time zone involved; utc(2003, 6, 9, 23) is
// 23:00 on 9 June 2003.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
}

// Returns the single article of a one-item feed. The checks are non-fatal EXPECTs, so a wrong
// count is recorded and the test keeps running instead of stopping here.
const RSSArticle& only(const Parsed& parsed) {
    EXPECT_TRUE(parsed.feed.has_value());
    EXPECT_EQ(parsed.feed->articles.size(), 1u);
    return parsed.feed->articles.front();
}

// Rows are written as aggregate initialisers in member order: name, document, check, then
// optionally url and contentType, so a contentType can only be given together with a url.
struct Shape {
    const char* name;
    std::string document;
    std::function<void(const Parsed&)> check;
    // The same default address that parse uses, so rows that leave the address out resolve exactly
    // as a direct parse call would.
    std::string url = "https://feeds.example/path/feed.xml";
    std::optional<std::string> contentType = std::nullopt;
};

// ASSERT_TRUE returns from run as soon as one row produces no feed, so the rows after it in the
// same table are not run.
void run(const std::vector<Shape>& shapes) {
    for (const auto& shape : shapes) {
        // Tags every failure raised inside this iteration, including those in the check, with the
        // row's name.
        SCOPED_TRACE(shape.name);
        Parsed parsed = parse(shape.document, shape.url, shape.contentType);
        // On failure the parser's error message is printed, or "no feed" when the callback
        // produced neither a feed nor an error.
        ASSERT_TRUE(parsed.feed.has_value()) << (parsed.error ? parsed.error->message : "no feed");
        shape.check(parsed);
    }
}

}  // namespace

// Untitled feeds and items are kept; only items with nothing to point at go.
TEST(FeedShapes, UntitledFeedsAndItems) {
    run({
        {"feed named after its site",
         rss("<link>https://www.site.example/blog</link><item><title>t</title><link>/a</link></item>"),
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "site.example"); }},
        {"feed named after where it was read from", rss("<item><title>t</title><link>/a</link></item>"),
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "feeds.example"); }},
        {"item named after the first words of its text",
         rss("<title>F</title><item><link>http://x.example/1</link><description>&lt;p&gt;The "
             "&lt;b&gt;quick&lt;/b&gt; brown fox jumps over the lazy dog, and then it runs far away into "
             "the hills&lt;/p&gt;</description></item>"),
         [](const Parsed& p) {
             // The HTML arrives escaped inside description; tags are stripped, and the text is cut
             // after "it" with an ellipsis (U+2026) rather than kept whole.
             EXPECT_EQ(only(p).title(), "The quick brown fox jumps over the lazy dog, and then it\u2026");
         }},
        {"short text is the whole title",
         "{\"version\":\"https://jsonfeed.org/version/1.1\",\"title\":\"Micro\",\"items\":[{\"id\":\"1\","
         "\"content_text\":\"Coffee, then code.\"}]}",
         [](const Parsed& p) {
             // JSON Feed item with content_text and no title: text this short becomes the title
             // unchanged, with no ellipsis.
             EXPECT_EQ(only(p).title(), "Coffee, then code.");
             // With no url, the item's id "1" serves as its link.
             EXPECT_EQ(only(p).link(), "1");
         }},
        {"item without text named after its date",
         rss("<title>F</title><item><link>http://x.example/1</link><pubDate>Tue, 10 Jun 2003 04:00:00 "
             "GMT</pubDate></item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).title(), "10 Jun 2003, 04:00"); }},
        {"item with only text gets a stable address on the site",
         rss("<title>F</title><link>https://site.example/</link><item><description>one</description></item>"
             "<item><description>two</description></item><item><title>nothing at all</title></item>"),
         [](const Parsed& p) {
             // Three items but two articles: the item with only a title and neither link nor text
             // is dropped.
             ASSERT_EQ(p.feed->articles.size(), 2u);
             // rfind(prefix, 0) == 0 is a starts-with test: the made-up address is the channel
             // link plus a "#item-" fragment.
             EXPECT_EQ(p.feed->articles[0].link().rfind("https://site.example/#item-", 0), 0u);
             EXPECT_NE(p.feed->articles[0].link(), p.feed->articles[1].link());
             // Parsing a document whose only item is "one" must give the same address as "one"
             // received among other items, so the address depends on the item itself and not on
             // its neighbours.
             EXPECT_EQ(parse(rss("<title>F</title><link>https://site.example/</link><item><description>one"
                                 "</description></item>"))
                           .feed->articles[0]
                           .link(),
                       p.feed->articles[0].link());
         }},
        {"atom entry without link takes its id",
         atom("<title>A</title><entry><id>tag:x.example,2024:1</id><title>e</title></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).link(), "tag:x.example,2024:1"); }},
    });
}

// Dublin Core, RSS <author>, iTunes, Media RSS and XHTML bodies stand in
// where the usual elements are missing, and only there.
TEST(FeedShapes, AlternativeElements) {
    // All four namespaces are declared for every row, including the "usual elements win" row, so
    // the alternatives there are readable and lose only on precedence.
    std::string ns = std::string(kDublinCore) + " " + kTerms + " " + kITunes + " " + kMedia;
    run({
        {"dublin core",
         rss("<dc:title>Channel</dc:title><item><dc:title>Item</dc:title><link>http://x.example/1</link>"
             "<dc:description>Body</dc:description><dc:subject>one</dc:subject><dc:subject>two</dc:subject>"
             "<dcterms:issued>2024-05-01T10:00:00Z</dcterms:issued></item>",
             ns),
         [](const Parsed& p) {
             // There is no plain title element, so dc:title names the channel.
             EXPECT_EQ(p.feed->name, "Channel");
             const auto& a = only(p);
             EXPECT_EQ(a.title(), "Item");
             EXPECT_EQ(a.content(), "Body");
             // Both dc:subject values end up as tags; tags form a set, so their order is not
             // checked.
             EXPECT_EQ(a.tags(), (std::set<std::string>{"one", "two"}));
             EXPECT_EQ(a.date(), utc(2024, 5, 1, 10));
         }},
        {"dcterms modified",
         rss("<title>F</title><item><title>t</title><link>http://x.example/1</link>"
             "<dcterms:modified>2024-05-02T00:00:00Z</dcterms:modified></item>",
             ns),
         [](const Parsed& p) { EXPECT_EQ(only(p).date(), utc(2024, 5, 2)); }},
        {"rss author",
         rss("<title>F</title><item><title>t</title><link>http://x.example/1</link>"
             "<author>ann@x.example (Ann)</author></item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).creator(), "ann@x.example (Ann)"); }},
        {"itunes",
         rss("<title>F</title><item><title>t</title><link>http://x.example/1</link><itunes:author>Bo</itunes:author>"
             "<itunes:summary>Notes</itunes:summary><itunes:category text=\"Arts\"><itunes:category "
             "text=\"Design\"/></itunes:category></item>",
             ns),
         [](const Parsed& p) {
             const auto& a = only(p);
             EXPECT_EQ(a.creator(), "Bo");
             EXPECT_EQ(a.content(), "Notes");
             EXPECT_EQ(a.tags(), (std::set<std::string>{"Arts", "Design"}));
         }},
        {"media rss, also inside a group",
         rss("<title>F</title><item><link>http://x.example/1</link><media:group><media:title>Clip</media:title>"
             "<media:description>About</media:description></media:group><media:category>video"
             "</media:category></item>",
             ns),
         [](const Parsed& p) {
             const auto& a = only(p);
             EXPECT_EQ(a.title(), "Clip");
             EXPECT_EQ(a.content(), "About");
             EXPECT_EQ(a.tags(), std::set<std::string>{"video"});
         }},
        {"xhtml body",
         rss("<title>F</title><item><title>t</title><link>http://x.example/1</link><body "
             "xmlns=\"http://www.w3.org/1999/xhtml\"><p>Hi <b>there</b></p></body></item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).content(), "<p>Hi <b>there</b></p>"); }},
        {"usual elements win",
         rss("<title>Usual</title><dc:title>DC</dc:title><item><title>T</title><dc:title>D</dc:title>"
             "<link>http://x.example/1</link><description>Desc</description><itunes:summary>S</itunes:summary>"
             "<category>c</category><dc:subject>s</dc:subject><dc:creator>C</dc:creator><author>a@x</author>"
             "</item>",
             ns),
         [](const Parsed& p) {
             // Each usual element and its alternative are both present here; the checks confirm
             // the usual ones are the ones picked.
             EXPECT_EQ(p.feed->name, "Usual");
             const auto& a = only(p);
             EXPECT_EQ(a.title(), "T");
             EXPECT_EQ(a.content(), "Desc");
             EXPECT_EQ(a.tags(), std::set<std::string>{"c"});
             // With both present, the dc:creator value "C" becomes the creator, not the RSS author
             // "a@x".
             EXPECT_EQ(a.creator(), "C");
         }},
    });
}

// The first of repeated date elements holds; Atom's published date is read.
TEST(FeedShapes, AtomPublishedAndRepeatedDates) {
    // In Atom, published is used only when there is no updated, and any repeated date element
    // keeps its first value.
    run({
        {"published only",
         atom("<title>A</title><entry><title>e</title><link href=\"http://x.example/1\"/>"
              "<published>2024-03-01T08:00:00Z</published></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).date(), utc(2024, 3, 1, 8)); }},
        {"atom 0.3 issued",
         "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><title>A</title><entry><title>e</title>"
         "<link rel=\"alternate\" type=\"text/html\" href=\"http://x.example/1\"/><issued>2024-03-02T00:00:00Z"
         "</issued></entry></feed>",
         [](const Parsed& p) { EXPECT_EQ(only(p).date(), utc(2024, 3, 2)); }},
        {"updated wins over published",
         atom("<title>A</title><entry><title>e</title><link href=\"http://x.example/1\"/>"
              "<published>2024-03-01T00:00:00Z</published><updated>2024-03-05T00:00:00Z</updated></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).date(), utc(2024, 3, 5)); }},
        {"repeated updated keeps the first",
         atom("<title>A</title><entry><title>e</title><link href=\"http://x.example/1\"/>"
              "<updated>2024-03-05T00:00:00Z</updated><updated>2025-01-01T00:00:00Z</updated></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).date(), utc(2024, 3, 5)); }},
        {"repeated pubDate keeps the first",
         rss("<title>F</title><item><title>t</title><link>http://x.example/1</link><pubDate>Sat, 02 Mar 2024 "
             "00:00:00 GMT</pubDate><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).date(), utc(2024, 3, 2)); }},
    });
}

// Relative addresses are made absolute against xml:base, scoped per element,
// else against the address the document came from.
TEST(FeedShapes, RelativeAddresses) {
    // Relative addresses resolve per RFC 3986 against the nearest xml:base, and otherwise against
    // the document address.
    run({
        {"rss link against the document address",
         rss("<title>F</title><link>/</link><item><title>t</title><link>../posts/1</link></item>"),
         [](const Parsed& p) {
             EXPECT_EQ(p.feed->link, "https://feeds.example/");
             EXPECT_EQ(only(p).link(), "https://feeds.example/posts/1");
         },
         "https://feeds.example/path/feed.xml"},
        {"permalink guid resolved, other guid kept",
         rss("<title>F</title><item><title>a</title><guid>/p/1</guid></item><item><title>b</title>"
             "<guid isPermaLink=\"false\">1234</guid></item>"),
         [](const Parsed& p) {
             ASSERT_EQ(p.feed->articles.size(), 2u);
             EXPECT_EQ(p.feed->articles[0].link(), "https://feeds.example/p/1");
             EXPECT_EQ(p.feed->articles[1].link(), "1234");
         }},
        {"atom xml:base scoped per element",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"http://base.example/blog/\"><title>A</title>"
         "<link href=\"./\"/><entry xml:base=\"entries/\"><title>e</title><link href=\"one\"/></entry>"
         "<entry><title>f</title><link href=\"two\"/></entry></feed>",
         [](const Parsed& p) {
             // The feed's "./" resolves against its own xml:base.
             EXPECT_EQ(p.feed->link, "http://base.example/blog/");
             ASSERT_EQ(p.feed->articles.size(), 2u);
             EXPECT_EQ(p.feed->articles[0].link(), "http://base.example/blog/entries/one");
             // The second entry has no base of its own, so the first entry's xml:base must not
             // carry over to it.
             EXPECT_EQ(p.feed->articles[1].link(), "http://base.example/blog/two");
         }},
        {"json feed against the document address",
         "{\"version\":\"https://jsonfeed.org/version/1\",\"title\":\"J\",\"home_page_url\":\"/\",\"items\":["
         "{\"id\":\"1\",\"title\":\"t\",\"url\":\"posts/1\"}]}",
         [](const Parsed& p) {
             // JSON Feed has no xml:base, so both addresses resolve against the document address.
             EXPECT_EQ(p.feed->link, "https://feeds.example/");
             // "posts/1" has no leading slash, so it replaces only feed.xml and keeps the /path/
             // directory.
             EXPECT_EQ(only(p).link(), "https://feeds.example/path/posts/1");
         }},
        {"absolute addresses untouched",
         rss("<title>F</title><item><title>t</title><link> https://other.example/a?b=1 </link></item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).link(), "https://other.example/a?b=1"); }},
    });
}

// When an Atom entry has several links, the one with no rel or with rel="alternate" is chosen as
// the item's link; the text of a link element is used when it has no href.
TEST(FeedShapes, AtomLinkChoice) {
    run({
        {"a link without rel is the alternate one",
         atom("<title>A</title><entry><title>e</title><link rel=\"related\" href=\"http://x.example/rel\"/>"
              "<link href=\"http://x.example/page\"/></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).link(), "http://x.example/page"); }},
        {"alternate beats related and via",
         atom("<title>A</title><entry><title>e</title><link rel=\"via\" type=\"text/html\" "
              "href=\"http://x.example/via\"/><link rel=\"alternate\" href=\"http://x.example/alt\"/></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).link(), "http://x.example/alt"); }},
        {"address in the element text",
         atom("<title>A</title><entry><title>e</title><link>http://x.example/text</link></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).link(), "http://x.example/text"); }},
    });
}

// Atom content is base64-decoded either when marked with the Atom 0.3 mode="base64" or when its
// Atom 1.0 type is neither text nor markup; text types stay as written.
TEST(FeedShapes, Base64AtomContent) {
    // "<p>Hello, world</p>"
    run({
        {"atom 0.3 mode",
         "<feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\"><title>A</title><entry><title>e</title>"
         "<link rel=\"alternate\" type=\"text/html\" href=\"http://x.example/1\"/><content type=\"text/html\" "
         "mode=\"base64\">PHA+SGVsbG8s\nIHdvcmxkPC9wPg==</content></entry></feed>",
         [](const Parsed& p) { EXPECT_EQ(only(p).content(), "<p>Hello, world</p>"); }},
        {"atom 1.0 binary type",
         atom("<title>A</title><entry><title>e</title><link href=\"http://x.example/1\"/>"
              "<content type=\"application/octet-stream\">PHA+SGVsbG8sIHdvcmxkPC9wPg==</content></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).content(), "<p>Hello, world</p>"); }},
        {"text types stay as they are",
         atom("<title>A</title><entry><title>e</title><link href=\"http://x.example/1\"/>"
              "<content type=\"text/plain\">PHA+</content></entry>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).content(), "PHA+"); }},
    });
}

// One bad byte must not lose the feed; Latin-1 is Windows-1252; the HTTP
// charset overrides the declaration for text and XML types.
TEST(FeedShapes, CharacterSets) {
    // No encoding is declared, so the bytes are read as UTF-8; \xE9 is not valid UTF-8 on its own
    // and must become U+FFFD while the feed is still kept.
    const std::string latin1InUTF8 = rss("<title>Caf\xE9</title>");
    // The rss helper's own declaration is exactly 21 characters long, so substr(21) drops it and
    // the windows-1252 declaration takes its place.
    const std::string unassigned =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + rss("<title>a\x81 b\x93q\x94</title>").substr(21);
    // The ISO-8859-1 declaration is decoded as Windows-1252, so bytes 0x93, 0x94 and 0x96 come out
    // as curly quotes and an en dash instead of control codes.
    const std::string declaredLatin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><title>\x93quoted\x94 \x96 dash</title>"
        "</channel></rss>";
    // Declared as UTF-8, yet the byte \xEF is only read as ï when the HTTP charset in the row
    // below takes precedence over the declaration.
    const std::string declaredUTF8 =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss><channel><title>na\xEFve</title></channel></rss>";
    // The last two fields of a row are the source address and the Content-Type header whose
    // charset the parser may apply.
    run({
        {"latin-1 byte in a utf-8 feed", latin1InUTF8,
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "Caf\uFFFD"); }},
        {"unassigned windows-1252 byte", unassigned,
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "a\u0081 b\u201Cq\u201D"); }},  // as browsers read it
        {"iso-8859-1 read as windows-1252", declaredLatin1,
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "\u201Cquoted\u201D \u2013 dash"); }},
        {"http charset overrides the declaration", declaredUTF8,
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "na\u00EFve"); }, "https://feeds.example/f",
         "text/xml; charset=ISO-8859-1"},
        {"http charset of other types ignored", declaredLatin1,
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "\u201Cquoted\u201D \u2013 dash"); },
         "https://feeds.example/f", "application/xml; charset=utf-8"},
        {"utf-16 with a byte-order mark",
         utf16LittleEndian("<rss><channel><title>\xE9</title></channel></rss>"),
         [](const Parsed& p) { EXPECT_EQ(p.feed->name, "\u00E9"); }},
    });
}

// Documents are recognised by their shape even under an unexpected namespace or with a cut-off
// end: the RSS 2.0 namespace variant, an Atom-like feed in an unknown namespace, and a document
// missing the final '>'.
TEST(FeedShapes, RecognisedAsFeeds) {
    run({
        {"rss 2.0 in the userland namespace",
         "<rss version=\"2.0\" xmlns=\"http://backend.userland.com/rss2\"><channel><title>U</title><item>"
         "<title>t</title><link>http://x.example/1</link></item></channel></rss>",
         [](const Parsed& p) { EXPECT_EQ(only(p).title(), "t"); }},
        {"atom shape in an unknown namespace",
         "<feed xmlns=\"http://example.com/newformat#\"><title>N</title><entry><title>e</title>"
         "<link href=\"http://x.example/1\"/></entry></feed>",
         [](const Parsed& p) {
             EXPECT_EQ(p.feed->name, "N");
             EXPECT_EQ(only(p).link(), "http://x.example/1");
         }},
        {"cut inside the last end tag",
         "<rss version=\"2.0\"><channel><title>Cut</title><item><title>t</title><link>http://x.example/1</link>"
         "</item></channel></rss",
         [](const Parsed& p) { EXPECT_EQ(only(p).title(), "t"); }},
    });
}

// pubDate values with 12-hour clocks and named time zones are turned into UTC instants; a zone
// name the parser does not know keeps the wall time and is logged.
TEST(FeedShapes, Dates) {
    auto item = [](const std::string& date) {
        // Each date is wrapped in an otherwise valid one-item feed, so the only thing that differs
        // between cases is the date.
        return rss("<title>F</title><item><title>t</title><link>http://x.example/1</link><pubDate>" + date +
                   "</pubDate></item>");
    };
    struct Case {
        const char* date;
        system_clock::time_point expected;
    };
    // Expected values are the wall time minus the zone offset: IST is +5:30, so 10:00 becomes
    // 04:30; AEDT is +11, so the result falls on the previous day at 23:00. For 12-hour times,
    // 12:15 AM is 00:15 and 12:15 pm is 12:15.
    const Case cases[] = {
        {"Tue, 10 Jun 2003 04:00 PM GMT", utc(2003, 6, 10, 16)},
        {"Tue, 10 Jun 2003 12:15 AM GMT", utc(2003, 6, 10, 0, 15)},
        {"Tue, 10 Jun 2003 12:15 pm GMT", utc(2003, 6, 10, 12, 15)},
        {"Tue, 10 Jun 2003 10:00:00 IST", utc(2003, 6, 10, 4, 30)},
        {"Tue, 10 Jun 2003 10:00:00 AEST", utc(2003, 6, 10, 0)},
        {"Tue, 10 Jun 2003 10:00:00 AEDT", utc(2003, 6, 9, 23)},
        {"Tue, 10 Jun 2003 10:00:00 JST", utc(2003, 6, 10, 1)},
        {"Tue, 10 Jun 2003 10:00:00 CET", utc(2003, 6, 10, 9)},
        {"Tue, 10 Jun 2003 10:00:00 CEST", utc(2003, 6, 10, 8)},
        {"Tue, 10 Jun 2003 10:00:00 BST", utc(2003, 6, 10, 9)},
        {"Tue, 10 Jun 2003 10:00:00 EET", utc(2003, 6, 10, 8)},
        {"Tue, 10 Jun 2003 10:00:00 HKT", utc(2003, 6, 10, 2)},
        {"Tue, 10 Jun 2003 10:00:00 SGT", utc(2003, 6, 10, 2)},
        {"Tue, 10 Jun 2003 10:00:00 NZST", utc(2003, 6, 9, 22)},
    };
    // EXPECT rather than ASSERT, so every case runs, and the date string is printed with any
    // failure.
    for (const auto& c : cases) {
        Parsed parsed = parse(item(c.date));
        EXPECT_EQ(only(parsed).date(), c.expected) << c.date;
    }

    // The capture is created only after the loop, so lines logged by the known zones above are not
    // counted here.
    test::LogCapture log;
    Parsed unknown = parse(item("Tue, 10 Jun 2003 10:00:00 XYZT"));
    // The unknown zone falls back to treating 10:00 as UTC, so no offset is applied.
    EXPECT_EQ(only(unknown).date(), utc(2003, 6, 10, 10));  // the wall time is kept
    auto lines = log.lines();
    // Exactly one log line is expected, and it must name the zone that was not recognised.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("XYZT"), std::string::npos);
}

// Titles are reduced to plain text: tags are dropped, script elements and comments disappear along
// with their contents, and entities are decoded.
TEST(FeedShapes, TitlesArePlainText) {
    run({
        {"markup elements and scripts in a title",
         rss("<title>F</title><item><title>Big <b>news</b><script>alert(1)</script> today</title>"
             "<link>http://x.example/1</link></item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).title(), "Big news today"); }},
        {"comments in a title",
         rss("<title>F<!-- hidden --></title><item><title>A <!-- c -->B</title><link>http://x.example/1</link>"
             "</item>"),
         [](const Parsed& p) {
             EXPECT_EQ(p.feed->name, "F");
             EXPECT_EQ(only(p).title(), "A B");
         }},
        {"escaped markup in an html title",
         atom("<title type=\"html\">&lt;em&gt;Feed&lt;/em&gt;</title><entry><title type=\"html\">"
              "Q&amp;amp;A &lt;script&gt;x()&lt;/script&gt;&lt;!-- c --&gt;now</title>"
              "<link href=\"http://x.example/1\"/></entry>"),
         [](const Parsed& p) {
             // The feed title is marked as HTML, so the escaped em tags are decoded first and then
             // stripped.
             EXPECT_EQ(p.feed->name, "Feed");
             // XML decoding turns &amp;amp; into &amp;; it stays as written in the title, while
             // the decoded script and comment are removed.
             EXPECT_EQ(only(p).title(), "Q&amp;A now");
         }},
        {"a less-than sign that opens nothing stays", rss("<title>F</title><item><title>a &lt; b</title>"
                                                          "<link>http://x.example/1</link></item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).title(), "a < b"); }},
        {"unknown entity kept as written",
         rss("<title>F</title><item><title>Fish &doesnotexist; chips</title><link>http://x.example/1</link>"
             "</item>"),
         [](const Parsed& p) { EXPECT_EQ(only(p).title(), "Fish &doesnotexist; chips"); }},
    });
}

// Only the newest items of a huge document are read (undated: the first), and the cut is logged.
TEST(FeedShapes, ItemLimit) {
    // Seven items more than the limit, so every document below must report exactly 7 items left
    // out.
    const size_t total = fk::FeedParser::kMaximumItems + 7;
    std::string items;
    // The JSON Feed items carry no url, so their ids "0", "1", … act as their links.
    std::string json = "{\"version\":\"https://jsonfeed.org/version/1\",\"title\":\"J\",\"items\":[";
    for (size_t i = 0; i < total; ++i) {
        items += "<item><title>" + std::to_string(i) + "</title><link>http://x.example/" + std::to_string(i) +
                 "</link></item>";
        // A comma comes before every item except the first, so the JSON array stays valid.
        json += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(i) + "\",\"title\":\"" +
                std::to_string(i) + "\"}";
    }
    json += "]}";
    // No entry in any of the three documents has a date, so the cut falls back to keeping the
    // first items in document order.
    const std::string atomEntries = [&] {
        std::string out;
        for (size_t i = 0; i < total; ++i)
            out += "<entry><title>" + std::to_string(i) + "</title><link href=\"http://x.example/" +
                   std::to_string(i) + "\"/></entry>";
        return out;
    }();
    const std::string documents[] = {rss("<title>R</title>" + items), atom("<title>A</title>" + atomEntries),
                                     json};
    for (const auto& document : documents) {
        // A fresh capture for each document, so each one must log its own single line.
        test::LogCapture log;
        Parsed parsed = parse(document);
        ASSERT_TRUE(parsed.feed.has_value());
        ASSERT_EQ(parsed.feed->articles.size(), fk::FeedParser::kMaximumItems);
        // Undated items keep the document's order: titles "0" through kMaximumItems - 1 stay, and
        // the last seven are left out.
        EXPECT_EQ(parsed.feed->articles.front().title(), "0");
        EXPECT_EQ(parsed.feed->articles.back().title(), std::to_string(fk::FeedParser::kMaximumItems - 1));
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        // The log line must give both numbers, e.g. with a limit of 100 it reads "only the newest
        // 100 of the 107 items".
        EXPECT_NE(lines[0].find("only the newest " + std::to_string(fk::FeedParser::kMaximumItems) + " of the " +
                                std::to_string(total) + " items"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(parsed.feed->itemsLeftOut, 7u);
    }
}

// A document longer than the limit keeps its newest items whatever its order:
// a feed listing its oldest posts first still has its new ones read. Items
// of one date, and undated ones, keep the document's order.
TEST(FeedShapes, ItemLimitKeepsTheNewest) {
    // Ten items over the limit, all dated, listed oldest first, so the ten oldest, "0" through
    // "9", are the ones that must go.
    const size_t limit = fk::FeedParser::kMaximumItems;
    const size_t total = limit + 10;
    const auto oldest = utc(2020, 1, 1);
    // Item n is dated n minutes after the oldest; the document lists them oldest first.
    auto rfc822 = [&](size_t n) {
        // Item n's time is the oldest instant plus n minutes, so each dated item has its own
        // distinct minute.
        const auto seconds = system_clock::to_time_t(oldest + minutes(n));
        std::tm parts{};
        // gmtime_r splits the time into calendar fields in UTC, matching the +0000 written into
        // the RFC 822 text.
        gmtime_r(&seconds, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
        return std::string(text);
    };
    // The same instant written as ISO 8601 with a Z suffix, used for Atom updated and JSON
    // date_published.
    auto iso = [&](size_t n) {
        const auto seconds = system_clock::to_time_t(oldest + minutes(n));
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        return std::string(text);
    };
    std::string rssItems, atomEntries, jsonItems;
    // All three formats carry the same titles and dates, so the first three rows expect the same
    // outcome.
    for (size_t n = 0; n < total; ++n) {
        const std::string number = std::to_string(n);
        rssItems += "<item><title>" + number + "</title><link>http://x.example/" + number + "</link><pubDate>" +
                    rfc822(n) + "</pubDate></item>\n";
        atomEntries += "<entry><title>" + number + "</title><link href=\"http://x.example/" + number +
                       "\"/><updated>" + iso(n) + "</updated></entry>\n";
        jsonItems += std::string(n ? "," : "") + "{\"id\":\"" + number + "\",\"title\":\"" + number +
                     "\",\"url\":\"http://x.example/" + number + "\",\"date_published\":\"" + iso(n) + "\"}";
    }
    // One undated item at the document's start and one of the oldest date at its end.
    const std::string undated = "<item><title>undated</title><link>http://x.example/u</link></item>";
    // Carries the same date as item "0", the oldest one, but comes last in the document.
    const std::string tie = "<item><title>tie</title><link>http://x.example/t</link><pubDate>" + rfc822(0) +
                            "</pubDate></item>";
    struct Row {
        const char* what;
        std::string document;
        std::vector<std::string> kept;     // the first titles, in order
        std::string last;                  // the last title
        std::vector<std::string> leftOut;  // titles that must be missing
        size_t leftOutCount;
    };
    // Undated row: total + 1 items, so 11 go; the undated item stays first and the dated ones "0"
    // through "10" go, leaving "11" next. Tie row: "tie" and "0" share the oldest date and both go
    // along with "1" through "9", again 11.
    const std::vector<Row> rows = {
        {"RSS, oldest first", rss("<title>R</title>" + rssItems), {"10", "11"}, std::to_string(total - 1),
         {"0", "9"}, 10},
        {"Atom, oldest first", atom("<title>A</title>" + atomEntries), {"10", "11"}, std::to_string(total - 1),
         {"0", "9"}, 10},
        {"JSON Feed, oldest first",
         "{\"version\":\"https://jsonfeed.org/version/1.1\",\"title\":\"J\",\"items\":[" + jsonItems + "]}",
         {"10", "11"}, std::to_string(total - 1), {"0", "9"}, 10},
        {"an undated item is kept, in its place", rss("<title>R</title>" + undated + rssItems), {"undated", "11"},
         std::to_string(total - 1), {"0", "10"}, 11},
        {"of one date, the earlier in the document is kept", rss("<title>R</title>" + rssItems + tie), {"10", "11"},
         std::to_string(total - 1), {"0", "9", "tie"}, 11},
    };
    // SCOPED_TRACE names the row in any failure, since every row runs the same checks.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::LogCapture log;
        Parsed parsed = parse(row.document);
        ASSERT_TRUE(parsed.feed.has_value());
        const auto& articles = parsed.feed->articles;
        // Every row holds more items than the limit, so each must come back cut to exactly the
        // limit.
        ASSERT_EQ(articles.size(), limit);
        // Kept items are in document order, oldest first, and are not sorted by date: the first
        // kept title is "10", not the newest one.
        for (size_t i = 0; i < row.kept.size(); ++i) EXPECT_EQ(articles[i].title(), row.kept[i]);
        EXPECT_EQ(articles.back().title(), row.last);
        // none_of checks that each left-out title appears nowhere among the kept articles; the
        // title is printed if it is found.
        for (const auto& title : row.leftOut)
            EXPECT_TRUE(std::none_of(articles.begin(), articles.end(),
                                     [&](const RSSArticle& article) { return article.title() == title; }))
                << title;
        // itemsLeftOut counts every dropped item, the undated one or the tie included, not just
        // the ten oldest dated ones.
        EXPECT_EQ(parsed.feed->itemsLeftOut, row.leftOutCount);
    }
}
