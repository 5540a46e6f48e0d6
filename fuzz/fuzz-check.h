// How the fuzz targets report a broken contract: a summary line the fuzzer
// shows even when the target's own output is closed (-close_fd_mask), then
// abort, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

[[noreturn]] inline void violated(const char *target, const char *what) {
    const std::string line = std::string(target) + ": contract violated: " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

}  // namespace fuzzcheck
