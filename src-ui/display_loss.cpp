#include "display_loss.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

// Xlib's header defines words such as Status and None as macros: it stays in this file.
#include <X11/Xlib.h>

// GLFW's native-access function, as <GLFW/glfw3native.h> declares it; that header would
// also want the headers of X extensions this program does not use.
extern "C" Display *glfwGetX11Display(void);

namespace corvane
{
    namespace ui
    {
        namespace
        {
            std::string name;
            Display *watched = nullptr;
            int connection = -1;
            pid_t window_thread = 0;
            XIOErrorHandler xlib_handler = nullptr;
            std::atomic<bool> lost{false};
            // Posted once, from the thread that found the loss: sem_post is safe in a signal
            // handler, where starting a thread is not.
            sem_t stop_asked;
            struct sigaction fault_previous[NSIG];

            // Nothing may be asked of what the call that found the loss was doing: the thread
            // waits here, holding what it held, until the stop ends the process.
            [[noreturn]] void parkOnLoss()
            {
                if (!lost.exchange(true))
                    sem_post(&stop_asked);
                while (true)
                    pause();
            }

            // Called by Xlib for any display whose connection broke, on the thread whose call
            // found it, inside that call; it must not return (Xlib would end the process).
            int onIOError(Display *display)
            {
                // A display of another library's: Xlib's way, as before.
                if (display != watched)
                    return xlib_handler != nullptr ? xlib_handler(display) : 0;
                parkOnLoss();
            }

            // The server's end of the connection is closed or broken. Safe in a signal handler.
            bool connectionBroken()
            {
                char byte;
                const ssize_t n = recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }

            void onFault(int sig, siginfo_t *info, void *)
            {
                const int saved_errno = errno;
                if (connection >= 0 && gettid() == window_thread && connectionBroken())
                    parkOnLoss();
                errno = saved_errno;
                // Not the display's: the fault ends the process as it would have. A real fault
                // comes again when its instruction runs again; a sent one is sent again.
                sigaction(sig, &fault_previous[sig], nullptr);
                if (info == nullptr || info->si_code <= 0)
                    raise(sig);
            }
        } // namespace

        void watchDisplayLoss(void (*stop)())
        {
            Display *display = glfwGetX11Display();
            if (display == nullptr || stop == nullptr || sem_init(&stop_asked, 0, 0) != 0)
                return;
            name = DisplayString(display);
            connection = ConnectionNumber(display);
            window_thread = gettid();
            watched = display;
            // Started now, waiting: when the loss comes, the thread that finds it may be in a
            // signal handler, or hold the allocator's lock.
            std::thread([stop]() {
                while (sem_wait(&stop_asked) != 0)
                {
                }
                stop();
            }).detach();
            xlib_handler = XSetIOErrorHandler(onIOError);
        }

        const std::string &displayName() { return name; }

        DisplayLossFaults::DisplayLossFaults()
        {
            sigaction(SIGSEGV, nullptr, &previous_segv);
            sigaction(SIGBUS, nullptr, &previous_bus);
            fault_previous[SIGSEGV] = previous_segv;
            fault_previous[SIGBUS] = previous_bus;
            struct sigaction action = {};
            action.sa_sigaction = onFault;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGSEGV, &action, nullptr);
            sigaction(SIGBUS, &action, nullptr);
        }

        DisplayLossFaults::~DisplayLossFaults()
        {
            sigaction(SIGSEGV, &previous_segv, nullptr);
            sigaction(SIGBUS, &previous_bus, nullptr);
        }
    } // namespace ui
} // namespace corvane
