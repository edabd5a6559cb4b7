/*
 * Checks a release manifest, then downloads, verifies and unpacks the archive on a worker thread,
 * and swaps the program files in on the caller's thread. StartUpdateCheck leads through
 * CheckWorker to a verdict, StartUpdateDownload through DownloadWorker to Ready, and InstallUpdate
 * is then given the staging folder from the snapshot. The two threads share g_update: state, error
 * and byte counts are atomic, while the plain fields are handed over by publishing a state or by
 * joining the worker. A new worker starts only after the previous one has been joined.
 */
#include "launcher/update/updater.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "launcher/import/import_paths.h"
#include "launcher/format_text.h"
#include "launcher/platform/update_system.h"
#include "launcher/update/archive_check.h"
#include "launcher/update/update_location.h"
#include "platform/platform.h"
#include "platform/worker.h"

#ifndef ORV_UPDATE_MANIFEST_URL
#define ORV_UPDATE_MANIFEST_URL \
  "https://github.com/orv-port/orv/releases/latest/download/orv-update.txt"
#endif

namespace orv {

namespace {

constexpr size_t kMaxTarOutput = 1 << 20;  // a listing of a few files; more is refused

struct Updater {
  std::atomic<int> state{int(UpdateState::Idle)};
  std::atomic<int> error{int(UpdateError::None)};
  std::atomic<uint64_t> bytes_downloaded{0};
  std::atomic<uint64_t> bytes_expected{0};
  // Written by the worker before it publishes the state that lets the window thread read them.
  ReleaseManifest manifest;
  bool manifest_parsed = false;
  std::string staging_folder;
  // Set by the window thread before the worker starts.
  std::string location;
  std::string running_version;
  bool loopback_http_allowed = false;
  std::string data_folder;
  std::string lock_path;
  // Taken by the download worker and kept after success, so it still covers the install.
  lplat::UpdateLock* lock = nullptr;
  plat::Worker* worker = nullptr;
};

// Never destroyed: a worker may still run while the process ends.
Updater& g_update = *new Updater;

// The error is stored first, so a reader that sees the new state does not pair it with the
// previous error.
void Publish(UpdateState state, UpdateError error) {
  g_update.error.store(int(error));
  g_update.state.store(int(state));
}

// Lower-case digits, two per byte: 0x3c gives "3c". DownloadArchive compares the result letter for
// letter, so the manifest's digest must be lower case too.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

using launcher_text::Format;

void CheckWorker(void*) {
  std::vector<char> text;
  text.reserve(kMaxManifestBytes);
  bool fetched = Fetch(g_update.location, g_update.loopback_http_allowed,
                       [&text](const uint8_t* data, size_t size) {
                         // The text never exceeds the limit, so the subtraction cannot wrap: with
                         // 4000 bytes held, a chunk of 97 is refused and one of 96 fits.
                         if (size > kMaxManifestBytes - text.size()) return false;
                         text.insert(text.end(), data, data + size);
                         return true;
                       });
  if (!fetched) return Publish(UpdateState::Failed, UpdateError::DownloadFailed);
  ReleaseManifest m = ParseReleaseManifest(text.data(), text.size());
  ManifestRules rules{lplat::ReleaseArchiveSuffix(), g_update.loopback_http_allowed};
  ReleaseVersion offered, running;
  if (!ValidateManifest(&m, rules) || !ParseVersion(m.version, &offered))
    return Publish(UpdateState::Failed, UpdateError::InvalidManifest);
  g_update.manifest = m;
  g_update.manifest_parsed = true;
  // A running version that does not parse counts as older than any valid release.
  bool newer =
      !ParseVersion(g_update.running_version, &running) || CompareVersions(offered, running) > 0;
  Publish(newer ? UpdateState::Available : UpdateState::UpToDate, UpdateError::None);
}

// Downloads the archive to its part file, counting and hashing the bytes as they arrive.
UpdateError DownloadArchive(const std::string& part, const std::string& location,
                            const ReleaseManifest& m) {
  lplat::OutputFile* file = lplat::CreateOutputFile(part, nullptr);
  if (!file) return UpdateError::LocalFile;
  lplat::Sha256* hash = lplat::StartSha256();
  uint64_t expected = m.size_bytes;
  bool fetched =
      Fetch(location, g_update.loopback_http_allowed, [&](const uint8_t* data, size_t size) {
        // bytes_downloaded is both the progress shown and the running total, and never passes
        // expected. With 100000 expected, chunks of 65536 and 34464 fit and one more byte is
        // refused.
        uint64_t done = g_update.bytes_downloaded.load();
        if (size > expected - done) return false;
        if (!lplat::WriteOutput(file, data, size)) return false;
        lplat::AddToSha256(hash, data, size);
        g_update.bytes_downloaded.store(done + size);
        return true;
      });
  bool closed = lplat::CloseOutputFile(file, false, nullptr);
  uint8_t digest[32];
  bool hashed = lplat::FinishSha256(hash, digest);
  if (!fetched || !closed) return UpdateError::DownloadFailed;
  if (g_update.bytes_downloaded.load() != expected) return UpdateError::SizeDiffers;
  if (!hashed || Hex(digest, sizeof digest) != m.digest) return UpdateError::DigestDiffers;
  return UpdateError::None;
}

bool RunTar(const std::vector<std::string>& args, std::string* output) {
  // Output that fills the limit is refused as well, since it may have been cut there and a listing
  // must be complete to be checked.
  return lplat::RunProgram(args, kUnpackTimeoutMs, kMaxTarOutput, output) == 0 &&
         output->size() < kMaxTarOutput;
}

// Lists the archive and refuses anything but plain files under safe names, unpacks it, and
// checks the unpacked tree again.
bool UnpackRelease(const std::string& archive, const std::string& staging) {
  std::string tar = lplat::SystemTarPath();
  std::string verbose, names, said;
  // Both listings are read before anything is extracted, so an archive that fails the check puts
  // no file into the staging folder.
  if (!RunTar({tar, "-tvf", archive}, &verbose) || !RunTar({tar, "-tf", archive}, &names))
    return false;
  if (!ArchiveListingIsSafe(verbose, names)) return false;
  if (!RunTar({tar, "-xf", archive, "-C", staging}, &said)) return false;
  if (!lplat::TreeHoldsOnlyPlainEntries(staging)) return false;
  for (const std::string& name : lplat::ProgramFileNames())
    if (!lplat::IsRegularFile(JoinUnder(staging.c_str(), name.c_str()))) return false;
  return true;
}

UpdateError DownloadAndUnpack() {
  const ReleaseManifest& m = g_update.manifest;
  // The lock comes before any change in the updates folder. After a failure DownloadWorker gives
  // it up, so a retry takes it anew.
  if (!g_update.lock) g_update.lock = lplat::TakeUpdateLock(g_update.lock_path);
  if (!g_update.lock) return UpdateError::LocalFile;
  std::string updates = JoinUnder(g_update.data_folder.c_str(), "updates");
  CreateFolderWithParents(updates.c_str());
  std::string archive = JoinUnder(updates.c_str(), m.archive.c_str());
  std::string part = archive + ".part";
  UpdateError e = DownloadArchive(part, ArchiveLocation(g_update.location, m.archive), m);
  // The final name is given only after size and digest matched, so an incomplete download never
  // gets past ".part".
  if (e == UpdateError::None && lplat::RenameEntry(part, archive) != 0) e = UpdateError::LocalFile;
  if (e != UpdateError::None) {
    lplat::DeleteEntry(part);
    return e;
  }
  std::string staging = JoinUnder(updates.c_str(), ("v" + m.version).c_str());
  // Files left by an earlier try at the same version must not mix with the new ones.
  DeleteFolderTree(staging.c_str());
  if (!plat::CreateFolder(staging.c_str()) || !UnpackRelease(archive, staging)) {
    DeleteFolderTree(staging.c_str());
    lplat::DeleteEntry(archive);
    return UpdateError::UnpackFailed;
  }
  g_update.staging_folder = staging;
  return UpdateError::None;
}

void DownloadWorker(void*) {
  UpdateError e = DownloadAndUnpack();
  if (e != UpdateError::None && g_update.lock) {
    lplat::ReleaseUpdateLock(g_update.lock);
    g_update.lock = nullptr;
  }
  Publish(e == UpdateError::None ? UpdateState::Ready : UpdateState::Failed, e);
}

bool StartWorker(UpdateState first, plat::WorkerRoutine routine) {
  JoinUpdateWorker();
  // Published before the thread starts; the other way round, a fast worker's result could be
  // overwritten by Checking or Downloading.
  Publish(first, UpdateError::None);
  g_update.worker = plat::StartWorker(routine, nullptr);
  if (!g_update.worker) Publish(UpdateState::Failed, UpdateError::NoWorker);
  // True even without a thread: the caller learns of that from the state Failed with NoWorker.
  return true;
}

bool WorkerBusy() {
  UpdateState s = UpdateState(g_update.state.load());
  return s == UpdateState::Checking || s == UpdateState::Downloading;
}

}  // namespace

const char* DefaultManifestLocation() {
  return ORV_UPDATE_MANIFEST_URL;
}

bool Fetch(const std::string& location, bool loopback_http_allowed,
           const std::function<bool(const uint8_t*, size_t)>& consumer) {
  if (IsLocalLocation(location)) return lplat::ReadFileChunks(location, kFetchChunk, consumer);
  Location l;
  if (!SplitLocation(location, &l) || !SchemeIsAllowed(l, loopback_http_allowed)) return false;
  lplat::HttpRequest request{l.scheme == "https", l.host, l.port, l.path, kUpdateUserAgent};
  return lplat::HttpGet(request, consumer);
}

bool StartUpdateCheck(const std::string& location, const std::string& running_version,
                      bool loopback_http_allowed) {
  if (WorkerBusy()) return false;
  // The last worker may have published its state without having returned yet; after the join the
  // plain fields are free to write.
  JoinUpdateWorker();
  g_update.location = location;
  g_update.running_version = running_version;
  g_update.loopback_http_allowed = loopback_http_allowed;
  g_update.manifest = ReleaseManifest();
  g_update.manifest_parsed = false;
  return StartWorker(UpdateState::Checking, CheckWorker);
}

bool StartUpdateDownload(const std::string& data_folder, const std::string& lock_path) {
  UpdateState s = UpdateState(g_update.state.load());
  if (s != UpdateState::Available && !(s == UpdateState::Failed && g_update.manifest_parsed))
    return false;
  JoinUpdateWorker();
  g_update.data_folder = data_folder;
  g_update.lock_path = lock_path;
  g_update.staging_folder.clear();
  // DownloadArchive adds to this count, so a retry that kept the old value would refuse good data
  // or report a wrong size.
  g_update.bytes_downloaded.store(0);
  g_update.bytes_expected.store(g_update.manifest.size_bytes);
  return StartWorker(UpdateState::Downloading, DownloadWorker);
}

UpdateSnapshot TakeUpdateSnapshot() {
  UpdateSnapshot snap;
  snap.state = UpdateState(g_update.state.load());
  snap.error = UpdateError(g_update.error.load());
  // The worker writes the manifest only while Checking, so it is left empty in that state; the
  // other states are published after the write. The state must be loaded first for this to hold.
  if (snap.state != UpdateState::Checking) snap.manifest = g_update.manifest;
  snap.bytes_downloaded = g_update.bytes_downloaded.load();
  snap.bytes_expected = g_update.bytes_expected.load();
  if (snap.state == UpdateState::Ready) snap.staging_folder = g_update.staging_folder;
  return snap;
}

void JoinUpdateWorker() {
  if (!g_update.worker) return;
  plat::JoinWorker(g_update.worker);
  g_update.worker = nullptr;
}

namespace {

std::string Clip(std::string message) {
  if (message.size() > kMaxInstallMessage) message.resize(kMaxInstallMessage);
  return message;
}

bool CopyToNewFile(const std::string& from, const std::string& to, uint32_t* error) {
  lplat::DeleteEntry(to);
  lplat::OutputFile* file = lplat::CreateOutputFile(to, error);
  if (!file) return false;
  bool read = lplat::ReadFileChunks(from, kFetchChunk, [file](const uint8_t* data, size_t size) {
    return lplat::WriteOutput(file, data, size);
  });
  // A copy counts only when both the read and the close succeed, since a close can still report a
  // failed write.
  bool closed = lplat::CloseOutputFile(file, true, error);
  if (!read && closed && error) *error = 5;  // an input/output error, as the system would say
  if (read && closed) lplat::MakeRunnable(to);
  return read && closed;
}

// For target "orv", fresh is "orv.new" and old is "orv.old", all in the program folder, so that
// the swap needs only renames.
struct InstallFile {
  std::string name, target, fresh, old;
  bool existed = false;
};

// Puts back files [0, count): the replaced ones from their ".old" copies, the added ones removed.
void RollBack(std::vector<InstallFile>& files, size_t count, std::string* message) {
  // Goes backwards from count - 1 to 0 and carries on after a failure, so that as many files as
  // possible come back. Each failure is appended to the message.
  for (size_t j = count; j-- > 0;) {
    InstallFile& f = files[j];
    uint32_t e = lplat::DeleteEntry(f.target);
    if (e == 0 && f.existed) e = lplat::RenameEntry(f.old, f.target);
    if (e != 0)
      *message +=
          Format("; cannot restore %s (error %lu)", f.name.c_str(), static_cast<unsigned long>(e));
  }
}

}  // namespace

// Works in three passes: check that every staged file is there, copy them all as ".new", then swap
// by renaming. A missing file or a full disk therefore shows before the installed program files
// are touched.
bool InstallUpdate(const std::string& program_folder, const std::string& staging_folder,
                   std::string* message) {
  std::vector<InstallFile> files;
  for (const std::string& name : lplat::ProgramFileNames()) {
    std::string staged = JoinUnder(staging_folder.c_str(), name.c_str());
    if (!lplat::IsRegularFile(staged)) {
      *message = Clip(Format("%s is missing from the update", name.c_str()));
      return false;
    }
    InstallFile f;
    f.name = name;
    f.target = program_folder + name;
    f.fresh = f.target + ".new";
    f.old = f.target + ".old";
    files.push_back(f);
  }
  auto drop_new_files = [&files]() {
    for (const InstallFile& f : files) lplat::DeleteEntry(f.fresh);
  };
  // Every new file is written and on the disk before the first old one is moved.
  for (InstallFile& f : files) {
    uint32_t e = 0;
    if (!CopyToNewFile(JoinUnder(staging_folder.c_str(), f.name.c_str()), f.fresh, &e)) {
      *message = Clip(
          Format("cannot write %s (error %lu)", f.name.c_str(), static_cast<unsigned long>(e)));
      drop_new_files();
      return false;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    InstallFile& f = files[i];
    f.existed = plat::PathExists(f.target.c_str());
    lplat::DeleteEntry(f.old);
    if (f.existed) {
      if (uint32_t e = lplat::RenameEntry(f.target, f.old)) {
        std::string text =
            Format("cannot rename %s (error %lu)", f.name.c_str(), static_cast<unsigned long>(e));
        // File i is still in place, so only the ones before it are undone: a failure at i = 2
        // restores files 1 and 0.
        RollBack(files, i, &text);
        *message = Clip(text);
        drop_new_files();
        return false;
      }
    }
    if (uint32_t e = lplat::RenameEntry(f.fresh, f.target)) {
      std::string text =
          Format("cannot write %s (error %lu)", f.name.c_str(), static_cast<unsigned long>(e));
      // File i has already been moved to ".old" if it existed, so it is included: a failure at i =
      // 2 goes back over files 2, 1 and 0.
      RollBack(files, i + 1, &text);
      *message = Clip(text);
      drop_new_files();
      return false;
    }
  }
  return true;
}

}  // namespace orv
