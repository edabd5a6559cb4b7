// The file services called directly: the component check and safe join against hostile input,
// path mapping, the link table's limits, raw volumes, listing, deletion only on the virtual hard
// disk, device objects, the information classes and their one encoder, and handles closed while
// in use.
#include "core/kernel/file_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel/file_handles.h"
#include "core/kernel/file_layouts.h"
#include "core/kernel/kernel.h"
#include "core/kernel/object_names.h"
#include "platform/nt_files.h"
#include "tests/unit/scratch.h"

namespace {

using orv_test::ScratchFolder;
namespace fs = std::filesystem;

// NtClose's path for a handle of the file services; false when the handle is not theirs.
bool Close(uint32_t handle) {
  // The status starts as a failure, so a call that claims the handle but writes no status makes
  // Close return false too.
  uint32_t status = 0xFFFFFFFF;
  return orv::CloseFileServiceHandle(handle, &status) && status == 0;
}

// The services take their arguments as arrays of 32-bit words, so every pointer passes through
// here. The cast keeps only the low 32 bits: the tests need an address space where stack, heap and
// literals lie below 4 GB.
uint32_t A(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// length leaves out the terminating NUL and maximum counts it; buffer is the text's address as a
// 32-bit word.
struct CountedString {
  uint16_t length, maximum;
  uint32_t buffer;
};

// name is the address of a CountedString, not of characters. The tests leave root at 0, so each
// name is a full path.
struct ObjectAttributes {
  uint32_t root, name, attributes;
};

// An object name in Xbox form, kept alive with its text.
struct Name {
  // string points into text, and attributes points at string. A copied Name would still point into
  // the original, so build one in place and keep it alive until the call that uses it returns.
  explicit Name(const std::string& value) : text(value) {
    string = {static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size() + 1),
              A(text.c_str())};
    attributes = {0, A(&string), 0};
  }
  std::string text;
  CountedString string;
  ObjectAttributes attributes;
};

class FileServicesTest : public ::testing::Test {
 protected:
  // Roots, links and file handles belong to the services rather than to the fixture, so each test
  // sets or clears them again. The link test relies on this: it counts free entries and expects
  // the first link's handle value.
  void SetUp() override {
    game_ = scratch_ / "game";
    // The / binds before the +, so this appends "/runs/hdd" to the path of "data". Only the game
    // folder is created here; folders below hdd_ appear when a test or a service makes them.
    hdd_ = scratch_ / "data" + "/runs/hdd";
    fs::create_directories(game_ + "/media");
    orv_test::WriteFile(game_ + "/media/x.bin", "disc bytes");
    orv::SetFileServiceRoots(game_, hdd_);
    orv::ClearSymbolicLinks();
    orv::ClearFileHandleTables();
  }

