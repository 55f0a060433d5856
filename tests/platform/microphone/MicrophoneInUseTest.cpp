/*
 * Builds a small tree of ALSA status files in a temporary folder and checks that
 * alsaCaptureRunning() answers true only once a capture stream reads RUNNING.
 */
#include "platform/microphone/MicrophoneInUse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace velmor {
namespace {

namespace fs = std::filesystem;

TEST(MicrophoneInUse, OnlyARunningCaptureStreamCounts) {
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("asound-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto status = [&](const char* rel, const char* text) {
        fs::create_directories(root / rel);
        std::ofstream(root / rel / "status") << text;
    };
    EXPECT_FALSE(alsaCaptureRunning((root / "missing").string()));
    status("card0/pcm0c/sub0", "closed\n");
    status("card0/pcm0p/sub0", "state: RUNNING\nowner_pid   : 7\n");  // playback does not count
    status("card1/pcm0c/sub0", "state: PREPARED\n");
    EXPECT_FALSE(alsaCaptureRunning(root.string()));
    // A second substream beside one that is only PREPARED: one running stream is enough.
    status("card1/pcm0c/sub1", "state: RUNNING\nowner_pid   : 9\n");
    EXPECT_TRUE(alsaCaptureRunning(root.string()));
    fs::remove_all(root);
}

}  // namespace
}  // namespace velmor
