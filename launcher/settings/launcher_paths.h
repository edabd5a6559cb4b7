// Where the launcher's files are: the data folder rules, the runs folder, the game path.
#pragma once

#include <string>

#include "launcher/settings/settings.h"

namespace orv {

// Trailing '\' and '/' removed, except from paths of three characters or fewer ("C:\", "/").
std::string WithoutTrailingSeparators(const std::string& path);

// The data folder: the setting, ORV_DATA, the profile's orv-data holding a game, the local
// application data folder's ORVPort, the profile's ORVPort (Linux: the profile's orv-data);
// empty when none is known. Always absolute, as the game runs in another working folder.
std::string ResolveDataFolder(const std::string& setting);
std::string RunsFolderOf(const std::string& data_folder);

struct LauncherPaths {
  std::string program_folder;  // with a trailing separator
  std::string settings_file;
  std::string loader;
  std::string data_folder;
  std::string runs_folder;
};

// Reads the settings file, resolves the data folder and the game path, and writes every key
// back. spanish_system: the language when the file names none.
void LoadSettings(SettingsStore* store, LauncherPaths* paths, bool spanish_system);

// The change of data folder the user asked for: refused (false) when the folder is not usable.
// The game becomes <folder>/game/default.xbe when that exists.
bool ChangeDataFolder(SettingsStore* store, LauncherPaths* paths, const std::string& folder);

}  // namespace orv
