// Xbox disc image reader: copying the whole tree into a folder.
#include <memory>
#include <new>
#include <string>

#include "launcher/import/disc_image.h"
#include "launcher/import/import_paths.h"
#include "platform/storage.h"

namespace orv {

namespace {

// One extraction's shared state. All pointers are borrowed; the buffer belongs to ExtractDisc and
// is reused for every file.
struct ExtractState {
  const DiscImage* image;
  const char* target;
  const std::atomic<int>* cancel;
  DiscProgress progress;
  void* context;
  uint8_t* buffer;
  uint64_t copied;
  uint64_t total;
  DiscStatus status;  // why the visitor stopped the walk
};

// Call this only after a failure, since even Ok maps to WriteFailed here.
DiscStatus StatusOfWrite(plat::StorageResult result) {
  return result == plat::StorageResult::DiskFull ? DiscStatus::DiskFull : DiscStatus::WriteFailed;
}

// Copies one file chunk by chunk through the shared buffer. An empty file is still created and
// reported once, because the first progress call comes before the loop.
DiscStatus CopyFile(ExtractState* state, const char* relative_path, const std::string& output,
                    uint32_t sector, uint32_t size) {
  plat::StorageResult result = plat::StorageResult::Ok;
  plat::StorageFile* file = plat::CreateFileForWriting(output.c_str(), &result);
  if (!file) return StatusOfWrite(result);
  if (state->progress) state->progress(state->context, relative_path, state->copied, state->total);
  DiscStatus status = DiscStatus::Ok;
  uint64_t offset = 0;
  while (offset < size) {
    uint32_t chunk =
        static_cast<uint32_t>(size - offset < kDiscCopyChunk ? size - offset : kDiscCopyChunk);
    // The count bounded the tree by the image; an image that changed since cannot write more.
    if (state->copied + chunk > state->total) {
      status = DiscStatus::Corrupt;
      break;
    }
    status = ReadDiscData(*state->image, sector, offset, state->buffer, chunk);
    if (status != DiscStatus::Ok) break;
    result = plat::WriteToFile(file, state->buffer, chunk);
    if (result != plat::StorageResult::Ok) {
      status = StatusOfWrite(result);
      break;
    }
    // The offset restarts with each file, while the copied count runs on over the whole tree to
    // match the total.
    offset += chunk;
    state->copied += chunk;
    if (state->progress) {
      state->progress(state->context, relative_path, state->copied, state->total);
    }
    if (DiscCancelled(state->cancel)) {
      status = DiscStatus::Stopped;
      break;
    }
  }
  // Every break in the loop leads here, so the file is closed on failure and on cancellation too.
  plat::CloseStorageFile(file);
  return status;
}

// The walk calls this for a folder before its contents, so a parent exists before anything is
// created in it. A non-zero return ends the walk.
int ExtractVisitor(void* context, const char* relative_path, bool is_directory, uint32_t sector,
                   uint32_t size) {
  ExtractState* state = static_cast<ExtractState*>(context);
  std::string output = JoinUnder(state->target, relative_path);
  // The walk limits only the path inside the disc; the target folder's own length comes on top, so
  // the joined path is measured here.
  if (CharacterCount(output.c_str()) > kOutputPathLimit) {
    state->status = DiscStatus::WriteFailed;
  } else if (DiscCancelled(state->cancel)) {
    state->status = DiscStatus::Stopped;
  } else if (is_directory) {
    plat::StorageResult result = plat::MakeFolder(output.c_str());
    if (result != plat::StorageResult::Ok) state->status = StatusOfWrite(result);
  } else {
    state->status = CopyFile(state, relative_path, output, sector, size);
  }
  return state->status == DiscStatus::Ok ? 0 : 1;
}

}  // namespace

DiscStatus ExtractDisc(const DiscImage& image, const char* target_folder,
                       const std::atomic<int>* cancel, DiscProgress progress, void* context) {
  uint64_t total = 0;
  uint32_t files = 0;
  // A full pass over the directories first yields the total for progress and finds a damaged tree
  // before anything is written to the target.
  DiscStatus status = CountDisc(image, &total, &files, cancel);
  if (status != DiscStatus::Ok) return status;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kDiscCopyChunk]);
  if (!buffer) return DiscStatus::NoMemory;
  CreateFolderWithParents(target_folder);
  ExtractState state{&image, target_folder, cancel,        progress, context, buffer.get(),
                     0,      total,         DiscStatus::Ok};
  status = WalkDisc(image, ExtractVisitor, &state, cancel);
  // The walk reports any visitor refusal as Stopped, so a full disk would look like a
  // cancellation. The visitor's own status replaces it; if the walk itself noticed the
  // cancellation, that status is still Ok and Stopped stands.
  if (status == DiscStatus::Stopped && state.status != DiscStatus::Ok) return state.status;
  return status;
}

}  // namespace orv
