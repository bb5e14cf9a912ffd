/*
 * Turns a list of element subtrees into plain text by walking each one in document order without
 * recursion: enter runs on every node, and leave runs on every element once its children are done.
 * Blocks, line elements, cells and white space write nothing at once; they only raise a pending
 * break or space, which is written when the next visible character arrives. So nothing leads the
 * text, and repeated breaks collapse into the strongest one. A link's opening tag is held back the
 * same way and written with its first character, while its closing tag is written at once.
 */
#include "platform/readability/TextRenderer.h"

#include <cctype>

#include "platform/readability/HtmlNames.h"
#include "platform/readability/URLResolver.h"

namespace tallowmere::readability {

namespace {

bool isLineElement(const xmlNode* node) {
    const std::string_view name = HtmlNames::name(node);
    return name == "li" || name == "tr" || name == "dt" || name == "dd" || name == "option";
}

bool isCell(const xmlNode* node) { return HtmlNames::is(node, "td") || HtmlNames::is(node, "th"); }

// Elements whose content is never shown as text.
bool isOpaque(const xmlNode* node) {
    const std::string_view name = HtmlNames::name(node);
    return name == "script" || name == "style" || name == "noscript" || name == "template" ||
           name == "iframe" || name == "object" || name == "video" || name == "audio" || name == "svg" ||
           name == "head" || name == "select" || name == "textarea";
}

}  // namespace

std::string TextRenderer::render(const std::vector<xmlNodePtr>& nodes, const URLResolver* links) {
    TextRenderer renderer(links);
    for (xmlNodePtr top : nodes) {
        xmlNodePtr node = top;
        while (node != nullptr) {
            renderer.enter(node);
            // Opaque elements are still entered and left, but their children are skipped, so
            // script or style text never reaches the output.
            const bool descend = HtmlNames::isElement(node) && node->children != nullptr && !isOpaque(node);
            if (descend) {
                node = node->children;
                continue;
            }
            // Leave every element whose last child is done, up to a sibling.
            while (node != nullptr) {
                if (HtmlNames::isElement(node)) renderer.leave(node);
                if (node == top) {
                    node = nullptr;
                    break;
                }
                if (node->next != nullptr) {
                    node = node->next;
                    break;
                }
                node = node->parent;
            }
        }
        // Consecutive top nodes are kept apart by a blank line, which is written only if more text
        // follows.
        renderer.requestBreak(Break::paragraph);
    }
    return renderer.out_;
}

void TextRenderer::enter(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content == nullptr) return;
        const char* text = reinterpret_cast<const char*>(node->content);
        if (preformatted_ > 0)
            appendPreformatted(text);
        else
            appendText(text);
        return;
    }
    if (!HtmlNames::isElement(node)) return;
    if (HtmlNames::is(node, "a")) openLink(node);
    if (HtmlNames::is(node, "br")) {
        // A br drops any pending space. A second br in a row finds a line break already pending
        // and raises it to a paragraph, so "a<br><br>b" puts a blank line between a and b.
        pendingSpace_ = false;
        requestBreak(pendingBreak_ == Break::none ? Break::line : Break::paragraph);
    } else if (HtmlNames::is(node, "hr") || HtmlNames::isBlock(node)) {
        // A line element gets only a line break, even when isBlock also holds for it.
        requestBreak(isLineElement(node) ? Break::line : Break::paragraph);
    } else if (isLineElement(node)) {
        requestBreak(Break::line);
    } else if (isCell(node)) {
        pendingSpace_ = true;
    }
    if (HtmlNames::is(node, "pre")) ++preformatted_;
}

void TextRenderer::leave(const xmlNode* node) {
    // The link closes before any break is requested, so "</a>" follows its last character directly
    // and comes ahead of the separator that follows.
    if (node == openLink_) closeLink();
    if (HtmlNames::is(node, "pre")) --preformatted_;
    if (isLineElement(node))
        requestBreak(Break::line);
    else if (HtmlNames::isBlock(node))
        requestBreak(Break::paragraph);
    else if (isCell(node))
        pendingSpace_ = true;
}

void TextRenderer::requestBreak(Break level) {
    // Breaks only rise until they are flushed: a line request while a paragraph is pending leaves
    // the paragraph.
    if (level > pendingBreak_) pendingBreak_ = level;
}

void TextRenderer::flushSeparator() {
    // Nothing is written before the first character, so leading breaks and spaces vanish; the
    // pending state is cleared either way.
    if (!out_.empty()) {
        if (pendingBreak_ == Break::paragraph)
            out_ += "\n\n";
        else if (pendingBreak_ == Break::line)
            out_ += '\n';
        else if (pendingSpace_)
            out_ += ' ';
    }
    pendingBreak_ = Break::none;
    pendingSpace_ = false;
}

void TextRenderer::appendText(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            pendingSpace_ = true;
        } else if (static_cast<unsigned char>(c) == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA0) {
            pendingSpace_ = true;  // no-break space
            ++p;
        } else {
            beginText();
            out_ += c;
        }
    }
}

void TextRenderer::appendPreformatted(const char* text) {
    if (*text == '\0') return;
    // The separator comes first; after it, every byte but carriage returns is copied, so the
    // text's own spaces and newlines are not collapsed.
    flushSeparator();
    beginText();
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != '\r') out_ += *p;
}

void TextRenderer::beginText() {
    if (pendingBreak_ != Break::none || pendingSpace_) flushSeparator();
    // The opening tag follows the separator, so a link that starts a new paragraph opens on that
    // paragraph's first line.
    if (pendingLink_.empty()) return;
    out_ += pendingLink_;
    pendingLink_.clear();
}

// Web addresses absolute, as the resolver makes them; mail addresses as
// written. A link to a place in the page itself leads nowhere once the text
// is away from the page, and an address that could end the tag's quotes is
// left out.
std::string TextRenderer::linkAddress(const xmlNode* node) const {
    const std::string_view href = HtmlNames::attribute(node, "href");
    std::string address;
    const std::size_t start = href.find_first_not_of(" \t\n\r\f");
    // An empty href, or one that names only a place in the page such as "#top", gives no link.
    if (start == std::string_view::npos || href[start] == '#') return {};
    if (href.size() - start >= 7) {
        std::string scheme(href.substr(start, 7));
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "mailto:") {
            const std::size_t end = href.find_last_not_of(" \t\n\r\f");
            address = std::string(href.substr(start, end - start + 1));
        }
    }
    // Everything else goes to the resolver, and an address it cannot resolve becomes empty, so no
    // link is written.
    if (address.empty()) address = links_->resolve(href).value_or("");
    if (address.find_first_of("\"'<> \t\n\r\f") != std::string::npos) return {};
    return address;
}

// Links do not nest in a page; should a parse nest them, the outer one holds the text.
void TextRenderer::openLink(const xmlNode* node) {
    // Without a resolver, no tags are written at all. While a link is open an inner a is ignored,
    // and its leave does not match openLink_.
    if (!links_ || openLink_) return;
    const std::string address = linkAddress(node);
    if (address.empty()) return;
    openLink_ = node;
    pendingLink_ = "<a href=\"" + address + "\">";
}

void TextRenderer::closeLink() {
    openLink_ = nullptr;
    // A link without text leaves nothing behind.
    if (!pendingLink_.empty()) {
        pendingLink_.clear();
        return;
    }
    out_ += "</a>";
}

}  // namespace tallowmere::readability
