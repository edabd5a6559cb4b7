// orv-import: imports a disc image or an extracted game folder into a data folder from the
// command line, for developers and support. Shows the progress on one updating line, then the
// result and the verification of the game. Exit code 0 only when the game was imported.
#include <cstdio>
#include <string>

#include "launcher/import/game_import.h"
#include "launcher/import/import_paths.h"
#include "launcher/import/import_progress_text.h"
#include "launcher/import/xbe_identity.h"
#include "platform/platform.h"
#include "platform/storage.h"

namespace {

constexpr uint32_t kPollIntervalMs = 100;
constexpr size_t kStatusCharacters = 60;  // of the current file, so that the line fits

constexpr int kExitImported = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::string FirstCharacters(const std::string& text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == limit) {
      return text.substr(0, i) + "\xE2\x80\xA6";
    }
  }
  return text;
}

// Rewrites the progress line in place, padding over what the previous one left.
void ShowProgressLine(const std::string& line, size_t* previous_characters) {
  size_t characters = orv::CharacterCount(line.c_str());
  std::string padded = line;
  if (characters < *previous_characters) padded.append(*previous_characters - characters, ' ');
  std::printf("\r%s", padded.c_str());
  std::fflush(stdout);
  *previous_characters = characters;
}

std::string ProgressLine(const orv::ImportProgress& progress) {
  orv::ImportProgressText text = orv::DescribeImportProgress(progress);
  std::string line = FirstCharacters(text.status, kStatusCharacters) + "   " + text.figures;
  if (!text.speed.empty()) line += "   " + text.speed;
  return line;
}

int WatchImageImport(const char* data_folder) {
  size_t previous_characters = 0;
  std::string shown;
  for (;;) {
    orv::ImportProgress progress = orv::ImportSnapshot();
    if (progress.state != orv::ImportState::Running) break;
    std::string line = ProgressLine(progress);
    if (line != shown) {
      ShowProgressLine(line, &previous_characters);
      shown = line;
    }
    plat::SleepMs(kPollIntervalMs);
  }
  if (previous_characters > 0) {
    ShowProgressLine(ProgressLine(orv::ImportSnapshot()), &previous_characters);
    std::printf("\n");
  }
  orv::ImportResult result = orv::FinishImport();
  std::printf("%s\n", orv::ImportResultText(result).c_str());
  std::string game_path = orv::GamePathIn(data_folder);
  if (result.kind == orv::ImportResultKind::ImportedFromImage) {
    std::printf("Game file: %s\n", game_path.c_str());
  }
  std::printf("%s\n", orv::GameVerificationLine(game_path.c_str()).c_str());
  return result.kind == orv::ImportResultKind::ImportedFromImage ? kExitImported : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: orv-import SOURCE DATA_FOLDER\n"
                 "  SOURCE: a disc image (.iso, .xiso), an extracted game folder, or its "
                 "default.xbe\n");
    return kExitUsage;
  }
  const char* source = argv[1];
  const char* data_folder = argv[2];
  orv::ImportResult folder_result{};
  std::string game_path;
  switch (orv::ImportPath(source, data_folder, nullptr, nullptr, &folder_result, &game_path)) {
    case orv::ImportPathAction::ImageStarted:
      return WatchImageImport(data_folder);
    case orv::ImportPathAction::FolderChecked: {
      std::printf("%s\n", orv::ImportResultText(folder_result).c_str());
      if (folder_result.kind == orv::ImportResultKind::FolderVerified) {
        std::printf("Game file: %s\n", game_path.c_str());
        std::printf("%s\n", orv::GameVerificationLine(game_path.c_str()).c_str());
        return kExitImported;
      }
      std::string candidate = plat::KindOfEntry(source) == plat::EntryKind::Folder
                                  ? std::string(source) + plat::PathSeparator() + "default.xbe"
                                  : std::string(source);
      std::printf("%s\n", orv::GameVerificationLine(candidate.c_str()).c_str());
      return kExitFailed;
    }
    case orv::ImportPathAction::ImageNotStarted:
    case orv::ImportPathAction::Abandoned:
      break;
  }
  std::printf("%s\n", orv::ImportErrorText(orv::ImportError::Unexpected, "", 0).c_str());
  return kExitFailed;
}
