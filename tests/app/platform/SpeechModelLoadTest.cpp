// A speech model that does not load says why in the app's log, without its path: the path can
// name the person's home folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/speech/SpeechRecognizer.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

TEST(SpeechModelLoad, AModelThatDoesNotLoadSaysWhyWithoutItsPath) {
    test::TempFolder tmp;
    const fs::path folder = fs::path(tmp.path()) / "home" / "someone" / "speech" / "en-us";
    fs::create_directories(folder / "en-us");
    for (const char* file : {"en-us/mdef", "en-us.lm.bin", "cmudict-en-us.dict"})
        std::ofstream(folder / file) << "x";
    auto recognizer = makeSpeechRecognizer("en_US", {folder.parent_path().string()});
    ASSERT_NE(recognizer, nullptr);
    // Found whole, gone by the time it loads.
    fs::remove(folder / "en-us" / "mdef");

    std::promise<SpeechResult> ended;
    bool once = false;
    auto request = recognizer->makeRequest();
    auto task = recognizer->recognize(request, [&](const SpeechResult& r) {
        if (r.error && !once) {
            once = true;
            ended.set_value(r);
        }
    });
    request->endAudio();
    auto future = ended.get_future();
    // Only a bound for a broken recogniser: the result comes as soon as the load fails.
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const std::string error = future.get().error.value_or("");
    EXPECT_EQ(error, "the speech model for en-US did not load: its acoustic model cannot be read");
    EXPECT_EQ(error.find("someone"), std::string::npos) << error;
    task->cancel();
}

}  // namespace
}  // namespace velmor
