// The frame table: one line "<scene> <renderer> <frame> <picture hash>" per checked frame, in a
// fixed order so that a re-recorded table differs from the old one only where frames changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace regress {

struct FrameKey {
  std::string scene;
  std::string renderer;
  uint32_t frame;
  bool operator<(const FrameKey& other) const;
};

using FrameTable = std::map<FrameKey, std::string>;

// False with the reason (and line) in *error: a line without its four words, an unknown
// renderer, a bad frame number, or a frame listed twice.
bool ParseTable(const std::string& text, FrameTable* table, std::string* error);
std::string FormatTable(const FrameTable& table);

bool IsRendererName(const std::string& name);

}  // namespace regress
