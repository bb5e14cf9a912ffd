/*
 * Moves notification pictures between four forms: the centre's packed RGBA bytes, Qt images, the
 * D-Bus "image-data" structure and PNG bytes. rgbaImage turns a QImage into packed RGBA rows.
 * fromImage wraps those bytes for the hint, and png encodes them for servers that take files. The
 * two stream operators write and read the seven fields in (iiibiiay) order, and registerType has
 * to have run before such a value is marshalled.
 */
#include "platform/desktop/NotificationImageData.h"

#include <QBuffer>

#include <QDBusMetaType>
#include <mutex>

namespace tallowmere::desktop {

NotificationImageData NotificationImageData::fromImage(const notifications::NotificationImage& image) {
    NotificationImageData data;
    data.width = image.width;
    data.height = image.height;
    // Rows are packed with no padding, so a 32-pixel-wide image has a rowstride of 128 bytes.
    data.rowstride = image.width * 4;
    data.data = QByteArray(reinterpret_cast<const char*>(image.rgba.data()), static_cast<qsizetype>(image.rgba.size()));
    return data;
}

notifications::NotificationImage NotificationImageData::rgbaImage(const QImage& image) {
    // RGBA8888 keeps red, green, blue, alpha in byte order on every machine.
    const QImage converted = image.convertToFormat(QImage::Format_RGBA8888);
    notifications::NotificationImage rgba;
    rgba.width = converted.width();
    rgba.height = converted.height();
    // Each row is copied through constScanLine, taking exactly width*4 bytes, so the result is
    // packed whatever line stride the QImage keeps internally.
    const auto rowBytes = static_cast<std::size_t>(converted.width()) * 4;
    rgba.rgba.reserve(rowBytes * static_cast<std::size_t>(converted.height()));
    for (int y = 0; y < converted.height(); ++y) {
        const uchar* row = converted.constScanLine(y);
        rgba.rgba.insert(rgba.rgba.end(), row, row + rowBytes);
    }
    return rgba;
}

void NotificationImageData::registerType() {
    static std::once_flag once;
    // call_once keeps the registration to a single run even when several threads ask at the same
    // moment.
    std::call_once(once, [] { qDBusRegisterMetaType<NotificationImageData>(); });
}

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImageData& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowstride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImageData& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowstride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.data;
    argument.endStructure();
    return argument;
}

QByteArray NotificationImageData::png(const notifications::NotificationImage& image) {
    // A 2x3 image must bring exactly 24 bytes. Any other size, or a zero or negative side, gives
    // an empty array instead of reading outside the vector.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return {};
    // This QImage only views the vector's bytes. It is used and dropped within this call, while
    // the image is still alive.
    const QImage pixels(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    return bytes;
}

}  // namespace tallowmere::desktop
