#include "reader/ReaderView.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QResizeEvent>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWindow>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "foundation/AppUtils.h"
#include "foundation/Logger.h"
#include "foundation/Resources.h"
#include "reader/ReaderLoadErrorPage.h"
#include "reader/ReaderMessageBridge.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderProfile.h"
#include "reader/ReaderSchemeHandler.h"
#include "reader/ReaderViewMouseDelegate.h"
#include "themes/ColorHelpers.h"
#include "themes/ThemesManager.h"
#include "window/ProgressView.h"

namespace tallowmere {

namespace {

constexpr const char* kBridgeName = "readerBridge";
const QString kLoadTagScriptName = QStringLiteral("LoadTagJS");

[[noreturn]] void missingScript(const QString& name) {
    Logger::error([&] { return "The reader script " + name.toStdString() + " is missing or not UTF-8 text"; });
    std::abort();  // a packaging fault: the reader cannot work without its scripts
}

QString scriptText(const QString& name) {
    const auto data = Resources::data("reader/" + name.toStdString() + ".js");
    if (!data) missingScript(name);
    const QByteArray bytes(data->data(), static_cast<qsizetype>(data->size()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) missingScript(name);
    return text;
}

// A JSON string literal of the value: safe inside a script whatever it holds.
std::string scriptLiteral(const std::optional<std::string>& value) {
    return nlohmann::json(value.value_or("")).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ReaderView::ReaderView(QWidget* parent, EngineStart start)
    : QWidget(parent),
      contentEffectView_(new QWidget(this)),
      channel_(new QWebChannel(this)),
      bridge_(new ReaderMessageBridge(this)),
      progressView_(new ProgressView(ThemesManager::shared().colors().readerProgress, this)) {
    buildScripts();
    installUserScripts();
    channel_->registerObject(kBridgeName, bridge_);
    setAttribute(Qt::WA_StyledBackground, true);
    contentEffectView_->lower();
    progressView_->raise();
    progressView_->hide();
    applyTheme();

    connect(bridge_, &ReaderMessageBridge::messageReceived, this, &ReaderView::receiveMessage);
    connect(&ReaderProfile::shared(), &ReaderProfile::renewed, this, &ReaderView::remakePage);
    timeoutTimer_.setSingleShot(true);
    connect(&timeoutTimer_, &QTimer::timeout, this, [this] {
        Logger::warning([&] { return "The reader stopped a page that did not load in time: " +
                                 (page_ ? page_->requestedUrl() : lastRequestedUrl_).toString().toStdString(); });
        const QUrl stopped = lastRequestedUrl_;
        stopPage();
        // A readable load ends with its outcome; a web page says why it is not there.
        if (!isReadable_ && !showsBuiltPage_) {
            showLoadError(stopped, ReaderLoadErrorPage::explanation(ReaderLoadErrorPage::Reason::timedOut, {}));
        }
    });
    if (start == EngineStart::atOnce) {
        makePage();
    } else {
        pageAfterFirstPaint_ = true;
        // The engine's view draws through the window's graphics surface; a
        // window made without one would be made again once the view comes, a
        // flicker. This stand-in, never shown, has it made with one. Qt's
        // platforms without a display have no such surface: there the
        // stand-in would make the window's first flush end the program.
        if (platformHasGraphicsSurface()) {
            surfaceKeeper_ = new QOpenGLWidget(this);
            surfaceKeeper_->hide();
        }
    }
}

bool ReaderView::platformHasGraphicsSurface() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

ReaderView::~ReaderView() {
    if (page_) dropPage();
}

void ReaderView::dropPage() {
    // The page goes before the channel and the bridge it posts to.
    disconnect(page_, nullptr, this, nullptr);
    delete std::exchange(webView_, nullptr);
    page_ = nullptr;
}

// A page keeps what its profile stored while it lives: it goes with the old
// profile, and what it was asked to show comes again on the new one.
void ReaderView::remakePage() {
    if (!page_) return;
    webViewHidden_ = webView_->isHidden();
    dropPage();
    makePage();
    if (lastRequestedUrl_.isEmpty()) return;
    startPending_ = true;
    handOver(lastRequestedUrl_);
}

void ReaderView::makePage() {
    if (page_) return;
    delete std::exchange(surfaceKeeper_, nullptr);
    // The view too: shown without a page it would start the engine with a page of its own.
    webView_ = new QWebEngineView(this);
    watchUserInput(webView_);
    page_ = new ReaderPage(ReaderProfile::shared().current(), webView_);
    ReaderProfile::shared().adopt(page_);
    insertUserScripts();
    page_->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    webView_->setPage(page_);
    applyPageBackground();
    webView_->setGeometry(rect());
    webView_->stackUnder(progressView_);
    connect(page_, &QWebEnginePage::loadStarted, this, &ReaderView::loadStarted);
    connect(page_, &QWebEnginePage::loadProgress, this, &ReaderView::loadProgress);
    connect(page_, &QWebEnginePage::loadFinished, this, &ReaderView::loadFinished);
    connect(page_, &QWebEnginePage::urlChanged, this, [this] { awaitingCommit_ = true; });
    connect(page_, &QWebEnginePage::loadingChanged, this, &ReaderView::loadingChanged);
    // Made after its parent was shown, a child stays hidden until told.
    webView_->setVisible(!webViewHidden_);
    if (auto pending = std::exchange(pendingPage_, std::nullopt)) {
        if (pending->url.isEmpty()) {
            showBuiltPage(pending->html);
        } else {
            navigate(pending->url);
        }
    }
}

QWebEngineView* ReaderView::webView() {
    makePage();
    return webView_;
}

void ReaderView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (page_ || !pageAfterFirstPaint_ || awaitsExposure_) return;
    awaitsExposure_ = true;
    QWindow* shown = window()->windowHandle();
    if (shown && !shown->isExposed()) {
        shown->installEventFilter(this);
        return;
    }
    QTimer::singleShot(0, this, &ReaderView::makePage);
}

// The engine's view takes input through child widgets that it makes and
// remakes as pages come; each is watched as it is added.
void ReaderView::watchUserInput(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) watchUserInput(child);
    }
}

bool ReaderView::eventFilter(QObject* watched, QEvent* event) {
    if (webView_ && watched != window()->windowHandle()) {
        switch (event->type()) {
            case QEvent::ChildAdded:
                if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType()) watchUserInput(child);
                break;
            case QEvent::MouseButtonRelease:
            case QEvent::KeyPress:
                if (page_) page_->noteUserInput(*event);
                break;
            default:
                break;
        }
        return QWidget::eventFilter(watched, event);
    }
    // The exposure is handled (painted) before the queued start runs.
    if (event->type() == QEvent::Expose && watched == window()->windowHandle()) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, &ReaderView::makePage);
    }
    return QWidget::eventFilter(watched, event);
}

