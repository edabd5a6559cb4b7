// The updater's rules: versions and their order, the manifest, locations, what an archive may
// hold, and the install with its rollback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/platform/update_system.h"
#include "launcher/update/archive_check.h"
#include "launcher/update/release_manifest.h"
#include "launcher/update/update_location.h"
#include "launcher/update/updater.h"
#include "tests/unit/scratch.h"

namespace {

using orv_test::ReadFile;
using orv_test::ScratchFolder;
using orv_test::WriteFile;

// The accepted shape is three numbers joined by dots, each of at most nine digits, and optionally
// a hyphen with a suffix of lower-case letters, digits, dots and hyphens. An empty number or an
// empty suffix is refused, as in 1..2 and 1.2.3-.
TEST(UpdateVersion, OnlyThreeNumbersAndAPlainSuffixAreVersions) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"0.8.0", true},
      {"10.20.30", true},
      {"0.9.0-rc1", true},
      {"0.9.0-rc.1-b", true},
      {"999999999.0.1", true},
      {"1..2", false},
      {"1.2.", false},
      {".1.2", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1.2.3-", false},
      {"1.2.3-RC1", false},
      {"1.2.3-rc_1", false},
      {"1.2.3x", false},
      {"v1.2.3", false},
      {"1234567890.0.0", false},                    // ten digits: past what a component may hold
      {"1.2.3-abcdefghijklmnopqrstuvwxyz", false},  // 32 characters
      {"", false},
  };
  for (const auto& c : cases) {
    orv::ReleaseVersion v;
    EXPECT_EQ(orv::ParseVersion(c.text, &v), c.valid) << c.text;
  }
}

