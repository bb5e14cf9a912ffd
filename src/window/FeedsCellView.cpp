/*
 * Draws the sidebar's rows from the model's roles and runs in-place editing of folder names. The
 * row geometry comes from the header's constants and the outline level, so paint and
 * updateEditorGeometry put the name at the same left edge. Each editor's life runs through
 * eventFilter: the editor carries its row as a persistent index and an ended flag as properties,
 * and textShouldEndEditing_ decides whether Return, Tab or focus loss may end editing. Names are
 * committed through that handler, so setModelData writes nothing to the model.
 */
#include "window/FeedsCellView.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QPainterPath>
#include <cmath>

#include "sources/ArticlesSource.h"
#include "themes/ThemesManager.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsOutlineView.h"
#include "window/FeedsRowView.h"
#include "window/FeedsSmartGroup.h"

namespace tallowmere {

FeedsCellView::FeedsCellView(ArticlesSource& articlesSource, QObject* parent)
    : QStyledItemDelegate(parent), articlesSource_(articlesSource) {
    // applyTheme runs first because the baseline offset is taken from font_: at 13 points it is
    // floor(6) = 6, at 12 points floor(5.5) = 5.
    applyTheme();
    // Later fonts keep this offset, as the cell's layout was made once.
    nameBaselineOffset_ = static_cast<int>(std::floor((font_.pointSizeF() - 1.0) * 0.5));
}

int FeedsCellView::imageViewLeft(int level) {
    // The icon is centred in a square one row height wide that starts 20 pixels in, and each
    // outline level moves it one more row height to the right.
    return imageViewLeftMargin + (FeedsRowView::height - imageViewSize) / 2 + level * FeedsRowView::height;
}

void FeedsCellView::applyTheme() { font_ = ThemesManager::shared().fonts().feedName.font; }

int FeedsCellView::levelOf(const QModelIndex& index) {
    int level = 0;
    // Counts ancestors: top-level rows are level 0, feeds in a folder are level 1.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) ++level;
    return level;
}

QColor FeedsCellView::nameColor(const QModelIndex& index, bool selected) const {
    // Nodes report -1 here, so only the two smart groups can turn orange, and only while the
    // articles source sorts unread ascending; otherwise names share the count's colour.
    const int group = index.data(FeedsOutlineModel::SmartGroupRole).toInt();
    const bool orangeGroup = group == rawValue(FeedsSmartGroup::unread) || group == rawValue(FeedsSmartGroup::today);
    if (orangeGroup && articlesSource_.sortUnreadAscending()) return systemOrange();
    return countColor(selected);
}

QColor FeedsCellView::countColor(bool selected) const {
    const ThemeColors& colors = ThemesManager::shared().colors();
    return selected ? colors.feedSelectedName : colors.feedName;
}

QColor FeedsCellView::selectedRowColor() const {
    const ThemesManager& themes = ThemesManager::shared();
    // With the theme's own feed backgrounds, the theme's selection colour is used; otherwise the
    // veil is white at alpha 46 over a dark sidebar and black at alpha 31 over a light one.
    if (themes.settings().useFeedsBackgroundColors) return themes.colors().feedsSelectedRow;
    // Over the plain sidebar the selection is a veil of the sidebar's style.
    return themes.settings().feedsStyle == ThemeStyle::dark ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 31);
}

int FeedsCellView::nameLeft(const QModelIndex& index, const QRect& row) const {
    // The row's left edge, plus the icon's left at this level, plus the 16-pixel icon and the
    // 6-pixel gap; the name starts there whether or not an icon is drawn.
    return row.left() + imageViewLeft(levelOf(index)) + imageViewSize + textFieldLeftMargin;
}

namespace {
// Dynamic property names set on each editor: the row it edits, and whether it has already closed.
constexpr const char* editedIndexProperty = "editedIndex";
constexpr const char* editingEndedProperty = "editingEnded";
}  // namespace

QWidget* FeedsCellView::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Only folders get an editor; returning nullptr for a feed or smart group means the row cannot
    // be edited.
    if (!index.data(FeedsOutlineModel::FolderRole).toBool()) return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("FeedsCellViewNameEditor"));
    editor->setFont(font_);
    editor->setFrame(false);
    // A persistent index follows the row if rows move while the editor is open, and becomes
    // invalid if the row goes.
    editor->setProperty(editedIndexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    // A name is one line: pasted line breaks become spaces, nothing else changes.
    connect(editor, &QLineEdit::textChanged, editor, [editor](const QString& text) {
        // setText moves the cursor to the end, so the cursor is put back. setText fires this
        // again, but then nothing differs and the second pass stops.
        QString line = text;
        for (QChar& c : line)
            if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
        if (line != text) {
            const int cursor = editor->cursorPosition();
            editor->setText(line);
            editor->setCursorPosition(cursor);
        }
    });
    return editor;
}

void FeedsCellView::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) return;
    line->setText(index.data(Qt::DisplayRole).toString());
    // Everything is selected, so typing replaces the old name.
    line->selectAll();
}

void FeedsCellView::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {
    // The name went to the feeds manager when the editor was allowed to close.
}

void FeedsCellView::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const QRect row = option.rect;
    // Starts two pixels left of the drawn name, three pixels in from the top and bottom, and ends
    // where the count's margin starts, so the edited text sits on the painted one.
    const int left = nameLeft(index, row) - 2;
    editor->setGeometry(QRect(left, row.top() + 3, row.right() - unreadCountFieldRightMargin - left, row.height() - 6));
}

