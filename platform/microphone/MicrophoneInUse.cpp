/*
 * Searches the tree under asoundRoot for a running capture substream, for example
 * card0/pcm0c/sub0/status, and stops at the first one. A directory that cannot be opened counts as
 * empty, so a missing root gives false.
 */
#include "platform/microphone/MicrophoneInUse.h"

#include <filesystem>
#include <fstream>

namespace velmor {

bool alsaCaptureRunning(const std::string& asoundRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& card : fs::directory_iterator(asoundRoot, ec)) {
        const std::string cardName = card.path().filename().string();
        if (cardName.rfind("card", 0) != 0) continue;
        std::error_code ec2;
        // The plain file /proc/asound/cards passes the prefix test too; opening it as a directory
        // only sets ec2 and yields no entries.
        for (const auto& pcm : fs::directory_iterator(card.path(), ec2)) {
            const std::string pcmName = pcm.path().filename().string();
            // Capture devices end in "c" (pcm0c); playback ones in "p".
            if (pcmName.rfind("pcm", 0) != 0 || pcmName.back() != 'c') continue;
            std::error_code ec3;
            for (const auto& sub : fs::directory_iterator(pcm.path(), ec3)) {
                if (sub.path().filename().string().rfind("sub", 0) != 0) continue;
                std::ifstream status(sub.path() / "status");
                std::string line;
                while (std::getline(status, line)) {
                    if (line.rfind("state:", 0) == 0 && line.find("RUNNING") != std::string::npos)
                        return true;
                }
            }
        }
    }
    return false;
}

}  // namespace velmor
