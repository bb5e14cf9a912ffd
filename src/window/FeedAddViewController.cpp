/*
 * Builds the add-feed sheet and passes its input up the action chain. loadView lays out a label,
 * the address field, the folder box and two buttons, and wires Return in both fields and Add to
 * add, and Cancel to cancel. eventFilter waits for the view's Show inside its sheet window, then
 * ties the dialog's rejection to cancel and focuses the address. The folder box's list and inline
 * completion come from the NodesSource's folder names, read anew on each query. add and cancel
 * share closing_, so whichever runs first dismisses and deletes the sheet and any later call does
 * nothing.
 */
#include "window/FeedAddViewController.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "sources/NodesSource.h"
#include "themes/ThemesManager.h"
#include "window/ActionRouter.h"

namespace tallowmere {

namespace {

// Fills its list from the sheet's folder names each time it opens.
class FolderNameComboBox : public QComboBox {
public:
    // Holds a reference to the sheet, so the sheet must outlive the box; the sheet makes it in its
    // own constructor.
    explicit FolderNameComboBox(const FeedAddViewController& sheet) : sheet_(sheet) {}

    // Clearing the list also empties the edit text. So the typed text is kept first and written
    // back after the rebuilt list picks its exact match, or -1 for none, and the popup opens on
    // the current names.
    void showPopup() override {
        const QString text = currentText();
        clear();
        // Each call reads the names again; the empty-string fallback is reached only if the names
        // shrink between the count and the read.
        for (int i = 0; i < sheet_.numberOfItems(); ++i) addItem(sheet_.objectValueForItem(i).value_or(QString()));
        setCurrentIndex(sheet_.indexOfItemWithStringValue(text));
        setEditText(text);
        QComboBox::showPopup();
    }

private:
    const FeedAddViewController& sheet_;
};

// Add is the sheet's default button: Return adds from either field. No
// button becomes the default by taking the focus.
QPushButton* makeButton(bool isDefault) {
    // Made without a parent; the layout built in loadView adopts it.
    auto* button = new QPushButton();
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    return button;
}

}  // namespace

// The widgets are made here without parents and only placed in loadView; the formatter alone is
// parented to the controller.
FeedAddViewController::FeedAddViewController(std::shared_ptr<NodesSource> nodesSource, QObject* parent)
    : desktop::ViewController(parent),
      nodesSource_(std::move(nodesSource)),
      infoTextField_(new QLabel(QString::fromStdString(localized("info_text")))),
      feedURLTextField_(new QLineEdit()),
      folderNameComboBox_(new FolderNameComboBox(*this)),
      cancelButton_(makeButton(false)),
      addButton_(makeButton(true)),
      cleanStringFormatter_(new CleanStringFormatter(this)) {
    // As a validator, the formatter limits what can be typed into the address; add reads the
    // field's text as it stands.
    feedURLTextField_->setValidator(cleanStringFormatter_);
}

void FeedAddViewController::loadView() {
    feedURLTextField_->setPlaceholderText(QString::fromStdString(localized("website_feed_url")));
    connect(feedURLTextField_, &QLineEdit::returnPressed, this, &FeedAddViewController::add);

    folderNameComboBox_->setEditable(true);
    // NoInsert keeps Return from adding the typed name to the list, which showPopup rebuilds from
    // the store each time anyway.
    folderNameComboBox_->setInsertPolicy(QComboBox::NoInsert);
    folderNameComboBox_->setCompleter(nullptr);  // completion is the sheet's own
    folderNameComboBox_->lineEdit()->setPlaceholderText(QString::fromStdString(localized("folder")));
    folderNameComboBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // textEdited fires only for the user's typing, not for setText, so the completion written in
    // completeFolderName does not call it again.
    connect(folderNameComboBox_->lineEdit(), &QLineEdit::textEdited, this, &FeedAddViewController::completeFolderName);
    connect(folderNameComboBox_->lineEdit(), &QLineEdit::returnPressed, this, &FeedAddViewController::add);

    cancelButton_->setText(QString::fromStdString(localized("cancel")));
    connect(cancelButton_, &QPushButton::clicked, this, &FeedAddViewController::cancel);
    addButton_->setText(QString::fromStdString(localized("add")));
    connect(addButton_, &QPushButton::clicked, this, &FeedAddViewController::add);

    auto* container = new QWidget();
    container->setObjectName(QStringLiteral("FeedAddView"));
    // The sheet follows the desktop's light or dark style, whatever theme was chosen.
    const QColor background =
        ThemesManager::shared().themeFor(ThemeType::automatic)->colors().windowBackground;
    QPalette palette = container->palette();
    palette.setColor(QPalette::Window, background);
    container->setPalette(palette);
    // Without auto-fill, the palette's Window colour is not painted behind the widget.
    container->setAutoFillBackground(true);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the folder box all the width the buttons leave.
    buttons->addWidget(folderNameComboBox_, 1);
    buttons->addSpacing(8);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(addButton_);

    auto* stack = new QVBoxLayout(container);
    stack->setContentsMargins(edgeInsets, edgeInsets, edgeInsets, edgeInsets);
    stack->addWidget(infoTextField_);
    stack->addWidget(feedURLTextField_);
    stack->addLayout(buttons);
    // Tab goes from the address to the folder, then to the buttons.
    QWidget::setTabOrder(feedURLTextField_, folderNameComboBox_);
    QWidget::setTabOrder(folderNameComboBox_, cancelButton_);
    QWidget::setTabOrder(cancelButton_, addButton_);
    // With 500 by 84 as both minimum and starting size, the sheet cannot shrink below its layout.
    container->setMinimumSize(size);
    container->resize(size);
    // Lets eventFilter see the container's Show.
    container->installEventFilter(this);
    setView(container);
}

bool FeedAddViewController::eventFilter(QObject* watched, QEvent* event) {
    // Acts only once the view is shown inside its sheet window; UniqueConnection keeps repeated
    // Show events from tying cancel to the rejection more than once.
    if (watched == view() && event->type() == QEvent::Show && sheetWindow()) {
        // Escape (and closing the window) rejects the dialog: that is Cancel.
        connect(sheetWindow(), &QDialog::rejected, this, &FeedAddViewController::cancel, Qt::UniqueConnection);
        feedURLTextField_->setFocus();
    }
    // Never consumes an event: the base class still sees every one.
    return desktop::ViewController::eventFilter(watched, event);
}

std::vector<std::string> FeedAddViewController::folderNames() const {
    // Without a NodesSource the list is empty, so there are no items and no completion.
    return nodesSource_ ? nodesSource_->allFolderNames() : std::vector<std::string>();
}

int FeedAddViewController::numberOfItems() const { return static_cast<int>(folderNames().size()); }

std::optional<QString> FeedAddViewController::objectValueForItem(int index) const {
    const auto names = folderNames();
    if (index < 0 || index >= static_cast<int>(names.size())) return std::nullopt;
    return QString::fromStdString(names[index]);
}

// An empty text matches the first name. Example: te with names Tech and Travel gives Tech, in the
// stored case.
std::optional<QString> FeedAddViewController::completedString(const QString& text) const {
    const QString typed = text.toLower();
    for (const std::string& name : folderNames()) {
        const QString candidate = QString::fromStdString(name);
        if (candidate.toLower().startsWith(typed)) return candidate;
    }
    return std::nullopt;
}

int FeedAddViewController::indexOfItemWithStringValue(const QString& text) const {
    const auto names = folderNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (QString::fromStdString(names[i]) == text) return static_cast<int>(i);
    }
    return -1;
}

