#include "media/encoder/previewer.h"

#include <utility>

#include "media/common/text_helpers.h"
#include "media/runtime/main_thread.h"

namespace tavrin {

TPreviewer::TPreviewer(TPreviewViewFactory factory, std::stop_token stop)
    : factory_(std::move(factory)), stop_(std::move(stop)) {}

TPreviewer::~TPreviewer() {
    if (!view_ || IsMainThread()) {
        return;
    }
    // The view was made on the main thread and is freed there, later: the
    // main thread may be waiting for this task to end. The view's close
    // call only touches the shared flag, which it keeps alive. Its only
    // owner travels with the call (without a main thread, both die here).
    std::shared_ptr<TPreviewView> view(std::move(view_));
    PostToMainThread([owner = std::move(view)]() mutable { owner.reset(); });
}

bool TPreviewer::ShowPicture(const TBitmap& picture, std::int32_t frame_number, std::int64_t pts) {
    if (*closed_) {
        return false;
    }
    picture_ = &picture;
    frame_number_ = frame_number;
    pts_ = pts;
    // A stopped task does not wait for the window: the main thread may be
    // waiting for the task to end.
    if (RunInMainThreadUnless([this] { Paint(); }, stop_) != TMainThreadCall::Ran) {
        *closed_ = true;  // no main thread, no window, or no more pictures
    }
    picture_ = nullptr;
    return !*closed_;
}

void TPreviewer::Paint() {
    if (*closed_ || picture_ == nullptr) {
        return;
    }
    if (!view_) {
        if (!factory_) {
            *closed_ = true;
            return;
        }
        view_ =
            factory_(picture_->Width(), picture_->Height(), [closed = closed_] { *closed = true; });
        if (!view_) {
            *closed_ = true;
            return;
        }
    }
    view_->SetCaption(FormatTimestamp(pts_));
    view_->Draw(*picture_);
}

}  // namespace tavrin
