/*
 * Grabs a widget into an image at construction. The named constructor and once also save that
 * image as a PNG and record its path and whether the write succeeded. Pixel probes take logical
 * widget coordinates and scale them by the image's device pixel ratio, so tests need not know the
 * screen density.
 */
#include "support/ui/Screenshot.h"

#include <QDir>
#include <QWidget>
#include <cstdlib>

#include "support/ui/UiWait.h"

namespace tallowmere::test {

namespace {
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
}  // namespace

Screenshot::Screenshot(QWidget* widget) : image_(widget->grab().toImage()) {}

Screenshot::Screenshot(QWidget* widget, const QString& name) : Screenshot(widget) { save(name); }

Screenshot Screenshot::once(QWidget* widget, const QString& name, const std::function<bool(const Screenshot&)>& shows,
                            int timeoutMs) {
    Screenshot shot(widget);
    // Each poll replaces shot with a fresh grab. If the predicate never holds, the last grab is
    // still saved and returned, and the caller's own checks fail on it.
    waitUntil([&] {
        shot = Screenshot(widget);
        return shows(shot);
    }, timeoutMs);
    shot.save(name);
    return shot;
}

void Screenshot::save(const QString& name) {
    const QDir folder(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR));
    // Creates the screenshots folder if it is missing; when creation or the write fails, saved_
    // ends up false.
    folder.mkpath(QStringLiteral("."));
    path_ = folder.filePath(name + QStringLiteral(".png"));
    saved_ = image_.save(path_, "PNG");
}

QColor Screenshot::pixel(QPoint point) const {
    const qreal ratio = image_.devicePixelRatio();
    // With a ratio of 2, the point (10,5) reads image pixel (20,10); fractional ratios are
    // truncated toward zero.
    return image_.pixelColor(QPoint(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio)));
}

bool Screenshot::pixelNear(QPoint point, const QColor& expected, int tolerance) const {
    return near(pixel(point), expected, tolerance);
}

int Screenshot::countNear(const QRect& area, const QColor& colour, int tolerance) const {
    int count = 0;
    // QRect's bottom and right are inclusive, so QRect(0,0,3,2) visits 6 pixels.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += near(pixel(x, y), colour, tolerance) ? 1 : 0;
    }
    return count;
}

std::string Screenshot::describe(const QColor& colour) {
    return "rgb(" + std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," +
           std::to_string(colour.blue()) + ")";
}

}  // namespace tallowmere::test
