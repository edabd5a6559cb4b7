/*
 * Converts between the table's text and a sorted map from scene, renderer and frame to hash.
 * Parsing stops at the first bad line, and formatting walks the map, so rows come out in key order
 * whatever order they were added in.
 */
#include "tools/regress/table.h"

#include <tuple>
#include <vector>

#include "tools/regress/files.h"
#include "tools/regress/scenes.h"

namespace regress {
namespace {

// Both lines start with "#", so ParseTable skips them when the table is read back.
constexpr char kTableHeader[] =
    "# orv-regress frame table: <scene> <renderer> <frame> <width>x<height>:<pixel hash>\n"
    "# Written by orv-regress --record; the hash is of the decoded pixels, not of the PNG file.\n";

}  // namespace

bool FrameKey::operator<(const FrameKey& other) const {
  // Frames compare as numbers, so 60 comes before 300, but the renderer ranks first: gl 300
  // precedes soft 60 within a scene.
  return std::tie(scene, renderer, frame) < std::tie(other.scene, other.renderer, other.frame);
}

bool IsRendererName(const std::string& name) {
  return name == "soft" || name == "gl";
}

bool ParseTable(const std::string& text, FrameTable* table, std::string* error) {
  table->clear();
  int number = 0;
  for (const std::string& line : Lines(text)) {
    ++number;
    std::vector<std::string> words;
    const bool split = SplitWords(line, &words);
    if (split && (words.empty() || words[0][0] == '#')) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!split || words.size() != 4) {
      *error = where + "expected <scene> <renderer> <frame> <hash>";
      return false;
    }
    if (!IsRendererName(words[1])) {
      *error = where + "unknown renderer \"" + words[1] + "\" (soft or gl)";
      return false;
    }
    std::vector<uint32_t> frame;
    // ParseFrames accepts lists, so the size test turns away "1,2".
    if (!ParseFrames(words[2], &frame) || frame.size() != 1) {
      *error = where + "the frame is one number from 1";
      return false;
    }
    // The hash is stored as read, without a check of its form.
    if (!table->emplace(FrameKey{words[0], words[1], frame[0]}, words[3]).second) {
      *error = where + "this frame is listed twice";
      return false;
    }
  }
  return true;
}

std::string FormatTable(const FrameTable& table) {
  std::string text = kTableHeader;
  for (const auto& [key, hash] : table)
    text += key.scene + " " + key.renderer + " " + std::to_string(key.frame) + " " + hash + "\n";
  return text;
}

}  // namespace regress
