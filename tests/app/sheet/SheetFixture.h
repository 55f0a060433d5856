/*
 * The constructor makes the folders first and then builds the model from services(), whose
 * closures read the fields at each call. A test can therefore change the data root, the repos or
 * the ungranted place after the model exists. Copies, opened files and log lines are collected for
 * checking.
 */
#pragma once
// A data folder and one project repo in a private temporary folder, with a sheet model over them.

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/sheet/VelmorSheetModel.h"

namespace velmor::test {

struct SheetFixture {
    // Declared first, so the folder is removed only after the model and the other fields are gone.
    QTemporaryDir tmp;
    // Links in the temporary path are resolved here, so paths built from base compare equal to
    // resolved ones.
    std::string base = std::filesystem::canonical(tmp.path().toStdString()).string();
    std::string data = base + "/data";
    std::string repo = base + "/repos/app";
    std::string home = base + "/home";
    std::optional<std::string> dataRoot = data;
    std::vector<VelmorPlaces::Repo> repos{{"app", repo}};
    std::optional<VelmorPlaces::Place> ungranted;
    std::vector<std::string> logs;
    std::vector<std::string> copied;
    std::vector<std::string> opened;
    bool appTakesFiles = true;
    std::vector<std::function<void()>> refusals;  // the desktop's "no app took it", to call
    VelmorSheetShowing showing;
    // Must stand after showing, which it is built from, and before the model, which is given its
    // address.
    VelmorPageVisits visits{showing};
    std::unique_ptr<VelmorSheetModel> model;

    SheetFixture() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(repo);
        std::filesystem::create_directories(home);
        model = std::make_unique<VelmorSheetModel>(services());
    }

    VelmorSheetModel::Deps services() {
        VelmorSheetModel::Deps s;
        s.roots = roots();
        s.visits = &visits;
        s.copy = [this](const std::string& t) { copied.push_back(t); };
        // Each path is recorded, but the refused callback is kept only when appTakesFiles is
        // false. The test then calls it when the refusal should arrive.
        s.openFile = [this](const std::string& p, std::function<void()> refused) {
            opened.push_back(p);
            if (!appTakesFiles) refusals.push_back(std::move(refused));
        };
        s.log = [this](const std::string& l) { logs.push_back(l); };
        s.toastMs = 40;
        s.flashMs = 40;
        return s;
    }

    SheetRoots roots() {
        SheetRoots r;
        r.dataRoot = [this] { return dataRoot; };
        // The first repo with the name wins; an unknown name gives nullopt.
        r.repoPath = [this](const std::string& name) -> std::optional<std::string> {
            for (const auto& x : repos) {
                if (x.name == name) return x.path;
            }
            return std::nullopt;
        };
        r.repos = [this] { return repos; };
        // The name is ignored, so every question gets the same answer.
        r.ungrantedPlace = [this](const std::optional<std::string>&) { return ungranted; };
        return r;
    }

    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
};

}  // namespace velmor::test
