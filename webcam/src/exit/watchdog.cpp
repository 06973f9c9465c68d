#include "exit/watchdog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <semaphore.h>
#include <unistd.h>

namespace webcam {

namespace {

std::atomic<int> gStatus{-1};
std::atomic<bool> gStarted{false};
sem_t gArmed, gEnded, gFlushed;
bool (*gEnding)() = nullptr;

timespec After(std::chrono::milliseconds ms)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const long long ns = t.tv_nsec + std::chrono::nanoseconds(ms).count();
    t.tv_sec += ns / 1000000000;
    t.tv_nsec = ns % 1000000000;
    return t;
}

// Whether sem was posted before deadline.
bool WaitUntil(sem_t &sem, const timespec &deadline)
{
    while (sem_clockwait(&sem, CLOCK_MONOTONIC, &deadline) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Registered when the watchdog starts, so it runs after the exit handlers
// registered later (roscpp's, the master watch's): the process is ending
// on its own.
void Ended()
{
    sem_post(&gEnded);
}

// What stdout holds yet (a viewer's last characters), unless a writer
// that is stuck holds it: on a thread of its own, which _exit ends however
// it fares.
void Flush()
{
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    sem_post(&gFlushed);
}

void Watch()
{
    while (true) {
        if (WaitUntil(gArmed, After(std::chrono::milliseconds(100))))
            break;
        if (gEnding && gEnding())
            break;
    }
    if (WaitUntil(gEnded, After(kExitGrace)))
        return;
    // No stdio: a stuck writer may hold its locks.
    static const char kSaid[] = "ending now: the process did not end within 1.2 s of being asked to (a ROS master "
                                "that does not answer, or a device, display or pipe that does not return)\n";
    ssize_t written = write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
    (void)written;
    std::thread(Flush).detach();
    WaitUntil(gFlushed, After(std::chrono::milliseconds(100)));
    _exit(ExitStatus());
}

}  // namespace

void StartExitWatchdog(bool (*ending)())
{
    if (gStarted.exchange(true))
        return;
    gEnding = ending;
    sem_init(&gArmed, 0, 0);
    sem_init(&gEnded, 0, 0);
    sem_init(&gFlushed, 0, 0);
    std::atexit(Ended);
    std::thread(Watch).detach();
}

void ArmExitWatchdog()
{
    if (gStarted.load())
        sem_post(&gArmed);
}

void SetExitStatus(int status)
{
    int unset = -1;
    gStatus.compare_exchange_strong(unset, status);
}

int ExitStatus()
{
    const int status = gStatus.load();
    return status < 0 ? 0 : status;
}

}  // namespace webcam
