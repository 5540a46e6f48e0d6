// sndfile-open FILE: opens FILE with a bare libsndfile sf_open, as any
// program reading sound files would, prints what it found and ends. The
// hostile-header tests start it in a child process to show which of their
// files make libsndfile itself spin.
#include <sndfile.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sndfile-open FILE\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE *file = sf_open(argv[1], SFM_READ, &info);
    if (!file) {
        std::printf("refused: %s\n", sf_strerror(nullptr));
        return 1;
    }
    std::printf("opened: %lld frames\n", static_cast<long long>(info.frames));
    sf_close(file);
    return 0;
}
