// Game import: the background job, folder verification and the dispatch of a chosen path.
#include "launcher/import/game_import.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/import/import_paths.h"
#include "launcher/import/xbe_identity.h"
#include "platform/platform.h"
#include "platform/storage.h"
#include "platform/worker.h"

namespace orv {

namespace {

constexpr char kGameFolderName[] = "game";
constexpr char kScratchFolderName[] = "game.importing";
constexpr char kPreviousFolderName[] = "game.previous";  // the old game while the new one moves in
constexpr char kGameFileName[] = "default.xbe";
// The terminating zero is not counted, so the length of "default.xbe" is 11.
constexpr size_t kGameFileNameLength = sizeof(kGameFileName) - 1;
// Counted in characters, not bytes. 63 characters of at most 4 bytes each make 252 bytes, which
// fits with the sentence around them in the 512-byte buffer of ImportErrorText.
constexpr size_t kWrongTitleLimit = 63;
constexpr double kBytesPerGigabyte = 1073741824.0;

// The single background job.
struct ImportJob {
  // Published last by the worker, so whoever reads Done or Failed here also sees the final values
  // of the other fields.
  std::atomic<int> state{int(ImportState::Idle)};
  std::atomic<int> phase{int(ImportPhase::Reading)};
  std::atomic<int> error{int(ImportError::None)};
  // Set by CancelImport and polled by the worker. It is an atomic int because CountDisc and
  // ExtractDisc take a pointer to one.
  std::atomic<int> cancel{0};
  // These paths carry no lock: StartImageImport writes them before the worker starts, and they
  // must stay unchanged while it runs.
  std::string source;
  std::string data_folder;
  std::string scratch_folder;
  std::string final_folder;
  std::string previous_folder;
  std::atomic<uint64_t> bytes_copied{0};
  std::atomic<uint64_t> total_bytes{0};
  plat::Lock current_file_lock;
  std::string current_file;  // under current_file_lock
  // Written by the worker without a lock, like space_needed. Other threads may read both only
  // after they have seen an end state.
  std::string wrong_title;
  double space_needed = 0;
  std::atomic<uint64_t> start_ms{0};
  std::atomic<uint64_t> finish_ms{0};
  // Stays set after the job has ended, until FinishImport or the next StartImageImport joins it.
  plat::Worker* worker = nullptr;
};

ImportJob g_job;
ImportHooks g_hooks{};

uint64_t NowMs() {
  uint64_t counter = plat::PerfCounter();
  uint64_t frequency = plat::PerfFrequency();
  // Whole seconds and the remainder are scaled apart, since counter * 1000 could overflow on a
  // large counter. With a frequency of 10,000,000 and a counter of 25,000,000 this gives 2 * 1000
  // + 5,000,000 * 1000 / 10,000,000 = 2500.
  return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

bool RenameEntry(const char* from, const char* to) {
  return g_hooks.rename_entry ? g_hooks.rename_entry(from, to) : plat::RenameEntry(from, to);
}

bool FreeSpace(const char* path, uint64_t* bytes) {
  return g_hooks.free_space ? g_hooks.free_space(path, bytes) : plat::FreeSpaceAt(path, bytes);
}

std::string JoinName(const std::string& folder, const char* name) {
  return folder + plat::PathSeparator() + name;
}

bool SameAsciiIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  // The loop stops at the end of the shorter string, so the two are equal only if both ended here.
  // "default.xb" against "default.xbe" compares the zero with 'e' and gives false.
  return *a == *b;
}

// The game file of a folder: default.xbe, or the one file whose name differs from it only in
// case (file systems that tell case apart keep the disc's spelling). Empty when there is none.
std::string GameFileOf(const std::string& folder) {
  std::string exact = JoinName(folder, kGameFileName);
  // Any kind of entry is accepted, even a folder of that name; ImportFolder checks for that
  // itself. Where the file system ignores case, this lookup already finds other spellings, and the
  // path comes back in lower case.
  if (plat::KindOfEntry(exact.c_str()) != plat::EntryKind::Missing) return exact;
  std::vector<plat::StorageEntry> entries;
  plat::ListEntries(folder.c_str(), &entries);
  for (const plat::StorageEntry& entry : entries) {
    if (SameAsciiIgnoringCase(entry.name.c_str(), kGameFileName)) {
      return JoinName(folder, entry.name.c_str());
    }
  }
  return std::string();
}

// The first limit characters of a UTF-8 string.
std::string FirstCharacters(const std::string& text, size_t limit) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted and a cut
    // never splits one. For "aéb" (4 bytes) with a limit of 2, the count reaches 2 after the "é",
    // and the "b" at index 3 ends the result as the 3 bytes of "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == limit) {
      return text.substr(0, i);
    }
  }
  return text;
}

