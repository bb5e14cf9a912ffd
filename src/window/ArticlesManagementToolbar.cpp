/*
 * Builds the article list's toolbar from two rows: a main row with the mark-as-read button, the
 * count label and the search button, and an auxiliary row with the search field and a close
 * button. The search and close buttons switch between the rows. User actions reach the delegate:
 * mark-as-read directly, and the search text through searchTextChange, which the one-shot typing
 * timer, Return, clearing and closing all end in. applyTheme sets fonts, colours and button
 * images. Each button keeps a normal and a pressed icon in buttonImages_, swapped on press and
 * release.
 */
#include "window/ArticlesManagementToolbar.h"

#include <QAction>
#include <QKeyEvent>
#include <QStyle>

#include "foundation/Localization.h"
#include "foundation/Resources.h"
#include "images/ImageUtils.h"
#include "platform/dispatch/MainQueue.h"
#include "themes/ColorHelpers.h"
#include "themes/ThemesManager.h"
#include "window/ArticlesManagementToolbarDelegate.h"

namespace tallowmere {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// The buttons are made in the initializer list. The clear action can only be added once the search
// field exists, so it starts null.
ArticlesManagementToolbar::ArticlesManagementToolbar(QWidget* parent)
    : Toolbar(parent),
      markAsReadButton_(makeButton("mark_listed_articles_as_read")),
      countField_(new QLabel),
      searchButton_(makeButton("search_articles")),
      searchField_(new QLineEdit),
      clearSearchAction_(nullptr),
      closeSearchButton_(makeButton(nullptr)) {
    connect(markAsReadButton_, &QToolButton::clicked, this, &ArticlesManagementToolbar::markAsRead);
    connect(searchButton_, &QToolButton::clicked, this, &ArticlesManagementToolbar::showSearchField);
    connect(closeSearchButton_, &QToolButton::clicked, this, &ArticlesManagementToolbar::hideSearchField);
    // The icons themselves are set later, by applyTheme.
    for (QToolButton* button : {markAsReadButton_, searchButton_, closeSearchButton_}) showPressedImages(button);

    countField_->setTextFormat(Qt::PlainText);
    countField_->setAlignment(Qt::AlignCenter);
    countField_->setWordWrap(false);

    // Reports while the user types, after a short pause; Return reports at once.
    typingPause_.setSingleShot(true);
    typingPause_.setInterval(typingPauseMs);
    connect(&typingPause_, &QTimer::timeout, this, &ArticlesManagementToolbar::searchTextChange);
    // textEdited fires only for the user's edits, so text set in code starts no pause. Each edit
    // restarts the 300 ms timer, so only a pause of that length reports.
    connect(searchField_, &QLineEdit::textEdited, this, [this] { typingPause_.start(); });
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        typingPause_.stop();
        searchTextChange();
    });
    clearSearchAction_ = searchField_->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                                 QLineEdit::TrailingPosition);
    // The clear button shows only while there is text; textChanged also follows changes made in
    // code, such as clearing.
    clearSearchAction_->setVisible(false);
    connect(searchField_, &QLineEdit::textChanged, this,
            [this](const QString& value) { clearSearchAction_->setVisible(!value.isEmpty()); });
    connect(clearSearchAction_, &QAction::triggered, this, &ArticlesManagementToolbar::clearSearchText);

    setAttribute(Qt::WA_StyledBackground);
    addView(markAsReadButton_, stackView(), ToolbarGravity::leading);
    addView(countField_, stackView(), ToolbarGravity::center);
    addView(searchButton_, stackView(), ToolbarGravity::trailing);
    addView(searchField_, auxStackView(), ToolbarGravity::leading);
    addView(closeSearchButton_, auxStackView(), ToolbarGravity::trailing);
    // This runs last, once every button exists, so that each one gets its icons and colours.
    applyTheme();
}

QToolButton* ArticlesManagementToolbar::makeButton(const char* toolTipKey) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // A null key, as for the close button, leaves the button without a tooltip.
    if (toolTipKey) button->setToolTip(text(localized(toolTipKey)));
    return button;
}

void ArticlesManagementToolbar::setArticlesCount(int count) {
    articlesCount_ = count;
    // The text is the localized plural form for the count.
    countField_->setText(text(localizedCount("articles", count)));
}

void ArticlesManagementToolbar::keyPressEvent(QKeyEvent* event) {
    // The search field runs the search on Return and passes the key on; the
    // window would take it for opening the selected article.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return event->accept();
    Toolbar::keyPressEvent(event);
}

void ArticlesManagementToolbar::markAsRead() {
    // Without a delegate the click does nothing.
    if (delegate_) delegate_->articlesMarkAsRead();
}

void ArticlesManagementToolbar::showSearchField() {
    showAuxiliaryStackView();
    // Remembers what had the focus so that closing the search can give it back; the pointer clears
    // itself if that widget goes away.
    previousResponder_ = window() ? window()->focusWidget() : nullptr;
    searchField_->setFocus(Qt::OtherFocusReason);
}

