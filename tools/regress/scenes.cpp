/*
 * Reads the plain-text scene list into Scene values, one line at a time. Each line is split into
 * words, then its name, path and frame list are checked in turn, and the remaining words become
 * loader options. The first bad line ends the parse with its number. The word splitter and the
 * frame parser are also used to read the frame table.
 */
#include "tools/regress/scenes.h"

#include <algorithm>
#include <set>

#include "tools/regress/files.h"

namespace regress {
namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool IsName(const std::string& name) {
  // Without slashes or a leading dot, a name can neither form a path such as "../x" nor a hidden
  // file.
  return !name.empty() && name[0] != '.' && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

bool IsBlank(char c) {
  // A carriage return counts as a blank, so one left over from a CRLF line end does not stick to
  // the last word.
  return c == ' ' || c == '\t' || c == '\r';
}

std::string LineError(int line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::string word;
    while (i < line.size() && !IsBlank(line[i])) {
      // Quotes may open in mid-word and join what surrounds them: a"b c"d gives the one word ab
      // cd. A pair "" on its own gives an empty word, which is still stored.
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      for (++i;; ++i) {  // inside quotes
        if (i == line.size()) return false;
        if (line[i] != '"') {
          word += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    }
    words->push_back(word);
  }
  return true;
}

bool ParseFrames(const std::string& text, std::vector<uint32_t>* frames) {
  std::set<uint32_t> seen;
  size_t start = 0;
  for (;;) {
    // Without a further comma the piece runs to the end of the text. For "60,300" the pieces are
    // "60" and "300"; for "1," the second is empty and is refused below.
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    // Nine digits at most keep the value below 2^32 and std::stoul from throwing.
    if (piece.empty() || piece.size() > 9 ||
        piece.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const uint32_t frame = static_cast<uint32_t>(std::stoul(piece));
    if (frame == 0) return false;
    seen.insert(frame);
    if (comma == text.size()) break;
    start = comma + 1;
  }
  // The set has sorted the numbers and dropped repeats, so "5,3,5" gives 3 and 5.
  frames->assign(seen.begin(), seen.end());
  return true;
}

bool ParseScenes(const std::string& text, const std::string& xbe_folder, std::vector<Scene>* scenes,
                 std::string* error) {
  scenes->clear();
  std::set<std::string> names;
  int number = 0;
  for (const std::string& line : Lines(text)) {
    // Skipped lines count too, so the number in a message matches the one in an editor.
    ++number;
    std::vector<std::string> words;
    if (!SplitWords(line, &words)) {
      *error = LineError(number, "a quote is not closed");
      return false;
    }
    if (words.empty() || words[0][0] == '#') continue;
    if (words.size() < 3) {
      *error = LineError(number, "expected <name> <xbe> <frames> [loader options]");
      return false;
    }
    Scene scene;
    scene.name = words[0];
    scene.line = number;
    if (!IsName(scene.name)) {
      *error = LineError(number, "the scene name \"" + scene.name +
                                     "\" may hold only letters, digits, '_', '-' and '.'");
      return false;
    }
    if (!names.insert(scene.name).second) {
      *error = LineError(number, "the scene \"" + scene.name + "\" is listed twice");
      return false;
    }
    scene.xbe = IsAbsolutePath(words[1]) ? words[1] : JoinPath(xbe_folder, words[1]);
    if (!ParseFrames(words[2], &scene.frames)) {
      *error = LineError(number, "frames are numbers from 1 separated by commas, e.g. 1,3,5");
      return false;
    }
    scene.options.assign(words.begin() + 3, words.end());
    scenes->push_back(scene);
  }
  return true;
}

}  // namespace regress
