#include "display_loss.h"
#include "core/process_end.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <poll.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <time.h>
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
            // The window's thread makes no call on the display (see DisplayAside); changed and
            // looked at under the lock, so that a loss taken from outside is never taken while
            // the window's thread goes back to the display.
            std::mutex aside_mtx;
            bool aside = false;
            // How often the connection is looked at while the window's thread is aside.
            constexpr long ASIDE_LOOK_NS = 250000000;
            // The stop after a loss ends the process within its exit watchdog's few seconds; a
            // thread parked until then that still runs after this ends the process itself.
            constexpr std::chrono::seconds PARKED_BOUND{60};
            const char PARKED_TOO_LONG[] = "The display was lost and the program did not end within a minute: ending it now\n";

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
                corvane::awaitProcessEnd(PARKED_BOUND, 1, PARKED_TOO_LONG);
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

            // The server hung up, or the connection broke, even with replies still unread.
            bool connectionHungUp()
            {
                pollfd state{connection, POLLRDHUP, 0};
                return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0;
            }

            // Until the loss was found (by Xlib, a fault, or a look while the window's thread is
            // aside); true once this thread is to carry out the stop.
            void waitForLoss()
            {
                // Each pass waits a look on the semaphore, which only a signal (EINTR, once per
                // signal) cuts short: its other failure, EINVAL, a semaphore that sem_init made
                // and a time kept below a second of nanoseconds cannot give. So it waits, never
                // spins, for as long as the display lasts.
                while (true)
                {
                    timespec until;
                    clock_gettime(CLOCK_MONOTONIC, &until);
                    until.tv_nsec += ASIDE_LOOK_NS;
                    if (until.tv_nsec >= 1000000000L)
                    {
                        until.tv_sec++;
                        until.tv_nsec -= 1000000000L;
                    }
                    if (sem_clockwait(&stop_asked, CLOCK_MONOTONIC, &until) == 0)
                        return;
                    std::lock_guard<std::mutex> lock(aside_mtx);
                    if (aside && connectionHungUp() && !lost.exchange(true))
                        return;
                }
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
                waitForLoss();
                stop();
            }).detach();
            xlib_handler = XSetIOErrorHandler(onIOError);
        }

        const std::string &displayName() { return name; }

        DisplayAside::DisplayAside()
        {
            std::lock_guard<std::mutex> lock(aside_mtx);
            aside = true;
        }

        DisplayAside::~DisplayAside()
        {
            {
                std::lock_guard<std::mutex> lock(aside_mtx);
                aside = false;
                if (!lost)
                    return;
            }
            // As in parkOnLoss: until the stop, which must end the process, does.
            corvane::awaitProcessEnd(PARKED_BOUND, 1, PARKED_TOO_LONG);
        }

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
