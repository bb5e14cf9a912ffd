/*
 * Builds the strip of reader controls: three tool buttons and an exclusive two-button group for
 * preview and web, laid out in the bar's stack view, with clicks forwarded to the delegate when
 * one is set. applyTheme recolours the palettes and tints every icon. setImages stores each
 * button's normal and pressed icons in buttonImages_, which the handlers from showPressedImages
 * read on every press and release, so they follow later rethemes. readModeSelectedSegment_ holds
 * the segment last reported, so readModeSelectionChange reports only real changes.
 */
#include "reader/ReaderManagementToolbar.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

#include "images/ImageUtils.h"
#include "platform/desktop/AssetImage.h"
#include "reader/ReaderManagementToolbarDelegate.h"
#include "themes/ColorHelpers.h"
#include "themes/ThemesManager.h"
#include "window/ToolbarRow.h"
#include "window/ToolbarsViewController.h"

namespace tallowmere {

namespace {

// Each call tints the named asset afresh in the given colour, so every applyTheme builds new icons
// rather than reusing old ones.
QPixmap tintedAsset(const char* name, const QColor& color) {
    return QPixmap::fromImage(ImageUtils::tinted(desktop::AssetImage::named(name), color));
}

// Tooltips come from this class's own localization table.
QString text(std::string_view key) { return QString::fromStdString(ReaderManagementToolbar::localized(key)); }

}  // namespace

ReaderManagementToolbar::ReaderManagementToolbar(QWidget* parent)
    : Toolbar(parent),
      readModeSegmentedControl_(new QWidget(this)),
      segments_(new QButtonGroup(this)),
      starButton_(makeButton("mark_as_starred")),
      shareButton_(makeButton("view_in_default_browser")),
      nextButton_(makeButton("next_article")) {
    // Being checkable, the star's checked state is the starred flag that markAsStarred hands to
    // the delegate.
    starButton_->setCheckable(true);
    connect(starButton_, &QToolButton::clicked, this, &ReaderManagementToolbar::markAsStarred);
    connect(shareButton_, &QToolButton::clicked, this, &ReaderManagementToolbar::share);
    connect(nextButton_, &QToolButton::clicked, this, &ReaderManagementToolbar::showNext);
    // Only share and next swap icons on press; the star shows its two states through the Off and
    // On pixmaps of one QIcon instead.
    showPressedImages(shareButton_);
    showPressedImages(nextButton_);

    auto* layout = new QHBoxLayout(readModeSegmentedControl_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const char* segmentKeys[] = {"preview", "web"};
    // The button ids 0 and 1 follow the key order (0 preview, 1 web), and these ids are what
    // readerReadModeFromRaw receives.
    for (int segment = 0; segment < 2; ++segment) {
        auto* button = new QToolButton(readModeSegmentedControl_);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolTip(text(segmentKeys[segment]));
        button->setFixedWidth(buttonWidth + 4);
        segments_->addButton(button, segment);
        layout->addWidget(button);
    }
    segments_->setExclusive(true);
    // readModeSelectedSegment_ is still 0 here, so preview starts checked and equals the last
    // reported value; nothing is reported until the user picks web.
    segments_->button(readModeSelectedSegment_)->setChecked(true);
    // The lambda ignores the clicked id and reads checkedId again inside readModeSelectionChange.
    connect(segments_, &QButtonGroup::idClicked, this, [this] { readModeSelectionChange(); });

    setAttribute(Qt::WA_StyledBackground, true);
    addView(starButton_, stackView(), ToolbarGravity::leading);
    addView(nextButton_, stackView(), ToolbarGravity::center);
    addView(readModeSegmentedControl_, stackView(), ToolbarGravity::trailing);
    addView(shareButton_, stackView(), ToolbarGravity::trailing);
    // applyTheme has to come after the segment loop, because it sets icons on segmentButton(0) and
    // segmentButton(1). The fixed width is only a starting size; resizeEvent replaces it with the
    // bar's real height.
    applyTheme();
    nextButton_->setFixedWidth(ToolbarsViewController::topToolbarHeight);
}

void ReaderManagementToolbar::resizeEvent(QResizeEvent* event) {
    Toolbar::resizeEvent(event);
    // The next button is square in the bar.
    if (height() > 0) nextButton_->setFixedWidth(height());
}

QToolButton* ReaderManagementToolbar::makeButton(const char* tooltipKey) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setToolTip(text(tooltipKey));
    return button;
}

// The cast gives null for an id that has no button; every button in the group was made as a
// QToolButton.
QToolButton* ReaderManagementToolbar::segmentButton(int segment) const {
    return qobject_cast<QToolButton*>(segments_->button(segment));
}

int ReaderManagementToolbar::selectedSegment() const { return segments_->checkedId(); }

void ReaderManagementToolbar::setSelectedSegment(int segment) {
    // An id without a button checks nothing but is still recorded as reported.
    if (QAbstractButton* button = segments_->button(segment)) button->setChecked(true);
    readModeSelectedSegment_ = segment;
}

void ReaderManagementToolbar::markAsStarred() {
    if (delegate_) delegate_->readerMarkAsStarred(starButton_->isChecked());
}

void ReaderManagementToolbar::share() {
    if (delegate_) delegate_->readerShare();
}

void ReaderManagementToolbar::showNext() {
    if (delegate_) delegate_->readerShowNextArticle();
}

void ReaderManagementToolbar::readModeSelectionChange() {
    const int segment = selectedSegment();
    // Clicking the segment that is already checked leaves checkedId unchanged, so nothing is
    // reported.
    if (segment == readModeSelectedSegment_) return;
    // The record changes even without a delegate, so a delegate set later hears only of the next
    // change.
    readModeSelectedSegment_ = segment;
    if (!delegate_) return;
    // An id that readerReadModeFromRaw gives no mode for, such as -1 with no segment checked, is
    // reported as preview.
    delegate_->readerSetReadMode(readerReadModeFromRaw(segment).value_or(ReaderReadMode::preview));
}

void ReaderManagementToolbar::applyTheme() {
    const ThemesManager& manager = ThemesManager::shared();
    const ThemeSettings& settings = manager.settings();
    QPalette palette = this->palette();
    // Without the toolbar colour the bar paints no background of its own and the Window colour
    // stays as it was.
    if (settings.useToolbarsBackgroundColor) {
        palette.setColor(QPalette::Window, manager.colors().windowBackground);
        setAutoFillBackground(true);
    } else {
        setAutoFillBackground(false);
    }
    setPalette(palette);

    const bool dark = settings.readerStyle == ThemeStyle::dark;
    const QColor buttonColor = manager.colors().readerButtons;
    // Both helpers give an optional; when there is no pressed colour, setImages keeps the pressed
    // images already stored.
    const std::optional<QColor> pressed = dark ? lighter(buttonColor) : darker(buttonColor);

    // Every button of the bar draws its hovered and pressed panel in the
    // reader's style: the desktop's light panel would stand behind a light icon.
    QPalette buttonPalette = readModeSegmentedControl_->palette();
    buttonPalette.setColor(QPalette::ButtonText, dark ? QColor(Qt::white) : QColor(Qt::black));
    buttonPalette.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(240, 240, 240));
    readModeSegmentedControl_->setPalette(buttonPalette);
    // The star, share and next buttons get the same hover and pressed panel as the segments.
    for (QToolButton* button : {starButton_, shareButton_, nextButton_}) button->setPalette(buttonPalette);
    segmentButton(0)->setIcon(tintedAsset("ReaderPreview", buttonColor));
    segmentButton(1)->setIcon(tintedAsset("ReaderWeb", buttonColor));

