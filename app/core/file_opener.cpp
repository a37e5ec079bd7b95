/*
 * Queues lists of paths from the main thread and opens them on one worker thread with a single
 * decoder, one file at a time. Each file's result, and then the list's end, are posted to the main
 * thread as tasks. pending_lists_ drops only when the end task runs, so Busy holds until every
 * result of the list has been delivered. Posted tasks check a weak copy of alive_ before calling a
 * handler.
 */
#include "app/core/file_opener.h"

#include <algorithm>
#include <utility>

#include "app/core/moving_video.h"
#include "app/core/opened_file_report.h"
#include "media/runtime/main_thread.h"

namespace tavrin {

TFileOpener::TFileOpener() : thread_([this](const std::stop_token& stop) { Run(stop); }) {}

TFileOpener::~TFileOpener() {
    // alive_ is reset first, so tasks already posted find it expired and neither call a handler
    // nor touch this opener.
    alive_.reset();
    // An open blocked on a pipe or a slow file gives up at its next check.
    decoder_.SetCanceled(true);
    thread_.request_stop();
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TFileOpener::Open(std::vector<std::string> paths, bool describe, TOnOpened on_opened,
                       TOnDone on_done) {
    ++pending_lists_;
    {
        const std::lock_guard lock(mutex_);
        lists_.push_back({std::move(paths), describe, std::move(on_opened), std::move(on_done)});
    }
    wake_.notify_one();
}

void TFileOpener::Run(const std::stop_token& stop) {
    while (true) {
        List list;
        {
            std::unique_lock lock(mutex_);
            // The wait returns false once a stop is requested, even with lists still queued.
            if (!wake_.wait(lock, stop, [this] { return !lists_.empty(); })) {
                return;
            }
            list = std::move(lists_.front());
            lists_.pop_front();
        }
        // A stop also breaks off a list midway; the list's end task is still posted.
        for (std::size_t i = 0; i < list.Paths.size() && !stop.stop_requested(); ++i) {
            TOpenedFile file = Read(list.Paths[i], list.Describe && i == 0);
            PostToMainThread([alive = std::weak_ptr<bool>(alive_), handler = list.OnOpened,
                              file = std::move(file)] {
                if (!alive.expired() && handler) {
                    handler(file);
                }
            });
        }
        PostToMainThread([this, alive = std::weak_ptr<bool>(alive_), handler = list.OnDone] {
            if (alive.expired()) {
                return;
            }
            --pending_lists_;
            if (handler) {
                handler();
            }
        });
    }
}

TOpenedFile TFileOpener::Read(const std::string& path, bool describe) {
    TOpenedFile file;
    file.Path = path;
    file.Opened = decoder_.LoadFile(path);
    if (!file.Opened) {
        file.ErrorText = decoder_.LastErrorText();
        return file;
    }
    TFileStreamInfo info;
    decoder_.GetFileStreamInfo(info);
    file.Duration = std::max<std::int64_t>(info.Duration, 0);
    file.HasMovingVideo = HasMovingVideo(decoder_);
    file.AudioStreamCount = decoder_.AudioStreamCount();
    if (describe) {
        file.ReportLines = OpenedFileReportLines(decoder_);
    }
    decoder_.CloseFile();
    return file;
}

}  // namespace tavrin
