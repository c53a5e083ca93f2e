// A pointer for the Wayland tests, made through wlroots' virtual-pointer protocol (the headless
// compositor has no input devices of its own). Arguments: the output's width and height. Reads lines
// from standard input: "move X Y" (absolute, in output pixels), "press", "release"; answers each with
// "done" once the compositor has taken it.
#include <cstdio>
#include <cstring>
#include <string>
#include <wayland-client.h>

namespace {

// The protocol's interfaces, written out here: the protocol's description is not installed with the
// compositor.
extern const wl_interface virtualPointerInterface;

// The interfaces of create_virtual_pointer's two arguments, in the order of its signature "?on": a
// seat, which may be null, and the new pointer. The pointer's interface is defined further down,
// hence the declaration above.
const wl_interface* managerTypes[] = {&wl_seat_interface, &virtualPointerInterface};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", managerTypes},
    {"destroy", "", nullptr},
};
// Name, version, then the number of requests with their table, and no events. The number has to
// match the table's length.
const wl_interface managerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};

// One entry for each argument, up to the five of motion_absolute. They are null because none of
// these arguments is an object.
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// A request's position in this table is its opcode on the wire, so requests that are never sent
// must stay listed to keep the others in place.
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes},
    {"button", "uuu", noTypes},   {"axis", "uuf", noTypes},
    {"frame", "", nullptr},       {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},
    {"destroy", "", nullptr},
};
const wl_interface virtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, pointerRequests, 0, nullptr};

// Positions in pointerRequests, counted from 0.
enum Request : uint32_t { motionAbsolute = 1, button = 2, frame = 4 };
constexpr uint32_t leftButton = 0x110;

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
};

// Called for each global the compositor announces, during the first roundtrip in main. Of several
// seats the first is kept.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, "wl_seat") == 0 && globals->seat == nullptr)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, managerInterface.name) == 0)
        globals->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
}

// Does nothing, but must exist: libwayland aborts when an event arrives for a null listener entry.
void globalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemoved};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const uint32_t width = uint32_t(std::stoul(argv[1]));
    const uint32_t height = uint32_t(std::stoul(argv[2]));
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        return 3;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    // Returns once the compositor has announced its globals; before that, both fields would still
    // be null.
    wl_display_roundtrip(display);
    if (globals.seat == nullptr || globals.manager == nullptr)
        return 4;
    // Opcode 0 is create_virtual_pointer. The trailing null fills the place of the new id, and the
    // call returns the proxy made for it.
    auto* pointer =
        wl_proxy_marshal_flags(globals.manager, 0, &virtualPointerInterface, 1, 0, globals.seat, nullptr);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    // Output into a pipe is buffered, so without the flush a waiting test would not see the line.
    std::fflush(stdout);

    uint32_t time = 0;
    char line[128];
    // Ends at the end of input or at the first line that is no known command; such a line gets no
    // "done".
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        unsigned x = 0;
        unsigned y = 0;
        // Not a clock: the stamps are 10, 20, 30 and so on, so that each command is later than the
        // one before.
        time += 10;
        // The size goes along as the extent of the coordinates: x 320 of a width of 640 is the
        // middle of the output.
        if (std::sscanf(line, "move %u %u", &x, &y) == 2)
            wl_proxy_marshal_flags(pointer, motionAbsolute, nullptr, 1, 0, time, x, y, width, height);
        else if (std::strncmp(line, "press", 5) == 0)
            wl_proxy_marshal_flags(pointer, button, nullptr, 1, 0, time, leftButton, 1u);
        else if (std::strncmp(line, "release", 7) == 0)
            wl_proxy_marshal_flags(pointer, button, nullptr, 1, 0, time, leftButton, 0u);
        else
            break;
        // Closes the group of events, so that the compositor handles them as one.
        wl_proxy_marshal_flags(pointer, frame, nullptr, 1, 0);
        // The answer comes only after the compositor has processed the requests sent before it,
        // which is what makes "done" true. A negative result means that the connection has failed.
        if (wl_display_roundtrip(display) < 0)
            return 5;
        std::printf("done\n");
        std::fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
