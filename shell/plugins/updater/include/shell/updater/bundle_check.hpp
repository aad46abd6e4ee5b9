// What both installers check before they put anything in place, and the fixed working folders
// of the updater's own installer, which every installation clears.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::updater {

// Whether `contents`, a Contents folder about to be put in place, can start the program:
// Info.plist and MacOS/<executable> are regular files (not links) and the executable has its
// owner's execute bit (the installing user owns what was unpacked, and runs it). Where the
// program runs on the GTK backend's module, the module beside the executable is a
// regular file too.
bool is_runnable_contents(const std::filesystem::path& contents, std::string_view executable);
// Every file is_runnable_contents() asks for, in words, for a refusal that says what is missing.
std::string runnable_contents_files(std::string_view executable);

// A folder itself, not a link to one: what an installer moves must be what it checked.
bool is_real_dir(const std::filesystem::path& p);

// `path` as the folder it names ("a/b/" is "a/b"), or nothing for "" and "/", which have no
// parent folder to work beside.
std::optional<std::filesystem::path> bundle_folder(std::filesystem::path path);

// Puts the folder `fresh` in the place of `target`: in one step where the file system can
// exchange two names (`fresh` then holds what was there), else by moving `target` to `aside`
// first and back again if `fresh` cannot follow. A run killed between those two renames leaves
// the whole old folder in `aside`, for the next installation to move back.
result<> put_in_place(const std::filesystem::path& fresh, const std::filesystem::path& target,
                      const std::filesystem::path& aside);

// The application bundle an executable runs from: its third ancestor (executable -> "MacOS" ->
// "Contents" -> bundle, after resolving links), when that folder's extension is exactly "app"
// and it holds a "Contents" folder. Both installers and the application's start-up use it.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& exe);
// bundle_of_executable() of the running program.
std::optional<std::filesystem::path> running_bundle();

// The running program's file name (links resolved), or "" when it cannot be found.
std::string running_executable_name();

// The updater's own installer's folders beside `bundle`: the unpacked archive, and the
// previous bundle while the two are swapped. Named after the bundle's folder, so that a
// killed installation's folders are found again by the next one.
struct ReplaceFolders {
  std::filesystem::path fresh;  // ".<bundle name>.update"
  std::filesystem::path old;    // ".<bundle name>.old"
};
ReplaceFolders replace_folders(const std::filesystem::path& bundle);

// Removes what a killed run of the updater's own installer left beside `bundle`. When the
// bundle itself is gone and the old folder holds one (killed between its two renames), that
// one is moved back first.
void clear_replace_leftovers(const std::filesystem::path& bundle);

}  // namespace shell::updater
