/*
 * Builds the advanced preferences pane in two groups of rows: removing web caches and setting the
 * default feed reader, then choosing the cloud backing. viewDidLoad creates the rows and sizes the
 * pane, and viewWillAppear refreshes the default-reader line and the account status. Both of those
 * answers come back through callbacks that hold a QPointer, and the label is set on the main queue
 * only if the controller still exists. For the cloud backing, stored_ is the entry read from user
 * defaults, and the pop-up, field and file chooser edit a candidate entry. fieldShowsStored_
 * records whether the field still shows the stored (possibly masked) text, so that
 * applyCloudBacking uses the real stored text instead. A successful apply writes and synchronizes
 * the defaults, then parses the new setting back into stored_.
 */
#include "prefs/PreferencesAdvancedViewController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "foundation/AppUtils.h"
#include "foundation/Logger.h"
#include "foundation/Localization.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/SchemeHandlerRegistry.h"
#include "platform/dispatch/MainQueue.h"
#include "prefs/WebDataRemoval.h"
#include "window/PopUpButton.h"
#include "window/ProgressIndicator.h"

namespace tallowmere {
namespace {

// Looks the key up in this pane's string table and converts the result to QString.
QString localized(const char* key) {
    return QString::fromStdString(Localization::shared()->localized(PreferencesAdvancedViewController::tableName, key));
}

// A text of the table with its "%@" filled in.
QString localized(const char* key, const std::string& argument) {
    const auto localization = Localization::shared();
    return QString::fromStdString(
        Localization::format(localization->localized(PreferencesAdvancedViewController::tableName, key), {argument}));
}

QString appName() { return QString::fromStdString(AppUtils::appName()); }

// A row's second cell holding several controls side by side.
QWidget* stack(std::initializer_list<QWidget*> widgets) {
    // The holder's layout has no margins, so the controls line up with the other rows' cells.
    auto* holder = new QWidget();
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    // The trailing stretch keeps the controls at their natural widths, packed to the left, instead
    // of spreading them over the cell.
    layout->addStretch(1);
    return holder;
}

// An "Exec" value as the desktop entry rules want it: quoted, with the
// characters they reserve escaped, only when it holds reserved characters
// (the desktop's tools take a bare path more readily).
QString execValue(const QString& program) {
    // Any one of these characters anywhere in the path makes the whole value quoted.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString escaped;
    bool needsQuotes = false;
    for (const QChar c : program) {
        needsQuotes = needsQuotes || reserved.contains(c);
        // Each of these four is also in the reserved set, so escaping one always means the value
        // gets quoted too.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
        }
        escaped += c;
        if (c == QLatin1Char('%')) escaped += c;  // a field code's sign, doubled to stand for itself
    }
    // Examples: "/usr/bin/reader" stays bare; "/opt/my app/reader" becomes "\"/opt/my
    // app/reader\"" because of the space; "/a/100%" becomes "/a/100%%" and stays bare, because '%'
    // is not reserved.
    if (!needsQuotes) return escaped;
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The entry written when the desktop knows none of the program (a program
// run where it was built): it starts this very program with the link.
QByteArray desktopEntry() {
    // %1 and %2 are filled by arg() with the name and the escaped path. The %u after the program
    // is the field code that the launcher replaces with the link, and the MimeType line lets the
    // entry be named as the handler of the feed scheme.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %u\nTerminal=false\n"
                          "MimeType=x-scheme-handler/feed;\n")
        .arg(appName(), execValue(QCoreApplication::applicationFilePath()))
        .toUtf8();
}

}  // namespace

// The registry is parented to the controller, so Qt deletes it together with the controller.
PreferencesAdvancedViewController::PreferencesAdvancedViewController(QObject* parent)
    : PreferencesContentViewController(parent),
      handlers_(new desktop::SchemeHandlerRegistry(this)) {}

// The same id is written as the entry, passed to setDefaultHandler and compared with the desktop's
// answer, so all three agree.
QString PreferencesAdvancedViewController::desktopId() {
    return QString::fromUtf8(AppUtils::applicationID().data(), static_cast<qsizetype>(AppUtils::applicationID().size())) +
           QStringLiteral(".desktop");
}

QComboBox* PreferencesAdvancedViewController::cloudBackingPopUp() const { return cloudBackingPopUp_; }

void PreferencesAdvancedViewController::viewDidLoad() {
    // Cache rows are added first, so they stay above the cloud rows in the grid.
    addCacheRows();
    addCloudRows();
    // The cloud account's rows make the pane taller than its first rows alone.
    const int fitted = view()->sizeHint().height() + 2 * gridSpacing;
    // Keeps the larger of the fixed height and the laid-out height plus two grid spacings, so the
    // pane never shrinks below height.
    setPreferredContentSize({preferredContentSize().width(), std::max(height, fitted)});
}

void PreferencesAdvancedViewController::addCacheRows() {
    removeWebCachesButton_ = new QPushButton(localized("remove_web_caches"));
    removeWebCachesProgressIndicator_ = new ProgressIndicator();
    removeWebCachesProgressIndicator_->hide();  // shown only while it turns
    connect(removeWebCachesButton_, &QPushButton::clicked, this, &PreferencesAdvancedViewController::removeWebCaches);

    // The button's text takes the program's name as its argument.
    setAsDefaultButton_ = new QPushButton(localized("set_as_default", appName().toStdString()));
    connect(setAsDefaultButton_, &QPushButton::clicked, this, &PreferencesAdvancedViewController::setAsDefaultFeedReader);
    // Starts empty; updateDefaultFeedReaderStatus fills it each time the pane appears.
    currentDefaultFeedReaderTextField_ = new QLabel(QString());

    addRow(new QLabel(localized("caches")), stack({removeWebCachesButton_, removeWebCachesProgressIndicator_}));
    addRow(new QLabel(localized("default_feed_reader")), setAsDefaultButton_);
    // No label is passed, so the status line sits as a row of its own under the button.
    addRow(nullptr, currentDefaultFeedReaderTextField_);
}

void PreferencesAdvancedViewController::addCloudRows() {
    // stored_ is the baseline that cloudBackingKindChosen, showStoredCloudBacking and
    // applyCloudBacking compare the controls with.
    stored_ = CloudBackingEntry::fromSetting(defaults::UserDefaults::standard()->string(cloud::Configuration::settingKey));
    using Kind = CloudBackingEntry::Kind;
    // The items use keys of this pane's table, start on the stored kind, and report each choice to
    // cloudBackingKindChosen.
    cloudBackingPopUp_ = new PopUpButton<Kind>(
        {{"cloud_backing_none", Kind::none}, {"cloud_backing_file", Kind::localFile},
         {"cloud_backing_postgres", Kind::postgres}},
        stored_.kind, tableName, [this](Kind kind) { cloudBackingKindChosen(kind); });
    cloudBackingField_ = new QLineEdit();
    cloudBackingField_->setMinimumWidth(260);
    // textEdited fires only on user typing, not on setText, so showStoredCloudBacking can fill the
    // field without clearing the flag.
    connect(cloudBackingField_, &QLineEdit::textEdited, this, [this] { fieldShowsStored_ = false; });
    cloudFileChooser_ = new QToolButton();
    cloudFileChooser_->setText(localized("choose_cloud_file"));
    connect(cloudFileChooser_, &QToolButton::clicked, this, &PreferencesAdvancedViewController::chooseCloudFile);
    cloudBackingApplyButton_ = new QPushButton(localized("apply"));
    connect(cloudBackingApplyButton_, &QPushButton::clicked, this, &PreferencesAdvancedViewController::applyCloudBacking);
    cloudStatusTextField_ = new QLabel(QString());
    cloudStatusTextField_->setWordWrap(true);
    // Limits the wrapping label to the pane width less 160, so a long message wraps instead of
    // widening the pane.
    cloudStatusTextField_->setMaximumWidth(width - 160);

    addRow(new QLabel(localized("cloud_backing")), cloudBackingPopUp_);
    addRow(nullptr, stack({cloudBackingField_, cloudFileChooser_, cloudBackingApplyButton_}));
    addRow(nullptr, cloudStatusTextField_);
    // Must come after every cloud control exists, since it sets the pop-up, field and chooser.
    showStoredCloudBacking();
}

void PreferencesAdvancedViewController::viewWillAppear() {
    // Both are read again on each appearance, since the default handler or the account can change
    // while the pane is hidden.
    updateDefaultFeedReaderStatus();
    updateCloudStatus();
}

void PreferencesAdvancedViewController::removeWebCaches() {
    // A click while a removal runs is ignored; the button is also disabled until it finishes.
    if (removal_ && removal_->isRunning()) return;
    removeWebCachesProgressIndicator_->show();
    removeWebCachesProgressIndicator_->startAnimation();
    removeWebCachesButton_->setEnabled(false);
    // The removal object is created once, parented to the controller, and reused; connecting
    // finished only here keeps repeated runs from stacking handlers.
    if (!removal_) {
        removal_ = new WebDataRemoval(this);
        connect(removal_, &WebDataRemoval::finished, this, [this] {
            removeWebCachesProgressIndicator_->stopAnimation();
            removeWebCachesProgressIndicator_->hide();
            removeWebCachesButton_->setEnabled(true);
        });
    }
    removal_->start();
}

void PreferencesAdvancedViewController::setAsDefaultFeedReader() {
    // The desktop names handlers by their entries: without one it could not name us.
    if (!desktop::SchemeHandlerRegistry::ensureDesktopEntry(desktopId(), desktopEntry())) {
        // A missing entry is only logged; the request to become the default is still made.
        Logger::warning([] { return std::string("no desktop entry of the program could be found or written"); });
    }
    // The registry answers later, so the callback checks that the controller still exists before
    // using it.
    QPointer<PreferencesAdvancedViewController> self(this);
    handlers_->setDefaultHandler(desktopId(), QString::fromLatin1(scheme), [self](bool) {
        // The tool's own verdict is not taken: the status reads the desktop's answer again.
        dispatch::MainQueue::shared().async([self] {
            if (self) self->updateDefaultFeedReaderStatus();
        });
    });
}

void PreferencesAdvancedViewController::updateDefaultFeedReaderStatus() {
    QPointer<PreferencesAdvancedViewController> self(this);
    handlers_->defaultHandler(QString::fromLatin1(scheme), [self](std::optional<QString> handler) {
        if (!self) return;
        // The same id in another letter case names another program; no handler at all is not us either.
        const bool isDefault = handler && *handler == desktopId();
        self->currentDefaultFeedReaderTextField_->setText(
            localized(isDefault ? "is_the_default_feed_reader" : "is_not_the_default_feed_reader",
                      appName().toStdString()));
    });
}

void PreferencesAdvancedViewController::cloudBackingKindChosen(CloudBackingEntry::Kind kind) {
    // Picking the stored kind again restores the stored entry and the flag. For example, postgres,
    // then file, then postgres shows the stored connection again, not an empty field.
    if (kind == stored_.kind) {
        showStoredCloudBacking();
        return;
    }
    prepareCloudBackingField(kind);
    // Any other kind starts from an empty field that stands for nothing stored.
    cloudBackingField_->clear();
    fieldShowsStored_ = false;
}

void PreferencesAdvancedViewController::prepareCloudBackingField(CloudBackingEntry::Kind kind) {
    using Kind = CloudBackingEntry::Kind;
    // The field is disabled for none, and the file chooser is visible only for a local file.
    cloudBackingField_->setEnabled(kind != Kind::none);
    cloudFileChooser_->setVisible(kind == Kind::localFile);
    cloudBackingField_->setPlaceholderText(kind == Kind::localFile  ? localized("cloud_file_placeholder")
                                           : kind == Kind::postgres ? localized("cloud_connection_placeholder")
                                                                    : QString());
}

void PreferencesAdvancedViewController::showStoredCloudBacking() {
    using Kind = CloudBackingEntry::Kind;
    cloudBackingPopUp_->selectValue(stored_.kind);
    prepareCloudBackingField(stored_.kind);
    // Only connection strings are masked; a file path is shown as stored.
    const std::string shown = stored_.kind == Kind::postgres ? CloudBackingEntry::masked(stored_.text) : stored_.text;
    cloudBackingField_->setText(QString::fromStdString(shown));
    // With none there is no stored entry for the field to stand for, so the flag stays false.
    fieldShowsStored_ = stored_.kind != Kind::none;
}

void PreferencesAdvancedViewController::chooseCloudFile() {
    // A save dialog lets a file that does not exist yet be named. DontConfirmOverwrite is used
    // because picking an existing file only puts its name in the field. The dialog starts from the
    // field's current text.
    const QString file = QFileDialog::getSaveFileName(view(), localized("choose_cloud_file"), cloudBackingField_->text(),
                                                      QString(), nullptr, QFileDialog::DontConfirmOverwrite);
    // A cancelled dialog returns an empty name and leaves the field as it was.
    if (file.isEmpty()) return;
    cloudBackingField_->setText(file);
    fieldShowsStored_ = false;
}

void PreferencesAdvancedViewController::applyCloudBacking() {
    // With no item selected, the choice counts as none.
    const auto kind = cloudBackingPopUp_->selectedValue().value_or(CloudBackingEntry::Kind::none);
    // A field still showing the stored entry stands for it, not for its masked text.
    const std::string input =
        fieldShowsStored_ && kind == stored_.kind ? stored_.text : cloudBackingField_->text().toStdString();
    // Either a refusal (a table key plus a detail) or the setting text to store.
    const auto outcome = CloudBackingEntry::settingText(kind, input);
    if (const auto* refusal = std::get_if<CloudBackingEntry::Refusal>(&outcome)) {
        // The refusal's detail fills the "%@" of its text.
        cloudStatusTextField_->setText(localized(refusal->key.c_str(), refusal->detail));
        return;
    }
    const auto& text = std::get<std::string>(outcome);
    auto defaults = defaults::UserDefaults::standard();
    defaults->set(cloud::Configuration::settingKey, defaults::Value(text));
    // If synchronizing fails, the issue is shown and stored_ and the field keep their old state,
    // so the user can apply again.
    if (auto issue = defaults->synchronize()) {
        cloudStatusTextField_->setText(QString::fromStdString(issue->description()));
        return;
    }
    // Parsing the written text back means the field shows exactly what was stored, masked again
    // for postgres, with the flag set.
    stored_ = CloudBackingEntry::fromSetting(text);
    showStoredCloudBacking();
    cloudStatusTextField_->setText(localized("cloud_backing_applies_at_next_start", appName().toStdString()));
}

void PreferencesAdvancedViewController::updateCloudStatus() {
    auto container = cloud::Container::shared();
    QPointer<PreferencesAdvancedViewController> self(this);
    // The account name is read on the calling thread and captured by value for the callback.
    const std::string account = container->accountName();
    container->accountStatus([self, account](cloud::AccountStatus status, std::optional<cloud::Error> error) {
        QString text;
        if (status == cloud::AccountStatus::available) {
            text = localized("signed_in_as", account);
        } else if (error && status != cloud::AccountStatus::noAccount) {
            text = QString::fromStdString(error->description);
        } else {
            text = localized("not_signed_in");
        }
        // The text is built in the callback, and only setting the label goes through the main
        // queue.
        dispatch::MainQueue::shared().async([self, text] {
            if (self) self->cloudStatusTextField_->setText(text);
        });
    });
}

}  // namespace tallowmere
