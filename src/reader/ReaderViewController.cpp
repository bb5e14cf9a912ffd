/*
 * Drives the reader pane for the selected article. It owns a toolbar, a link label and a
 * ReaderView placed over its content view, and is the delegate of both. Selecting an article, or
 * changing the read mode or the theme, bumps a reload generation and picks what to show: the
 * article's stored text as a built page when it is long enough, otherwise the article's link as a
 * web page, readable or plain. Link lookups run on the article's context and return through the
 * main queue, where `self_` (a shared holder of a QPointer to the controller) and the generation
 * drop answers for a gone controller or an older reload. Text extracted by a readable load is
 * stored on the article and shown as a built page, and a change listener keeps the star button in
 * step.
 */
#include "reader/ReaderViewController.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "feeds/PrefetchManager.h"
#include "foundation/HTMLText.h"
#include "foundation/TextOperations.h"
#include "platform/dispatch/MainQueue.h"
#include "reader/ReaderManagementToolbar.h"
#include "reader/ReaderPageBuilder.h"
#include "reader/ReaderView.h"
#include "sources/ArticlesSource.h"
#include "store/DataController.h"
#include "store/Preferences.h"
#include "themes/ThemesManager.h"

namespace tallowmere {

namespace {

// Replaces each newline with "<br>" and copies every other character as it is, so "a\nb" becomes
// "a<br>b"; the reserve covers the input length, and the result only grows past it when there are
// newlines.
std::string withLineBreaks(std::string text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            result += "<br>";
        } else {
            result += c;
        }
    }
    return result;
}

// True only for a non-empty link that parses in strict mode, has a scheme and is not a local file;
// a relative "/path" has no scheme, so the link field hides for it.
bool isShownLink(const std::optional<std::string>& link) {
    if (!link || link->empty()) return false;
    const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.isLocalFile();
}

// Only a web page is loaded for an article: a feed's link to a local file or
// to a page carried in the link itself would run its content with the
// reader's rights.
bool isWebAddress(const QUrl& url) {
    // The scheme is lowered before comparing, so "HTTPS" also passes; the host check rejects a
    // link like "http:foo", which has no host.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

}  // namespace

// The label and the reader view are children of the content view; `self_` is shared so that queued
// jobs can test whether the controller still exists.
ReaderViewController::ReaderViewController(QObject* parent, ReaderView::EngineStart engineStart)
    : ToolbarsViewController(parent),
      readerManagementToolbar_(new ReaderManagementToolbar()),
      linkTextField_(new QLabel(contentView())),
      readerView_(new ReaderView(contentView(), engineStart)),
      self_(std::make_shared<QPointer<ReaderViewController>>(this)) {
    setTopToolbar(readerManagementToolbar_);
    setBottomToolbar(nullptr);
    readerManagementToolbar_->setDelegate(this);

    linkTextField_->setTextFormat(Qt::PlainText);
    linkTextField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    linkTextField_->setAutoFillBackground(true);
    linkTextField_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    linkTextField_->setContentsMargins(4, 1, 4, 1);
    linkTextField_->installEventFilter(this);
    applyLinkFieldTheme();

    // The listener holds only a weak reference, so it never keeps the holder alive; once the
    // holder is gone, a late change notification returns at the lock.
    std::weak_ptr<QPointer<ReaderViewController>> weak = self_;
    changesToken_ = graph::ObjectsDidChangeCenter::shared().addListener([weak](const graph::ChangeSet& changes) {
        auto self = weak.lock();
        if (!self) return;
        // Only a change of starring shows here: just those objects go over,
        // not a copy of every change (a mark all read updates thousands).
        std::vector<graph::ObjectID> starringChanged;
        const auto starring = [](const graph::PropertyDescription* property) {
            return property->name == Article::Key::starredInFeed;
        };
        // Pairs updated[i] with changedProperties[i], bounded by both sizes, so a shorter property
        // list is never read past its end.
        for (std::size_t i = 0; i < changes.updated.size() && i < changes.changedProperties.size(); ++i)
            if (std::any_of(changes.changedProperties[i].begin(), changes.changedProperties[i].end(), starring))
                starringChanged.push_back(changes.updated[i]);
        if (starringChanged.empty()) return;
        // Only the main thread may read `article`.
        dispatch::MainQueue::shared().async([self, starringChanged = std::move(starringChanged)] {
            if (*self) (*self)->starringDidChange(starringChanged);
        });
    });
}

// The listener is removed first, and the reader view's delegate is cleared, so neither can call
// into this object once it is destroyed.
ReaderViewController::~ReaderViewController() {
    graph::ObjectsDidChangeCenter::shared().removeListener(changesToken_);
    if (readerView_) readerView_->setDelegate(nullptr);
}

// The delegate is set here, not in the constructor; the lambda does the first layout, and
// eventFilter repeats it on every resize of the content view.
void ReaderViewController::viewDidLoad() {
    readerView_->setDelegate(this);
    QWidget* content = contentView();
    // The web view fills the pane; the link field lies over its bottom edge.
    auto place = [this, content] {
        readerView_->setGeometry(content->rect());
        const int height = linkTextField_->sizeHint().height();
        linkTextField_->setGeometry(0, content->height() - height, content->width(), height);
        linkTextField_->raise();
    };
    content->installEventFilter(this);
    place();
}

