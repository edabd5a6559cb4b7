// What a release archive may hold: plain files and folders under relative names that stay in
// the staging folder. Checked on tar's listing before anything is unpacked.
#pragma once

#include <string>

namespace orv {

// A relative name without "..", without a drive or stream (":"), not starting at a root.
bool MemberNameIsSafe(const std::string& name);
// verbose is tar's long listing ("-tvf"), names its short one ("-tf"), each with whatever tar
// said on its error stream mixed in. Safe when every long line is a plain file ("-") or a folder
// ("d"), no line is anything else (a warning, a link, a device), both list as many members, and
// every name is safe.
bool ArchiveListingIsSafe(const std::string& verbose, const std::string& names);

}  // namespace orv