  // NtCreateFile; returns the status and the handle in *handle.
  uint32_t Create(const std::string& path, uint32_t access, uint32_t disposition, uint32_t options,
                  uint32_t* handle) {
    Name name(path);
    // Filled with a value no test expects, so leftover contents do not pass for a result.
    uint32_t io[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    *handle = 0;
    // In NtCreateFile's order: handle, access, object attributes, I/O status block, allocation
    // size, file attributes, sharing (7 is read, write and delete), disposition, options.
    uint32_t args[] = {A(handle), access, A(&name.attributes), A(io),  0,
                       0,         7,      disposition,         options};
    return static_cast<uint32_t>(orv::NtCreateFile(args));
  }

  // Both names live until the call returns. The status comes back unchecked, because several tests
  // want a refusal.
  uint32_t Link(const std::string& link, const std::string& target) {
    Name a(link), b(target);
    uint32_t args[] = {A(&a.string), A(&b.string)};
    return static_cast<uint32_t>(orv::IoCreateSymbolicLink(args));
  }

  ScratchFolder scratch_;
  std::string game_, hdd_;
};

TEST_F(FileServicesTest, ComponentCheckAndSafeJoinRefuseEveryEscape) {
  // The groups are parent and current folder, paths without a leading backslash, foreign
  // separators and drive colons, wildcards and other characters Windows forbids, names ending in a
  // dot or space, and DOS device names in any case, with or without an extension.
  const char* const kRefused[] = {
      "\\..",   "\\a\\..\\..", "\\.",   "\\a\\.", "relative",  "\\a/b",  "\\/etc",     "\\C:",
      "\\a:b",  "\\a*",        "\\a?",  "\\a\"b", "\\a<b",     "\\a>b",  "\\a|b",      "\\a\x1f",
      "\\dot.", "\\space ",    "\\...", "\\CON",  "\\nul.txt", "\\Com1", "\\lpt9.dat", "\\aux",
  };
  // SafeJoin is tested on the same list as the component check, so it has to refuse these by
  // itself and not count on its caller having checked.
  char out[orv::kHostPathCapacity];
  for (const char* rest : kRefused) {
    EXPECT_FALSE(orv::ComponentsAllowed(rest)) << rest;
    EXPECT_FALSE(orv::SafeJoin(game_, rest, out, sizeof out)) << rest;
  }
  // Allowed names stay below the base, whatever the runs of backslashes.
  ASSERT_TRUE(orv::SafeJoin(game_, "\\\\media\\\\x.bin", out, sizeof out));
  EXPECT_EQ(std::string(out), game_ + "/media/x.bin");
  ASSERT_TRUE(orv::SafeJoin(game_, "", out, sizeof out));
  EXPECT_EQ(std::string(out), game_);
  // A result past the caller's buffer fails instead of being cut.
  const std::string long_rest = "\\" + std::string(250, 'a');
  // The rest alone is 251 characters and the base comes on top of that.
  EXPECT_FALSE(orv::SafeJoin(game_, long_rest.c_str(), out, sizeof out));
}

TEST_F(FileServicesTest, PathsMapOntoTheTwoRoots) {
  struct Case {
    const char* path;
    orv::MappingKind kind;
    const char* host;  // below the scratch folder
  } const kCases[] = {
      {"\\Device\\CdRom0\\media\\x.bin", orv::MappingKind::kFile, "/game/media/x.bin"},
      {"\\device\\cdrom0", orv::MappingKind::kFile, "/game"},
      {"\\Device\\CdRom0\\..\\secret", orv::MappingKind::kNone, ""},
      {"\\Device\\CdRom0\\a:b", orv::MappingKind::kNone, ""},
      {"\\Device\\Harddisk0\\Partition1\\TDATA\\4B56002A\\save.dat", orv::MappingKind::kFile,
       "/data/runs/hdd/partition1/TDATA/4B56002A/save.dat"},
      {"\\Device\\Harddisk0\\Partition2", orv::MappingKind::kRawVolume,
       "/data/runs/hdd/partition2.raw"},
      {"\\Device\\Harddisk0\\Partition1x", orv::MappingKind::kNone, ""},
      {"\\Device\\Harddisk0\\Partition", orv::MappingKind::kNone, ""},
      {"\\??\\D:\\x", orv::MappingKind::kNone, ""},
  };
  for (const Case& c : kCases) {
    const orv::PathMapping mapping = orv::MapObjectPath(c.path);
    EXPECT_EQ(mapping.kind, c.kind) << c.path;
    // A refused path is judged by its kind alone; host_path is compared only where there is a
    // mapping.
    if (c.kind != orv::MappingKind::kNone) {
      EXPECT_EQ(std::string(mapping.host_path), scratch_.path().string() + c.host) << c.path;
    }
  }
  // The save's folders were made on the way; nothing exists for the refused paths.
  EXPECT_TRUE(fs::is_directory(hdd_ + "/partition1/TDATA/4B56002A"));
  // "\..\secret" taken literally from the game folder would land here, beside it.
  EXPECT_FALSE(fs::exists(scratch_ / "secret"));
  // Without a virtual hard disk, its paths have no mapping.
  orv::SetFileServiceRoots(game_, "");
  // The changed roots do not reach the next test, since SetUp sets them again.
  EXPECT_EQ(orv::MapObjectPath("\\Device\\Harddisk0\\Partition1\\a").kind, orv::MappingKind::kNone);
}

TEST_F(FileServicesTest, LinksResolveAndTheirTableHasLimits) {
  EXPECT_EQ(Link("\\??\\D:", "\\Device\\CdRom0"), orv::kStatusSuccess);
  // Link names are compared without regard to case, so this is a second D: and is refused although
  // its target differs.
  EXPECT_EQ(Link("\\??\\d:", "\\Device\\Harddisk0\\Partition1"), orv::kStatusNameCollision);
  EXPECT_EQ(Link("\\??\\E:", "\\??\\D:\\media"), orv::kStatusSuccess);
  // Links of links resolve; a prefix must end at a backslash.
  char out[orv::kObjectPathCapacity];
  ASSERT_TRUE(orv::ResolveLinks("\\??\\e:\\x.bin", out, sizeof out));
  EXPECT_STREQ(out, "\\Device\\CdRom0\\media\\x.bin");
  // A path that no link matches is still a success, and comes back unchanged.
  ASSERT_TRUE(orv::ResolveLinks("\\??\\D:x", out, sizeof out));
  EXPECT_STREQ(out, "\\??\\D:x");
  // Targets that do not map, and names too long, are refused.
  EXPECT_EQ(Link("\\??\\F:", "\\Device\\CdRom0\\.."), orv::kStatusInvalidParameter);
  // The prefix adds 4 characters to the 60, so a name of 64 is already too long; the status is
  // NT's "name too long".
  EXPECT_EQ(Link("\\??\\" + std::string(60, 'n'), "\\Device\\CdRom0"), 0xC0000106u);
  // 64 entries: the 65th distinct link is refused.
  for (int i = 2; i < orv::kLinkCount; ++i)
    EXPECT_EQ(Link("\\??\\L" + std::to_string(i), "\\Device\\CdRom0"), orv::kStatusSuccess);
  // D: and E: hold two entries, which is why the loop starts at 2. The refused d:, F: and overlong
  // names must not have used any, or the loop itself would have failed. The status is NT's
  // "insufficient resources".
  EXPECT_EQ(Link("\\??\\full", "\\Device\\CdRom0"), 0xC000009Au);
  // The first target stays, and the link can be opened and read back.
  std::string target;
  ASSERT_TRUE(orv::SymbolicLinkTarget(orv::FindSymbolicLink("\\??\\D:"), &target));
  EXPECT_EQ(target, "\\Device\\CdRom0");
  Name name("\\??\\D:");
  uint32_t handle = 0;
  uint32_t open_args[] = {A(&handle), A(&name.attributes)};
  ASSERT_EQ(orv::NtOpenSymbolicLinkObject(open_args), orv::kStatusSuccess);
  // D: was the first link made, so its handle is the base itself.
  EXPECT_EQ(handle, orv::kLinkHandleBase);
  EXPECT_TRUE(Close(handle));
}

TEST_F(FileServicesTest, DiscFilesOpenReadOnlyAndCannotBeDeleted) {
  ASSERT_EQ(Link("\\??\\D:", "\\Device\\CdRom0"), orv::kStatusSuccess);
  uint32_t handle;
  // Disposition 2 creates a new file, which the disc refuses. The next open uses 1, open existing,
  // and succeeds even though it asks for write and delete access; the refusal then comes from the
  // write and the deletion.
  EXPECT_EQ(Create("\\??\\D:\\media\\x.bin", 0x40000000, 2, 0, &handle), orv::kStatusAccessDenied);
  ASSERT_EQ(Create("\\??\\D:\\media\\x.bin", 0x40000000 | 0x10000, 1, 0, &handle),
            orv::kStatusSuccess);
  char byte = 'w';
  uint32_t io[2];
  uint32_t write_args[] = {handle, 0, 0, 0, A(io), A(&byte), 1, 0};
  EXPECT_EQ(orv::NtWriteFile(write_args), orv::kStatusAccessDenied);
  uint8_t yes = 1;
  // Class 13 is NT's disposition information: one byte, nonzero to delete the file.
  uint32_t set_args[] = {handle, A(io), A(&yes), 1, 13};
  EXPECT_EQ(orv::NtSetInformationFile(set_args), 0xC0000002u);
  EXPECT_TRUE(Close(handle));
  EXPECT_EQ(orv_test::ReadFile(game_ + "/media/x.bin"), "disc bytes");
}

TEST_F(FileServicesTest, DeletionWorksOnlyOnTheVirtualHardDisk) {
  uint32_t handle;
  // The same access bits as on the disc, but here creating the file works. SetUp made no
  // partition1 folder, so the service has to provide it.
  ASSERT_EQ(Create("\\Device\\Harddisk0\\Partition1\\old.dat", 0x40000000 | 0x10000, 2, 0, &handle),
            orv::kStatusSuccess);
  uint8_t yes = 1;
  uint32_t io[2] = {1, 1};
  uint32_t set_args[] = {handle, A(io), A(&yes), 1, 13};
  EXPECT_EQ(orv::NtSetInformationFile(set_args), orv::kStatusSuccess);
  // NT removes a file marked for deletion when its handle is closed, so the check for its absence
  // has to follow this.
  EXPECT_TRUE(Close(handle));
  EXPECT_FALSE(fs::exists(hdd_ + "/partition1/old.dat"));
  EXPECT_FALSE(Close(handle));  // closed already: not a handle of ours
}

TEST_F(FileServicesTest, RawVolumeReadsZerosAndAnswersItsIoctls) {
  uint32_t handle;
  // Disposition 1 opens only what exists, and SetUp made no partition3.raw, yet the open must
  // succeed; the last check of this test finds the backing file.
  ASSERT_EQ(Create("\\Device\\Harddisk0\\Partition3", 0x80000000, 1, 0, &handle),
            orv::kStatusSuccess);
  // Filled with 'x' so that the zeros compared below can only come from the read.
  std::string buffer(4096, 'x');
  uint64_t offset = 0;
  uint32_t io[2];
  uint32_t read_args[] = {handle, 0, 0, 0, A(io), A(&buffer[0]), 4096, A(&offset)};
  EXPECT_EQ(orv::NtReadFile(read_args), orv::kStatusSuccess);
  EXPECT_EQ(io[1], 4096u);
  EXPECT_EQ(buffer, std::string(4096, '\0'));
  uint32_t info[8] = {};
  // 0x74004 is the disk control code for partition information. The result is 32 bytes: two 64-bit
  // values, start and length, and then 32-bit words, so the length's low half is info[2].
  uint32_t ioctl_args[] = {handle, 0, 0, 0, A(io), 0x74004, 0, 0, A(info), 32};
  ASSERT_EQ(orv::NtDeviceIoControlFile(ioctl_args), orv::kStatusSuccess);
  EXPECT_EQ(info[0], 0x80000u);     // starting offset
  EXPECT_EQ(info[2], 0x2EE00000u);  // length
  // Hidden sectors: 0x80000 / 512 = 1024 sectors lie before the partition.
  EXPECT_EQ(info[4], 0x80000u / 512);
  EXPECT_EQ(info[5], 3u);
  // Element 9 is the output length; one byte below 32 must be refused, not answered in part.
  ioctl_args[9] = 31;  // too small an output
  EXPECT_EQ(orv::NtDeviceIoControlFile(ioctl_args), 0xC0000010u);
  EXPECT_TRUE(Close(handle));
  EXPECT_TRUE(fs::is_regular_file(hdd_ + "/partition3.raw"));
}

TEST_F(FileServicesTest, ListingEndsWithNoMoreFilesOrNoSuchFile) {
  // A listing that has returned something ends with "no more files", while one that finds nothing
  // at its first query says "no such file".
  struct Case {
    int files;
    uint32_t end;
  } const kCases[] = {{2, 0x80000006}, {0, 0xC000000F}};
  for (const Case& c : kCases) {
    const std::string folder = "\\Device\\Harddisk0\\Partition1\\list" + std::to_string(c.files);
    for (int i = 0; i < c.files; ++i)
      orv_test::WriteFile(
          hdd_ + "/partition1/list" + std::to_string(c.files) + "/f" + std::to_string(i), "abc");
    uint32_t handle;
    // Disposition 3 opens or creates, which makes the empty folder for the case without files;
    // option 1 asks for a folder.
    ASSERT_EQ(Create(folder, 1, 3, 1, &handle), orv::kStatusSuccess);
    uint8_t info[128];
    uint32_t io[2];
    for (int i = 0; i < c.files; ++i) {
      // The last argument restarts the scan. It is set only for the first entry, since setting it
      // each time would return the same file again.
      uint32_t args[] = {handle, 0, 0, 0, A(io), A(info), sizeof info, 1, 0, i == 0};
      ASSERT_EQ(orv::NtQueryDirectoryFile(args), orv::kStatusSuccess);
      // 64 bytes of fixed fields plus the two characters of "f0" at one byte each; the name
      // therefore starts at offset 64.
      EXPECT_EQ(io[1], 66u);
      EXPECT_EQ(info[64], 'f');
    }
    // With no files this is the first query on the handle, so it is the one that carries the
    // restart flag.
    uint32_t args[] = {handle, 0, 0, 0, A(io), A(info), sizeof info, 1, 0, c.files == 0};
    EXPECT_EQ(orv::NtQueryDirectoryFile(args), c.end);
    EXPECT_EQ(io[0], c.end);
    Close(handle);
  }
}

TEST_F(FileServicesTest, DeviceObjectHasItsXboxFields) {
  Name name("\\Device\\Test");
  uint32_t device = 0;
  // Driver object, extension size, name, device type, exclusive flag, and where to store the
  // device. The 20 extension bytes are rounded up to 32, which is why byte 80 + 31 can be read
  // below.
  uint32_t args[] = {0x1234, 20, A(&name.string), 0x2D, 0, A(&device)};
  ASSERT_EQ(orv::IoCreateDevice(args), orv::kStatusSuccess);
  const uint8_t* d = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(device));
  uint32_t word;
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[2], 0x48);
  memcpy(&word, d + 0x08, 4);
  EXPECT_EQ(word, 0x1234u);
  memcpy(&word, d + 0x0C, 4);
  EXPECT_EQ(word, device);
  memcpy(&word, d + 0x18, 4);
  // The extension follows the object in the same allocation, 80 bytes from its start, though the
  // size field above says 0x48 (72).
  EXPECT_EQ(word, device + 80);
  EXPECT_EQ(d[0x1C], 0x2D);
  EXPECT_EQ(d[0x1E], 1);
  memcpy(&word, d + 0x2C, 4);
  // This field holds its own address, as the head of an empty NT list does.
  EXPECT_EQ(word, device + 0x2C);
  // The extension, rounded up to 32 bytes, is zeroed and writable.
  EXPECT_EQ(d[80 + 31], 0);
}

