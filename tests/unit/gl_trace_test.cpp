// The draw trace's setting: four fields joined by colons, the prefix taken whole after the third.
#include <gtest/gtest.h>

#include <string>

#include "core/gl/trace.h"

namespace orv {
namespace {

TEST(GlTraceTest, SettingsParseAsFourFieldsWithTheWholePrefix) {
  constexpr uint32_t kOff = 0xFFFFFFFFu;
  const struct {
    const char* value;
    uint32_t frame, step, first;
    const char* prefix;
  } cases[] = {
      {nullptr, kOff, 25, 0, ""},
      {"120:10:5:P", 120, 10, 5, "P"},
      {"3:0:1:/tmp/t", 3, 1, 1, "/tmp/t"},  // a step of 0 is 1
      {"120", kOff, 25, 0, ""},             // the frame alone: no trace
      {"1:2:3:", kOff, 25, 0, ""},          // no prefix
      {"1:x:3:P", kOff, 25, 0, ""},
      {"7:1:0:C:\\my runs\\shot", 7, 1, 0, "C:\\my runs\\shot"},  // spaces and colons kept
  };
  for (const auto& c : cases) {
    const TraceSettings t = ParseTraceSettings(c.value);
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    EXPECT_EQ(t.frame, c.frame);
    if (c.frame == kOff) continue;
    EXPECT_EQ(t.step, c.step);
    EXPECT_EQ(t.first_draw, c.first);
    EXPECT_EQ(std::string(t.prefix), c.prefix);
  }
}

}  // namespace
}  // namespace orv
