// Reads the article out of a copy of the loaded page and hands its text to
// the reader; an extraction that finds nothing hands over nothing.
(function () {
  // The engine's own error pages are no article.
  if (location.protocol !== 'http:' && location.protocol !== 'https:') return;

  // Where a line ends in the text: the edges of these elements, and a line break.
  var BLOCKS = {
    P: 1, DIV: 1, LI: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, BLOCKQUOTE: 1, TR: 1, PRE: 1,
    UL: 1, OL: 1, DT: 1, DD: 1, FIGURE: 1
  };

  // The address a link of the article goes to, absolute, when it is one the
  // reader lets the user open; nothing otherwise. The address stays inside
  // the tag's quotes: the parser escapes what could end them, and an address
  // that still holds such a character is left out.
  function linkAddress(element) {
    var href = element.getAttribute('href');
    if (!href) return null;
    var address;
    try {
      address = new URL(href, document.baseURI).href;
    } catch (error) {
      return null;
    }
    if (!/^(https?|mailto):/i.test(address) || /["'<>\s]/.test(address)) return null;
    return address;
  }

  // The text of the article's HTML with its blocks on lines of their own;
  // white space inside a block runs together as the page shows it. Links
  // stay links.
  function blockText(html) {
    // An inert document: nothing of it runs or loads.
    var copy = document.implementation.createHTMLDocument('');
    copy.body.innerHTML = html;
    // Line ends are marked first, so that the white space around them goes
    // while a preformatted block keeps its own.
    var END = '\u0001';
    var parts = [];
    function lineBreak() { parts.push(END); }
    function walk(node, preformatted) {
      for (var child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          parts.push(preformatted ? child.nodeValue : child.nodeValue.replace(/\s+/g, ' '));
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          var tag = child.tagName;
          if (tag === 'BR') { lineBreak(); continue; }
          var block = BLOCKS.hasOwnProperty(tag);
          var address = tag === 'A' ? linkAddress(child) : null;
          if (block) lineBreak();
          if (address) parts.push('<a href="' + address + '">');
          walk(child, preformatted || tag === 'PRE');
          if (address) parts.push('</a>');
          if (block) lineBreak();
        }
      }
    }
    walk(copy.body, false);
    // One end is a line break; the edges of blocks that meet, a paragraph's.
    return parts.join('').replace(/[ \t]*\u0001(?:[ \t]*\u0001)*[ \t]*/g, function (ends) {
      return ends.split(END).length > 2 ? '\n\n' : '\n';
    }).trim();
  }

  var text = null;
  try {
    var article = new Readability(document.cloneNode(true)).parse();
    if (article && typeof article.content === 'string') {
      text = blockText(article.content);
    } else if (article && typeof article.textContent === 'string') {
      text = article.textContent;
    }
  } catch (error) {
    text = null;
  }
  tallowmere.post('readableArticle', text);
})();