// NtQueryInformationFile on a host file: NT sizes and status values, and the position that reads
// move (past the bytes read, with or without an offset, as on Windows).
TEST_F(FileServicesTest, InformationClassesHaveNtSizesAndStatuses) {
  orv_test::WriteFile(game_ + "/media/ten.bin", "0123456789");
  uint32_t error = 0;
  const uint32_t handle =
      plat::OpenHostFile((game_ + "/media/ten.bin").c_str(), plat::kAccessGenericRead,
                         plat::kOpenExisting, plat::kFlagBackupSemantics, &error);
  ASSERT_NE(handle, 0u);
  auto query = [](uint32_t file, uint32_t* io, void* info, uint32_t length, uint32_t info_class) {
    uint32_t args[] = {file, A(io), A(info), length, info_class};
    return static_cast<uint32_t>(orv::NtQueryInformationFile(args));
  };
  // Each class has a minimum length: class 34 accepts 56 bytes and refuses 55 as a length
  // mismatch. Class 200 is unknown and gets a different status, even with ample room.
  struct Case {
    uint32_t info_class, length, status, information;
  } const kCases[] = {
      {4, 40, 0, 40}, {4, 36, 0xC0000004, 0}, {5, 24, 0, 24},
      {14, 8, 0, 8},  {34, 56, 0, 56},        {34, 55, 0xC0000004, 0},
      {6, 8, 0, 8},   {16, 4, 0, 4},          {200, 64, 0xC0000003, 0},
  };
  for (const Case& c : kCases) {
    uint8_t info[64] = {};
    uint32_t io[2] = {0xAAAAAAAA, 0xAAAAAAAA};
    EXPECT_EQ(query(handle, io, info, c.length, c.info_class), c.status) << c.info_class;
    // A refused class or length leaves the I/O status block as it was.
    EXPECT_EQ(io[1], c.status == 0 ? c.information : 0xAAAAAAAAu) << c.info_class;
  }
  uint8_t standard[24];
  uint32_t io[2];
  ASSERT_EQ(query(handle, io, standard, 24, 5), 0u);
  uint64_t end_of_file;
  memcpy(&end_of_file, standard + 8, 8);
  EXPECT_EQ(end_of_file, 10u);

  // The rows share one handle, so their order matters: 4 bytes from 0 leave the position at 4, 2
  // more leave it at 6, and 3 read at the explicit offset 6 leave it at 9.
  struct Read {
    const uint64_t* offset;
    uint32_t length;
    char first;
    uint64_t position_after;
  };
  const uint64_t six = 6;
  const Read kReads[] = {{nullptr, 4, '0', 4}, {nullptr, 2, '4', 6}, {&six, 3, '6', 9}};
  for (const Read& r : kReads) {
    char bytes[8] = {};
    uint32_t done = 0;
    ASSERT_EQ(plat::ReadHostFile(handle, r.offset, bytes, r.length, &done), plat::HostIo::kOk);
    EXPECT_EQ(done, r.length);
    EXPECT_EQ(bytes[0], r.first);
    uint64_t position = 0;
    ASSERT_EQ(query(handle, io, &position, 8, 14), 0u);
    EXPECT_EQ(position, r.position_after);
  }
  // Without write access the size cannot change.
  uint64_t size = 2;
  // Class 20 sets the end of file; the handle was opened with read access only.
  EXPECT_EQ(plat::SetHostFileInformation(handle, io, &size, 8, 20), orv::kStatusAccessDenied);
  EXPECT_EQ(query(0x12345678, io, standard, 24, 5), orv::kStatusInvalidHandle);
  EXPECT_TRUE(plat::CloseHostFile(handle));
  // A closed handle must be refused in the same way as the made-up one above.
  EXPECT_EQ(query(handle, io, standard, 24, 5), orv::kStatusInvalidHandle);
}