// A resize of the content view lays out the view and the label again; a resize of the label
// re-elides its text for the new width. Every event still goes on to the base class.
bool ReaderViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == contentView()) {
            QWidget* content = contentView();
            readerView_->setGeometry(content->rect());
            const int height = linkTextField_->sizeHint().height();
            linkTextField_->setGeometry(0, content->height() - height, content->width(), height);
        } else if (watched == linkTextField_) {
            updateLinkElision();
        }
    }
    return ToolbarsViewController::eventFilter(watched, event);
}

void ReaderViewController::setLoadTimeouts(std::chrono::milliseconds readable, std::chrono::milliseconds web) {
    readableTimeout_ = readable;
    webTimeout_ = web;
}

// False without an article or a context; a deleted article also counts as not full text. The flags
// are read inside the context's performAndWait.
bool ReaderViewController::articleIsFullTextContent() const {
    if (!article_ || !article_->context()) return false;
    bool full = false;
    article_->context()->performAndWait([&] { full = !article_->isDeleted() && article_->isFullTextContent(); });
    return full;
}

void ReaderViewController::setSegment(ReaderReadMode mode) { readerManagementToolbar_->setSelectedSegment(readerSegment(mode)); }

// Moving from no article to no article, or to an equal article, causes no reload.
void ReaderViewController::didSelectArticle(const std::optional<Article>& article) {
    if (!article && !article_) return;
    if (article && article_ && *article == *article_) return;
    article_ = article;
    articleDidChange();
}

void ReaderViewController::articleDidChange() {
    readerManagementToolbar_->starButton()->setChecked(article_ && article_->isStarred());
    // Web mode stays across articles; any other mode is reset to readable or preview by the
    // preference, with the first segment selected.
    if (readMode_ != ReaderReadMode::web) {
        readMode_ = Preferences::shared()->alwaysShowFullArticle() ? ReaderReadMode::readable : ReaderReadMode::preview;
        readerManagementToolbar_->setSelectedSegment(0);
    }
    reloadArticle();
}

void ReaderViewController::reloadArticle() {
    // Raising the generation makes any link load still queued by loadArticleLink drop itself when
    // it reaches the main queue.
    ++reloadGeneration_;
    linkTextField_->hide();
    readerView_->stopLoading();
    if (!article_) {
        readerView_->hide();
        return;
    }
    readerView_->show();
    switch (readMode_) {
        case ReaderReadMode::web:
            loadArticleLink(false);
            return;
        case ReaderReadMode::readable:
            // Readable mode with text that is already full goes on to the built page, like preview
            // mode; otherwise the link is loaded for extraction.
            if (!articleIsFullTextContent()) {
                loadArticleLink(true);
                return;
            }
            break;
        case ReaderReadMode::preview:
            break;
    }
    graph::Context* context = article_->context();
    if (!context) return;
    std::optional<std::string> text;
    context->performAndWait([&] {
        if (!article_->isDeleted()) text = article_->textContent();
    });
    // The length is counted after the conversion, so it includes the inserted "<br>" tags; text of
    // at most shortTextLength characters, or none, makes the link load instead.
    if (text) text = withLineBreaks(std::move(*text));
    if (text && characterCount(*text) > shortTextLength) {
        showArticlePage(text);
    } else {
        loadArticleLink(true);
    }
}

// The link is read on the context with a copy of the article; a deleted article, a missing link or
// any address other than http/https with a host loads nothing, leaving the view stopped and empty.
void ReaderViewController::loadArticleLink(bool readable) {
    graph::Context* context = article_->context();
    if (!context) return;
    const Article article = *article_;
    const std::uint64_t generation = reloadGeneration_;
    // The time-out is chosen now, from the values setLoadTimeouts last set.
    const auto timeout = readable ? readableTimeout_ : webTimeout_;
    auto self = self_;
    context->perform([self, article, generation, readable, timeout] {
        std::optional<std::string> link = article.isDeleted() ? std::nullopt : article.link();
        if (!link) return;
        const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
        if (!isWebAddress(url)) return;
        dispatch::MainQueue::shared().async([self, url, generation, readable, timeout] {
            // A newer reload has replaced the one that asked for this page.
            if (!*self || (*self)->reloadGeneration_ != generation) return;
            (*self)->readerView_->load(url, readable, timeout);
        });
    });
}

void ReaderViewController::showArticlePage(const std::optional<std::string>& text) {
    const auto page = ReaderPageBuilder::build(*ThemesManager::shared().theme(), *article_, text,
                                               !articleIsFullTextContent(), true);
    if (!page) return;
    // For a page that needs media, the top media are cleared on the main queue, then set again
    // once the prefetch calls back, whatever its result.
    if (page->needsMedia) {
        auto self = self_;
        dispatch::MainQueue::shared().async([self] {
            if (*self) (*self)->clearTopMedia();
        });
        const Article article = *article_;
        PrefetchManager::shared().prefetch(article, WebServicePriority::default_, [self, article](bool) {
            dispatch::MainQueue::shared().async([self, article] {
                if (*self) (*self)->showTopMedia(article);
            });
        });
        Q_EMIT topMediaPrefetchStarted();
    }
    readerView_->loadHTML(page->html, false);
}