double GigabytesNeeded(uint64_t total_bytes) {
  // The spare bytes are included so that the figure shown matches the check in RunImport. A game
  // of 6 GiB gives 6.25.
  return double(total_bytes + kImportSpareBytes) / kBytesPerGigabyte;
}

void CopyProgress(void*, const char* relative_path, uint64_t copied, uint64_t total) {
  g_job.bytes_copied.store(copied);
  g_job.total_bytes.store(total);
  // The string is not atomic and ImportSnapshot copies it from another thread, so both sides hold
  // the lock. The comparison avoids building the same string again for each report on one file.
  g_job.current_file_lock.Enter();
  if (g_job.current_file != relative_path) {
    g_job.current_file = FirstCharacters(relative_path, kOutputPathLimit);
  }
  g_job.current_file_lock.Leave();
  if (g_hooks.copy_progress) g_hooks.copy_progress(copied, total);
}

// Replaces the previous game with the copied one. The previous game is moved aside first and
// deleted only once the new one is in place; if the new one cannot be moved in, the previous
// game goes back where it was.
ImportError PutGameInPlace() {
  // Leftovers of an earlier import are settled first, so that the name for the old game is
  // normally free. It must also come before had_game is read, because it may put an old game back
  // into the final folder.
  RecoverInterruptedImport(g_job.data_folder.c_str());
  const char* final_folder = g_job.final_folder.c_str();
  const char* previous_folder = g_job.previous_folder.c_str();
  const bool had_game = plat::KindOfEntry(final_folder) != plat::EntryKind::Missing;
  // If the old game cannot be moved aside, nothing has changed yet and it stays playable where it
  // is.
  if (had_game && !RenameEntry(final_folder, previous_folder)) return ImportError::CannotWrite;
  if (!RenameEntry(g_job.scratch_folder.c_str(), final_folder)) {
    if (had_game) RenameEntry(previous_folder, final_folder);
    return ImportError::CannotWrite;
  }
  if (had_game) DeleteFolderTree(previous_folder);
  return ImportError::None;
}

ImportError RunImport() {
  g_job.phase.store(int(ImportPhase::Reading));
  DiscImage image;
  DiscStatus status = OpenDiscImage(g_job.source.c_str(), &image);
  if (status != DiscStatus::Ok) return ImportErrorOfDisc(status);
  // Closes the image on every return below. It is declared only after a successful open, because a
  // failed open leaves no handle to close.
  struct Closer {
    DiscImage* image;
    ~Closer() { CloseDiscImage(image); }
  } closer{&image};

  uint32_t xbe_sector = 0, xbe_size = 0;
  status = FindDiscFile(image, kGameFileName, &xbe_sector, &xbe_size);
  // A root table that cannot be read is a damaged image, not a disc without a game.
  if (status == DiscStatus::NotFound) return ImportError::NoDefaultXbe;
  if (status != DiscStatus::Ok) return ImportErrorOfDisc(status);

  uint8_t head[kXbeCheckBytes];
  // A file shorter than the check size is read only up to its end; CheckXbeBytes gets the real
  // length and decides whether that is enough.
  uint32_t head_size = std::min<uint32_t>(xbe_size, kXbeCheckBytes);
  if (ReadDiscData(image, xbe_sector, 0, head, head_size) != DiscStatus::Ok) {
    return ImportError::ImageReadError;
  }
  XbeIdentity identity = CheckXbeBytes(head, head_size);
  if (!identity.valid) return ImportError::InvalidXbe;
  if (!identity.recognised) {
    g_job.wrong_title = FirstCharacters(XbeTitleText(identity), kWrongTitleLimit);
    return ImportError::WrongGame;
  }

  uint64_t total = 0;
  uint32_t files = 0;
  // The total has to be known before anything is written, for the space check below and for the
  // progress display. A cancel during the count comes back as Stopped and ends as Cancelled.
  status = CountDisc(image, &total, &files, &g_job.cancel);
  if (status != DiscStatus::Ok) return ImportErrorOfDisc(status);
  g_job.total_bytes.store(total);

  CreateFolderWithParents(g_job.data_folder.c_str());
  uint64_t free_bytes = 0;
  // The old game still occupies its space during the copy, so the whole new game must fit beside
  // it. When the free space cannot be determined, the import goes on, and a full disk then shows
  // up as DiskFull from ExtractDisc.
  if (FreeSpace(g_job.data_folder.c_str(), &free_bytes) && free_bytes < total + kImportSpareBytes) {
    g_job.space_needed = GigabytesNeeded(total);
    return ImportError::NoSpace;
  }
  if (g_job.cancel.load()) return ImportError::Cancelled;

  g_job.phase.store(int(ImportPhase::Extracting));
  // A scratch folder left by an import that was cut short is removed, so its files cannot mix with
  // the new copy.
  DeleteFolderTree(g_job.scratch_folder.c_str());
  status = ExtractDisc(image, g_job.scratch_folder.c_str(), &g_job.cancel, CopyProgress, nullptr);
  if (status != DiscStatus::Ok) {
    // ExtractDisc leaves behind what it has written when it fails or is stopped, so the partial
    // copy is removed here. The previous game has not been touched at this point.
    DeleteFolderTree(g_job.scratch_folder.c_str());
    if (status == DiscStatus::DiskFull) g_job.space_needed = GigabytesNeeded(total);
    return ImportErrorOfDisc(status);
  }

  // The cancel flag is not looked at from here on: once the copy is complete, the replacement runs
  // to its end.
  g_job.phase.store(int(ImportPhase::Finishing));
  // The game is always found as default.xbe, whatever the disc's spelling.
  std::string game_file = GameFileOf(g_job.scratch_folder);
  std::string wanted = JoinName(g_job.scratch_folder, kGameFileName);
  // A disc that spells it "Default.xbe" keeps that name on a file system that tells case apart,
  // and GamePathIn would not find it there. Where case is ignored, GameFileOf already returns the
  // wanted path and no rename happens.
  if (!game_file.empty() && game_file != wanted) RenameEntry(game_file.c_str(), wanted.c_str());
  ImportError error = PutGameInPlace();
  if (error != ImportError::None) DeleteFolderTree(g_job.scratch_folder.c_str());
  return error;
}

