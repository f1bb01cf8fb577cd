// morvanta-test-tray: an X11 system tray for a test's own display server, and a way to close a
// window as a window manager's close button does.
//
//   morvanta-test-tray            owns the tray selection of the display's default screen
//                                 (_NET_SYSTEM_TRAY_S<n>), says "ready" on standard output,
//                                 then "dock" for each icon that asks to be docked, which it
//                                 takes in. Runs until it is ended.
//   morvanta-test-tray --close T  asks each top-level window named T to close
//                                 (WM_DELETE_WINDOW) and prints its id in hexadecimal; exits 0
//                                 when there was one, 1 otherwise.
// Exits 2 when the display cannot be reached or the selection is taken.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPointer<Reply> owned(Reply* reply) {
    return {reply, &std::free};
}

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    const auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_screen_t* screenOf(xcb_connection_t* connection, int number) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; screens.rem > 0; xcb_screen_next(&screens), ++index) {
        if (index == number) {
            return screens.data;
        }
    }
    return nullptr;
}

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int serveTray(xcb_connection_t* connection, xcb_screen_t* screen, int number) {
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(number));
    const xcb_atom_t opcode = atom(connection, "_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = atom(connection, "MANAGER");
    const xcb_window_t tray = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, tray, screen->root, 0, 0, 200, 24, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(connection, tray, selection, XCB_CURRENT_TIME);
    const auto owner =
        owned(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner != tray) {
        return 2;
    }
    xcb_map_window(connection, tray);
    // Clients that wait for a tray learn of it by this message on the root window.
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = screen->root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = tray;
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&announce));
    xcb_flush(connection);
    say("ready");
    uint16_t next = 0;
    while (auto event = owned(xcb_wait_for_event(connection))) {
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            continue;
        }
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; the icon's window is its third word.
        if (message->type == opcode && message->data.data32[1] == 0) {
            const xcb_window_t icon = message->data.data32[2];
            xcb_reparent_window(connection, icon, tray, static_cast<int16_t>(next), 0);
            xcb_map_window(connection, icon);
            xcb_flush(connection);
            next = static_cast<uint16_t>(next + 24);
            say("dock");
        }
    }
    return 0;
}

std::string windowName(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return {};
    }
    return {static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

int closeWindows(xcb_connection_t* connection, xcb_screen_t* screen, const std::string& title) {
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr));
    if (!tree) {
        return 2;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int asked = 0;
    for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
        const xcb_window_t window = children[index];
        if (windowName(connection, window, netName, utf8) != title &&
            windowName(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY) != title) {
            continue;
        }
        xcb_client_message_event_t close{};
        close.response_type = XCB_CLIENT_MESSAGE;
        close.format = 32;
        close.window = window;
        close.type = protocols;
        close.data.data32[0] = deleteWindow;
        close.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
        std::printf("0x%x\n", window);
        ++asked;
    }
    xcb_flush(connection);
    return asked > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &number);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "morvanta-test-tray: no display\n");
        return 2;
    }
    xcb_screen_t* screen = screenOf(connection, number);
    if (screen == nullptr) {
        return 2;
    }
    int status = 2;
    if (argc == 3 && std::strcmp(argv[1], "--close") == 0) {
        status = closeWindows(connection, screen, argv[2]);
    } else if (argc == 1) {
        status = serveTray(connection, screen, number);
    }
    xcb_disconnect(connection);
    return status;
}
