// Game import: makes <data folder>/game/default.xbe the game that the launcher plays, either by
// copying a disc image out on a background job (progress, cancellation, free-space check, a
// scratch folder that replaces the previous game only when everything is copied) or by
// verifying an extracted folder, which is then used where it is.
#pragma once

#include <cstdint>
#include <string>

#include "launcher/import/disc_image.h"

namespace orv {

constexpr uint64_t kImportSpareBytes = 0x10000000;  // 256 MiB beyond the game's own size

enum class ImportState : int { Idle = 0, Running = 1, Done = 2, Failed = 3 };
enum class ImportPhase : int { Reading = 0, Extracting = 1, Finishing = 2 };

enum class ImportError : int {
  None = 0,
  CannotOpen = 1,
  NotXboxImage = 2,
  NoDefaultXbe = 3,
  WrongGame = 4,
  ImageReadError = 5,
  ImageDamaged = 6,
  CannotWrite = 7,
  NoSpace = 8,
  Cancelled = 9,
  InvalidXbe = 10,
  FolderWithoutXbe = 11,
  Unexpected = 12,
};

ImportError ImportErrorOfDisc(DiscStatus status);

// A copy of the job's fields for display, taken at any time from any thread.
struct ImportProgress {
  ImportState state;
  ImportPhase phase;
  ImportError error;
  uint64_t bytes_copied;
  uint64_t total_bytes;
  std::string current_file;  // relative path of the file being copied, '\' between folders
  std::string wrong_title;   // the title of a disc of another game
  double space_needed;       // gigabytes, when space ran out
  uint64_t elapsed_ms;       // since the start; up to the end once the job is over
};

enum class ImportResultKind : int {
  None = 0,
  ImportedFromImage = 1,
  FolderVerified = 2,
  Failed = 3
};

// What the launcher shows after an import attempt.
struct ImportResult {
  ImportResultKind kind;
  ImportError error;
  std::string wrong_title;
  double space_needed;
};

// The text shown for a result: the success text of its kind, or the message of its error.
std::string ImportResultText(const ImportResult& result);
// The English message of an error code ("Something unexpected went wrong." for unknown codes),
// with the wrong title and the space needed filled in.
std::string ImportErrorText(ImportError error, const std::string& wrong_title, double space_needed);

// <data folder>/game, <data folder>/game/default.xbe.
std::string GameFolderIn(const char* data_folder);
std::string GamePathIn(const char* data_folder);

// Resets and starts the background job that imports the image into the data folder. False
// while a job is running, for an empty data folder, or when the worker cannot start.
bool StartImageImport(const char* image_path, const char* data_folder);
ImportProgress ImportSnapshot();
void CancelImport();
// Joins a finished job (Done or Failed), returns it to Idle and gives its result. While the job
// is Running, or when it is Idle, returns a result of kind None and changes nothing.
ImportResult FinishImport();

// Verifies <folder>/default.xbe as the supported game. On success game_path is that file.
ImportResult ImportFolder(const char* folder, std::string* game_path);

// The one entry for a path chosen by the user: a folder or a default.xbe is verified at once, any
// other path is imported as a disc image. ask_replace, when given, is asked before an image
// import replaces a game already imported in the data folder; false abandons the import.
enum class ImportPathAction { FolderChecked, ImageStarted, ImageNotStarted, Abandoned };
using ReplaceQuestion = bool (*)(void* context);
ImportPathAction ImportPath(const char* path, const char* data_folder, ReplaceQuestion ask_replace,
                            void* context, ImportResult* folder_result, std::string* game_path);

// Puts back a previous game that an interrupted import had moved aside, or removes it when the
// new game is already in place. The job does this itself before it replaces a game.
void RecoverInterruptedImport(const char* data_folder);

// Replacements for the system calls that tests need to control; null members keep the real ones.
struct ImportHooks {
  bool (*rename_entry)(const char* from, const char* to);
  bool (*free_space)(const char* path, uint64_t* bytes);
  void (*copy_progress)(uint64_t copied, uint64_t total);
};
void SetImportHooks(const ImportHooks* hooks);

}  // namespace orv