void ImportWorker(void*) {
  ImportError error = RunImport();
  // The state must be stored last. FinishImport and ImportSnapshot take an end state as the sign
  // that the error, the finish time, the title and the space needed are final.
  g_job.finish_ms.store(NowMs());
  g_job.error.store(int(error));
  g_job.state.store(int(error == ImportError::None ? ImportState::Done : ImportState::Failed));
}

bool EndsWithGameFileName(const std::string& path) {
  if (path.size() < kGameFileNameLength) return false;
  const char* tail = path.c_str() + path.size() - kGameFileNameLength;
  for (size_t i = 0; i < kGameFileNameLength; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // Only the path is folded to lower case, so kGameFileName itself must stay in lower case.
    if (c != kGameFileName[i]) return false;
  }
  return true;
}

}  // namespace

ImportError ImportErrorOfDisc(DiscStatus status) {
  switch (status) {
    case DiscStatus::Ok:
      return ImportError::None;
    case DiscStatus::OpenFailed:
      return ImportError::CannotOpen;
    case DiscStatus::NotXbox:
      return ImportError::NotXboxImage;
    case DiscStatus::ReadFailed:
      return ImportError::ImageReadError;
    case DiscStatus::Corrupt:
      return ImportError::ImageDamaged;
    case DiscStatus::WriteFailed:
      return ImportError::CannotWrite;
    case DiscStatus::DiskFull:
      return ImportError::NoSpace;
    case DiscStatus::Stopped:
      return ImportError::Cancelled;
    // NoMemory and NotFound end here. RunImport turns the NotFound of a missing default.xbe into
    // NoDefaultXbe before it calls this function.
    default:
      return ImportError::Unexpected;
  }
}

std::string ImportErrorText(ImportError error, const std::string& wrong_title,
                            double space_needed) {
  char text[512];
  switch (error) {
    case ImportError::CannotOpen:
      return "That file could not be opened.";
    case ImportError::NotXboxImage:
      return "That is not an Xbox disc image (Redump or XISO .iso).";
    case ImportError::NoDefaultXbe:
      return "No default.xbe found in the image: it does not look like a game disc.";
    case ImportError::WrongGame:
      std::snprintf(text, sizeof text,
                    "This is \"%s\", not Kirrel Dumaro Ostrel. Please pick your Kirrel Dumaro "
                    "Ostrel disc or folder.",
                    wrong_title.c_str());
      return text;
    case ImportError::ImageReadError:
      return "The image could not be read; it may be damaged or incomplete.";
    case ImportError::ImageDamaged:
      return "The disc image looks damaged (inconsistent file tables).";
    case ImportError::CannotWrite:
      return "Could not write to the data folder. Check permissions or pick another folder.";
    case ImportError::NoSpace:
      std::snprintf(text, sizeof text,
                    "Not enough free disk space in the data folder (about %.1f GB needed).",
                    space_needed);
      return text;
    case ImportError::Cancelled:
      return "Import cancelled.";
    case ImportError::InvalidXbe:
      return "default.xbe is not a valid Xbox executable.";
    case ImportError::FolderWithoutXbe:
      return "That folder does not contain default.xbe.";
    default:
      return "Something unexpected went wrong.";
  }
}

