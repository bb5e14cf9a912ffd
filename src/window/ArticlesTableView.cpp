/*
 * Shows the article list as a single-selection list. It hands the window's navigation keys upward
 * and opens a per-article menu on right click without changing the selection. Row views are made
 * on demand for a model row and kept in rowViews_. An open menu may outline one of them, so
 * trimming spares that view. The article for a menu is read through ArticlesListModel.
 */
#include "window/ArticlesTableView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "menus/ArticlesTableViewMenu.h"
#include "themes/ThemesManager.h"
#include "window/ArticlesListModel.h"

namespace tallowmere {

namespace {

// Row views beyond this many are dropped, except those drawing an outline.
constexpr std::size_t keptRowViews = 64;

}  // namespace

ArticlesTableView::ArticlesTableView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    applyTheme();
}

ArticlesTableView::~ArticlesTableView() {
    // A menu still open outlives the rows; it must not reach them.
    if (openMenu_) openMenu_->setBorderedRowView(nullptr);
}

void ArticlesTableView::applyTheme() {
    QPalette palette = this->palette();
    const QColor background = ThemesManager::shared().colors().articlesBackground;
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    // Existing row views follow the theme too.
    for (auto& rowView : rowViews_) rowView->applyTheme();
    viewport()->update();
}

ArticlesRowView* ArticlesTableView::rowView(int row, bool makeIfNecessary) {
    // A view that is found is returned whether or not makeIfNecessary is set.
    for (auto& rowView : rowViews_)
        if (rowView->row() == row) return rowView.get();
    // Nothing is made without a model or for a row outside it.
    if (!makeIfNecessary || !model() || row < 0 || row >= model()->rowCount()) return nullptr;
    // At the limit, every view is dropped except the bordered ones and the one the open menu
    // outlines; the new view is then added.
    if (rowViews_.size() >= keptRowViews) {
        std::erase_if(rowViews_, [this](const auto& view) {
            return !view->isBordered() && (!openMenu_ || openMenu_->borderedRowView() != view.get());
        });
    }
    // The persistent index follows the row as the model inserts, removes or moves rows.
    rowViews_.push_back(std::make_unique<ArticlesRowView>(this, QPersistentModelIndex(model()->index(row, 0))));
    return rowViews_.back().get();
}

ArticlesTableViewMenu* ArticlesTableView::menuForEvent(const QPoint& viewportPoint) {
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid()) return nullptr;
    auto* list = qobject_cast<ArticlesListModel*>(model());
    // The menu needs the model's article; with no article, or with another model type, no menu
    // opens.
    auto article = list ? list->article(index.row()) : std::nullopt;
    if (!article) return nullptr;
    auto* menu = new ArticlesTableViewMenu(*article, list->source(), this);
    // Only an existing row view is outlined; none is made for the menu.
    menu->setBorderedRowView(rowView(index.row(), false));
    return menu;
}

// Typing letters does not jump to a row.
void ArticlesTableView::keyboardSearch(const QString&) {}

void ArticlesTableView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // The window's commands: to the web page and back, the next article, the browser.
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter: event->ignore(); return;
        default: QListView::keyPressEvent(event);
    }
}

// A right click only opens the row's menu: the selection, and with it the
// article shown and marked read, stays where it was.
void ArticlesTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) return event->accept();
    QListView::mousePressEvent(event);
}

void ArticlesTableView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) return event->accept();
    QListView::mouseReleaseEvent(event);
}

void ArticlesTableView::contextMenuEvent(QContextMenuEvent* event) {
    // The event comes through the viewport, in its coordinates.
    ArticlesTableViewMenu* menu = menuForEvent(event->pos());
    if (!menu) return;
    // Only one menu is open at a time: the previous one closes and, since it deletes itself on
    // close, is freed.
    if (openMenu_) openMenu_->close();
    openMenu_ = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ArticlesTableView::paintEvent(QPaintEvent* event) {
    {
        // The painter is scoped so that it ends before QListView paints the same viewport.
        QPainter painter(viewport());
        painter.fillRect(event->rect(), ThemesManager::shared().colors().articlesBackground);
    }
    QListView::paintEvent(event);
}

void ArticlesTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // This goes straight to QAbstractItemView's handling, past QListView's own.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

}  // namespace tallowmere
