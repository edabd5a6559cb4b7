// The in-application API is a table of function pointers; only the entries used here are named,
// the rest keep their places. Its calling convention is cdecl on both targets.
#include "core/gl/renderdoc.h"

#include <cstdlib>
#include <string>

#include "core/present/presenter.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/runs_folder.h"
#include "platform/library.h"

namespace orv {
namespace {

#define RDOC_CALL __attribute__((cdecl))
using AnyEntry = void(RDOC_CALL*)();

// RENDERDOC_API_1_6_0, in its order.
struct RenderDocApi {
  // Entries are found by position alone: adding, removing or reordering one here would shift each
  // later pointer onto the wrong function.
  AnyEntry get_api_version, set_capture_option_u32, set_capture_option_f32, get_capture_option_u32,
      get_capture_option_f32, set_focus_toggle_keys, set_capture_keys, get_overlay_bits;
  void(RDOC_CALL* mask_overlay_bits)(uint32_t and_mask, uint32_t or_mask);
  AnyEntry remove_hooks, unload_crash_handler;
  void(RDOC_CALL* set_capture_file_path_template)(const char* path_template);
  AnyEntry get_capture_file_path_template;
  uint32_t(RDOC_CALL* get_num_captures)();
  uint32_t(RDOC_CALL* get_capture)(uint32_t index, char* filename, uint32_t* path_length,
                                   uint64_t* timestamp);
  AnyEntry trigger_capture, is_target_control_connected, launch_replay_ui, set_active_window;
  void(RDOC_CALL* start_frame_capture)(void* device, void* window);
  uint32_t(RDOC_CALL* is_frame_capturing)();
  uint32_t(RDOC_CALL* end_frame_capture)(void* device, void* window);
  AnyEntry trigger_multi_frame_capture, set_capture_file_comments, discard_frame_capture,
      show_replay_ui, set_capture_title;
};
using GetApi = int(RDOC_CALL*)(int version, void** api);

// A capture moves through three states: chosen_frame 0 is idle, nonzero without capturing is
// waiting, and capturing runs until the index reaches chosen_frame.
struct RenderDocState {
  RenderDocApi* api = nullptr;
  uint32_t chosen_frame = 0;  // 0: none
  bool f11_mode = false;
  bool f11_was_down = false;
  bool capturing = false;
};
RenderDocState g_rdoc;

// The newest capture's path, or "?" when RenderDoc has none or it does not fit.
std::string NewestCapture(RenderDocApi* api) {
  const uint32_t count = api->get_num_captures();
  uint32_t length = 0;
  // With no buffer the call only reports the path's length, so an oversized path is turned away
  // before anything is written to the array.
  if (count == 0 || api->get_capture(count - 1, nullptr, &length, nullptr) == 0 || length == 0 ||
      length > kRenderDocPathCapacity)
    return "?";
  // One byte longer than the longest accepted length and zeroed, so the text stays terminated.
  char path[kRenderDocPathCapacity + 1] = {};
  if (api->get_capture(count - 1, path, &length, nullptr) == 0) return "?";
  return path;
}

}  // namespace

int LoadRenderDoc(uint32_t capture_frame, bool f11_mode) {
  // Not being asked to capture is a success: api stays null and the per-frame hook returns at
  // once.
  if (capture_frame == 0 && !f11_mode) return 0;
  const char* configured = std::getenv("ORV_RENDERDOC_DLL");
  const char* path =
      configured != nullptr && configured[0] != 0 ? configured : plat::kRenderDocLibrary;
  void* library = plat::OpenLibrary(path, plat::kRenderDocModule);
  if (library == nullptr) {
    LogLine("rdoc: could not load %s (is RenderDoc installed?)", path);
    return -1;
  }
  auto get_api = reinterpret_cast<GetApi>(plat::LibrarySymbol(library, "RENDERDOC_GetAPI"));
  void* table = nullptr;
  // RENDERDOC_GetAPI returns 1 on success; the table is used only when it accepted the requested
  // version.
  if (get_api == nullptr || get_api(kRenderDocApiVersion, &table) != 1 || table == nullptr) {
    LogLine("rdoc: %s does not offer API 1.6.0", path);
    return -1;
  }
  RenderDocApi* api = static_cast<RenderDocApi*>(table);
  const std::string capture_template = RenderDocCaptureTemplate(g_options.log_path);
  api->set_capture_file_path_template(capture_template.c_str());
  // Both masks zero clear every overlay bit, so RenderDoc draws nothing over the picture.
  api->mask_overlay_bits(0, 0);
  // Set only after all checks have passed, since a non-null api is what turns the frame hook on.
  g_rdoc.api = api;
  g_rdoc.chosen_frame = capture_frame;
  g_rdoc.f11_mode = f11_mode;
  if (capture_frame != 0)
    LogLine("rdoc: RenderDoc loaded; frame %u will be captured in %s_*.rdc", capture_frame,
            capture_template.c_str());
  if (f11_mode)
    LogLine("rdoc: RenderDoc loaded; F11 captures the next frame in %s_*.rdc",
            capture_template.c_str());
  return 0;
}

void RenderDocFrame(uint32_t i, bool f11_down) {
  RenderDocState& r = g_rdoc;
  if (r.api == nullptr) return;
  // Only the change from up to down counts, so holding the key gives one capture, and presses
  // during a waiting or running capture are ignored. Pressed at index 10, it chooses 12: the call
  // at 11 starts the capture and the call at 12 ends it, giving one whole frame between two swaps.
  if (r.f11_mode && f11_down && !r.f11_was_down && !r.capturing && r.chosen_frame == 0)
    r.chosen_frame = i + 2;
  r.f11_was_down = f11_down;
  // Tested before the start branch and with >=, so a capture still ends if the exact index is
  // skipped.
  if (r.capturing && i >= r.chosen_frame) {
    r.api->end_frame_capture(nullptr, nullptr);
    r.capturing = false;
    LogLine("rdoc: frame %u captured in %s", r.chosen_frame, NewestCapture(r.api).c_str());
    // Back to idle, which lets the next F11 press choose a frame.
    r.chosen_frame = 0;
  } else if (r.chosen_frame != 0 && i + 1 == r.chosen_frame) {
    r.api->start_frame_capture(nullptr, nullptr);
    r.capturing = true;
  }
}

void RenderDocFrameHook(uint32_t frame_index) {
  if (g_rdoc.api == nullptr) return;
  // The key is polled only in F11 mode; a frame chosen at start-up needs no keyboard.
  RenderDocFrame(frame_index, g_rdoc.f11_mode && PresenterKeyDown(kF11Key));
}

void ResetRenderDocForTesting() {
  // Forgets the API table and any waiting capture, but does not unload the library.
  g_rdoc = RenderDocState{};
}

}  // namespace orv