QWebEngineScript ReaderView::userScript(const QString& name, QWebEngineScript::InjectionPoint injection,
                                        bool mainFrameOnly) const {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(scriptText(name));
    script.setInjectionPoint(injection);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(!mainFrameOnly);
    return script;
}

void ReaderView::buildScripts() {
    QFile channelFile(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelFile.open(QIODevice::ReadOnly)) missingScript(QStringLiteral("qwebchannel"));
    channelScript_.setName(QStringLiteral("QWebChannelJS"));
    channelScript_.setSourceCode(QString::fromUtf8(channelFile.readAll()));
    channelScript_.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channelScript_.setWorldId(QWebEngineScript::ApplicationWorld);
    channelScript_.setRunsOnSubFrames(true);
    messageShimScript_ = userScript(QStringLiteral("MessageShimJS"), QWebEngineScript::DocumentCreation, false);
    loadTagScript_.setName(kLoadTagScriptName);
    loadTagScript_.setInjectionPoint(QWebEngineScript::DocumentCreation);
    loadTagScript_.setWorldId(QWebEngineScript::ApplicationWorld);
    loadTagScript_.setRunsOnSubFrames(false);
    loadTagScript_.setSourceCode(QStringLiteral("window.tallowmereLoad = '%1';").arg(loadTag()));
    contextMenuHandlerScript_ = userScript(QStringLiteral("ContextMenuHandlerJS"), QWebEngineScript::DocumentCreation, false);
    editableFocusScript_ = userScript(QStringLiteral("EditableFocusJS"), QWebEngineScript::DocumentCreation, false);
    userLinkScript_ = userScript(QStringLiteral("UserLinkJS"), QWebEngineScript::DocumentCreation, false);
    linksMouseoverScript_ = userScript(QStringLiteral("LinksMouseoverJS"), QWebEngineScript::DocumentReady, false);
    readabilityScript_ = userScript(QStringLiteral("ReadabilityJS"), QWebEngineScript::DocumentCreation, true);
    readableArticleScript_ = userScript(QStringLiteral("ReadableArticleJS"), QWebEngineScript::DocumentReady, true);
    fullArticleScript_ = userScript(QStringLiteral("FullArticleJS"), QWebEngineScript::DocumentReady, true);
    iTunesScript_ = userScript(QStringLiteral("iTunesJS"), QWebEngineScript::DocumentReady, true);
}