void FeedAddViewController::completeFolderName(const QString& typed) {
    // A text no longer than the last one means a deletion. Example: typing Te completes to Tech
    // with ch selected; Backspace removes the selection and leaves Te, whose size is not above the
    // last typed 2, so nothing is filled in again.
    const bool deleting = typed.size() <= lastTypedFolder_.size();
    lastTypedFolder_ = typed;
    if (typed.isEmpty() || deleting) return;
    const auto completed = completedString(typed);
    if (!completed) return;
    QLineEdit* edit = folderNameComboBox_->lineEdit();
    // The whole stored name replaces the field, so the typed letters take the stored case.
    edit->setText(*completed);
    // The completed rest is selected, so typing on replaces it.
    edit->setSelection(static_cast<int>(completed->size()), static_cast<int>(typed.size() - completed->size()));
}

void FeedAddViewController::add() {
    // A second Return, click or rejection after the first close finds closing_ set and does
    // nothing.
    if (closing_) return;
    // When the formatter yields no folder value, nothing is sent and the sheet stays open.
    const auto folder = CleanStringFormatter::stringForObjectValue(folderNameComboBox_->currentText());
    if (!folder) return;
    const QString url = feedURLTextField_->text();
    // Set before sending, so anything the action's handler does back to the sheet meets a sheet
    // that is already closing.
    closing_ = true;
    sendActionToTarget<Action::addFeedFromFolder>(FeedAddition{url.toStdString(), folder->toStdString()});
    close();
}

void FeedAddViewController::cancel() {
    if (closing_) return;
    closing_ = true;
    close();
}

void FeedAddViewController::close() {
    // The object itself goes only when control returns to the event loop, after the sheet is
    // dismissed.
    dismissSheet();
    deleteLater();  // a new sheet each time
}

}  // namespace tallowmere
