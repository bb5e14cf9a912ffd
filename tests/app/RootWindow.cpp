/*
 * Watches an X server's root window for client messages, the way a window manager would, and
 * checks where windows sit in the stacking order. The constructor connects, selects structure
 * events on the root and creates a marker child window. messages() drains pending events into a
 * list that grows across calls. raiseMarker() puts the marker on top so aboveMarker() can tell
 * which windows were stacked higher afterwards.
 */
#include "app/RootWindow.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace tallowmere::test {

RootWindow::RootWindow() {
    int screenNumber = 0;
    // A null display name means the DISPLAY environment variable is used, and screenNumber
    // receives its default screen. A failed connection is still an object, so the destructor
    // disconnects it too.
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int index = 0; index < screenNumber && screens.rem; ++index) xcb_screen_next(&screens);
    root_ = screens.data->root;
    // Clients send their requests to a window manager with one of these masks.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    marker_ = xcb_generate_id(connection_);
    // The 1x1 input-only marker is never mapped here and serves only as a reference point in the
    // root's child list.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, marker_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(connection_);
}

RootWindow::~RootWindow() {
    if (connection_) xcb_disconnect(connection_);
}

std::string RootWindow::atomName(std::uint32_t atom) const {
    if (atom == XCB_ATOM_NONE) return {};
    auto* reply = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
    if (!reply) return {};
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

const std::vector<RootWindow::Message>& RootWindow::messages() {
    if (xcb_connection_has_error(connection_)) return messages_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // Masking with 0x7f clears the bit set on events delivered through SendEvent, which is how
        // client messages arrive, so the comparison matches them.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* sent = reinterpret_cast<const xcb_client_message_event_t*>(event);
            Message message;
            message.type = atomName(sent->type);
            message.window = QString::number(sent->window);
            // Words are copied as 32-bit values whatever format the sender used.
            for (std::size_t index = 0; index < message.data.size(); ++index)
                message.data[index] = sent->data.data32[index];
            if (message.type == "_NET_WM_STATE") {
                // Words 1 and 2 hold the property atoms; an atom of zero becomes an empty name.
                message.dataAtoms = {atomName(message.data[1]), atomName(message.data[2])};
            }
            messages_.push_back(std::move(message));
        }
        // Events of every other type are freed and dropped.
        std::free(event);
    }
    return messages_;
}

std::vector<QString> RootWindow::stackingOrder() const {
    std::vector<QString> windows;
    if (xcb_connection_has_error(connection_)) return windows;
    auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!reply) return windows;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    // The query tree lists children bottom to top, so later entries are stacked higher.
    for (int index = 0; index < xcb_query_tree_children_length(reply); ++index)
        windows.push_back(QString::number(children[index]));
    std::free(reply);
    return windows;
}

void RootWindow::raiseMarker() {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, marker_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(connection_);
}

bool RootWindow::aboveMarker(const QString& window) const {
    const auto order = stackingOrder();
    const auto marker = std::find(order.begin(), order.end(), QString::number(marker_));
    // A window matches when it appears at or after the marker; the result is false when the marker
    // is not found.
    return marker != order.end() && std::find(marker, order.end(), window) != order.end();
}

}  // namespace tallowmere::test
