/*
 * Turns the command line into an Options value in one pass from left to right and holds the usage
 * text that describes it. Options and the two positional paths may be mixed freely, since the
 * paths are collected on the side and counted at the end. An option's value is fetched by a helper
 * that also moves the loop index. Parsing stops at the first problem with a one-line reason, and
 * by then the Options value may be partly filled, so it is to be used on success alone.
 */
#include "tools/regress/options.h"

#include "tools/regress/table.h"

namespace regress {

// A const array at namespace scope would be private to this source file; the extern declaration in
// the included header is what lets main.cpp link to it.
const char kUsage[] =
    "usage: orv-regress [options] SCENES TABLE\n"
    "Plays every scene of SCENES with the software rasteriser and the OpenGL renderer, hashes\n"
    "the pixels of the chosen frames and compares them with TABLE (with --record: writes TABLE).\n"
    "\n"
    "SCENES is plain text, one scene a line; blank lines and lines from \"#\" are skipped:\n"
    "  <name> <xbe> <frames> [loader options]\n"
    "  e.g.  intro  default.xbe  60,300  --input-script \"t=3s:START\"\n"
    "<frames> are frame numbers from 1 separated by commas; a relative <xbe> is taken from the\n"
    "folder of SCENES (or --xbe-folder). Words with blanks go in double quotes.\n"
    "TABLE has one line \"<scene> <renderer> <frame> <hash>\" per frame.\n"
    "\n"
    "options:\n"
    "  --record            write TABLE from this run (its rows of scenes and renderers that\n"
    "                      were not run are kept)\n"
    "  --renderer R        only this renderer: soft or gl (default both)\n"
    "  --scene NAME        only this scene (may be repeated)\n"
    "  --out DIR           pictures of the frames that differ (default orv-regress-out)\n"
    "  --keep-pictures DIR with --record, keep a PNG of every frame in DIR; when comparing,\n"
    "                      the reference pictures are taken from DIR\n"
    "  --loader PATH       the loader (default: orv-loader beside orv-regress)\n"
    "  --xbe-folder DIR    where relative XBE paths start (default: the folder of SCENES)\n"
    "  --scratch DIR       keep the runs' logs and shots in DIR, outside any git repository\n"
    "                      (default: a temporary folder, removed afterwards)\n"
    "  --timeout S         longest run of one scene with one renderer (default 300)\n"
    "\n"
    "One line per frame: ok, DIFF or MISSING, then a summary. For a frame that differs:\n"
    "DIR/<scene>-<renderer>-f<frame>-new.png, -ref.png (when the reference picture was kept)\n"
    "and -diff.png (differing pixels in magenta on the new frame, dimmed).\n"
    "Exit codes: 0 all frames equal (or recorded), 1 a frame differs or is missing, 2 usage or\n"
    "set-up error.\n";

namespace {

// Moves *i onto the value, so the caller's loop steps past it next. With "--timeout 60" at index
// 0, *i becomes 1 and the loop goes on at 2. When the option is the last argument, *i stays put
// and the message names the option.
bool TakeValue(const std::vector<std::string>& args, size_t* i, std::string* value,
               std::string* error) {
  if (*i + 1 >= args.size()) {
    *error = args[*i] + " needs a value";
    return false;
  }
  *value = args[++*i];
  return true;
}

bool ParseSeconds(const std::string& text, uint32_t* seconds) {
  // Digits alone and at most six of them: std::stoul can then neither throw nor exceed 999999,
  // which fits 32 bits. Signs, blanks and fractions are refused here, and zero below.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *seconds = static_cast<uint32_t>(std::stoul(text));
  return *seconds > 0;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
  std::vector<std::string> positional;
  bool renderer_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--record") {
      o->record = true;
    } else if (arg == "--renderer") {
      if (!TakeValue(args, &i, &value, error)) return false;
      if (!IsRendererName(value)) {
        *error = "--renderer takes soft or gl, not \"" + value + "\"";
        return false;
      }
      // The first --renderer replaces the default pair and later ones add to it, so "--renderer
      // gl" runs gl alone while "--renderer gl --renderer soft" runs both in that order.
      if (!renderer_given) o->renderers.clear();
      renderer_given = true;
      o->renderers.push_back(value);
    } else if (arg == "--scene") {
      if (!TakeValue(args, &i, &value, error)) return false;
      o->only_scenes.push_back(value);
    } else if (arg == "--timeout") {
      if (!TakeValue(args, &i, &value, error)) return false;
      if (!ParseSeconds(value, &o->timeout_s)) {
        *error = "--timeout takes a number of seconds from 1";
        return false;
      }
    } else if (arg == "--out" || arg == "--keep-pictures" || arg == "--loader" ||
               arg == "--xbe-folder" || arg == "--scratch") {
      // These five options differ just in the field they fill, so they share the value and
      // emptiness checks. The last branch stands for --scratch, so a path option added to the
      // condition above needs its own branch here.
      std::string* target = arg == "--out"             ? &o->out
                            : arg == "--keep-pictures" ? &o->keep_pictures
                            : arg == "--loader"        ? &o->loader
                            : arg == "--xbe-folder"    ? &o->xbe_folder
                                                       : &o->scratch;
      if (!TakeValue(args, &i, target, error)) return false;
      // An empty path is refused because empty fields such as loader and scratch mean "not given"
      // to Main. The reference arg still names the option here, although TakeValue has moved i.
      if (target->empty()) {
        *error = arg + " needs a path";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      // A lone "-" and an empty argument also land here, as the test above wants a dash with
      // something after it.
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    *error = positional.empty() ? "no scene list and table given" : "expected SCENES and TABLE";
    return false;
  }
  o->scenes_path = positional[0];
  o->table_path = positional[1];
  return true;
}

}  // namespace regress
