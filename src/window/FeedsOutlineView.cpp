/*
 * Runs the sidebar outline as a QTreeView whose item delegate paints each whole row, with this
 * class adding only the tinted disclosure triangles in a fixed square beside the left margin. A
 * left press on an unselected draggable row is held back: pressedRow_ and pressPosition_ carry it
 * to mouseMoveEvent, which starts dragRow once the pointer passes the drag distance, or to
 * mouseReleaseEvent, which selects the row. Drops are taken only when they come from this view
 * with the model's pasteboard type, and the model performs the move. Row numbers count visible
 * rows by walking indexBelow from the first top-level index, so each lookup costs time in
 * proportion to the rows above it.
 */
#include "window/FeedsOutlineView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <utility>

#include "menus/FeedsOutlineViewMenu.h"
#include "themes/ThemesManager.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsRowView.h"
#include "window/TintedImage.h"

namespace tallowmere {

FeedsOutlineView::FeedsOutlineView(QWidget* parent) : QTreeView(parent) {
    setObjectName(QStringLiteral("FeedsOutlineView"));
    setHeaderHidden(true);
    setIndentation(0);  // the cell indents its icon itself
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no edit triggers a double-click only expands; an editor opens only through an explicit
    // edit() call, as the controller's rename does.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(true);
    setAllColumnsShowFocus(true);
    setMouseTracking(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Moves only, and only of the outline's own rows; a drop never edits.
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(false);
    // Feeds get their icons when their folder opens, before it is painted.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // outlineModel() is null when no model, or a model of another class, is set; the lambda
        // then does nothing.
        if (FeedsOutlineModel* model = outlineModel()) model->loadIcons(index);
    });
    // Runs once here so the triangles exist before the first paint; the controller calls it again
    // when the theme changes.
    applyTheme();
}

FeedsOutlineModel* FeedsOutlineView::outlineModel() const { return qobject_cast<FeedsOutlineModel*>(model()); }

void FeedsOutlineView::applyTheme() {
    // The triangles are re-tinted from the theme's feed button colour each time this runs, so a
    // theme change needs only this call.
    const QColor tint = ThemesManager::shared().colors().feedsButtons;
    disclosureOff_ = tinted(bundleImage("DisclosureOff"), tint);
    disclosureOn_ = tinted(bundleImage("DisclosureOn"), tint);
    // Clear background; the selection looks the same in an inactive window.
    QPalette palette = this->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, Qt::transparent);
        palette.setColor(group, QPalette::Window, Qt::transparent);
        palette.setColor(group, QPalette::AlternateBase, Qt::transparent);
    }
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    setPalette(palette);
    // Repaints so rows already on screen pick up the new triangles and palette.
    viewport()->update();
}

// Empty on purpose: typing letters never moves the selection to a matching row.
void FeedsOutlineView::keyboardSearch(const QString&) {}

// The square starts one pixel right of outlineCellLeftMargin and is as wide as the row is tall: a
// row at top 56 and 28 high gives x 21, y 56, 28 by 28. Invalid and non-folder indexes give a null
// rect, whose contains() is always false, so mousePressEvent never toggles them.
QRect FeedsOutlineView::frameOfOutlineCell(const QModelIndex& index) const {
    if (!index.isValid() || !index.data(FeedsOutlineModel::FolderRole).toBool()) return {};
    const QRect row = visualRect(index);
    return {outlineCellLeftMargin + 1, row.top(), row.height(), row.height()};
}

void FeedsOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cell paints the whole row, selection included: the style's own
    // selection and focus frame (emphasized in an active window) never show.
    QStyleOptionViewItem row = option;
    // Widened to the full viewport width from x 0, so the delegate's background and selection
    // cover the row whatever its depth.
    row.rect = QRect(0, option.rect.top(), viewport()->width(), option.rect.height());
    row.state &= ~(QStyle::State_HasFocus | QStyle::State_Selected | QStyle::State_MouseOver);
    // The selected state comes from the selection model alone, so focus and hover never change how
    // a row looks.
    if (selectionModel() && selectionModel()->isSelected(index)) row.state |= QStyle::State_Selected;
    row.widget = this;
    itemDelegateForIndex(index)->paint(painter, row, index);
    // The zero-width rect passes only the row's top and height; drawBranches works out the
    // triangle's square itself.
    drawBranches(painter, QRect(0, row.rect.top(), 0, row.rect.height()), index);
}

void FeedsOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    // Only folder rows get a triangle; the image follows isExpanded, so a toggle shows once the
    // row repaints.
    if (!index.data(FeedsOutlineModel::FolderRole).toBool()) return;
    const QRect square(outlineCellLeftMargin + 1, rect.top(), rect.height(), rect.height());
    const QPixmap& image = isExpanded(index) ? disclosureOn_ : disclosureOff_;
    if (image.isNull()) return;
    const QSize size = image.deviceIndependentSize().toSize();
    // Centres the image's logical size in the square, then moves it one pixel right and down. A
    // 28-high row at top 0 and a 10 by 10 image give square centre (34, 13) and top left (30, 9).
    // deviceIndependentSize keeps high-density images at their logical size.
    const QPoint topLeft(square.center().x() - size.width() / 2 + 1, square.center().y() - size.height() / 2 + 1);
    painter->drawPixmap(topLeft, image);
}

void FeedsOutlineView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        event->ignore();  // to the widgets around the outline, never expand or collapse
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FeedsOutlineView::mousePressEvent(QMouseEvent* event) {
    // Every press first drops any earlier pending press, so a stale row can be neither dragged nor
    // selected later.
    pressedRow_ = QPersistentModelIndex();
    // A right click only opens the row's menu; the list keeps showing the
    // selected node.
    if (event->button() == Qt::RightButton) return event->accept();
    const QModelIndex index = indexAt(event->position().toPoint());
    // The triangle square is tested before any selection logic, so clicking it toggles the folder
    // without selecting it.
    if (event->button() == Qt::LeftButton && frameOfOutlineCell(index).contains(event->position().toPoint())) {
        setExpanded(index, !isExpanded(index));
        event->accept();
        return;
    }
    // Selecting a node shows its articles and reads the first: not before
    // the press has turned out to be a click rather than a drag.
    if (selectsOnRelease(index, event)) {
        pressedRow_ = index;
        pressPosition_ = event->position().toPoint();
        event->accept();
        return;
    }
    // Modified presses, and presses on selected, non-draggable or unselectable rows, take
    // QTreeView's path, which selects at once and may start a drag through startDrag.
    QTreeView::mousePressEvent(event);
}

bool FeedsOutlineView::selectsOnRelease(const QModelIndex& index, const QMouseEvent* event) const {
    // All six conditions must hold: left button, no modifiers, a row the user may select,
    // drag-enabled by the model, a selection model present, and the row not yet selected.
    return event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier && userSelectable(index) &&
           (model()->flags(index) & Qt::ItemIsDragEnabled) && selectionModel() &&
           !selectionModel()->isSelected(index);
}

