/*
 * Spawns a program with its two output streams going to files and follows it by polling. running()
 * collects the child's end without blocking, and the wait methods call it about every 20 ms until
 * the end or a deadline; stop() sends SIGTERM and then blocks. Both record the reaping in reaped_,
 * which keeps later calls from signalling or waiting on a process id the system may have given to
 * another process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

extern char **environ;

namespace tavtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChildProcess::ChildProcess(const std::vector<std::string> &args, const std::string &outputBase)
    : outPath_(outputBase + ".out"), errPath_(outputBase + ".err")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // These pointers borrow the strings in args, which outlive the spawn call; the closing null
    // marks the end of the list.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // On failure pid_ stays 0, so started() and running() are both false and stop() does nothing.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::running()
{
    if (!started() || reaped_)
        return false;
    // With WNOHANG, waitpid returns 0 while the child still runs, so reaped_ stays false until the
    // call that also fills status_.
    reaped_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return !reaped_;
}

bool ChildProcess::awaitOutput(const std::string &text, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) {
        if (out().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // Looks once more for text that came during the last sleep; a program that has ended by now
    // gives false even if it wrote the text.
    return out().find(text) != std::string::npos && running();
}

bool ChildProcess::awaitEnd(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return started() && !running();
}

int ChildProcess::awaitExit(std::chrono::milliseconds limit)
{
    // A program that never started also lands here, because awaitEnd() is then false.
    if (!awaitEnd(limit)) {
        stop();
        return -1;
    }
    return started() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::stop()
{
    if (!running())
        return;
    kill(pid_, SIGTERM);
    reaped_ = waitpid(pid_, &status_, 0) == pid_;
}

std::string ChildProcess::out() const
{
    return readFile(outPath_);
}

std::string ChildProcess::err() const
{
    return readFile(errPath_);
}

} // namespace tavtest
