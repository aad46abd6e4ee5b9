// Safe extraction of update archives and removal of trees; shared by both installers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::updater {

// The path below the archive's top folder: the first component dropped ("/" of an absolute
// path and "." of "./x" each count as one), "." and empty components dropped. nullopt when
// nothing is left or any component is "..".
std::optional<std::filesystem::path> strip_first_component(std::string_view entry_path);

// Extracts a gzip-compressed tar (ustar, GNU or PAX) held in memory into the existing folder
// `dest`, each entry at strip_first_component() of its path. Mode bits as stored (no umask),
// mtimes of files and symlinks, no owners, no extended attributes. Never writes outside
// `dest`: entries with ".." are skipped, writing through a symlink fails, hard links and
// special files are skipped. Any libarchive status other than OK fails with its text.
result<> unpack_tar_gz(std::span<const std::uint8_t> archive, const std::filesystem::path& dest);

// Removes `path` and everything below it without following symlinks. A missing path is
// success. Gives itself the owner permissions it needs on folders it removes.
result<> remove_tree(const std::filesystem::path& path);

}  // namespace shell::updater