void ArticlesManagementToolbar::hideSearchField() {
    if (previousResponder_) previousResponder_->setFocus(Qt::OtherFocusReason);
    // After the focus has moved back: clear, then bring the main row back.
    QPointer<ArticlesManagementToolbar> self(this);
    dispatch::MainQueue::shared().async([self] {
        // The toolbar may be gone by the time the queued block runs.
        if (!self) return;
        self->clearSearchText();
        ToolbarRow* current = self->currentStackView();
        // The rows are swapped back only if the search row is the one showing.
        if (current && current != self->stackView()) self->replaceStackView(self->stackView());
    });
}

void ArticlesManagementToolbar::clearSearchText() {
    // Empty text returns early, so closing an empty search reports nothing.
    if (searchField_->text().isEmpty()) return;
    typingPause_.stop();
    // setText does not emit textEdited, so no pause starts and the change is reported right away.
    searchField_->setText(QString());
    searchTextChange();
}

void ArticlesManagementToolbar::searchTextChange() {
    // Stopping the timer keeps a pending pause from reporting the same text a second time.
    typingPause_.stop();
    if (delegate_) delegate_->searchTextDidChange(searchField_->text().toStdString());
}

QImage ArticlesManagementToolbar::toolbarImage(std::string_view name, const QColor& tint) {
    QImage image;
    // The image is looked up among the resources as images/<name>.png.
    if (auto data = Resources::data("images/" + std::string(name) + ".png"))
        image = QImage::fromData(reinterpret_cast<const uchar*>(data->data()), static_cast<int>(data->size()), "PNG");
    // A missing or unreadable image comes back null and untinted.
    if (image.isNull()) return image;
    return ImageUtils::tinted(image, tint);
}

void ArticlesManagementToolbar::setImages(QToolButton* button, std::string_view name, const QColor& colour,
                                          const std::optional<QColor>& alternate) {
    // operator[] creates the entry for a button seen for the first time.
    ButtonImages& images = buttonImages_[button];
    images.normal = toolbarIcon(toolbarImage(name, colour));
    // Without an alternate colour the pressed image stays as it was.
    if (alternate) images.pressed = toolbarIcon(toolbarImage(name, *alternate));
    // A button held down while the theme changes keeps showing its pressed image.
    button->setIcon(button->isDown() && !images.pressed.isNull() ? images.pressed : images.normal);
    button->setIconSize(QSize(iconSide, iconSide));
}

// The images are drawn for screens of twice the density: there as they are,
// elsewhere reduced so that their thin strokes stay solid.
QIcon ArticlesManagementToolbar::toolbarIcon(const QImage& image) {
    QIcon icon(QPixmap::fromImage(ImageUtils::glyphReduced(image, iconSide)));
    // Worked number: a 32-pixel image gets ratio 32 / 16 = 2 and so fills 16 logical pixels on
    // such screens, while the reduced pixmap serves the others.
    QImage dense = image;
    dense.setDevicePixelRatio(static_cast<qreal>(image.width()) / iconSide);
    icon.addPixmap(QPixmap::fromImage(dense));
    return icon;
}

void ArticlesManagementToolbar::showPressedImages(QToolButton* button) {
    // A button with no pressed image keeps its normal one while held.
    connect(button, &QToolButton::pressed, this, [this, button] {
        const ButtonImages& images = buttonImages_[button];
        if (!images.pressed.isNull()) button->setIcon(images.pressed);
    });
    connect(button, &QToolButton::released, this, [this, button] { button->setIcon(buttonImages_[button].normal); });
}

void ArticlesManagementToolbar::applyTheme() {
    const auto& theme = ThemesManager::shared();
    countField_->setFont(theme.fonts().articlesCount.font);
    QPalette palette = countField_->palette();
    palette.setColor(QPalette::WindowText, theme.colors().articlesCount);
    countField_->setPalette(palette);

    // The background is filled only when the theme asks for a toolbar colour; otherwise the
    // palette is left as it is.
    setAutoFillBackground(theme.settings().useToolbarsBackgroundColor);
    if (theme.settings().useToolbarsBackgroundColor) {
        QPalette own = this->palette();
        own.setColor(QPalette::Window, theme.colors().windowBackground);
        setPalette(own);
    }

    const QColor colour = theme.colors().articlesButtons;
    const std::optional<QColor> alternate =
        theme.settings().articlesStyle == ThemeStyle::light ? darker(colour) : lighter(colour);
    setImages(markAsReadButton_, "ArticlesMarkAsRead", colour, alternate);
    setImages(searchButton_, "ArticlesSearch", colour, alternate);
    setImages(closeSearchButton_, "ArticlesCloseSearch", colour, alternate);
    update();
}

}  // namespace tallowmere
