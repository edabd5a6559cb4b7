/*
 * Runs the loader once for each scene and renderer, then judges the frames the scene lists from
 * the shots of that one run. A frame is either compared with its hash in the table or, when
 * recording, gives the table a new hash. Both paths decode the shot through LoadShot first and end
 * in one of the shared counts, which later decide the summary and the exit code. Recording changes
 * the table in memory frame by frame; the file is written after the last run.
 */
#include "tools/regress/check.h"

#include <cstdio>

#include "tools/regress/files.h"
#include "tools/regress/loader_run.h"
#include "tools/regress/pictures.h"

namespace regress {
namespace {

// Each frame raises exactly one of these, so their sum is the number of frames handled. When
// recording, ok counts the rows recorded and differ stays 0.
struct Counts {
  uint32_t ok = 0, differ = 0, missing = 0;
};

// Used for both the kept reference and the difference pictures, so a reference is found again only
// while this form stays the same: scene "menu", renderer "gl", frame 120 gives "menu-gl-f120".
std::string FrameName(const FrameKey& key) {
  return key.scene + "-" + key.renderer + "-f" + std::to_string(key.frame);
}

std::string KeyText(const FrameKey& key) {
  return key.scene + " " + key.renderer + " " + std::to_string(key.frame);
}

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // A run can take long, so each line is pushed out at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}

// "none" stands for a missing row, and CompareFrame tests for that very word.
std::string TableHash(const FrameTable& table, const FrameKey& key) {
  const auto row = table.find(key);
  return row == table.end() ? "none" : row->second;
}

// The new frame, the reference picture when one was kept, and the difference picture. Returns
// the note for the DIFF line.
std::string WriteDifference(const Options& o, const FrameKey& key, const std::string& shot,
                            const Picture& fresh) {
  // The frame already counts as differing; a failure here only changes the note on its line.
  if (!MakeFolders(o.out)) return "cannot create " + o.out;
  const std::string stem = JoinPath(o.out, FrameName(key));
  std::string note;
  if (!CopyWholeFile(shot, stem + "-new.png")) note = "cannot write " + stem + "-new.png; ";
  Picture reference;
  std::string error;
  const std::string kept =
      o.keep_pictures.empty() ? "" : JoinPath(o.keep_pictures, FrameName(key) + ".png");
  // With no folder of kept pictures, kept is empty and nothing is loaded, so error stays empty
  // too.
  const bool have_reference = !kept.empty() && LoadPicture(kept, &reference, &error);
  if (have_reference) CopyWholeFile(kept, stem + "-ref.png");
  uint32_t differing = 0;
  // Without a reference picture nothing can be marked: the new frame is shown dimmed.
  const Picture difference =
      DifferencePicture(have_reference ? reference : fresh, fresh, &differing);
  if (!SavePicture(stem + "-diff.png", difference)) note += "cannot write " + stem + "-diff.png; ";
  if (have_reference) return note + std::to_string(differing) + " pixels differ";
  // The load error is added only when a reference path was tried.
  return note + "no reference picture" + (kept.empty() ? "" : " (" + error + ")");
}

// The run's shot of the key's frame, decoded: "" or why there is none.
std::string LoadShot(const SceneRun& run, const FrameKey& key, Picture* fresh) {
  const auto shot = run.shots.find(key.frame);
  // A problem of the whole run explains the missing shot better than the bare fact, so it is
  // preferred.
  if (shot == run.shots.end())
    return run.problem.empty() ? "no shot of this frame" : "no shot: " + run.problem;
  std::string reason;
  if (!LoadPicture(shot->second, fresh, &reason)) return "unreadable shot: " + reason;
  return "";
}

// One frame of a comparison: its line, its pictures on a difference.
void CompareFrame(const Options& o, const FrameTable& table, const FrameKey& key,
                  const SceneRun& run, Counts* counts) {
  const std::string expected = TableHash(table, key);
  // Dereferenced only in the DIFF branch, which is reached after LoadShot has found this same
  // entry.
  const auto shot = run.shots.find(key.frame);
  Picture fresh;
  std::string reason = LoadShot(run, key, &fresh);
  const std::string actual = reason.empty() ? PictureHash(fresh) : "none";
  // A frame without a row counts as missing, not as differing, yet its line still shows the new
  // hash. A reason from LoadShot is kept, as it comes first.
  if (reason.empty() && expected == "none") reason = "not in the table";
  if (!reason.empty()) {
    ++counts->missing;
    PrintLine("MISSING " + KeyText(key) + " table " + expected + " new " + actual + " (" + reason +
              ")");
  } else if (actual == expected) {
    ++counts->ok;
    PrintLine("ok " + KeyText(key) + " " + actual);
  } else {
    ++counts->differ;
    const std::string note = WriteDifference(o, key, shot->second, fresh);
    PrintLine("DIFF " + KeyText(key) + " table " + expected + " new " + actual + " (" + note + ")");
  }
}

// One frame of a recording: its new row, and its picture kept when asked.
void RecordFrame(const Options& o, const FrameKey& key, const SceneRun& run, FrameTable* table,
                 Counts* counts) {
  const auto shot = run.shots.find(key.frame);
  Picture fresh;
  std::string reason = LoadShot(run, key, &fresh);
  // The picture is copied before the row is set, so a failed copy leaves the frame without a row
  // and counts it as missing.
  if (reason.empty() && !o.keep_pictures.empty() &&
      !CopyWholeFile(shot->second, JoinPath(o.keep_pictures, FrameName(key) + ".png")))
    reason = "cannot keep its picture in " + o.keep_pictures;
  if (!reason.empty()) {
    ++counts->missing;
    PrintLine("MISSING " + KeyText(key) + " (" + reason + ")");
    return;
  }
  ++counts->ok;
  (*table)[key] = PictureHash(fresh);
  PrintLine("recorded " + KeyText(key) + " " + (*table)[key]);
}

// Drops the rows of a scene and renderer about to be recorded, frames no longer listed too.
void DropRows(FrameTable* table, const std::string& scene, const std::string& renderer) {
  // The iterator moves on in one of two ways: erase returns the next row, and stepping past an
  // erased one would be invalid.
  for (auto row = table->begin(); row != table->end();) {
    if (row->first.scene == scene && row->first.renderer == renderer)
      row = table->erase(row);
    else
      ++row;
  }
}

}  // namespace

Outcome CheckScenes(const Options& o, const std::vector<Scene>& scenes, const std::string& scratch,
                    FrameTable* table) {
  Counts counts;
  for (const Scene& scene : scenes) {
    for (const std::string& renderer : o.renderers) {
      // All listed frames come from this run, so a loader that does not start makes every one of
      // them missing, with run.problem as the reason.
      const SceneRun run = RunScene(o.loader, scene, renderer, scratch, o.timeout_s);
      // Must come before the frame loop, which adds the new rows under the same scene and
      // renderer.
      if (o.record) DropRows(table, scene.name, renderer);
      for (uint32_t frame : scene.frames) {
        const FrameKey key{scene.name, renderer, frame};
        if (o.record)
          RecordFrame(o, key, run, table, &counts);
        else
          CompareFrame(o, *table, key, run, &counts);
      }
      if (!o.scratch.empty() && !run.problem.empty())
        PrintLine("  (" + scene.name + " " + renderer + ": log " + run.log + ")");
    }
  }
  Outcome outcome;
  const uint32_t total = counts.ok + counts.differ + counts.missing;
  if (o.record) {
    // One missing frame keeps the whole file from being written, because the old rows of that
    // scene are already gone from the table in memory.
    if (counts.missing == 0) {
      const std::string text = FormatTable(*table);
      if (!WriteWholeFile(o.table_path, text.data(), text.size())) {
        // The exit code still holds its default kExitAllEqual here, so a caller has to look at
        // setup_error first.
        outcome.setup_error = "cannot write the table " + o.table_path;
        return outcome;
      }
    }
    PrintLine("orv-regress: " + std::to_string(counts.ok) + " of " + std::to_string(total) +
              " frames recorded" +
              (counts.missing == 0 ? " in " + o.table_path
                                   : ", " + std::to_string(counts.missing) +
                                         " missing: the table is left as it was"));
  } else {
    PrintLine("orv-regress: " + std::to_string(total) + " frames: " + std::to_string(counts.ok) +
              " ok, " + std::to_string(counts.differ) + " differ, " +
              std::to_string(counts.missing) + " missing");
  }
  // Missing frames fail the run as differing ones do: 9 ok and 1 missing gives kExitSomeDiffer.
  // With no frames at all the result is kExitAllEqual.
  outcome.exit_code = counts.differ + counts.missing == 0 ? kExitAllEqual : kExitSomeDiffer;
  return outcome;
}

}  // namespace regress