std::string ImportResultText(const ImportResult& result) {
  switch (result.kind) {
    case ImportResultKind::None:
      return "";
    case ImportResultKind::ImportedFromImage:
      return "Game imported and verified.";
    case ImportResultKind::FolderVerified:
      return "Game folder selected and verified.";
    case ImportResultKind::Failed:
      break;
  }
  return ImportErrorText(result.error, result.wrong_title, result.space_needed);
}

std::string GameFolderIn(const char* data_folder) {
  return JoinName(data_folder, kGameFolderName);
}

std::string GamePathIn(const char* data_folder) {
  return JoinName(GameFolderIn(data_folder), kGameFileName);
}

bool StartImageImport(const char* image_path, const char* data_folder) {
  // Only a running job blocks a new one. A finished job that FinishImport has not collected is
  // joined below and its result is lost.
  if (g_job.state.load() == int(ImportState::Running)) return false;
  if (!data_folder || !*data_folder) return false;
  if (g_job.worker) {
    plat::JoinWorker(g_job.worker);
    g_job.worker = nullptr;
  }
  g_job.source = FirstCharacters(image_path, kOutputPathLimit);
  g_job.data_folder = data_folder;
  g_job.scratch_folder = JoinName(g_job.data_folder, kScratchFolderName);
  g_job.final_folder = JoinName(g_job.data_folder, kGameFolderName);
  g_job.previous_folder = JoinName(g_job.data_folder, kPreviousFolderName);
  g_job.bytes_copied.store(0);
  g_job.total_bytes.store(0);
  g_job.current_file_lock.Enter();
  g_job.current_file.clear();
  g_job.current_file_lock.Leave();
  g_job.wrong_title.clear();
  g_job.space_needed = 0;
  g_job.cancel.store(0);
  g_job.phase.store(int(ImportPhase::Reading));
  g_job.error.store(int(ImportError::None));
  g_job.start_ms.store(NowMs());
  g_job.finish_ms.store(0);
  // Set before the worker exists, because a quick worker could finish before StartWorker returns,
  // and a later store would then overwrite its end state with Running.
  g_job.state.store(int(ImportState::Running));
  g_job.worker = plat::StartWorker(ImportWorker, nullptr);
  if (!g_job.worker) {
    g_job.finish_ms.store(NowMs());
    g_job.error.store(int(ImportError::Unexpected));
    g_job.state.store(int(ImportState::Failed));
    return false;
  }
  return true;
}

ImportProgress ImportSnapshot() {
  ImportProgress progress;
  // The state is read before the other fields. Read later, it could show Done beside values taken
  // while the worker was still changing them.
  progress.state = ImportState(g_job.state.load());
  progress.phase = ImportPhase(g_job.phase.load());
  progress.error = ImportError(g_job.error.load());
  progress.bytes_copied = g_job.bytes_copied.load();
  progress.total_bytes = g_job.total_bytes.load();
  g_job.current_file_lock.Enter();
  progress.current_file = g_job.current_file;
  g_job.current_file_lock.Leave();
  // The worker writes these before it publishes the end state.
  const bool over = progress.state == ImportState::Done || progress.state == ImportState::Failed;
  progress.wrong_title = over ? g_job.wrong_title : std::string();
  progress.space_needed = over ? g_job.space_needed : 0;
  uint64_t start = g_job.start_ms.load();
  uint64_t end = progress.state == ImportState::Running ? NowMs() : g_job.finish_ms.load();
  // The comparison keeps the unsigned difference from wrapping around; before the first job both
  // times are 0 and so is the result.
  progress.elapsed_ms = end > start ? end - start : 0;
  return progress;
}

void CancelImport() {
  // Only raises the flag and does not wait. A job that notices it ends as Failed with Cancelled
  // and must still be collected with FinishImport; StartImageImport clears the flag.
  g_job.cancel.store(1);
}

