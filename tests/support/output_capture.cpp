#include "output_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tavtest {
namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::perror(what);
        std::abort();
    }
}

// Points one stream at a temporary file, with a buffer only an explicit
// flush (or a full buffer) empties.
class Redirection {
public:
    explicit Redirection(std::FILE *stream)
        : stream_(stream), fd_(fileno(stream)), buffer_(1 << 16)
    {
        std::fflush(stream_);
        saved_ = dup(fd_);
        file_ = std::tmpfile();
        check(saved_ >= 0 && file_ != nullptr, "output capture");
        check(dup2(fileno(file_), fd_) >= 0, "output capture: dup2");
        check(std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size()) == 0,
              "output capture: setvbuf");
    }

    Redirection(const Redirection &) = delete;
    Redirection &operator=(const Redirection &) = delete;

    ~Redirection()
    {
        // Switching to unbuffered writes out what was never flushed (into the
        // file, which is discarded) and stops the stream using buffer_.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
        dup2(saved_, fd_);
        close(saved_);
        std::fclose(file_);
    }

    std::string flushedText() const
    {
        std::string text;
        char chunk[4096];
        off_t offset = 0;
        ssize_t n;
        while ((n = pread(fileno(file_), chunk, sizeof chunk, offset)) > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
            offset += n;
        }
        return text;
    }

private:
    std::FILE *stream_;
    int fd_;
    int saved_;
    std::FILE *file_;
    std::vector<char> buffer_;
};

} // namespace

Output outputOf(const std::function<void()> &call)
{
    Redirection out(stdout);
    Redirection err(stderr);
    call();
    return Output{out.flushedText(), err.flushedText()};
}

} // namespace tavtest