void ReaderViewController::clearTopMedia() {
    readerView_->setTopVideo(std::nullopt);
    readerView_->setTopImage(std::nullopt);
}

// A video is preferred: the image is only read when the article has no video, and with neither the
// view keeps what it had.
void ReaderViewController::showTopMedia(const Article& article) {
    // Media of an article no longer shown would land in another article's page.
    if (!article_ || !(*article_ == article)) return;
    graph::Context* context = article.context();
    if (!context) return;
    std::optional<std::string> video;
    std::optional<std::string> image;
    context->performAndWait([&] {
        if (article.isDeleted()) return;
        video = article.topVideo();
        if (!video) image = article.topImage();
    });
    if (video) {
        readerView_->setTopVideo(video);
    } else if (image) {
        readerView_->setTopImage(image);
    }
}

void ReaderViewController::storeReadableText(const std::optional<std::string>& text, const Article& article) {
    // An extraction that found nothing leaves the article as it was, so its
    // full text can be read again later.
    if (!text || text->empty() || article.isDeleted()) return;
    // Keeps the longer of the stored and the new text by character count, yet marks the article as
    // full text even when the stored text is kept.
    const std::optional<std::string> stored = article.textContent();
    if (!stored || characterCount(*stored) < characterCount(*text)) article.setTextContent(*text);
    article.setIsFullTextContent(true);
}

void ReaderViewController::readerViewDidReceiveReadableArticle(const std::optional<std::string>& body) {
    if (!article_) return;
    std::optional<std::string> text;
    // The page's paragraphs as it has them: one of several sentences stays one.
    if (body) text = strippingHTMLKeepingParagraphs(*body);
    if (graph::Context* context = article_->context()) {
        context->performAndWait([&] { storeReadableText(text, *article_); });
        // Saved at once, so that the text outlives the session.
        if (auto controller = DataController::owning(*context)) controller->save();
    }
    if (text) text = withLineBreaks(std::move(*text));
    showArticlePage(text);
}

void ReaderViewController::readerViewDidHoverLink(const std::optional<std::string>& link) {
    // Empty, relative or local-file links hide the field rather than show it.
    if (!isShownLink(link)) {
        linkTextField_->hide();
        return;
    }
    showLinkText(QString::fromStdString(*link));
}

void ReaderViewController::showLinkText(const QString& text) {
    linkText_ = text;
    updateLinkElision();
    linkTextField_->show();
    linkTextField_->raise();
}

void ReaderViewController::updateLinkElision() {
    const QFontMetrics metrics(linkTextField_->font());
    // The width is kept at zero or more; eliding in the middle keeps both the start and the end of
    // the address visible.
    const int width = std::max(0, linkTextField_->contentsRect().width());
    linkTextField_->setText(metrics.elidedText(linkText_, Qt::ElideMiddle, width));
}

void ReaderViewController::readerViewShowFullArticle() {
    readMode_ = ReaderReadMode::readable;
    setSegment(readMode_);
    reloadArticle();
}

void ReaderViewController::readerMarkAsStarred(bool starred) {
    if (!article_ || !article_->context()) return;
    // The result of setting the star is ignored; the star button follows through the change
    // listener.
    ArticlesSource::shared().setStarred(*article_, starred, ignoreCompletion);
}

void ReaderViewController::readerShare() { Q_EMIT viewSelectedArticleInDefaultBrowserRequested(); }

void ReaderViewController::readerShowNextArticle() { Q_EMIT showNextArticleRequested(); }

void ReaderViewController::readerSetReadMode(ReaderReadMode mode) {
    readMode_ = mode;
    setSegment(mode);
    reloadArticle();
}

void ReaderViewController::starringDidChange(const std::vector<graph::ObjectID>& objectIDs) {
    if (!article_) return;
    // Only a change to the article now shown updates the star button.
    if (std::find(objectIDs.begin(), objectIDs.end(), article_->objectID()) == objectIDs.end()) return;
    readerManagementToolbar_->starButton()->setChecked(article_->isStarred());
}

void ReaderViewController::applyTheme() {
    applyLinkFieldTheme();
    // The built page carries the theme, so the article is reloaded to build it again.
    reloadArticle();
}

void ReaderViewController::applyLinkFieldTheme() {
    const ThemesManager& manager = ThemesManager::shared();
    linkTextField_->setFont(manager.fonts().readerLink.font);
    QPalette palette = linkTextField_->palette();
    palette.setColor(QPalette::WindowText, manager.colors().readerLink);
    palette.setColor(QPalette::Window, manager.colors().readerBackground);
    linkTextField_->setPalette(palette);
    updateLinkElision();
}

}  // namespace tallowmere
