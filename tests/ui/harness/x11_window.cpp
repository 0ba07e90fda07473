// Apart from the rest of the harness: Xlib's macros clash with other headers.
#include "ui_harness.h"

#include <X11/Xlib.h>

namespace test_ui
{
    bool closeWindowTitled(const std::string &title_prefix)
    {
        Display *dpy = XOpenDisplay(display().c_str());
        if (dpy == nullptr)
            return false;
        bool sent = false;
        Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, root, &root, &parent, &children, &count))
        {
            for (unsigned int i = 0; i < count && !sent; i++)
            {
                char *name = nullptr;
                if (XFetchName(dpy, children[i], &name) && name != nullptr)
                {
                    if (std::string(name).rfind(title_prefix, 0) == 0)
                    {
                        XEvent ev{};
                        ev.xclient.type = ClientMessage;
                        ev.xclient.window = children[i];
                        ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
                        ev.xclient.format = 32;
                        ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
                        ev.xclient.data.l[1] = CurrentTime;
                        sent = XSendEvent(dpy, children[i], False, NoEventMask, &ev) != 0;
                    }
                    XFree(name);
                }
            }
            if (children != nullptr)
                XFree(children);
        }
        XCloseDisplay(dpy);
        return sent;
    }
} // namespace test_ui