bool FeedsCellView::eventFilter(QObject* object, QEvent* event) {
    // QStyledItemDelegate filters its editors' events: the base commits and closes on Return, Tab
    // and focus loss, and closes on Escape. Only line editors are handled here; other objects go
    // straight to the base.
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (!editor) return QStyledItemDelegate::eventFilter(object, event);
    // Once editing has ended, a later FocusOut is swallowed so the base does not commit and close
    // a second time; other events still pass.
    if (editor->property(editingEndedProperty).toBool()) {
        // Closed already: losing the keyboard on the way out commits nothing more.
        if (event->type() == QEvent::FocusOut) return true;
        return QStyledItemDelegate::eventFilter(object, event);
    }
    // Focus loss, Return, Enter, Tab and Backtab try to end editing; any other key passes
    // unchanged.
    bool ending = event->type() == QEvent::FocusOut;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            // Escape marks the editor ended without asking the handler, and the base then closes
            // it without a commit.
            editor->setProperty(editingEndedProperty, true);
            return QStyledItemDelegate::eventFilter(object, event);
        }
        ending = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab;
    }
    if (!ending) return QStyledItemDelegate::eventFilter(object, event);
    const QModelIndex index = editor->property(editedIndexProperty).value<QPersistentModelIndex>();
    // With no handler set, every ending is allowed. A refusal swallows the event so the base
    // neither commits nor closes; on focus loss, the focus is taken back on the next event-loop
    // turn, after the focus change has finished.
    if (textShouldEndEditing_ && !textShouldEndEditing_(index, editor->text())) {
        // Stays open, and keeps the keyboard when something else took it.
        if (event->type() == QEvent::FocusOut) QTimer::singleShot(0, editor, [editor] { editor->setFocus(); });
        return true;
    }
    // Marked before the base commits and closes, so the FocusOut that comes with the close is
    // swallowed above.
    editor->setProperty(editingEndedProperty, true);
    return QStyledItemDelegate::eventFilter(object, event);
}

QSize FeedsCellView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row is FeedsRowView::height tall, at the full width offered.
    return {option.rect.width(), FeedsRowView::height};
}

void FeedsCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    // Opacity, pen, font and clip changes stay inside this save and restore pair.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) painter->fillRect(row, selectedRowColor());

    const int iconLeft = row.left() + imageViewLeft(levelOf(index));
    // Vertically centred in the row, one pixel lower.
    const QRect iconRect(iconLeft, row.center().y() - imageViewSize / 2 + 1, imageViewSize, imageViewSize);
    const QPixmap icon = index.data(FeedsOutlineModel::IconRole).value<QPixmap>();
    // A row without an icon draws nothing here; its name still starts at nameLeft.
    if (!icon.isNull()) {
        painter->setOpacity(imageAlpha);
        QPainterPath disc;
        disc.addRoundedRect(iconRect, imageViewCornerRadius, imageViewCornerRadius);
        // A white disc under the icon (the 8-pixel radius makes the 16-pixel square round), with
        // the icon clipped to it; clipping is turned off again before the text.
        painter->fillPath(disc, Qt::white);
        painter->setClipPath(disc);
        painter->drawPixmap(iconRect, icon);
        painter->setClipping(false);
        painter->setOpacity(1.0);
    }

    painter->setFont(font_);
    const QFontMetrics metrics(font_);
    // The count and the name share this baseline, nameBaselineOffset_ below the row's middle.
    const int baseline = row.top() + row.height() / 2 + nameBaselineOffset_;
    const qint64 count = index.data(FeedsOutlineModel::CountRole).toLongLong();
    // The count ends 12 pixels before the row's end, and its left edge moves in by the digits'
    // width; a count of zero or less draws nothing.
    int countLeft = row.right() - unreadCountFieldRightMargin;
    if (count > 0) {
        const QString digits = QString::number(count);
        countLeft -= metrics.horizontalAdvance(digits);
        QColor color = countColor(selected);
        painter->setOpacity(countAlpha);
        painter->setPen(color);
        painter->drawText(QPoint(countLeft, baseline), digits);
        painter->setOpacity(1.0);
    }
    const auto* outline = qobject_cast<const FeedsOutlineView*>(option.widget);
    const int nameLeft = this->nameLeft(index, row);
    // The name takes the row up to the count, or up to the row's end without one.
    const int nameRight = count > 0 ? countLeft - unreadCountFieldLeftMargin : countLeft;
    // Example: a row ending at 300 gives countLeft 288; digits 14 pixels wide move it to 274, so
    // the name must end by 266.
    const int nameWidth = nameRight - nameLeft;
    // A deep or narrow row leaves no room, and then no name is drawn.
    if (nameWidth > 0) {
        const QString name = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameWidth);
        painter->setOpacity(nameAlpha);
        // The outline's highlighted row takes the selected colour too.
        const bool highlighted = outline && outline->highlightedIndex().isValid() && outline->highlightedIndex() == index;
        painter->setPen(nameColor(index, selected || highlighted));
        painter->drawText(QPoint(nameLeft, baseline), name);
        painter->setOpacity(1.0);
    }

    // The bordered row gets a 2-pixel rounded outline, 4 pixels in from the sides and 1 pixel in
    // from the top and bottom.
    if (outline && outline->borderedIndex().isValid() && outline->borderedIndex() == index) {
        QPen pen(ThemesManager::shared().colors().rowBorder, 2.0);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(row).adjusted(4.0, 1.0, -4.0, -1.0), 4.0, 4.0);
    }
    painter->restore();
}

}  // namespace tallowmere