void ReaderView::installUserScripts() {
    // Without the page yet: it takes the set when it is made.
    if (page_) insertUserScripts();
    needsUpdateContentControllerUserScripts_ = false;
    ++scriptInstallCount_;
}

void ReaderView::insertUserScripts() {
    QWebEngineScriptCollection& scripts = page_->scripts();
    scripts.clear();
    // The channel and the post shim come first so that every script can post.
    scripts.insert(channelScript_);
    scripts.insert(loadTagScript_);
    scripts.insert(messageShimScript_);
    scripts.insert(contextMenuHandlerScript_);
    scripts.insert(editableFocusScript_);
    scripts.insert(userLinkScript_);
    if (isReadable_) {
        scripts.insert(readabilityScript_);
        scripts.insert(readableArticleScript_);
    } else {
        scripts.insert(linksMouseoverScript_);
        scripts.insert(fullArticleScript_);
    }
    scripts.insert(iTunesScript_);
}

QString ReaderView::loadTag() const { return QString::number(readableGeneration_); }

void ReaderView::tagNextLoad() {
    ++readableGeneration_;
    loadTagScript_.setSourceCode(QStringLiteral("window.tallowmereLoad = '%1';").arg(loadTag()));
    // In its place among the others, for the next page.
    if (page_) insertUserScripts();
}

QStringList ReaderView::installedScriptNames() {
    makePage();
    QStringList names;
    for (const QWebEngineScript& script : page_->scripts().toList()) names << script.name();
    return names;
}

void ReaderView::loadHTML(const std::string& html, bool readable) {
    if (showProgress_ != readable) {
        showProgress_ = readable;
        updateProgressVisibility();
    }
    if (isReadable_ != readable) {
        isReadable_ = readable;
        needsUpdateContentControllerUserScripts_ = true;
    }
    if (needsUpdateContentControllerUserScripts_) installUserScripts();
    if (readable) setWebViewHidden(true);
    ++requests_;
    readablePending_ = false;
    timeoutTimer_.stop();
    showsBuiltPage_ = true;
    startPending_ = true;
    showBuiltPage(QByteArray::fromStdString(html));
}

void ReaderView::load(const QUrl& url, bool readable, std::chrono::milliseconds timeout) {
    if (!showProgress_) {
        showProgress_ = true;
        updateProgressVisibility();
    }
    if (isReadable_ != readable) {
        isReadable_ = readable;
        needsUpdateContentControllerUserScripts_ = true;
    }
    if (needsUpdateContentControllerUserScripts_) installUserScripts();
    // Whatever page was shown belongs to another article or mode: the pane
    // shows this load's progress over its background until the page is
    // committed (a readable load's page is never shown).
    setWebViewHidden(true);
    ++requests_;
    readablePending_ = readable;
    extractedText_.reset();
    readableLoadSucceeded_ = false;
    tagNextLoad();
    showsBuiltPage_ = false;
    startPending_ = true;
    // A page that takes its time to answer reports no progress at all: the
    // bar shows a start until it does.
    progressView_->setProgress(initialProgress);
    updateProgressVisibility();
    navigate(url);
    timeoutTimer_.start(timeout);
}

