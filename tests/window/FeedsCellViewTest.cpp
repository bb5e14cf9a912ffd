#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include "themes/ThemesManager.h"
#include "window/FeedsCellView.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsRowView.h"
#include "window/SidebarTestSupport.h"

using namespace tallowmere;

namespace {

// The rightmost column left of `limit` that the row's painting inked.
int inkRight(const QImage& row, int limit) {
    const QRgb paper = row.pixel(0, 0);
    for (int x = std::min(limit, row.width()) - 1; x >= 0; --x) {
        for (int y = 0; y < row.height(); ++y) {
            if (row.pixel(x, y) != paper) return x;
        }
    }
    return -1;
}

// A sidebar name is shown whole wherever the row has room for it: beside its
// count with a small gap, and up to the row's end when there is no count.
TEST(FeedsCellView, ANameThatFitsIsShownWhole) {
    test::SidebarStore store;
    FeedsCellView cell(*store.articles);
    const QString name = QStringLiteral("Mountain Notes");
    const QFontMetrics metrics(ThemesManager::shared().fonts().feedName.font);
    const int nameLeft = FeedsCellView::imageViewLeft(0) + 16 + 6;
    const int nameEnd = nameLeft + metrics.horizontalAdvance(name);
    struct Case {
        qint64 count;
        int width;  // the name's room and a few pixels to spare
    };
    const Case cases[] = {
        {11, nameEnd + 12 + metrics.horizontalAdvance(QStringLiteral("11")) + 12},
        {0, nameEnd + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        QStandardItemModel model;
        auto* item = new QStandardItem(name);
        item->setData(c.count, FeedsOutlineModel::CountRole);
        model.appendRow(item);
        QImage row(c.width, FeedsRowView::height, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = row.rect();
        {
            QPainter painter(&row);
            cell.paint(&painter, option, model.index(0, 0));
        }
        // Left of the count, if any: an elided name ends at least an ellipsis short.
        const int countLeft = c.width - 12 - (c.count ? metrics.horizontalAdvance(QStringLiteral("11")) : 0);
        EXPECT_GE(inkRight(row, c.count ? countLeft - 2 : c.width), nameEnd - 4) << c.width << " wide";
        row.save(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/sidebar_name_count_%1.png").arg(c.count));
    }
}

}  // namespace
