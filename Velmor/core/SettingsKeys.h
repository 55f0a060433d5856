#pragma once
// Every preference key of the application (QSettings, INI), in one place. The values are what the
// settings files of earlier versions hold: never change one.

namespace velmor::defaults {

// The user's folder (VelmorFolder).
constexpr const char* kFolderPath = "velmorFolderPath";          // the folder's path
constexpr const char* kFolderBookmark = "velmorFolderBookmark";  // the folder's path, as chosen
// Project places (VelmorPlaces).
constexpr const char* kPlaceBookmarks = "velmorPlaceBookmarks";  // path -> path
// The island (VelmorIsland).
constexpr const char* kOpenOnHover = "openOnHover";      // Boolean
constexpr const char* kIslandDisplay = "islandDisplay";  // IslandDisplayChoice's stored text
// Claude Code's settings installer (HookInstaller).
constexpr const char* kClaudeHookInstalled = "claudeHookInstalled";    // Boolean
constexpr const char* kClaudeFolderBookmark = "claudeFolderBookmark";  // no longer used: removed on start
constexpr const char* kClaudeSettingsMade = "claudeSettingsMade";  // settings.json path an install created
// Present only while Velmor's "defaultMode": "default" is in settings.json: the source text of the
// value before it, "" when there was none.
constexpr const char* kClaudeModeBefore = "claudeModeBefore";
constexpr const char* kClaudePermissionsMade = "claudePermissionsMade";  // Boolean: Velmor added it
// The runner bridge and the AI models.
constexpr const char* kRoute = "velmorRoute";                  // a route's raw value
constexpr const char* kOfferedRoutes = "velmorOfferedRoutes";  // list of raw values
constexpr const char* kKeyLastFour = "velmorKeyLastFour";      // provider -> last four characters
constexpr const char* kBudget = "velmorBudget";                // + "." + raw value for other routes
constexpr const char* kAIComing = "velmorAIComing";            // text
constexpr const char* kModels = "velmorModels";                // raw value -> compact JSON of the reply
constexpr const char* kModelPicks = "velmorModelPicks";        // raw value -> task -> model
constexpr const char* kGrants = "velmorGrants";                // folder path -> JSON text
// The settings page (VelmorSettingsPage).
constexpr const char* kUpdatePage = "velmorUpdatePage";  // web address "Check for updates" opens
// The floating character (VelmorFloatingSettings).
constexpr const char* kFloatingOn = "velmorFloatingOn";                    // Boolean
constexpr const char* kFloatingSize = "velmorFloatingSize";                // "small" or "medium"
constexpr const char* kFloatingHiddenUntil = "velmorFloatingHiddenUntil";  // seconds since 1970
constexpr const char* kFloatingSpots = "velmorFloatingSpots";              // display id -> [x, y]
constexpr const char* kFloatingScreen = "velmorFloatingScreen";            // display id

// The daily chat (VelmorAgentChat, VelmorThread, VelmorChatLines).
constexpr const char* kAgentChatFolders = "velmorAgentChatFolders";  // day key -> list of folder paths
constexpr const char* kManualNoted = "velmorManualNoted";            // the manual stamp last noted
constexpr const char* kChatFirstDay = "velmorChatFirstDay";          // day key of the first message
constexpr const char* kRemindersSeen = "velmorRemindersSeen";        // reminder job names seen listed

// Scheduled jobs (VelmorScheduleState).
constexpr const char* kScheduledOn = "velmorScheduledOn";            // job name -> Boolean
constexpr const char* kScheduledCovered = "velmorScheduledCovered";  // job name -> seconds since 1970
// Not now on the needs (VelmorNotNow).
constexpr const char* kNotNow = "velmorNotNow";  // need key -> until, seconds since 1970

// Reminders (ReminderRecords).
constexpr const char* kRemindersOn = "velmorRemindersOn";          // Boolean
constexpr const char* kReminderSound = "velmorReminderSound";      // Boolean
constexpr const char* kReminderSeconds = "velmorReminderSeconds";  // whole seconds
constexpr const char* kReminderShown = "velmorReminderShown";      // card id -> seconds since 1970
constexpr const char* kReminderHanded = "velmorReminderHanded";    // card id -> seconds since 1970
constexpr const char* kReminderLaters = "velmorReminderLaters";    // compact JSON of the snoozes

}  // namespace velmor::defaults