ImportResult FinishImport() {
  ImportResult result{ImportResultKind::None, ImportError::None, std::string(), 0};
  ImportState state = ImportState(g_job.state.load());
  if (state != ImportState::Done && state != ImportState::Failed) return result;
  plat::JoinWorker(g_job.worker);
  g_job.worker = nullptr;
  if (state == ImportState::Done) {
    result.kind = ImportResultKind::ImportedFromImage;
  } else {
    result.kind = ImportResultKind::Failed;
    result.error = ImportError(g_job.error.load());
    result.wrong_title = g_job.wrong_title;
    result.space_needed = g_job.space_needed;
  }
  // Done only after the worker is joined and the result copied, since Idle lets the next job reset
  // these fields.
  g_job.state.store(int(ImportState::Idle));
  return result;
}

ImportResult ImportFolder(const char* folder, std::string* game_path) {
  // Starts as Failed, so each early return needs to set only the error. Success changes the kind,
  // and game_path is written in that case alone.
  ImportResult result{ImportResultKind::Failed, ImportError::None, std::string(), 0};
  std::string path = GameFileOf(folder);
  if (path.empty() || plat::KindOfEntry(path.c_str()) == plat::EntryKind::Folder) {
    result.error = ImportError::FolderWithoutXbe;
    return result;
  }
  XbeIdentity identity = CheckXbeFile(path.c_str());
  if (!identity.valid) {
    result.error = ImportError::InvalidXbe;
  } else if (!identity.recognised) {
    result.error = ImportError::WrongGame;
    result.wrong_title = FirstCharacters(XbeTitleText(identity), kWrongTitleLimit);
  } else {
    result.kind = ImportResultKind::FolderVerified;
    *game_path = path;
  }
  return result;
}

ImportPathAction ImportPath(const char* path, const char* data_folder, ReplaceQuestion ask_replace,
                            void* context, ImportResult* folder_result, std::string* game_path) {
  std::string chosen = path;
  if (plat::KindOfEntry(path) == plat::EntryKind::Folder) {
    *folder_result = ImportFolder(path, game_path);
    return ImportPathAction::FolderChecked;
  }
  if (EndsWithGameFileName(chosen)) {
    // For "/default.xbe" this leaves "/". The loop below keeps a single separator, as an empty
    // string would be taken for the current folder instead of the root.
    std::string folder = chosen.substr(0, chosen.size() - kGameFileNameLength);
    // "dir/default.xbe" names the folder "dir"; a bare "default.xbe" the current one.
    while (folder.size() > 1 && plat::IsPathSeparator(folder.back())) folder.pop_back();
    if (folder.empty()) folder = ".";
    *folder_result = ImportFolder(folder.c_str(), game_path);
    return ImportPathAction::FolderChecked;
  }
  // The question is asked only when a game is already there; without a callback the import
  // replaces it unasked. folder_result and game_path stay untouched on the image path, where the
  // outcome comes later from FinishImport.
  if (ask_replace &&
      plat::KindOfEntry(GamePathIn(data_folder).c_str()) != plat::EntryKind::Missing &&
      !ask_replace(context)) {
    return ImportPathAction::Abandoned;
  }
  return StartImageImport(path, data_folder) ? ImportPathAction::ImageStarted
                                             : ImportPathAction::ImageNotStarted;
}

void RecoverInterruptedImport(const char* data_folder) {
  std::string final_folder = GameFolderIn(data_folder);
  std::string previous_folder = JoinName(data_folder, kPreviousFolderName);
  // The old game's folder exists only between the first rename and the final delete of
  // PutGameInPlace. If the final folder is missing, the import stopped between the two renames and
  // the old game goes back; if both exist, only the delete was left to do. Do not call this from
  // elsewhere while a job is replacing a game, as it would take that job's folder for a leftover.
  if (plat::KindOfEntry(previous_folder.c_str()) == plat::EntryKind::Missing) return;
  if (plat::KindOfEntry(final_folder.c_str()) == plat::EntryKind::Missing) {
    RenameEntry(previous_folder.c_str(), final_folder.c_str());
  } else {
    DeleteFolderTree(previous_folder.c_str());
  }
}

void SetImportHooks(const ImportHooks* hooks) {
  // The struct is copied, so the caller's may go away afterwards; null restores the real calls.
  // The worker reads the copy without a lock, so change it only while no job is running.
  g_hooks = hooks ? *hooks : ImportHooks{};
}

}  // namespace orv
