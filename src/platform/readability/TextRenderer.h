#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace tallowmere::readability {

class URLResolver;

// The readable text of some elements: white space collapsed as a browser
// shows it, blocks separated by a blank line, list items, table rows and
// <br> on lines of their own, preformatted text kept as it stands. Given a
// resolver, the page's links to web and mail addresses stay links: the text
// of each is wrapped in <a href="..."> with its absolute address (the rest
// of the text is not escaped: it is the page's text as shown).
class TextRenderer {
public:
    static std::string render(const std::vector<xmlNodePtr>& nodes, const URLResolver* links = nullptr);
    static std::string render(xmlNodePtr node) { return render(std::vector<xmlNodePtr>{node}); }

private:
    enum class Break { none, line, paragraph };

    explicit TextRenderer(const URLResolver* links) : links_(links) {}
    // The address a link element keeps in the text; empty for none.
    std::string linkAddress(const xmlNode* node) const;
    void openLink(const xmlNode* node);
    void closeLink();
    // Before the next character of text: the separator due, then a link's opening tag.
    void beginText();

    void enter(const xmlNode* node);
    void leave(const xmlNode* node);
    void appendText(const char* text);
    void appendPreformatted(const char* text);
    void requestBreak(Break level);
    void flushSeparator();

    const URLResolver* links_;
    std::string out_;
    // The opening tag of the link being entered, written with its first character.
    std::string pendingLink_;
    // The link element whose text is being written.
    const xmlNode* openLink_ = nullptr;
    Break pendingBreak_ = Break::none;
    bool pendingSpace_ = false;
    int preformatted_ = 0;
};

}  // namespace tallowmere::readability