void ReaderView::showBuiltPage(const QByteArray& html) {
    if (!page_) {
        pendingPage_ = PendingPage{html, {}};
        pageNeeded();
        return;
    }
    lastRequestedUrl_ = ReaderProfile::shared().schemeHandler()->addPage(html);
    setPageUrl(lastRequestedUrl_);
}

void ReaderView::navigate(const QUrl& url) {
    lastRequestedUrl_ = url;
    if (!page_) {
        pendingPage_ = PendingPage{{}, url};
        pageNeeded();
        return;
    }
    setPageUrl(url);
}

void ReaderView::setPageUrl(const QUrl& url) {
    if (stopReportPending_) {
        urlAfterStop_ = url;
        return;
    }
    handOver(url);
}

void ReaderView::handOver(const QUrl& url) {
    ++navigations_;
    page_->restartConsoleCount();
    page_->setUrl(url);
}

void ReaderView::stopEnded() {
    if (!stopReportPending_) return;
    stopReportPending_ = false;
    if (!urlAfterStop_ || !page_) return;
    const QUrl url = *urlAfterStop_;
    urlAfterStop_.reset();
    startPending_ = true;
    handOver(url);
}

void ReaderView::setWebViewHidden(bool hidden) {
    if (webView_) {
        webView_->setHidden(hidden);
    } else {
        webViewHidden_ = hidden;
    }
}

void ReaderView::pageNeeded() {
    // Due right after the window's first paint: the load waits for it.
    if (!pageAfterFirstPaint_) makePage();
}

void ReaderView::stopLoading() {
    // What the stopped page still posts belongs to no article any more.
    readablePending_ = false;
    ++requests_;
    stopPage();
}

void ReaderView::stopPage() {
    timeoutTimer_.stop();
    // A load asked for but not yet reported as started is stopped too.
    urlAfterStop_.reset();
    if (page_ && (loading_ || startPending_)) {
        page_->triggerAction(QWebEnginePage::Stop);
        stoppedNavigation_ = navigations_;
        stopReportPending_ = true;
        // A load that had not started yet may never report its stop.
        QTimer::singleShot(stopReportWait, this, [this, generation = ++stopGeneration_] {
            if (generation == stopGeneration_) stopEnded();
        });
    }
    pendingPage_.reset();
    startPending_ = false;
}

void ReaderView::setTopImage(std::optional<std::string> image) {
    topImage_ = std::move(image);
    runTopImageScript();
}

void ReaderView::setTopVideo(std::optional<std::string> video) {
    topVideo_ = std::move(video);
    runTopVideoScript();
}

void ReaderView::runTopVideoScript() {
    const std::string script = "var videoElement = document.getElementById('tallowmere-top_video');\n"
                               "if (videoElement) {\nvideoElement.src=" + scriptLiteral(topVideo_) +
                               ";\nvideoElement.className='" + (topVideo_ ? "show" : "hide") + "';\n}";
    if (page_) page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld);
}

void ReaderView::runTopImageScript() {
    const std::string script = "var imageElement = document.getElementById('tallowmere-top_image');\n"
                               "if (imageElement) {\nimageElement.src=" + scriptLiteral(topImage_) +
                               ";\nimageElement.removeAttribute('style');\n}";
    if (page_) page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::ApplicationWorld);
}