void FeedsOutlineView::mouseMoveEvent(QMouseEvent* event) {
    // Without a pending press the tree behaves as usual, including its own drag start.
    if (!pressedRow_.isValid()) return QTreeView::mouseMoveEvent(event);
    event->accept();
    // A move with the left button up ends the pending press without selecting anything.
    if (!(event->buttons() & Qt::LeftButton)) {
        pressedRow_ = QPersistentModelIndex();
        return;
    }
    // Manhattan distance from the press: with a start distance of 10, a move of (6, 5) gives 11
    // and starts the drag, while (4, 5) gives 9 and waits.
    if ((event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before the drag runs, so the release that ends the drag does not also select the
    // row.
    const QModelIndex dragged = std::exchange(pressedRow_, QPersistentModelIndex());
    dragRow(dragged);
}

void FeedsOutlineView::mouseReleaseEvent(QMouseEvent* event) {
    // Matches the right press, which QTreeView never saw.
    if (event->button() == Qt::RightButton) return event->accept();
    if (event->button() == Qt::LeftButton && pressedRow_.isValid()) {
        const QModelIndex pressed = std::exchange(pressedRow_, QPersistentModelIndex());
        // Selects only when the release lands on the pressed row; releasing elsewhere leaves the
        // selection unchanged. ClearAndSelect with Rows leaves it the one selected row and fires
        // selectionChanged for the controller.
        if (indexAt(event->position().toPoint()) == pressed && selectionModel())
            selectionModel()->setCurrentIndex(pressed, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void FeedsOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    FeedsOutlineModel* model = outlineModel();
    const QModelIndex index = indexAt(event->pos());
    if (!model || !index.isValid()) return;
    auto item = model->item(index);
    if (!item) return;
    auto node = model->objectValue(*item);
    if (!node) return;  // smart groups have no menu
    // The menu gets the row number as the user sees it, counted by rowForIndex.
    auto* menu = new FeedsOutlineViewMenu(*node, rowForIndex(index), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* rowView = new FeedsRowView(this, index);
    menu->setBorderedRowView(rowView);
    // WA_DeleteOnClose destroys the menu once it closes, and its destroyed signal deletes the row
    // view, so the bordered row view lasts as long as the open menu.
    connect(menu, &QObject::destroyed, menu, [rowView] { delete rowView; });
    // contextMenu_ is a QPointer, so it reads null once the menu has deleted itself.
    contextMenu_ = menu;
    menu->popup(event->globalPos());
    event->accept();
}

void FeedsOutlineView::setBorderedIndex(const QModelIndex& index) {
    // Equal indexes return early; otherwise only the old and the new row are repainted.
    if (borderedIndex_ == index) return;
    const QModelIndex old = borderedIndex_;
    borderedIndex_ = index;
    if (old.isValid()) viewport()->update(visualRect(old));
    if (index.isValid()) viewport()->update(visualRect(index));
}

void FeedsOutlineView::setHighlightedIndex(const QModelIndex& index) {
    // Unlike setBorderedIndex there is no early return, so setting the same index repaints that
    // row again.
    const QModelIndex old = highlightedIndex_;
    highlightedIndex_ = index;
    if (old.isValid()) viewport()->update(visualRect(old));
    if (index.isValid()) viewport()->update(visualRect(index));
}

bool FeedsOutlineView::userSelectable(const QModelIndex& index) {
    // Invalid indexes count as not selectable, which is also what ends the walks in moveCursor.
    return index.isValid() && index.data(FeedsOutlineModel::UserSelectableRole).toBool();
}

QModelIndex FeedsOutlineView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    // When Qt's proposed row cannot be selected, the search walks first in the direction of the
    // move, then back the other way, and falls back to the current index. MoveEnd counts as up
    // because from the last row only rows above remain: End onto a final add row returns the
    // nearest selectable row above it.
    QModelIndex next = QTreeView::moveCursor(cursorAction, modifiers);
    if (userSelectable(next)) return next;
    const bool up = cursorAction == MoveUp || cursorAction == MovePageUp || cursorAction == MoveEnd ||
                    cursorAction == MovePrevious;
    // Past rows the user cannot select, in the direction of the move.
    for (QModelIndex step = next; step.isValid(); step = up ? indexAbove(step) : indexBelow(step)) {
        if (userSelectable(step)) return step;
    }
    for (QModelIndex step = next; step.isValid(); step = up ? indexBelow(step) : indexAbove(step)) {
        if (userSelectable(step)) return step;
    }
    return currentIndex();
}

QItemSelectionModel::SelectionFlags FeedsOutlineView::selectionCommand(const QModelIndex& index,
                                                                       const QEvent* event) const {
    // A null event, as in programmatic selection through the view, still goes to QTreeView; only
    // input events are refused on unselectable rows.
    if (event && !userSelectable(index)) return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}

void FeedsOutlineView::startDrag(Qt::DropActions) {
    // Reached from QTreeView's own drag start, for presses that took the default path. With single
    // selection at most one row is selected; the last drag-enabled selected index is dragged, and
    // the offered actions are ignored because dragRow always offers only a move.
    QModelIndex dragged;
    for (const QModelIndex& index : selectedIndexes())
        if (model()->flags(index) & Qt::ItemIsDragEnabled) dragged = index;
    if (dragged.isValid()) dragRow(dragged);
}

void FeedsOutlineView::dragRow(const QModelIndex& dragged) {
    auto* drag = new QDrag(this);
    // The mime data carries just this one index.
    drag->setMimeData(model()->mimeData({dragged}));
    // The row as it looks over the pane, under the pointer where it was taken.
    const QRect rect = visualRect(dragged);
    const QRect row(QPoint(0, rect.top()), QSize(viewport()->width(), rect.height()));
    // Grabs the window's pixels over the row instead of painting it, so the image keeps the pane's
    // gradient or translucent background behind the row.
    drag->setPixmap(window()->grab(QRect(viewport()->mapTo(window(), row.topLeft()), row.size())));
    // The hot spot keeps the pointer where it took the row: a pointer at viewport (40, 70) over a
    // row at top 56 gives (40, 14).
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - QPoint(0, rect.top()));
    // Sent before exec, so the controller knows the dragged node before any drop reaches its
    // acceptDrop.
    Q_EMIT dragWillBegin(dragged);
    // Nothing is removed here when it returns: the drop has moved the row.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    Q_EMIT dragDidEnd();
}

bool FeedsOutlineView::isOwnDrag(const QDropEvent* event) const {
    // Both conditions are needed: drags from other widgets, or from this view without the model's
    // type, are ignored by the three handlers below.
    return event->source() == this && event->mimeData() &&
           event->mimeData()->hasFormat(FeedsOutlineModel::pasteboardType());
}

void FeedsOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void FeedsOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void FeedsOutlineView::dropEvent(QDropEvent* event) {
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    QTreeView::dropEvent(event);
}

int FeedsOutlineView::rowForIndex(const QModelIndex& index) const {
    // Invalid indexes and indexes under any collapsed ancestor have no visible row and give -1.
    // Otherwise the indexBelow steps from the first top-level row are counted: with top rows A and
    // B and open folder C holding D and E, C is row 2, D row 3 and E row 4.
    if (!index.isValid()) return -1;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!isExpanded(parent)) return -1;
    }
    int row = 0;
    for (QModelIndex step = model()->index(0, 0); step.isValid(); step = indexBelow(step), ++row) {
        if (step == index) return row;
    }
    return -1;
}

QModelIndex FeedsOutlineView::indexAtRow(int row) const {
    // A negative row or missing model gives an invalid index; a row past the end walks off the
    // last row and is invalid too.
    if (row < 0 || !model()) return {};
    QModelIndex step = model()->index(0, 0);
    for (int i = 0; i < row && step.isValid(); ++i) step = indexBelow(step);
    return step;
}

int FeedsOutlineView::numberOfRows() const {
    if (!model()) return 0;
    int rows = 0;
    // Counts every visible row, one indexBelow step each.
    for (QModelIndex step = model()->index(0, 0); step.isValid(); step = indexBelow(step)) ++rows;
    return rows;
}

int FeedsOutlineView::selectedRow() const {
    if (!selectionModel()) return -1;
    const QModelIndexList selected = selectionModel()->selectedRows();
    // -1 when nothing is selected or the selected row sits inside a closed folder.
    return selected.isEmpty() ? -1 : rowForIndex(selected.first());
}

void FeedsOutlineView::selectRow(int row) {
    const QModelIndex index = indexAtRow(row);
    if (!index.isValid() || !selectionModel()) return;
    // Goes straight to the selection model, not through selectionCommand, which is why
    // unselectable rows can be selected here; an out-of-range row does nothing.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FeedsOutlineView::scrollRowToVisible(int row) {
    const QModelIndex index = indexAtRow(row);
    // An out-of-range row is ignored; scrollTo uses its default hint, scrolling only as far as
    // needed.
    if (index.isValid()) scrollTo(index);
}

}  // namespace tallowmere
