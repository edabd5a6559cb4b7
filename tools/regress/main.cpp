// orv-regress: plays scenes with both renderers, hashes chosen frames and compares them with a
// table of references, or records that table.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/regress/check.h"
#include "tools/regress/files.h"
#include "tools/regress/options.h"
#include "tools/regress/scenes.h"
#include "tools/regress/table.h"

namespace regress {
namespace {

// Both error helpers return this value, so a caller can report a problem and leave in one
// statement. Exit code 1 stays reserved for frames that differ or are missing.
constexpr int kExitSetUp = 2;

int SetUpError(const std::string& what) {
  std::fprintf(stderr, "orv-regress: %s\n", what.c_str());
  return kExitSetUp;
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "orv-regress: %s\n\n%s", what.c_str(), kUsage);
  return kExitSetUp;
}

// Empty when the program's own path cannot be found; Main then stops with its "no loader" message.
std::string DefaultLoader() {
  std::string self;
  if (!plat::ProgramPath(&self)) return "";
  return JoinPath(FolderOf(self), std::string("orv-loader") + plat::ProgramSuffix());
}

// The folder for temporary files: TMPDIR, TEMP or TMP, else /tmp where it exists.
std::string TemporaryFolder() {
  // The first variable that is set and not empty wins; an empty one counts as unset and the search
  // goes on.
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    char value[1024];
    if (plat::GetEnv(name, value, sizeof value) && value[0] != '\0') return value;
  }
  return plat::PathExists("/tmp") ? "/tmp" : "";
}

bool SelectScenes(const Options& o, std::vector<Scene>* scenes, std::string* error) {
  // Every requested name is looked up before anything is erased, so a misspelt --scene ends the
  // run by name instead of quietly shrinking the selection.
  for (const std::string& name : o.only_scenes) {
    if (std::none_of(scenes->begin(), scenes->end(),
                     [&](const Scene& s) { return s.name == name; })) {
      *error = "no scene \"" + name + "\" in " + o.scenes_path;
      return false;
    }
  }
  if (o.only_scenes.empty()) return true;
  // Filtering in place keeps the order of the scene list, whatever order the --scene options came
  // in; naming a scene twice changes nothing.
  scenes->erase(std::remove_if(scenes->begin(), scenes->end(),
                               [&](const Scene& s) {
                                 return std::find(o.only_scenes.begin(), o.only_scenes.end(),
                                                  s.name) == o.only_scenes.end();
                               }),
                scenes->end());
  return true;
}

// The scene list, the XBE paths, the table and the loader are checked before CheckScenes starts,
// because each run may last up to the timeout.
int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(kUsage, stdout);
    return kExitSetUp;
  }
  Options o;
  std::string error;
  if (!ParseOptions(args, &o, &error)) return UsageError(error);

  std::string text;
  if (!ReadTextFile(o.scenes_path, &text))
    return SetUpError("cannot read the scene list " + o.scenes_path);
  std::vector<Scene> scenes;
  const std::string xbe_folder = o.xbe_folder.empty() ? FolderOf(o.scenes_path) : o.xbe_folder;
  if (!ParseScenes(text, xbe_folder, &scenes, &error))
    return SetUpError(o.scenes_path + ": " + error);
  if (!SelectScenes(o, &scenes, &error)) return SetUpError(error);
  if (scenes.empty()) return SetUpError("no scenes in " + o.scenes_path);
  for (const Scene& scene : scenes)
    if (!plat::PathExists(scene.xbe.c_str()))
      return SetUpError("the XBE of scene \"" + scene.name + "\" is not there: " + scene.xbe);

  FrameTable table;
  // The old table is read even with --record, so that rows of scenes and renderers left out of
  // this run can be kept. A table that cannot be read is accepted then, but one that does not
  // parse stops either mode.
  if (ReadTextFile(o.table_path, &text)) {
    if (!ParseTable(text, &table, &error)) return SetUpError(o.table_path + ": " + error);
  } else if (!o.record) {
    return SetUpError("cannot read the table " + o.table_path + " (--record writes one)");
  }

  if (o.loader.empty()) o.loader = DefaultLoader();
  if (o.loader.empty() || !plat::PathExists(o.loader.c_str()))
    return SetUpError("no loader at \"" + o.loader + "\" (give it with --loader)");
  // Recording fills this folder, so it is created here; a comparison just takes its reference
  // pictures from it.
  if (!o.keep_pictures.empty() && o.record && !MakeFolders(o.keep_pictures))
    return SetUpError("cannot create the folder " + o.keep_pictures);

  std::string scratch = o.scratch;
  if (scratch.empty()) {
    const std::string temporary = TemporaryFolder();
    if (temporary.empty() || !MakeUniqueFolder(temporary, "orv-regress-", &scratch))
      return SetUpError("cannot create a scratch folder (set TMPDIR or give --scratch)");
  } else if (!MakeFolders(scratch)) {
    return SetUpError("cannot create the scratch folder " + scratch);
  }

  const Outcome outcome = CheckScenes(o, scenes, scratch, &table);
  // Cleans up the temporary folder made above; a folder given with --scratch keeps its logs and
  // shots.
  if (o.scratch.empty()) RemoveFolderFiles(scratch);
  if (outcome.setup_error.empty()) return outcome.exit_code;
  return SetUpError(outcome.setup_error);
}

}  // namespace
}  // namespace regress

int main() {
  std::vector<std::string> args;
  if (!plat::CommandLineArguments(&args) || args.empty()) {
    std::fputs("orv-regress: cannot read the command line\n", stderr);
    return 2;
  }
  // The first argument is the program itself, and ParseOptions expects none of it; the emptiness
  // test above makes this erase valid.
  args.erase(args.begin());
  return regress::Main(args);
}