void ReaderView::receiveMessage(const QString& name, const std::optional<QString>& body, const QString& load) {
    std::optional<std::string> text;
    if (body) text = body->toStdString();
    auto* mouseDelegate = dynamic_cast<ReaderViewMouseDelegate*>(delegate_);
    if (name == QLatin1String(linksMouseoverMessage)) {
        if (mouseDelegate) mouseDelegate->readerViewDidHoverLink(text);
    } else if (name == QLatin1String(readableArticleMessage)) {
        // Only the extraction of the page of the pending load may hand over
        // text; an earlier page's or a page's own script cannot store text
        // in an article.
        if (!readablePending_ || extractedText_ || load != loadTag()) return;
        extractedText_ = text;
        receiveExtraction();
    } else if (name == QLatin1String(fullArticleMessage)) {
        if (mouseDelegate) mouseDelegate->readerViewShowFullArticle();
    } else if (name == QLatin1String(editableFocusMessage)) {
        editableFocus_ = text == "true";
    } else if (name == QLatin1String(userLinkMessage)) {
        if (page_ && body) page_->noteUserLink(QUrl(*body));
    }
}

// The text is handed over once the load is known to have brought the
// article. The rest of the page is not waited for: stopping it reports the
// outcome, and should no report come, the text goes over shortly after.
void ReaderView::receiveExtraction() {
    if (readableLoadSucceeded_) {
        endReadableLoad(*extractedText_);
        return;
    }
    stopPage();
    QTimer::singleShot(outcomeWait, this, [this, generation = readableGeneration_] {
        if (generation == readableGeneration_ && readablePending_) endReadableLoad(*extractedText_);
    });
}

void ReaderView::endReadableLoad(const std::optional<std::string>& text) {
    readablePending_ = false;
    if (showProgress_) progressView_->setProgress(1.0);
    updateProgressVisibility();
    if (delegate_) delegate_->readerViewDidReceiveReadableArticle(text);
}

// An engine's error page or a server's error answer is no article: its
// extraction would be stored in place of the article's text.
void ReaderView::settleReadableLoad(const QWebEngineLoadingInfo& info) {
    const bool httpError = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400;
    const bool stoppedBeforeExtraction = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus && !extractedText_;
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus || httpError || stoppedBeforeExtraction) {
        endReadableLoad(std::nullopt);
    } else if (extractedText_) {
        endReadableLoad(*extractedText_);
    } else {
        readableLoadSucceeded_ = true;
    }
}

// A web page's load shows the bar from the moment it is asked for, before
// the engine reports that it has started.
bool ReaderView::showsLoadUnderWay() const { return loading_ || (startPending_ && !showsBuiltPage_); }

void ReaderView::updateProgressVisibility() {
    if (showsLoadUnderWay()) {
        progressView_->show();
        return;
    }
    QTimer::singleShot(settleDelay, this, [this] {
        if (!showsLoadUnderWay()) progressView_->hide();
    });
}

void ReaderView::loadStarted() {
    startPending_ = false;
    loading_ = true;
    // A new page starts without a focused field.
    editableFocus_ = false;
    updateProgressVisibility();
}

void ReaderView::loadProgress(int percent) {
    if (percent > 0 && awaitingCommit_) didCommit();
    // The engine starts each load at nothing; the bar keeps the start it shows.
    if (showProgress_) progressView_->setProgress(std::max(percent / 100.0, initialProgress));
}

void ReaderView::loadFinished(bool ok) {
    if (stopReportPending_) {
        // The stopped page's end. The time-out and the pending start belong
        // to the load asked for since, which goes now.
        loading_ = false;
        updateProgressVisibility();
        Q_EMIT loadEnded(ok);
        stopEnded();
        return;
    }
    timeoutTimer_.stop();
    startPending_ = false;
    loading_ = false;
    updateProgressVisibility();
    if (ok) {
        // The same address loaded again reports no change of address: the
        // end of its load is its commit.
        if (awaitingCommit_ || webView_->isHidden()) didCommit();
        // Media that arrived while the page was still on its way.
        if (showsBuiltPage_ && topVideo_) runTopVideoScript();
        if (showsBuiltPage_ && topImage_) runTopImageScript();
    }
    Q_EMIT loadEnded(ok);
}

