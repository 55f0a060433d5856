#pragma once
// A private Velmor folder for door tests: a copy of the demo folder's data and skills, the real
// engine, a spend record path, and fake engines written on demand.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VelmorBuildPaths.h"
#include "shared/door/DoorScope.h"
#include "tests/shared/link/LinkTestSupport.h"

namespace velmor::testing {

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct DoorPlace {
    test::TempFolder dir;
    std::string chosen = dir / "Velmor";
    std::string data = chosen + "/data";
    std::string skills = chosen + "/engine/skills";
    std::string record = dir / "record.jsonl";

    DoorPlace() {
        namespace fs = std::filesystem;
        const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/resources/demo/zazo-ready";
        fs::create_directories(chosen);
        fs::copy(demo + "/data", data, fs::copy_options::recursive);
        fs::copy(demo + "/engine", chosen + "/engine", fs::copy_options::recursive);
    }

    DoorScope scope(const std::string& engine = std::string(VELMOR_SOURCE_DIR) + "/resources/engine") const {
        DoorScope s;
        s.session = std::string(32, 'b');
        s.life = "life-1";
        s.data = data;
        s.engine = engine;
        s.skills = skills;
        s.record = record;
        return s;
    }

    // An engine folder whose command `name` is the given Python source.
    std::string fakeEngine(const std::string& name, const std::string& source) const {
        std::string engine = dir / "fake-engine";
        writeFile(engine + "/bin/" + name, source);
        return engine;
    }

    // Files the engine runs left in .summary.
    int leftovers() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(data + "/.summary"))
            if (entry.path().filename().string().rfind("door-", 0) == 0) ++count;
        return count;
    }
};

}  // namespace velmor::testing
