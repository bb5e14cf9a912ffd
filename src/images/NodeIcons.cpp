/*
 * Produces sidebar icons for feed nodes through the image cache, keyed by the node's object ID
 * URI. iconImage first asks the cache; on a miss it reads the icon bytes from the source, decodes
 * them (falling back to the default icon), stores the image and then asks the cache for it at the
 * wanted size. keepIcon fills the cache the same way from the feed object, so keptIconImage can
 * answer later without reading the store.
 */
#include "images/NodeIcons.h"

#include <QColor>
#include <string>

#include "foundation/Resources.h"

namespace tallowmere {

QImage NodeIcons::defaultIcon() {
    // Decoded once: a sidebar of hundreds of feeds without icons asks for it per feed.
    static const QImage icon = [] {
        auto data = Resources::data("images/" + std::string(defaultIconName) + ".png");
        // When the resource is missing, the static holds a null image for the rest of the run.
        if (!data) return QImage();
        return QImage::fromData(reinterpret_cast<const uchar*>(data->data()), static_cast<int>(data->size()), "PNG");
    }();
    return icon;
}

namespace {

const QColor iconBackground(Qt::white);

// No data, empty data and bytes that do not decode all give the default icon. Qt guesses the image
// format from the data.
QImage decodedOrDefault(const std::optional<graph::Bytes>& data) {
    QImage image;
    if (data && !data->empty())
        image = QImage::fromData(reinterpret_cast<const uchar*>(data->data()), static_cast<int>(data->size()));
    return image.isNull() ? NodeIcons::defaultIcon() : image;
}

}  // namespace

std::optional<QImage> NodeIcons::iconImage(NodesSource& source, const Node& node, const QSizeF& size,
                                           qreal backingScale, ImagesManager& images) {
    if (!node.isFeed()) return std::nullopt;
    if (auto kept = keptIconImage(node, size, backingScale, images)) return kept;
    // On a cache miss, a feed without context gets nothing.
    if (!node.context()) return std::nullopt;
    const ImagesManager::Key key = node.objectID().uriRepresentation();
    // The image is stored before it is asked for, so the request below finds it in the cache.
    images.setImage(decodedOrDefault(source.iconData(node)), key);
    return images.image(key, size, iconBackground, backingScale);
}

std::optional<QImage> NodeIcons::keptIconImage(const Node& node, const QSizeF& size, qreal backingScale,
                                               ImagesManager& images) {
    if (!node.isFeed()) return std::nullopt;
    return images.image(node.objectID().uriRepresentation(), size, iconBackground, backingScale);
}

void NodeIcons::keepIcon(const Node& node, ImagesManager& images) {
    auto feed = node.asFeed();
    // Folders (asFeed gives nothing) and deleted feeds leave the cache unchanged.
    if (!feed || feed->isDeleted()) return;
    images.setImage(decodedOrDefault(feed->icon()), node.objectID().uriRepresentation());
}

}  // namespace tallowmere
