/*
 * Finds a program's window by its title among the root window's children, reads its size and sends
 * it keys through the XTest extension. The search relies on window_name, which gives an empty
 * string for a window without a name, so such windows never match. Each call works on the caller's
 * display connection and keeps no state between calls.
 */
#include "support/x_windows.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tw::testing {

std::string window_name(Display* d, Window w) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
        result = name;
        XFree(name);
        return result;
    }
    // A name in UTF-8, which XFetchName leaves out.
    XTextProperty property{};
    // The bytes are taken as they stand, with no conversion from the property's encoding.
    if (XGetWMName(d, w, &property) != 0 && property.value != nullptr) {
        result.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return result;
}

Window tarnwick_window(Display* d) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return 0;
    static const std::string SUFFIX = " \xE2\x80\x94 Tarnwick";
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes a{};
        // Windows that are unmapped, or have an unmapped ancestor, are passed over.
        if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
        const std::string name = window_name(d, children[i]);
        // The suffix is 13 bytes, the dash taking three: "a.fli — Tarnwick" has 18, so the
        // comparison starts at byte 5. The suffix alone, with no file name before it, does not
        // match.
        if (name == "Tarnwick" || (name.size() > SUFFIX.size() &&
                                   name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0))
            found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

Size window_size(Display* d, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    return {a.width, a.height};
}

void press_with(Display* d, Window w, KeySym key, KeySym modifier) {
    // XTest keys go wherever the focus is, so it is set first. The window must be viewable, or the
    // server refuses the request.
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    const KeyCode code = XKeysymToKeycode(d, key);
    const KeyCode held = modifier != 0 ? XKeysymToKeycode(d, modifier) : 0;
    // The modifier goes down before the key and up after it, so the key's press and release both
    // happen while it is held.
    if (held != 0) XTestFakeKeyEvent(d, held, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (held != 0) XTestFakeKeyEvent(d, held, False, CurrentTime);
    // Waits until the server has handled the requests, not until the program has acted on the key.
    XSync(d, False);
}

}  // namespace tw::testing
