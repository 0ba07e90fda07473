/*
 * Moves threads to round-robin real-time or to idle scheduling through pthreads; a refusal is only
 * logged, and the thread keeps its former scheduling.
 */
#include "core/thread_priority.h"
#include "core/logger.h"

#include <pthread.h>

namespace corvane
{
    namespace
    {
        void set_idle(pthread_t handle)
        {
            sched_param param;
            int policy;
            // The parameters read here are passed on unchanged; SCHED_IDLE takes priority 0, which
            // a thread under the default policy has.
            if (pthread_getschedparam(handle, &policy, &param) != 0 || pthread_setschedparam(handle, SCHED_IDLE, &param) != 0)
                logger->error("Could not set thread priority!");
        }
    } // namespace

    void setThreadPriority(std::thread &thread, thread_priority_t priority)
    {
        sched_param param;
        param.sched_priority = (int)priority;
        if (pthread_setschedparam(thread.native_handle(), SCHED_RR, &param) != 0)
            logger->error("Could not set thread priority!");
    }

    void setLowestThreadPriority(std::thread &thread) { set_idle(thread.native_handle()); }
    void setLowestThreadPriority() { set_idle(pthread_self()); }
} // namespace corvane
