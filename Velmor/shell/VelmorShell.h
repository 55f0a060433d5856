#pragma once
// Puts the application together: the private folders, the settings file, the shell's models,
// the other subsystems' entries (ShellServices), the single-instance hand-over and the delegate.
// This is where the other subsystems are wired in as they arrive. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QSettings>

#include "Velmor/shell/ShellServices.h"

namespace velmor {

class ConfigFileAccess;
class Places;
class RunnerConfigFile;
class RunnerGrantsAccess;
struct RunnerBridge;
class Screens;
class SingleInstance;
class StatusItem;
class VelmorAppDelegate;
class VelmorConfig;
class VelmorFolder;
class VelmorPlaces;

class VelmorShell : public QObject {
    Q_OBJECT
public:
    // `args` are the program's arguments without the program name.
    explicit VelmorShell(std::vector<std::string> args, QObject* parent = nullptr);
    ~VelmorShell() override;

    // False when another instance took our arguments (this process should exit 0).
    bool claimInstance();
    // Builds the models and runs the start-up order; then opens what we were started with.
    void launch();

    VelmorAppDelegate* delegate() const { return m_delegate.get(); }
    ShellServices& services() { return m_services; }

private:
    void buildDefaults();
    void buildRunnerBridge();
    void wireSubsystems();
    void wireIsland();
    bool confirmFolder(const std::string& path);

    std::vector<std::string> m_args;
    std::unique_ptr<Places> m_places;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<RunnerBridge> m_runner;
    std::unique_ptr<RunnerConfigFile> m_configFile;
    std::unique_ptr<RunnerGrantsAccess> m_grantsAccess;
    std::unique_ptr<VelmorFolder> m_folder;
    std::unique_ptr<VelmorPlaces> m_projectPlaces;
    std::unique_ptr<VelmorConfig> m_config;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<Screens> m_screens;
    std::unique_ptr<VelmorAppDelegate> m_delegate;
    ShellServices m_services;
};

}  // namespace velmor