    QIcon star;
    star.addPixmap(tintedAsset("ReaderUnstarred", buttonColor), QIcon::Normal, QIcon::Off);
    star.addPixmap(tintedAsset("ReaderStarred", buttonColor), QIcon::Normal, QIcon::On);
    starButton_->setIcon(star);

    auto pressedImage = [&](const char* name) -> std::optional<QPixmap> {
        if (!pressed) return std::nullopt;
        return tintedAsset(name, *pressed);
    };
    setImages(shareButton_, tintedAsset("ReaderShare", buttonColor), pressedImage("ReaderShare"));
    setImages(nextButton_, tintedAsset(nextArticleImage, buttonColor), pressedImage(nextArticleImage));
    update();
}

void ReaderManagementToolbar::setImages(QToolButton* button, const QPixmap& image, const std::optional<QPixmap>& pressed) {
    // operator[] creates an empty entry the first time a button is themed.
    ButtonImages& images = buttonImages_[button];
    images.normal = QIcon(image);
    // Without a pressed colour the pressed image stays as it was.
    if (pressed) images.pressed = QIcon(*pressed);
    // A button held down during a retheme keeps showing a pressed icon instead of flipping to the
    // normal one mid-press.
    button->setIcon(button->isDown() && !images.pressed.isNull() ? images.pressed : images.normal);
}

void ReaderManagementToolbar::showPressedImages(QToolButton* button) {
    // The handlers look the icons up at event time, so they always show the current theme's
    // images.
    connect(button, &QToolButton::pressed, this, [this, button] {
        const ButtonImages& images = buttonImages_[button];
        if (!images.pressed.isNull()) button->setIcon(images.pressed);
    });
    connect(button, &QToolButton::released, this, [this, button] { button->setIcon(buttonImages_[button].normal); });
}

}  // namespace tallowmere
