// Capturing what a call writes on standard output and standard error.
#pragma once

#include <functional>
#include <string>

namespace tavtest {

struct Output {
    std::string out; // standard output
    std::string err; // standard error
};

// Runs `call` with both streams redirected to temporary files and fully
// buffered, and returns what had reached the files when `call` returned.
// Text that the code under test wrote without flushing its stream is
// therefore missing from the result. Afterwards both streams are unbuffered.
Output outputOf(const std::function<void()> &call);

} // namespace tavtest
