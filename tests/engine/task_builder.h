// Building an engine task for tests the way the encoder component does:
// every input opened with its options text, then the output.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "media/engine/custom_ffmpeg.h"
#include "media/options/input_file.h"
#include "media/options/option_table.h"
#include "media/options/output_file.h"
#include "media/runtime/loader.h"
#include "media/runtime/logger.h"

namespace tavrin::testing {

struct TaskInput {
    std::string file;
    std::string options;
};

// Opens the inputs and the output of `task`; false with task.LastError set
// when one of them fails (raised failures included).
inline bool BuildEngineTask(TCustomFFmpeg& task, const std::vector<TaskInput>& inputs,
                            const std::string& output_options, const std::string& output_file,
                            bool join = false) {
    BuildOptionTable(task);
    for (const TaskInput& input : inputs) {
        int result = -1;
        try {
            OptionsContext ctx(task);
            result = OpenInputFile(task, ctx, input.options, input.file, "");
        } catch (const std::exception& error) {
            task.LastError = error.what();
        }
        if (result < 0) {
            return false;
        }
    }
    int result = -1;
    try {
        OptionsContext ctx(task);
        result = OpenOutputFile(task, ctx, output_options, join, output_file, "");
    } catch (const std::exception& error) {
        task.LastError = error.what();
    }
    return result >= 0;
}

inline void LoadEncoderLibraries() {
    if (!FFLoader().LibrarySetLoaded(EncoderLibs)) {
        ASSERT_TRUE(FFLoader().LoadLibs(EncoderLibs)) << FFLoader().LastErrorText();
    }
}

}  // namespace tavrin::testing