// The one encoder of the information layouts, from a record whose fields are all distinct: each
// field lands at its NT offset, whatever host filled the record.
TEST(FileLayouts, RecordFieldsLandAtTheirNtOffsets) {
  plat::HostFileRecord file{};
  file.creation_time = 0x1111111111111111ull;
  file.access_time = 0x2222222222222222ull;
  file.write_time = 0x3333333333333333ull;
  file.change_time = 0x4444444444444444ull;
  file.allocation_size = 0x5000;
  file.end_of_file = 0x4321;
  file.file_id = 0x0123456789ABCDEFull;
  file.position = 0x777;
  file.attributes = 0x20;
  file.link_count = 3;
  file.access = 0x00120089;
  // delete_pending and folder differ on purpose: they are encoded as neighbouring bytes at offsets
  // 20 and 21, and equal values would hide a swap.
  file.delete_pending = true;
  file.folder = false;
  // 400 units are available to the caller and 500 are free in all. Class 3 reports only the 400,
  // class 7 both, so mixing them up shows.
  plat::HostVolumeRecord volume{0xCAFEF00D, 1000, 400, 500, 8, 512};

  struct Field {
    uint32_t offset, size;
    uint64_t value;
  };
  // information is the byte count expected back, which can be less than length: volume class 5
  // given 64 bytes uses 20, 12 fixed and 8 for the name. Refused rows expect 0 and list no fields.
  struct Case {
    bool is_volume;
    uint32_t info_class, length, status, information;
    std::vector<Field> fields;
  } const kCases[] = {
      {false,
       4,
       40,
       0,
       40,
       {{0, 8, file.creation_time},
        {8, 8, file.access_time},
        {16, 8, file.write_time},
        {24, 8, file.change_time},
        {32, 4, 0x20},
        {36, 4, 0}}},
      {false, 5, 24, 0, 24, {{0, 8, 0x5000}, {8, 8, 0x4321}, {16, 4, 3}, {20, 1, 1}, {21, 1, 0}}},
      {false, 6, 8, 0, 8, {{0, 8, file.file_id}}},
      {false, 8, 4, 0, 4, {{0, 4, 0x00120089}}},
      {false, 14, 8, 0, 8, {{0, 8, 0x777}}},
      {false, 16, 4, 0, 4, {{0, 4, 0x20}}},
      {false,
       34,
       56,
       0,
       56,
       {{0, 8, file.creation_time},
        {24, 8, file.change_time},
        {32, 8, 0x5000},
        {40, 8, 0x4321},
        {48, 4, 0x20}}},
      {true, 1, 24, 0, 18, {{8, 4, 0xCAFEF00D}, {12, 4, 0}}},
      {true, 3, 24, 0, 24, {{0, 8, 1000}, {8, 8, 400}, {16, 4, 8}, {20, 4, 512}}},
      {true, 4, 8, 0, 8, {{0, 4, 7}, {4, 4, 0}}},
      // "FATX" in UTF-16 needs 8 bytes: 16 leave room for 4, and the status says it was cut.
      {true, 5, 16, 0x80000005, 16, {{0, 4, 6}, {4, 4, 255}, {8, 4, 4}, {12, 2, 'F'}}},
      {true, 5, 64, 0, 20, {{8, 4, 8}, {18, 2, 'X'}}},
      {true, 7, 32, 0, 32, {{0, 8, 1000}, {8, 8, 400}, {16, 8, 500}, {24, 4, 8}, {28, 4, 512}}},
      {true, 7, 31, 0xC0000004, 0, {}},
      {true, 9, 64, 0xC0000003, 0, {}},
  };
  for (const Case& c : kCases) {
    uint8_t out[64];
    // The filler makes any byte the encoder leaves alone recognisable, which the check after the
    // fields depends on.
    memset(out, 0xEE, sizeof out);
    const orv::EncodedInformation encoded =
        c.is_volume ? orv::EncodeVolumeInformation(volume, c.info_class, out, c.length)
                    : orv::EncodeFileInformation(file, c.info_class, out, c.length);
    const std::string which =
        (c.is_volume ? "volume class " : "file class ") + std::to_string(c.info_class);
    EXPECT_EQ(encoded.status, c.status) << which;
    EXPECT_EQ(encoded.information, c.information) << which;
    // A truncated name still updates the I/O status block, because it returns 16 bytes along with
    // its warning status; only refusals leave the block alone.
    EXPECT_EQ(encoded.sets_io_status, c.information != 0) << which;
    for (const Field& f : c.fields) {
      // Starting from zero lets a field of 1, 2 or 4 bytes be compared as a 64-bit number, given
      // little-endian order.
      uint64_t value = 0;
      memcpy(&value, out + f.offset, f.size);
      EXPECT_EQ(value, f.value) << which << " offset " << f.offset;
    }
    // Nothing is written past the caller's length.
    if (c.length < sizeof out) {
      // Only the first byte past the length is looked at; a 64-byte case fills the whole array and
      // has no such byte.
      EXPECT_EQ(out[c.length], 0xEE) << which;
    }
  }
}

}  // namespace
