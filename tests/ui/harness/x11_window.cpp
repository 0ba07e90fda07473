// Apart from the rest of the harness: Xlib's macros clash with other headers.
#include "ui_harness.h"

#include <X11/Xlib.h>

namespace test_ui
{
    // Looks only at the direct children of the root window, over a connection of its own, and
    // stops at the first whose recorded process id equals `pid`. True means the request was sent,
    // not that the window has closed: the program still has to handle the message.
    bool closeWindowOf(pid_t pid)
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
                // The process that owns the window, as the toolkit records it.
                Atom type;
                int format;
                unsigned long items = 0, after = 0;
                unsigned char *data = nullptr;
                const Atom wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
                if (XGetWindowProperty(dpy, children[i], wm_pid, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
                    data != nullptr)
                {
                    // Xlib hands back format 32 data as C longs, even where a long has 64 bits, so
                    // the value is read as one and then narrowed. A window without the property
                    // gives format 0 and no items, and is passed over.
                    if (items == 1 && format == 32 && (pid_t) * (unsigned long *)data == pid)
                    {
                        XEvent ev{};
                        ev.xclient.type = ClientMessage;
                        ev.xclient.window = children[i];
                        ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
                        ev.xclient.format = 32;
                        ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
                        ev.xclient.data.l[1] = CurrentTime;
                        // With an empty event mask the message goes to the client that created the
                        // window.
                        sent = XSendEvent(dpy, children[i], False, NoEventMask, &ev) != 0;
                    }
                    XFree(data);
                }
            }
            if (children != nullptr)
                XFree(children);
        }
        // Closing also flushes the output buffer, so a message still queued there goes out.
        XCloseDisplay(dpy);
        return sent;
    }
} // namespace test_ui