// A comparison of the text would put 0.10.0 before 0.9.9, because 1 sorts before 9; as integers 10
// beats 9. Suffixes do compare as text, so rc10 does not outrank rc2.
TEST(UpdateVersion, NumbersCompareAsIntegersAndAReleaseBeatsItsSuffixes) {
  const struct {
    const char* a;
    const char* b;
    int order;  // sign of a against b
  } cases[] = {
      {"0.9.0", "0.8.0", 1},          {"0.9.0-rc1", "0.9.0", -1}, {"0.9.0-rc1", "0.8.0", 1},
      {"0.8.0", "0.8.0", 0},          {"0.10.0", "0.9.9", 1},     {"1.0.0", "0.99.99", 1},
      {"0.9.0-rc2", "0.9.0-rc10", 1},  // suffixes compare as bytes
      {"0.9.0-rc1", "0.9.0-rc1", 0},  {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    orv::ReleaseVersion a, b;
    ASSERT_TRUE(orv::ParseVersion(c.a, &a) && orv::ParseVersion(c.b, &b)) << c.a << " " << c.b;
    int got = orv::CompareVersions(a, b);
    // Reduces a result of any size to its sign: 7 gives 1 - 0 = 1 and -3 gives 0 - 1 = -1.
    // CompareVersions is held to the order only, not to particular values.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " against " << c.b;
  }
}

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The changed line goes after a complete valid manifest and takes effect because the later of two
// equal keys counts. Manifest("size=0\n") holds size=1234 and then size=0, and 0 is what gets
// checked, so a case can break one field while the others stay valid.
std::string Manifest(const std::string& changed_line) {
  std::string text = "version=0.9.0\nzip=orv-port-v0.9.0-win32.zip\nsize=1234\nsha256=" + kDigest +
                     "\nnotes=https://example.org/notes\n";
  return text + changed_line;
}

TEST(UpdateManifest, EveryFieldKeepsItsRule) {
  const orv::ManifestRules windows{"-win32.zip", false};
  const orv::ManifestRules linux_rules{"-linux-i386.tar.gz", false};
  const orv::ManifestRules loopback{"-win32.zip", true};
  // Limits sit between neighbouring cases. The largest size is 67108864 bytes, which is 64 * 1024
  // * 1024. An archive name may have 95 characters: 10 for orv-port-v, 75 in the middle and 10 for
  // -win32.zip; one more is refused. The host 127.0.0.1.example.org only begins like the loopback
  // address, so the whole host must be compared.
  const struct {
    std::string text;
    orv::ManifestRules rules;
    bool valid;
  } cases[] = {
      {Manifest(""), windows, true},
      {Manifest("size=67108864\n"), windows, true},
      {Manifest("size=67108865\n"), windows, false},
      {Manifest("size=0\n"), windows, false},
      {Manifest("size=12KB\n"), windows, false},
      {Manifest("size=\n"), windows, false},
      {Manifest("sha256=" + std::string(63, 'a') + "A\n"), windows, false},
      {Manifest("sha256=" + std::string(63, 'a') + "\n"), windows, false},
      {Manifest("notes=http://example.org/notes\n"), windows, false},
      {Manifest("notes=http://127.0.0.1:8000/notes\n"), windows, false},
      {Manifest("notes=http://127.0.0.1:8000/notes\n"), loopback, true},
      {Manifest("notes=http://127.0.0.1.example.org/\n"), loopback, false},
      {Manifest("notes=https://example.org/a b\n"), windows, false},
      {Manifest("notes=https://\n"), windows, false},
      {Manifest("version=1..2\n"), windows, false},
      {Manifest("version=0.9.0.\n"), windows, false},
      {Manifest("zip=orv-port-v-win32.zip\n"), windows, true},
      {Manifest("zip=orv-port-v0.9.0-win32.tar.gz\n"), windows, false},
      {Manifest("zip=orv-port-v0.9.0/..-win32.zip\n"), windows, false},
      {Manifest("zip=orv-port-v0.9.0-linux-i386.tar.gz\n"), linux_rules, true},
      {Manifest(""), linux_rules, false},
      {Manifest("zip=orv-port-v" + std::string(75, 'a') + "-win32.zip\n"), windows, true},
      {Manifest("zip=orv-port-v" + std::string(76, 'a') + "-win32.zip\n"), windows, false},
      // Keys are exact, case included; the last of repeated keys wins.
      {Manifest("Version=1.2.3.4\n"), windows, true},
      {Manifest("size=99\nsize=1\n"), windows, true},
      {Manifest("size=1\nsize=x\n"), windows, false},
  };
  for (const auto& c : cases) {
    orv::ReleaseManifest m = orv::ParseReleaseManifest(c.text.data(), c.text.size());
    orv::ReleaseManifest copy = m;
    EXPECT_EQ(orv::ValidateManifest(&copy, c.rules), c.valid) << c.text;
  }
}

TEST(UpdateManifest, LinesEndInLfOrCrLfAndTheTextEndsAtItsSize) {
  // Several lines hold a trap: junk line has no equals sign and is passed over, the notes value
  // holds an equals sign of its own and must be split at the first one only, and size=0042 gives
  // way to the later size=7.
  std::string text =
      "junk line\r\nversion=0.9.0-rc1\r\nzip=orv-port-v0.9.0-win32.zip\r\n"
      "size=0042\nsha256=" +
      kDigest + "\r\nnotes=https://e.org/n=1\r\nsize=7";
  // Bytes past the size must never be read: a last line without its end stops there.
  std::string buffer = text + "7\nversion=9.9.9\n";
  // The pointer is to the longer buffer but the size is that of text. A parser that ran on would
  // read 77 as the size and 9.9.9 as the version, and the checks below would show both.
  orv::ReleaseManifest m = orv::ParseReleaseManifest(buffer.data(), text.size());
  EXPECT_EQ(m.version, "0.9.0-rc1");
  EXPECT_EQ(m.archive, "orv-port-v0.9.0-win32.zip");
  EXPECT_EQ(m.notes, "https://e.org/n=1");
  EXPECT_EQ(m.size, "7");
  ASSERT_TRUE(orv::ValidateManifest(&m, {"-win32.zip", false}));
  EXPECT_EQ(m.size_bytes, 7u);
}

TEST(UpdateLocation, OnlyHttpsLeavesTheMachine) {
  // Splitting and allowing are separate answers: the ftp address can be taken apart, yet its
  // scheme is refused. Without a port the scheme supplies one, 443 for https and 80 for http, and
  // a missing path becomes a single slash.
  const struct {
    const char* location;
    bool loopback_allowed;
    bool splits;
    bool allowed;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"https://example.org/a/orv-update.txt", false, true, true, "example.org", 443,
       "/a/orv-update.txt"},
      {"HTTPS://example.org:8443", false, true, true, "example.org", 8443, "/"},
      {"http://example.org/m.txt", true, true, false, "example.org", 80, "/m.txt"},
      {"http://127.0.0.1:8000/m.txt", true, true, true, "127.0.0.1", 8000, "/m.txt"},
      {"http://127.0.0.1:8000/m.txt", false, true, false, "127.0.0.1", 8000, "/m.txt"},
      {"ftp://example.org/m.txt", true, true, false, "example.org", 443, "/m.txt"},
      {"https://user@example.org/m.txt", false, false, false, "", 0, ""},
      {"https://example.org:99999/m.txt", false, false, false, "", 0, ""},
      {"https:///m.txt", false, false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    orv::Location l;
    ASSERT_EQ(orv::SplitLocation(c.location, &l), c.splits) << c.location;
    // The host, port and path columns are mere fillers for a location that must not split.
    if (!c.splits) continue;
    EXPECT_EQ(orv::SchemeIsAllowed(l, c.loopback_allowed), c.allowed) << c.location;
    EXPECT_EQ(l.host, c.host);
    EXPECT_EQ(l.port, c.port);
    EXPECT_EQ(l.path, c.path);
  }
  // The archive lies beside the manifest: the text after the last separator is replaced by the
  // archive name, with either kind of slash.
  EXPECT_EQ(orv::ArchiveLocation("https://e.org/r/latest/orv-update.txt", "a.zip"),
            "https://e.org/r/latest/a.zip");
  EXPECT_EQ(orv::ArchiveLocation("C:\\rel\\orv-update.txt", "a.zip"), "C:\\rel\\a.zip");
  EXPECT_TRUE(orv::IsLocalLocation("/srv/rel/orv-update.txt"));
}

TEST(UpdateArchive, OnlyPlainFilesUnderNamesThatStayInside) {
  // The start of a line of tar's verbose listing. Its first character is the entry's type: - is a
  // plain file and d a folder, which pass, while l, h and c stand for a symbolic link, a hard link
  // and a character device, which are refused.
  const char* file = "-rw-r--r-- 0/0 1 1970-01-01 00:00 ";
  const struct {
    std::string verbose;
    std::string names;
    bool safe;
  } cases[] = {
      {std::string(file) + "orv-launcher\n" + file + "bin/x\n", "orv-launcher\nbin/x\n", true},
      {"drwxr-xr-x 0/0 0 1970-01-01 00:00 bin/\n", "bin/\n", true},
      {std::string(file) + "../evil\n", "../evil\n", false},
      {std::string(file) + "a/../../evil\n", "a/../../evil\n", false},
      {std::string(file) + "/tmp/evil\n", "/tmp/evil\n", false},
      {std::string(file) + "C:\\evil\n", "C:\\evil\n", false},
      {std::string(file) + "..\\evil\n", "..\\evil\n", false},
      {"lrwxrwxrwx 0/0 0 1970-01-01 00:00 link -> /etc\n", "link\n", false},
      {"hrw-r--r-- 0/0 0 1970-01-01 00:00 hl link to orv-launcher\n", "hl\n", false},
      {"crw-r--r-- 0/0 0 1970-01-01 00:00 tty\n", "tty\n", false},
      // tar's own warnings (for a name it would rewrite) refuse the archive too.
      {std::string("tar: Removing leading `/' from member names\n") + file + "/x\n",
       "tar: Removing leading `/' from member names\n/x\n", false},
      {std::string(file) + "a\n" + file + "b\n", "a\n", false},
      {"", "", false},
  };
  // Both listings describe the same archive and must agree, so two verbose lines against one name
  // are refused. An empty listing is refused as well.
  for (const auto& c : cases)
    EXPECT_EQ(orv::ArchiveListingIsSafe(c.verbose, c.names), c.safe) << c.names;
}

TEST(UpdateLock, OneHolderAtATime) {
  ScratchFolder scratch;
  std::string path = scratch / "orv-update.lock";
  lplat::UpdateLock* first = lplat::TakeUpdateLock(path);
  ASSERT_NE(first, nullptr);
  // The second attempt must fail rather than wait: the holder is this same thread, so waiting for
  // the release below would hang the test.
  EXPECT_EQ(lplat::TakeUpdateLock(path), nullptr);
  lplat::ReleaseUpdateLock(first);
  lplat::UpdateLock* again = lplat::TakeUpdateLock(path);
  EXPECT_NE(again, nullptr);
  lplat::ReleaseUpdateLock(again);
}

// A program folder with the old programs and a staging folder with the new ones.
struct InstallFixture {
  ScratchFolder scratch;
  std::string program = scratch / "program/";
  std::string staging = scratch / "staging";
  const std::vector<std::string>& names = lplat::ProgramFileNames();
  InstallFixture() {
    for (const std::string& n : names) {
      // The contents carry the file's own name as well as old or new, so a program installed under
      // another's name would be noticed.
      WriteFile(program + n, "old " + n);
      WriteFile(staging + "/" + n, "new " + n);
    }
  }
  std::vector<std::string> Installed() const {
    std::vector<std::string> out;
    for (const std::string& n : names) out.push_back(ReadFile(program + n));
    return out;
  }
  std::vector<std::string> All(const char* prefix) const {
    std::vector<std::string> out;
    for (const std::string& n : names) out.push_back(prefix + n);
    return out;
  }
};

TEST(UpdateInstall, ReplacesEveryProgramAndKeepsTheOldOnes) {
  InstallFixture f;
  std::string message;
  ASSERT_TRUE(orv::InstallUpdate(f.program, f.staging, &message)) << message;
  EXPECT_EQ(f.Installed(), f.All("new "));
  for (const std::string& n : f.names) {
    EXPECT_EQ(ReadFile(f.program + n + ".old"), "old " + n);
    EXPECT_FALSE(std::filesystem::exists(f.program + n + ".new"));
    struct stat st;
    ASSERT_EQ(stat((f.program + n).c_str(), &st), 0);
    // Right contents are not enough: without the owner's execute bit the installed program could
    // not be started.
    EXPECT_TRUE(st.st_mode & S_IXUSR) << n << " must stay runnable";
  }
}

TEST(UpdateInstall, AFailureAnywhereLeavesTheProgramsAsTheyWere) {
  const std::vector<std::string>& names = lplat::ProgramFileNames();
  // How each case breaks the install: what it puts in the way and the message it must give.
  const struct {
    const char* what;
    std::string blocker;  // a non-empty folder at this path, relative to the program folder
    std::string missing;  // a staging file removed
    // Only the beginning of the message is compared, so a case may leave the error number open, as
    // the one for the new file does.
    std::string message;
  } cases[] = {
      {"missing file", "", names[2], names[2] + " is missing from the update"},
      {"new file cannot be written", names[1] + ".new", "",
       "cannot write " + names[1] + " (error "},
      {"last file cannot be moved aside", names[2] + ".old", "",
       "cannot rename " + names[2] + " (error 21)"},  // EISDIR: a folder is in the way
  };
  for (const auto& c : cases) {
    InstallFixture f;
    // Writing a file below the blocker's name makes that name a folder with something in it, which
    // can neither be opened for writing as a file nor be replaced by renaming a file onto it.
    if (!c.blocker.empty()) WriteFile(f.program + c.blocker + "/inside", "x");
    if (!c.missing.empty()) std::filesystem::remove(f.staging + "/" + c.missing);
    std::string message;
    EXPECT_FALSE(orv::InstallUpdate(f.program, f.staging, &message)) << c.what;
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.what << ": " << message;
    // When the third program is the one that fails, others may already have been replaced, so
    // their old contents must be brought back.
    EXPECT_EQ(f.Installed(), f.All("old ")) << c.what;
    for (const std::string& n : names) {
      if (n + ".new" == c.blocker) continue;
      EXPECT_FALSE(std::filesystem::exists(f.program + n + ".new")) << c.what << " " << n;
    }
  }
}

}  // namespace
