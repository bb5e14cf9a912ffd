/*
 * Relays each posted message as messageReceived: a non-string body becomes none, and a non-string
 * load tag becomes an empty string.
 */
#include "reader/ReaderMessageBridge.h"

namespace tallowmere {

std::optional<QString> ReaderMessageBridge::stringBody(const QVariant& body) {
    if (body.typeId() != QMetaType::QString) return std::nullopt;
    return body.toString();
}

void ReaderMessageBridge::post(const QString& name, const QVariant& body, const QVariant& load) {
    Q_EMIT messageReceived(name, stringBody(body), load.typeId() == QMetaType::QString ? load.toString() : QString());
}

}  // namespace tallowmere
