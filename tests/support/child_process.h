// Programs a test runs as separate processes, the way a user starts them:
// with this process's environment and their two streams going to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavtest {

class ChildProcess {
public:
    // Starts args[0] (a path) with `args`; its standard output and error go
    // to `outputBase` + ".out" and ".err". started() tells whether it did.
    ChildProcess(const std::vector<std::string> &args, const std::string &outputBase);
    // Stops it if it still runs: a test that fails half-way leaves nothing.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // Its process id (0 when it did not start), e.g. to read /proc.
    pid_t pid() const { return pid_; }
    // Still running (not ended by itself, not stopped).
    bool running();
    // Waits up to `limit` until its standard output holds `text`; false when
    // the time ran out or the program ended first.
    bool awaitOutput(const std::string &text, std::chrono::milliseconds limit);
    // Waits up to `limit` for the program to end by itself; whether it did.
    // One that runs on is left running.
    bool awaitEnd(std::chrono::milliseconds limit);
    // Waits up to `limit` for the program to end by itself; then its exit
    // status, or -1 when it did not end (it is then stopped) or was killed.
    int awaitExit(std::chrono::milliseconds limit);
    // Ends it with SIGTERM, as the demos are meant to be stopped, and reaps it.
    void stop();

    std::string out() const;
    std::string err() const;
    // How it ended, once it has: its waitpid status, for WIFEXITED and the like.
    int waitStatus() const { return status_; }

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
    int status_ = 0; // waitpid status once reaped
    std::string outPath_, errPath_;
};

std::string readFile(const std::string &path);

} // namespace tavtest
