// The surroundings of a whole merge for the tests that run one: the media
// libraries loaded, an output folder and settings of the test's own, the
// encoder and decoder components, and the job's log lines collected.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/merge_job.h"
#include "app/core/settings.h"
#include "core_test_support.h"
#include "media/runtime/loader.h"
#include "media/runtime/main_thread.h"

namespace tavrin::testing {

// `TestBase` is ::testing::Test or a ::testing::TestWithParam.
template <class TestBase = ::testing::Test>
class MergeJobScene : public TestBase {
protected:
    void SetUp() override {
        InitMainThread();
        if (!FFLoader().LibrarySetLoaded(EncoderLibs)) {
            ASSERT_TRUE(FFLoader().LoadLibs(EncoderLibs)) << FFLoader().LastErrorText();
        }
        out_ = dir_.path() / "out";
        std::filesystem::create_directories(out_);
        settings_ = std::make_unique<TSettings>((dir_.path() / "tavrin.ini").string());
        ASSERT_TRUE(settings_->SetOutputDir(out_.string()));
        callbacks_.LogLine = [this](const std::string& line) { log_.push_back(line); };
    }

    TMergeResult RunMerge(const TMergeSource& source) {
        TMergeJob job(encoder_, decoder_, *settings_, callbacks_);
        return job.Merge(source);
    }

    bool LogHas(std::string_view part) const {
        for (const auto& line : log_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The log as one text, a line each: for failure messages.
    std::string LogText() const {
        std::string text;
        for (const auto& line : log_) {
            text += line + "\n";
        }
        return text;
    }

    TempDir dir_;
    std::filesystem::path out_;
    std::unique_ptr<TSettings> settings_;
    TZOZovadod encoder_;
    TVEVarazez decoder_;
    TMergeJobCallbacks callbacks_;
    std::vector<std::string> log_;
};

}  // namespace tavrin::testing
