/*
 * Sets up the process for each program: malloc thresholds, OpenCV on one thread, ros::init without
 * roscpp's SIGINT handler, and a SIGINT and SIGTERM handler that ends XML-RPC calls, asks roscpp
 * to shut down and arms the exit watchdog. It can also move roscpp's DEBUG and INFO console lines
 * to stderr.
 */
#include "process/process.h"
#include "graph/xmlrpc.h"

#include <opencv2/core/utility.hpp>
#include <ros/console_backend.h>
#include <ros/ros.h>

#include <csignal>
#include <cstdio>

#include <malloc.h>

namespace webcam {

namespace {

// Ending the calls comes first, so a thread waiting on one is freed before roscpp is asked to shut
// down and the watchdog is armed.
void OnSignal(int)
{
    EndCalls();
    ros::requestShutdown();
    ArmExitWatchdog();
}

// Passed to StartExitWatchdog as its test of whether roscpp is ending.
bool RoscppEnding()
{
    return ros::isShuttingDown();
}

void (*gConsolePrint)(void *, ros::console::Level, const char *, const char *, const char *, int) = nullptr;

// roscpp's own format for the levels it would print to stdout.
void PrintToStderr(void *handle, ros::console::Level level, const char *text, const char *file, const char *function,
                   int line)
{
    // Warnings and worse still go through roscpp's own printer, saved in gConsolePrint; lower
    // levels are printed here, and every level is when none was saved.
    if (level >= ros::console::levels::Warn && gConsolePrint) {
        gConsolePrint(handle, level, text, file, function, line);
        return;
    }
    const ros::WallTime now = ros::WallTime::now();
    static const char *const kNames[] = {"DEBUG", " INFO", " WARN", "ERROR", "FATAL"};
    std::fprintf(stderr, "[%s] [%u.%09u]: %s\n", kNames[level < ros::console::levels::Count ? level : 0], now.sec,
                 now.nsec, text);
}

}  // namespace

void StartProgram(int &argc, char **argv, const char *name)
{
    KeepFramesOnHeap();
    cv::setNumThreads(1);
    ros::init(argc, argv, name, ros::init_options::NoSigintHandler);
    EndOnSignals();
}

void KeepFramesOnHeap()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void EndOnSignals()
{
    StartExitWatchdog(RoscppEnding);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void EndProcess(int status)
{
    SetExitStatus(status);
    ros::requestShutdown();
    ArmExitWatchdog();
}

void ConsoleOffStdout()
{
    // The check keeps a second call from saving PrintToStderr as its own fallback, which would
    // then call itself.
    if (ros::console::backend::function_print != PrintToStderr) {
        gConsolePrint = ros::console::backend::function_print;
        ros::console::backend::function_print = PrintToStderr;
    }
}

}  // namespace webcam