void ReaderView::loadingChanged(const QWebEngineLoadingInfo& info) {
    const bool ended = info.status() != QWebEngineLoadingInfo::LoadStartedStatus;
    // Under load the engine can report a stopped load after the next one was
    // handed over, for the same address when the same page was asked for
    // again: that report says nothing of the page now on its way.
    const bool staleStop =
        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus && navigations_ != stoppedNavigation_;
    if (staleStop) return;
    if (ended && info.url() == lastRequestedUrl_ && readablePending_) settleReadableLoad(info);
    const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
                        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus;
    // A load cut short by the next one can report its end after the next
    // page has already been committed; hiding then would leave that page
    // hidden for good.
    if (!failed || info.url() != lastRequestedUrl_) return;
    // A server's error answer is a page to show: the server's own, or the
    // engine's naming the status when the answer had none.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        didCommit();
        return;
    }
    awaitingCommit_ = false;
    webView_->hide();
    // A web page that could not be reached says so, and why, in its place. A
    // readable load's failure is its delegate's to show; a stop is the
    // reader's own (its time-out says so itself).
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !isReadable_ && !showsBuiltPage_) {
        const auto reason = ReaderLoadErrorPage::reasonOfNetworkError(
            info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain,
            info.errorDomain() == QWebEngineLoadingInfo::DnsErrorDomain, info.errorCode());
        showLoadError(info.url(), ReaderLoadErrorPage::explanation(reason, info.errorString().toStdString()));
    }
}

// Shown once the engine is done with the failed load, unless another page was
// asked for since.
void ReaderView::showLoadError(const QUrl& url, const std::string& explanation) {
    const std::string html = ReaderLoadErrorPage::html(*ThemesManager::shared().theme(),
                                                       url.toDisplayString().toStdString(), explanation);
    QTimer::singleShot(0, this, [this, html, request = requests_] {
        if (request == requests_) loadHTML(html, false);
    });
}

void ReaderView::didCommit() {
    awaitingCommit_ = false;
    applyPageBackground();
    if (isReadable_ || !webView_->isHidden()) return;
    // Not once another page has been asked for meanwhile: this one would show
    // over that page's loading state.
    QPointer<QWebEngineView> view = webView_;
    QTimer::singleShot(settleDelay, view, [this, view, request = requests_] {
        if (request == requests_) view->show();
    });
}

void ReaderView::applyTheme() {
    const ThemesManager& manager = ThemesManager::shared();
    const QColor progress = manager.colors().readerProgress;
    progressView_->setColor(progress);
    const bool useBackground = manager.settings().useReaderBackgroundColor;
    contentEffectView_->setHidden(useBackground);
    // The effect view stands in for the desktop's content background
    // material: near black under a dark reader style, white under a light one.
    QPalette material = contentEffectView_->palette();
    material.setColor(QPalette::Window, contentMaterial(manager.settings().readerStyle));
    contentEffectView_->setPalette(material);
    contentEffectView_->setAutoFillBackground(true);
    // Without the theme's colour the view itself shows the material, so that
    // the colour of a theme shown before never stays behind the page.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, useBackground ? manager.colors().readerBackground
                                                     : material.color(QPalette::Window));
    setPalette(palette);
    setAutoFillBackground(true);
    applyPageBackground();
}

// Our pages paint the theme's colour themselves; this one shows while they
// load. A web page without a background of its own shows on white, as in any
// browser: the engine would otherwise keep the colour of whichever page set
// it last (white after one of ours, the theme's on a page just made), and a
// page's black text would be lost on a dark theme's colour.
void ReaderView::applyPageBackground() {
    if (!page_) return;
    const bool ours = page_->url().isEmpty() || page_->url().scheme() == QLatin1String(ReaderSchemeHandler::scheme);
    page_->setBackgroundColor(ours ? palette().color(QPalette::Window) : QColor(Qt::white));
}

void ReaderView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (!visible) setWebViewHidden(true);
}

void ReaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect all(QPoint(0, 0), event->size());
    contentEffectView_->setGeometry(all);
    if (webView_) webView_->setGeometry(all);
    progressView_->setGeometry(0, 0, all.width(), progressViewHeight);
}

}  // namespace tallowmere
