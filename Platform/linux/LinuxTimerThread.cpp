#include "Platform/linux/LinuxTimerThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace corvane {

void LinuxTimerThread::prepareCurrentThread(const char* name) {
    // Signals must land close to their nominal times; the default 50 us slack would blur the short phases.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    prctl(PR_SET_NAME, name, 0, 0, 0);
    // The stop and continue signals are late by milliseconds whenever this thread must wait for a CPU, often
    // behind the very process it caps. It sleeps nearly all the time, so the lowest real-time priority costs
    // others nothing; without the right to it we keep the ordinary policy.
    const sched_param realtime{1};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
}

} // namespace corvane
