#pragma once
// What other X clients do to the program's windows (a window manager, a tool
// such as xdotool), and what the X server says of them, each on a connection
// of its own: for tests on a real (virtual) X display.
#include <QPoint>
#include <QWidget>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>

namespace OtherClient {

// What `xdotool windowclose` or a window manager's kill does: another X client
// destroys the window.
inline bool destroy(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool destroyed = false;
    if (!xcb_connection_has_error(connection)) {
        xcb_generic_error_t *error =
            xcb_request_check(connection, xcb_destroy_window_checked(connection, xcb_window_t(window)));
        destroyed = !error;
        std::free(error);
    }
    xcb_disconnect(connection);
    return destroyed;
}

// Where the X server has the window now, in root coordinates, asked on a
// connection of its own; a null point when it has no such window.
inline QPoint serverPosition(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QPoint position;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_translate_coordinates_reply_t *reply = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, xcb_window_t(window), screen->root, 0, 0), nullptr);
        if (reply)
            position = QPoint(reply->dst_x, reply->dst_y);
        std::free(reply);
    }
    xcb_disconnect(connection);
    return position;
}

// What a window manager does when it places a window or the user drags its
// frame: another X client moves the window.
inline bool move(WId window, QPoint to)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool moved = false;
    if (!xcb_connection_has_error(connection)) {
        const uint32_t values[] = {uint32_t(to.x()), uint32_t(to.y())};
        xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_configure_window_checked(connection, xcb_window_t(window),
                                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values));
        moved = !error;
        std::free(error);
    }
    xcb_disconnect(connection);
    return moved;
}

// The place the window asks a window manager to map it at (WM_NORMAL_HINTS with
// a position given by the user or the program); a null point when it names none,
// and the window manager places it as it likes.
inline QPoint namedPlace(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QPoint place;
    if (!xcb_connection_has_error(connection)) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, xcb_window_t(window), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0,
                             18),
            nullptr);
        // Flags, then x and y; USPosition is bit 0, PPosition bit 2.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
            const auto *hints = static_cast<const uint32_t *>(xcb_get_property_value(reply));
            if (hints[0] & (1u | 4u))
                place = QPoint(int32_t(hints[1]), int32_t(hints[2]));
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return place;
}

// What a window manager does for Alt+F4 or its own close button: it asks the
// window to close (WM_DELETE_WINDOW), from a connection of its own.
inline bool askToClose(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool sent = false;
    if (!xcb_connection_has_error(connection)) {
        const auto atom = [connection](const char *name) {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
            const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return value;
        };
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(window);
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_send_event_checked(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char *>(&event)));
        sent = !error && event.type != XCB_ATOM_NONE;
        std::free(error);
    }
    xcb_disconnect(connection);
    return sent;
}

// The window that window is transient for (WM_TRANSIENT_FOR), as a window
// manager reads it to keep a dialog above its window; 0 when it names none.
inline WId transientFor(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    WId owner = 0;
    if (!xcb_connection_has_error(connection)) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, xcb_window_t(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            owner = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
        std::free(reply);
    }
    xcb_disconnect(connection);
    return owner;
}

// Whether the X server stacks window upper above lower (both top-level).
inline bool stackedAbove(WId upper, WId lower)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    int upperAt = -1, lowerAt = -1;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
        if (tree) {
            // Bottom first.
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                if (children[i] == xcb_window_t(upper))
                    upperAt = i;
                if (children[i] == xcb_window_t(lower))
                    lowerAt = i;
            }
        }
        std::free(tree);
    }
    xcb_disconnect(connection);
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

// The window that has the keyboard, as the X server has it now (asked on a
// connection of its own); 0 when none has.
inline WId inputFocus()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    WId focus = 0;
    if (!xcb_connection_has_error(connection)) {
        xcb_get_input_focus_reply_t *reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        if (reply && reply->focus > XCB_INPUT_FOCUS_POINTER_ROOT)
            focus = reply->focus;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return focus;
}

} // namespace OtherClient
