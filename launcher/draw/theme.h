// The launcher's palette (0xRRGGBB as drawn into the canvas) and its layout constants.
#pragma once

#include <cstdint>

namespace orv {

// Ink also serves as the blend colour for hover washes and outlines, at the opacity each widget
// passes.
constexpr uint32_t kInk = 0xEFE7D6;
constexpr uint32_t kAccent = 0xD23F2F;
constexpr uint32_t kAccentHover = 0xDC4A3A;
constexpr uint32_t kAccentPressed = 0xB8362A;
constexpr uint32_t kMuted = 0x8F8A80;
constexpr uint32_t kDim = 0x625D56;
constexpr uint32_t kDescription = 0x77726A;
constexpr uint32_t kSuccess = 0x8FB08A;
constexpr uint32_t kWarning = 0xD9A648;
constexpr uint32_t kError = 0xD8584C;
constexpr uint32_t kLogText = 0xBDB6A8;
constexpr uint32_t kButtonText = 0xFBF4E8;
constexpr uint32_t kDisabledButton = 0x3A2320;
constexpr uint32_t kPageNumber = 0x1F1D1A;
constexpr uint32_t kTopBar = 0x151311;
constexpr uint32_t kFooter = 0x100E0D;
constexpr uint32_t kBanner = 0x1D1915;
constexpr uint32_t kLogBox = 0x0B0A09;
constexpr uint32_t kList = 0x1B1815;
// Switch gives frame and knob this one colour when disabled, so only the knob's position still
// shows on or off.
constexpr uint32_t kSwitchDisabled = 0x2A2724;
constexpr uint32_t kSwitchOff = 0x4A4640;
constexpr uint32_t kFrame = 0x13110F;

// SectionTitle's rule runs from 374 to 374 + 818 = 1192, which leaves 48 units to the right edge.
constexpr int kLayoutWidth = 1240;  // logical units at 96 DPI
constexpr int kLayoutHeight = 700;
constexpr int kRuleOpacity = 26;

}  // namespace orv
