// Opening a named pipe for reading blocks, inside the kernel, until a writer
// opens it: no interrupt callback of the media libraries reaches that wait, so
// neither a time-out nor a stop would end it. Before the libraries open a
// file, this waits for the pipe's writer itself, in short slices that ask
// whether to give up, and holds the pipe open until the libraries have it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "media/runtime/unique_fd.h"

namespace tavrin {

class TPipeWriterWait {
public:
    enum class Result {
        NotAPipe,     // nothing to wait for
        WriterReady,  // a writer has sent data or come and gone: opening returns
        GaveUp,       // `giveUp` said so before a writer came
    };

    // Waits while `path` names a named pipe without a writer, asking
    // `giveUp` between slices of 50 ms.
    Result Wait(const std::string& path, const std::function<bool()>& giveUp);
    // Lets the pipe go, once the libraries hold it open themselves.
    void Release() { held_.Close(); }
    // The read end held since the wait (non-blocking), for the libraries to
    // read from: a writer that has already come and gone would leave a
    // second open of the path waiting for another writer.
    UniqueFd TakeReadEnd() { return std::move(held_); }

private:
    UniqueFd held_;
};

}  // namespace tavrin
