/*
 * Checks TextRenderer against small HTML fragments. Each Rendering case is wrapped in html and
 * body tags, parsed with HtmlDocument, rendered from the body, and compared with plain text.
 * RenderText covers layout: whitespace, block and br breaks, lists, tables, pre, entities and
 * elements that show nothing. RenderLinks passes a URLResolver built from a page address, so web
 * and mail links come out as absolute a tags. It then checks that rendering the same body without
 * a resolver gives that same text with every tag stripped.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/readability/HtmlDocument.h"
#include "platform/readability/TextRenderer.h"
#include "platform/readability/URLResolver.h"

using namespace tallowmere::readability;

namespace {

// One parameter case. The instantiations' name generator turns name into the test's suffix, so it
// must be a valid gtest name (letters, digits, underscores) and unique within its suite.
struct Rendering {
    const char* name;
    const char* html;
    const char* expected;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const Rendering& r) { return out << r.name; }

}  // namespace

class RenderText : public testing::TestWithParam<Rendering> {};

TEST_P(RenderText, ShowsTextAsABrowserLaysItOut) {
    const Rendering& r = GetParam();
    // The empty second argument is the page address, so no link in these cases has an address to
    // be made absolute against.
    const auto document = HtmlDocument::parse(std::string("<html><body>") + r.html + "</body></html>", "");
    ASSERT_TRUE(document);
    EXPECT_EQ(TextRenderer::render(document->body()), r.expected);
}

// Example: BrIsALineTwoBrAParagraph expects one br to give a newline, and two, even with a space
// between them, to give a blank line.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderText,
    testing::Values(
        Rendering{"WhiteSpaceCollapses", "<p>  One   two\n\t three </p>", "One two three"},
        Rendering{"ParagraphsAreSeparatedByABlankLine", "<p>One</p><p>Two</p><div>Three</div>",
                  "One\n\nTwo\n\nThree"},
        Rendering{"InlineElementsJoin", "<p>a<b>b</b> <i>c</i>, <a href='#'>d</a></p>", "ab c, d"},
        Rendering{"BrIsALineTwoBrAParagraph", "<div>one<br>two<br><br>three<br/> <br>four</div>",
                  "one\ntwo\n\nthree\n\nfour"},
        Rendering{
            "ListItemsAndRowsAreLines",
            "<ul><li>a</li><li>b</li></ul><table><tr><td>c</td><td>d</td></tr><tr><td>e</td></tr></table>",
            "a\nb\n\nc d\ne"},
        Rendering{"PreformattedTextStands", "<p>Code:</p><pre>  x = 1\n    y = 2</pre><p>End</p>",
                  "Code:\n\n  x = 1\n    y = 2\n\nEnd"},
        Rendering{"NoBreakSpacesAreSpaces", "<p>x&nbsp;&nbsp;y</p>", "x y"},
        Rendering{"EntitiesAreDecoded", "<p>Fish &amp; chips &lt;3 &eacute;t&eacute;</p>",
                  "Fish & chips <3 été"},
        Rendering{"ScriptsAndPlayersShowNothing",
                  "<p>a<script>var x = 1;</script><iframe>fallback</iframe><video>no video</video>b</p>",
                  "ab"},
        Rendering{"HeadingsAreParagraphs", "<h2>Title</h2>Text<h3>Sub</h3>", "Title\n\nText\n\nSub"}),
    [](const auto& info) { return std::string(info.param.name); });

// Rendered with the page's address, links to web and mail addresses stay
// links, made absolute; any other link is its text alone.
class RenderLinks : public testing::TestWithParam<Rendering> {};

TEST_P(RenderLinks, KeepsWebAndMailLinksAbsolute) {
    const Rendering& r = GetParam();
    const std::string pageURL = "https://news.example/2026/story.html";
    const auto document = HtmlDocument::parse(std::string("<html><body>") + r.html + "</body></html>", pageURL);
    ASSERT_TRUE(document);
    const URLResolver resolver(pageURL, "");
    EXPECT_EQ(TextRenderer::render({document->body()}, &resolver), r.expected);
    // Without the resolver, the same text without any tag.
    std::string plain = r.expected;
    // Erases each '<' through the next '>', so <a href="x">d</a> leaves d. This relies on the
    // expected texts holding no '<' outside a tag.
    for (std::size_t open; (open = plain.find('<')) != std::string::npos;) plain.erase(open, plain.find('>', open) - open + 1);
    EXPECT_EQ(TextRenderer::render(document->body()), plain);
}

// OtherSchemesAreText expects the javascript and data schemes, a mailto with a space inside, a
// link without href and a fragment-only href to all render as text alone. MailAddresses shows that
// spaces around the href are trimmed. SpacesAndBreaksStayOutside shows spaces inside the link
// moving outside the tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderLinks,
    testing::Values(
        Rendering{"WebAddresses",
                  "<p>See <a href='http://a.example/x'>the list</a> and <a href='https://b.example/'>this</a>.</p>",
                  "See <a href=\"http://a.example/x\">the list</a> and <a href=\"https://b.example/\">this</a>."},
        Rendering{"RelativeAddressesAreMadeAbsolute",
                  "<p><a href='/about'>About</a>, <a href='more.html?a=1&amp;b=2'>more</a></p>",
                  "<a href=\"https://news.example/about\">About</a>, "
                  "<a href=\"https://news.example/2026/more.html?a=1&b=2\">more</a>"},
        Rendering{"MailAddresses", "<p>Write to <a href=' mailto:desk@news.example '>the desk</a></p>",
                  "Write to <a href=\"mailto:desk@news.example\">the desk</a>"},
        Rendering{"OtherSchemesAreText",
                  "<p><a href='javascript:alert(1)'>run</a> <a href='data:text/html,x'>data</a> "
                  "<a href='mailto:a b@x.example'>spaced</a> <a>none</a> <a href='#here'>here</a></p>",
                  "run data spaced none here"},
        Rendering{"SpacesAndBreaksStayOutside", "<p>a <a href='/x'> b </a> c</p><p><a href='/y'>d</a></p>",
                  "a <a href=\"https://news.example/x\">b</a> c\n\n<a href=\"https://news.example/y\">d</a>"},
        Rendering{"ALinkWithoutTextLeavesNothing", "<p><a href='/x'><img src='i.png'></a>text</p>", "text"}),
    [](const auto& info) { return std::string(info.param.name); });
