// Opens the files a user adds on a thread of its own and hands what it read
// of each to the main thread: a large file, a hung mount or a named pipe with
// no writer never holds up the window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/media_components.h"

namespace tavrin {

// What was read of one file.
struct TOpenedFile {
    std::string Path;
    bool Opened = false;
    std::string ErrorText;  // why it could not be opened
    std::int64_t Duration = 0;
    bool HasMovingVideo = false;
    int AudioStreamCount = 0;
    // The log's description of the file (OpenedFileReportLines), when asked for.
    std::vector<std::string> ReportLines;
};

// Threads: Open, Busy and the destructor are called on the main thread; the
// files are opened on the opener's own thread, one list after the other, and
// each result, then the list's end, is posted to the main thread in order.
// The destructor breaks off an open that blocks and joins the thread; what it
// had posted then reaches nobody.
class TFileOpener {
public:
    using TOnOpened = std::function<void(const TOpenedFile& file)>;
    using TOnDone = std::function<void()>;

    TFileOpener();
    ~TFileOpener();
    TFileOpener(const TFileOpener&) = delete;
    TFileOpener& operator=(const TFileOpener&) = delete;

    // Opens the files in order after any list given before. `describe` asks
    // for the first file's report lines. Either handler may be empty.
    void Open(std::vector<std::string> paths, bool describe, TOnOpened on_opened, TOnDone on_done);
    // Whether lists are still being opened or their results are on the way.
    bool Busy() const { return pending_lists_ > 0; }
    // The decoder the opener reads with, for loading the media libraries.
    TDecoder& Decoder() { return decoder_; }

private:
    struct List {
        std::vector<std::string> Paths;
        bool Describe = false;
        TOnOpened OnOpened;
        TOnDone OnDone;
    };
    void Run(const std::stop_token& stop);
    TOpenedFile Read(const std::string& path, bool describe);

    TDecoder decoder_;
    // Expires with the opener: posted results check it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int pending_lists_ = 0;  // main thread
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<List> lists_;  // under mutex_
    std::jthread thread_;     // last: started once the rest is ready
};

}  // namespace tavrin
