#include "media/common/pipe_writer_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace tavrin {

TPipeWriterWait::Result TPipeWriterWait::Wait(const std::string& path,
                                              const std::function<bool()>& giveUp) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return Result::NotAPipe;
    }
    // A reader that does not block opens at once; holding it keeps what a
    // writer sends until the libraries open the pipe too.
    held_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!held_.Valid()) {
        return Result::NotAPipe;  // the libraries' own open reports why
    }
    while (true) {
        pollfd watched{held_.Get(), POLLIN, 0};
        // Linux reports no hang-up on a pipe that never had a writer, so a
        // wakeup means data, or a writer that has come and gone.
        const bool ready = ::poll(&watched, 1, 50) > 0;
        // Asked after the slice whatever it brought: a stop that came with
        // the writer's data still wins.
        if (giveUp && giveUp()) {
            held_.Close();
            return Result::GaveUp;
        }
        if (ready) {
            return Result::WriterReady;
        }
    }
}

}  // namespace tavrin
