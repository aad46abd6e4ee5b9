// Where copies of one user's program meet: the shared names in /tmp, or a folder of the user's.
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shell/plugins/single_instance.hpp"

namespace shell::plugins {
namespace {

std::string file_stem(std::string_view identifier) {
  std::string stem(identifier);
  std::replace_if(
      stem.begin(), stem.end(), [](char c) { return c == '.' || c == '-'; }, '_');
  return stem;
}

InstancePlace place_in(const std::string& folder, std::string_view identifier) {
  const std::string stem = folder + "/" + file_stem(identifier);
  return InstancePlace{stem + "_si.sock", stem + "_si.lock"};
}

// A folder only this user (and root) can put files in, so nothing there can be planted.
bool own_closed_folder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string socket_path(std::string_view identifier) {
  return place_in("/tmp", identifier).socket;
}

std::string lock_path(std::string_view identifier) {
  return place_in("/tmp", identifier).lock;
}

std::optional<InstancePlace> private_place(std::string_view identifier,
                                           std::span<const std::string> folders) {
  for (const auto& folder : folders) {
    if (!own_closed_folder(folder)) continue;
    auto place = place_in(folder, identifier);
    if (place.socket.size() >= sizeof(sockaddr_un::sun_path)) continue;
    return place;
  }
  return std::nullopt;
}

std::vector<std::string> private_folders() {
  std::vector<std::string> folders;
  // Set by the session; a copy started without it (a shell over su, cron) finds the same
  // folder by the user's id.
  if (auto runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) folders.push_back(runtime);
  folders.push_back("/run/user/" + std::to_string(::getuid()));
  std::string cache = environment("XDG_CACHE_HOME");
  if (cache.empty() || cache.front() != '/') {
    if (auto home = environment("HOME"); !home.empty()) cache = home + "/.cache";
  }
  if (!cache.empty() && cache.front() == '/') {
    std::error_code ignored;
    if (!std::filesystem::exists(cache, ignored)) {
      std::filesystem::create_directories(std::filesystem::path(cache).parent_path(), ignored);
      ::mkdir(cache.c_str(), 0700);
    }
    folders.push_back(cache);
  }
  return folders;
}

std::vector<InstancePlace> instance_places(std::string_view identifier) {
  std::vector<InstancePlace> places{place_in("/tmp", identifier)};
  if (auto own = private_place(identifier, private_folders())) places.push_back(std::move(*own));
  return places;
}

}  // namespace shell::plugins
