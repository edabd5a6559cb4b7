// The settings file: every key round trip, defaults for missing and damaged files, refused
// values, the session record, and a save that never leaves a half-written file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/settings/ini_text.h"
#include "launcher/settings/launcher_paths.h"
#include "launcher/settings/settings.h"
#include "tests/unit/scratch.h"

namespace {

using orv::Language;
using orv::Renderer;
using orv::Settings;
using orv::SettingsStore;

// Returns the file as UTF-8 text whatever its stored form, so expected lines can be spelled as
// plain strings.
std::string FileText(const std::string& path) {
  return orv::DecodeIniBytes(orv_test::ReadFile(path));
}

// Encodes the text with the same function family the reader relies on; a plain string written as
// it is would reach the disk as UTF-8.
void WriteUtf16(const std::string& path, const std::string& utf8) {
  orv_test::WriteFile(path, orv::EncodeIniBytes(utf8));
}

// ReadSettingsFile also tells the store where to save: SaveSettings gets no path of its own, yet
// the file appears at the one read from.
TEST(LauncherSettings, MissingFileGivesDefaultsAndSavingWritesEveryKeyInOrder) {
  orv_test::ScratchFolder dir;
  SettingsStore store;
  orv::ReadSettingsFile(&store, (dir / "orv.ini").c_str(), false);
  const Settings& s = store.settings;
  EXPECT_TRUE(s.fullscreen && s.widescreen && s.limit_fps && s.check && s.game_art);
  EXPECT_FALSE(s.mute || s.wav || s.rdoc_key || s.lenient || s.detailed_log);
  EXPECT_EQ(s.renderer, Renderer::Auto);
  // Zero is the automatic resolution, written as "resolution=auto" in the text below.
  EXPECT_EQ(s.resolution, 0);
  EXPECT_EQ(s.log_cap, 2000);
  EXPECT_EQ(store.session.code, orv::kNoSession);
  ASSERT_TRUE(orv::SaveSettings(&store));

  std::string bytes = orv_test::ReadFile(dir / "orv.ini");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // stored as UTF-16 little-endian
  // Compares the whole file, so section order, key order, line ends and defaults are all fixed
  // here. There is no [session] section because no session was recorded. A new key or a changed
  // default needs this text changed too.
  EXPECT_EQ(
      orv::DecodeIniBytes(bytes),
      "[game]\r\nxbe=\r\ndata=\r\n[ui]\r\nlang=en\r\n[graphics]\r\nrenderer=auto\r\n"
      "resolution=auto\r\nfullscreen=1\r\nwidescreen=1\r\nlimit_fps=1\r\n[audio]\r\nmute=0\r\n"
      "wav=0\r\n[advanced]\r\nrdoc_key=0\r\nlenient=0\r\ndetailed_log=0\r\nlog_cap=2000\r\n"
      "[update]\r\ncheck=1\r\nlast_day=0\r\n[launcher]\r\ngame_art=1\r\n");
}

// Each setting gets a value other than its default. A key that is not written, or not read back,
// then shows up as its default in the second store.
TEST(LauncherSettings, EveryKeyRoundTrips) {
  orv_test::ScratchFolder dir;
  SettingsStore store;
  orv::ReadSettingsFile(&store, (dir / "orv.ini").c_str(), false);
  Settings& s = store.settings;
  // The accented letters check the conversion to UTF-16 and back.
  s.xbe = "/juegos/Ñandú/default.xbe";
  s.data = "/datos/orv";
  s.lang = Language::Spanish;
  s.renderer = Renderer::Software;
  s.resolution = 3;
  s.fullscreen = false;
  s.widescreen = false;
  s.limit_fps = false;
  s.mute = true;
  s.wav = true;
  s.rdoc_key = true;
  s.lenient = true;
  s.detailed_log = true;
  s.log_cap = 50000;
  s.check = false;
  s.last_day = 154321;
  s.game_art = false;
  ASSERT_TRUE(orv::SaveSettings(&store));
  orv::SessionRecord session{"2026-12-17 10:05", 3725, -1073741819, "/datos/orv/runs/h6.log"};
  // The session is recorded after the settings are saved. The second store must find both in the
  // one file, so recording may not drop the settings keys.
  ASSERT_TRUE(orv::RecordSession(&store, session));

  // A fresh store, so that what is compared comes from the disk and not from memory.
  SettingsStore again;
  orv::ReadSettingsFile(&again, (dir / "orv.ini").c_str(), false);
  const Settings& r = again.settings;
  EXPECT_EQ(r.xbe, s.xbe);
  EXPECT_EQ(r.data, s.data);
  EXPECT_EQ(r.lang, Language::Spanish);
  EXPECT_EQ(r.renderer, Renderer::Software);
  EXPECT_EQ(r.resolution, 3);
  EXPECT_FALSE(r.fullscreen || r.widescreen || r.limit_fps || r.check || r.game_art);
  EXPECT_TRUE(r.mute && r.wav && r.rdoc_key && r.lenient && r.detailed_log);
  EXPECT_EQ(r.log_cap, 50000);
  EXPECT_EQ(r.last_day, 154321);
  EXPECT_EQ(again.session.start, session.start);
  EXPECT_EQ(again.session.duration_s, 3725);
  EXPECT_EQ(again.session.code, -1073741819);  // signed, not wrapped
  EXPECT_EQ(again.session.log, session.log);
  EXPECT_TRUE(again.messages.empty());
}

// A refused value does not stay in the file: reading puts the default in its place, and the next
// save writes that default. The cap is not a plain range: 3000 lies between 2000 and 50000, which
// are both accepted, and still reads as 2000.
TEST(LauncherSettings, OutOfRangeValuesReadAsDefaultsAndAreWrittenBack) {
  struct Case {
    // The full content of the file: one section header and one key.
    const char* line;
    const char* written;
  } cases[] = {
      {"[advanced]\r\nlog_cap=3000", "log_cap=2000"},
      {"[graphics]\r\nresolution=7", "resolution=auto"},
      {"[graphics]\r\nresolution=banana", "resolution=auto"},
      {"[graphics]\r\nrenderer=vulkan", "renderer=auto"},
      {"[graphics]\r\nfullscreen=5", "fullscreen=1"},
      {"[ui]\r\nlang=fr", "lang=en"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so no orv.ini is left from the case before.
    orv_test::ScratchFolder dir;
    WriteUtf16(dir / "orv.ini", c.line);
    SettingsStore store;
    orv::ReadSettingsFile(&store, (dir / "orv.ini").c_str(), false);
    ASSERT_TRUE(orv::SaveSettings(&store));
    EXPECT_NE(FileText(dir / "orv.ini").find(c.written), std::string::npos) << c.line;
  }
}

TEST(LauncherSettings, LanguageFollowsTheSystemOnlyWhenTheFileNamesNone) {
  SettingsStore store;
  // With no language in the text the last argument decides: true gives Spanish, while false gives
  // English, as in the missing-file test.
  orv::ReadSettingsText(&store, "", true);
  EXPECT_EQ(store.settings.lang, Language::Spanish);
  // The language in the text is set against the flag, here and in the next read, so a pass cannot
  // come from the flag.
  orv::ReadSettingsText(&store, "[ui]\nlang=en\n", true);
  EXPECT_EQ(store.settings.lang, Language::English);
  orv::ReadSettingsText(&store, "[UI]\nLANG=es\n", false);  // names ignore case
  EXPECT_EQ(store.settings.lang, Language::Spanish);
}

TEST(LauncherSettings, DamagedFileGivesDefaults) {
  orv_test::ScratchFolder dir;
  // The length is given because the literal holds a zero byte, at which a C string would end.
  // After the byte order mark, 00 D8 is the little-endian unit D800, a high surrogate with no low
  // one after it, so this is not valid UTF-16.
  orv_test::WriteFile(dir / "orv.ini", std::string("\xFF\xFE\x00\xD8garbage\x01\x02", 12));
  SettingsStore store;
  orv::ReadSettingsFile(&store, (dir / "orv.ini").c_str(), false);
  EXPECT_EQ(store.settings.log_cap, 2000);
  EXPECT_TRUE(store.settings.fullscreen);
  EXPECT_EQ(store.session.code, orv::kNoSession);
}

// The start time decides whether a session exists. With an empty start, the code 3 in the text is
// dropped and kNoSession is read; with a start, a code of -1 counts, even without a duration.
TEST(LauncherSettings, SessionWithoutStartCountsAsNone) {
  SettingsStore store;
  orv::ReadSettingsText(&store, "[session]\nstart=\nduration_s=40\ncode=3\n", false);
  EXPECT_EQ(store.session.code, orv::kNoSession);
  orv::ReadSettingsText(&store, "[session]\nstart=2026-01-02 03:04\ncode=-1\n", false);
  EXPECT_EQ(store.session.code, -1);
}

TEST(LauncherSettings, HostileValuesAreRefusedWithAMessageAndNeverWritten) {
  orv_test::ScratchFolder dir;
  SettingsStore store;
  orv::ReadSettingsFile(&store, (dir / "orv.ini").c_str(), false);
  store.settings.xbe = "/games/default.xbe";
  ASSERT_TRUE(orv::SaveSettings(&store));
  // Raw bytes, not decoded text, so any change made by a refused save is noticed.
  std::string before = orv_test::ReadFile(dir / "orv.ini");

  struct Case {
    std::string value;
  } cases[] = {
      {std::string(260, 'a')},                  // one past the field
      {"/games/x\r\n[advanced]\r\nlenient=1"},  // a line break would add keys
      {"/games/x\ny"},
  };
  for (const Case& c : cases) {
    // Messages pile up in the store; clearing them makes the count below belong to this case
    // alone, one for each refused setter.
    store.messages.clear();
    EXPECT_FALSE(orv::SetGamePath(&store, c.value));
    EXPECT_FALSE(orv::SetDataFolderSetting(&store, c.value));
    EXPECT_EQ(store.messages.size(), 2u);
    // A refused setter leaves the previous path in place.
    EXPECT_EQ(store.settings.xbe, "/games/default.xbe");
    store.settings.data = c.value;  // set directly: the save itself must refuse it
    EXPECT_FALSE(orv::SaveSettings(&store));
    // Back to an empty, valid value, so that later checks do not start from a refused one.
    store.settings.data.clear();
    EXPECT_EQ(orv_test::ReadFile(dir / "orv.ini"), before);
  }
  // 259 characters fit, also when they are not ASCII.
  std::string longest;
  // Each letter takes two bytes in UTF-8, so the path has 518 bytes; a limit counted in bytes
  // would refuse it.
  for (int i = 0; i < 259; ++i) longest += "ñ";
  EXPECT_TRUE(orv::SetGamePath(&store, longest));

  // A hand-edited file with an over-long value: refused on reading, reported, default used.
  WriteUtf16(dir / "orv.ini", "[game]\r\nxbe=" + std::string(300, 'b') + "\r\n");
  SettingsStore hostile;
  orv::ReadSettingsFile(&hostile, (dir / "orv.ini").c_str(), false);
  EXPECT_TRUE(hostile.settings.xbe.empty());
  // Stops here if there is no message, since the next line indexes the first one.
  ASSERT_EQ(hostile.messages.size(), 1u);
  EXPECT_NE(hostile.messages[0].find("xbe"), std::string::npos);
}

TEST(LauncherSettings, SaveReplacesTheFileWholeAndKeepsHandEditedLines) {
  orv_test::ScratchFolder dir;
  WriteUtf16(dir / "orv.ini",
             "; my notes\r\n[custom]\r\nkeep=yes\r\n[graphics]\r\nwidescreen=0\r\n");
  SettingsStore store;
  orv::ReadSettingsFile(&store, (dir / "orv.ini").c_str(), false);
  // Only this key differs from its default, which shows that the file was really read before the
  // save.
  EXPECT_FALSE(store.settings.widescreen);
  ASSERT_TRUE(orv::SaveSettings(&store));
  std::string text = FileText(dir / "orv.ini");
  EXPECT_NE(text.find("; my notes"), std::string::npos);
  EXPECT_NE(text.find("[custom]\r\nkeep=yes"), std::string::npos);
  EXPECT_NE(text.find("widescreen=0"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "orv.ini.tmp"));

  // A save that cannot replace the file (its folder is gone) fails and leaves nothing behind.
  SettingsStore lost;
  // Reading from a folder that does not exist works like reading a missing file; only the save
  // reports the failure.
  orv::ReadSettingsFile(&lost, (dir / "missing/orv.ini").c_str(), false);
  EXPECT_FALSE(orv::SaveSettings(&lost));
}

// The cases sit on both sides of each change of unit. From one hour up the seconds are dropped:
// 7322 is 2 x 3600 + 2 x 60 + 2 and shows as "2 h 02 min". Negative durations show as zero.
TEST(LauncherSettings, DurationsAndStartTimesAsShown) {
  struct Case {
    long seconds;
    const char* shown;
  } cases[] = {{-5, "0 s"},           {0, "0 s"},           {59, "59 s"},        {60, "1 min 00 s"},
               {3599, "59 min 59 s"}, {3600, "1 h 00 min"}, {7322, "2 h 02 min"}};
  for (const Case& c : cases) EXPECT_EQ(orv::FormatDuration(c.seconds), c.shown) << c.seconds;
  EXPECT_EQ(orv::FormatSessionStart(2026, 3, 4, 5, 6), "2026-03-04 05:06");
}

TEST(LauncherPaths, DataFolderRulesAndTrailingSeparators) {
  EXPECT_EQ(orv::WithoutTrailingSeparators("/data/orv//"), "/data/orv");
  // A drive root keeps its separator, because "C:" alone means the current folder of that drive.
  EXPECT_EQ(orv::WithoutTrailingSeparators("C:\\"), "C:\\");
  EXPECT_EQ(orv::WithoutTrailingSeparators("D:\\games\\"), "D:\\games");
  EXPECT_EQ(orv::ResolveDataFolder("/chosen/"), "/chosen");

  orv_test::ScratchFolder dir;
  // The variable counts for the whole process, so it is removed again below before other tests
  // run. It is consulted here because the setting is empty.
  setenv("ORV_DATA", (dir / "from-env").c_str(), 1);
  EXPECT_EQ(orv::ResolveDataFolder(""), dir / "from-env");
  unsetenv("ORV_DATA");
}

TEST(LauncherPaths, LoadingFindsTheImportedGameInPlaceOfAStalePath) {
  orv_test::ScratchFolder dir;
  orv_test::WriteFile(dir / "data/game/default.xbe", "XBEH");
  // The stored game path names a file that was never created, and the data folder ends in a
  // separator that must be gone after loading.
  WriteUtf16(dir / "orv.ini", "[game]\r\nxbe=" + (dir / "deleted/default.xbe") +
                                  "\r\ndata=" + (dir / "data/") + "\r\n");
  SettingsStore store;
  orv::LauncherPaths paths;
  paths.settings_file = dir / "orv.ini";
  orv::LoadSettings(&store, &paths, false);
  EXPECT_EQ(paths.data_folder, dir / "data");
  EXPECT_EQ(store.settings.xbe, dir / "data/game/default.xbe");
  // The file started with only the two [game] keys, so finding this one proves that loading also
  // saved the settings.
  EXPECT_NE(FileText(dir / "orv.ini").find("game_art=1"), std::string::npos);
}

}  // namespace
