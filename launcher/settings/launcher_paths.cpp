/*
 * Settles which folder holds the launcher's data and keeps the runs folder and the game path in
 * step with it. LoadSettings does this once the settings are read, and ChangeDataFolder repeats it
 * for a new choice. Both store the setting before ResolveDataFolder runs, derive the runs folder
 * from the result, look there for an imported game and save last.
 */
#include "launcher/settings/launcher_paths.h"

#include "launcher/import/game_import.h"
#include "platform/platform.h"
#include "platform/storage.h"

namespace orv {

namespace {

// An empty value, or one of 260 bytes or more, counts as unset, so the caller's next rule applies;
// out is then left untouched.
bool EnvShort(const char* name, std::string* out) {
  char buffer[1024];
  if (!plat::GetEnv(name, buffer, sizeof buffer)) return false;
  if (std::string(buffer).size() >= 260 || !buffer[0]) return false;
  *out = buffer;
  return true;
}

std::string Join(const std::string& folder, const char* name) {
  return folder + plat::PathSeparator() + name;
}

bool IsFile(const std::string& path) {
  return plat::KindOfEntry(path.c_str()) == plat::EntryKind::File;
}

}  // namespace

std::string WithoutTrailingSeparators(const std::string& path) {
  std::string out = path;
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

std::string ResolveDataFolder(const std::string& setting) {
  std::string folder;
  std::string profile, local;
  bool has_profile = EnvShort(plat::UserProfileVariable(), &profile);
  // Linux has no local application data folder: there the data lives where the core looks for
  // it by default, in the profile's orv-data.
  const char* local_variable = plat::LocalAppDataVariable();
  if (!setting.empty())
    folder = setting;
  else if (EnvShort("ORV_DATA", &folder)) {
  } else if (has_profile && IsFile(GamePathIn(Join(profile, "orv-data").c_str()))) {
    // This folder is taken only when a game is already in it; otherwise the later rules decide.
    folder = Join(profile, "orv-data");
  } else if (local_variable && EnvShort(local_variable, &local)) {
    folder = Join(local, "ORVPort");
  } else if (has_profile) {
    // With a local data variable defined, this is reached only when its value was unusable.
    folder = Join(profile, local_variable ? "ORVPort" : "orv-data");
  }
  if (folder.empty()) return folder;
  // The game runs in the program folder: a relative folder would name another place there.
  char full[1024];
  if (plat::FullPath(folder.c_str(), full, sizeof full)) folder = full;
  return WithoutTrailingSeparators(folder);
}

std::string RunsFolderOf(const std::string& data_folder) {
  return data_folder.empty() ? std::string() : Join(data_folder, "runs");
}

void LoadSettings(SettingsStore* store, LauncherPaths* paths, bool spanish_system) {
  ReadSettingsFile(store, paths->settings_file.c_str(), spanish_system);
  paths->data_folder = ResolveDataFolder(store->settings.data);
  paths->runs_folder = RunsFolderOf(paths->data_folder);
  // A game path that still names a file is kept; the imported copy only fills in for a missing
  // one.
  if (!paths->data_folder.empty() && !IsFile(store->settings.xbe)) {
    std::string imported = GamePathIn(paths->data_folder.c_str());
    if (IsFile(imported)) SetGamePath(store, imported);
  }
  SaveSettings(store);
}

bool ChangeDataFolder(SettingsStore* store, LauncherPaths* paths, const std::string& folder) {
  std::string cleaned = WithoutTrailingSeparators(folder);
  // The setting is checked before any path changes, so a refusal leaves store settings and paths
  // as they were.
  if (cleaned.empty() || !SetDataFolderSetting(store, cleaned)) return false;
  paths->data_folder = ResolveDataFolder(store->settings.data);
  paths->runs_folder = RunsFolderOf(paths->data_folder);
  std::string imported = GamePathIn(paths->data_folder.c_str());
  // Unlike in LoadSettings, a game in the new folder replaces the current path even when that
  // still exists.
  if (IsFile(imported)) SetGamePath(store, imported);
  SaveSettings(store);
  return true;
}

}  // namespace orv
