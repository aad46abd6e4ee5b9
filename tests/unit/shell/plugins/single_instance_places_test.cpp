// Where copies meet when another user holds the shared names in /tmp: the private folder, and
// hand-overs past a planted file, symlink, lock or listener.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugins/single_instance.hpp"
#include "support.hpp"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
// A user id other than the test's own when the tests run as root; files chowned to it stand for
// what another user left at the shared names.
constexpr uid_t kNobody = 65534;
// The tests expect both the dot and the hyphen to become underscores in file names, so
// "test.places-app" gives the stem "test_places_app".
constexpr std::string_view kIdentifier = "test.places-app";

// The mode is set after creation because create_directories applies the umask; a folder that
// already exists keeps its contents but takes the new mode.
std::string make_folder(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
  return path.string();
}

TEST(InstancePlaces, PrivatePlaceIsTheFirstFolderNoOneElseCanWriteTo) {
  plugin_test::TempDir temp;
  const auto good = make_folder(temp.path() / "good", 0700);
  // Each case builds one candidate folder only when run; `usable` says whether private_place
  // should pick it over the acceptable folder listed after it.
  struct Case {
    const char* name;
    std::function<std::string()> candidate;
    bool usable;
    // Set for cases that chown to another user, which only root may do.
    bool needs_root = false;
  };
  // Mode 0755 is expected to pass because only group or other write access disqualifies a folder;
  // the 90-character name plus "/test_places_app_si.sock" is longer than a sockaddr_un path can
  // hold.
  const Case cases[] = {
      {"missing", [&] { return (temp.path() / "missing").string(); }, false},
      {"relative", [] { return std::string("relative/folder"); }, false},
      {"a file",
       [&] {
         const auto path = temp.path() / "file";
         std::ofstream(path) << "x";
         return path.string();
       },
       false},
      {"a symlink to a good folder",
       [&] {
         // The link points at an acceptable folder and is still expected to be rejected, so the
         // path itself is judged, not its target.
         const auto path = temp.path() / "link";
         fs::create_directory_symlink(good, path);
         return path.string();
       },
       false},
      {"writable by the group", [&] { return make_folder(temp.path() / "g", 0770); }, false},
      {"writable by everyone (sticky)", [&] { return make_folder(temp.path() / "o", 01777); },
       false},
      {"readable by others", [&] { return make_folder(temp.path() / "r", 0755); }, true},
      {"too long for a socket",
       [&] { return make_folder(temp.path() / std::string(90, 'l'), 0700); }, false},
      {"another user's",
       [&] {
         const auto path = make_folder(temp.path() / "theirs", 0700);
         // EXPECT rather than ASSERT because an ASSERT cannot return from a lambda that returns a
         // string.
         EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
         return path;
       },
       false, true},
  };
  const std::string stem = "test_places_app";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need root are skipped one by one, so the remaining cases still run without root.
    if (c.needs_root && ::getuid() != 0) continue;
    const std::string candidate = c.candidate();
    // The candidate comes first and `good` second, so a rejected candidate shows up as `good`
    // being chosen.
    const std::vector<std::string> folders = {candidate, good};
    const auto place = private_place(kIdentifier, folders);
    ASSERT_TRUE(place.has_value());
    const std::string chosen = c.usable ? candidate : good;
    // Socket and lock share the folder and the stem and differ only in their suffix.
    EXPECT_EQ(*place,
              (InstancePlace{chosen + "/" + stem + "_si.sock", chosen + "/" + stem + "_si.lock"}));
  }
  // An empty list gives no place at all rather than some default.
  EXPECT_FALSE(private_place(kIdentifier, std::vector<std::string>{}).has_value());
}

TEST(InstancePlaces, TheSharedPlaceComesFirst) {
  // Only the first entry is checked: the shared /tmp names come before any private place.
  const auto places = instance_places(kIdentifier);
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places[0],
            (InstancePlace{"/tmp/test_places_app_si.sock", "/tmp/test_places_app_si.lock"}));
}

// What another user leaves at a shared name; `stop` ends it (a planted listener runs on).
struct Planted {
  std::string path;
  // Pid of the forked listener; -1 when nothing runs or after stop.
  pid_t listener = -1;
  int received = -1;  // what the planted listener was sent
  ~Planted() { stop(); }
  // SIGKILL then waitpid reaps the child; resetting to -1 makes a second call, such as the one
  // from the destructor, do nothing.
  void stop() {
    if (listener > 0) {
      ::kill(listener, SIGKILL);
      ::waitpid(listener, nullptr, 0);
      listener = -1;
    }
  }
  // Reads until EOF, which only comes once the child's write end is closed as well, so it must
  // follow stop or it blocks for as long as the listener runs.
  std::string drain() {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(received, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(received);
    return out;
  }
};

void plant_file(const std::string& path) {
  std::ofstream(path) << "not a socket";
  ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
}

// lchown changes the link itself; chown would follow it to the missing target and fail.
void plant_symlink(const std::string& path) {
  ASSERT_EQ(::symlink("/nonexistent/elsewhere.sock", path.c_str()), 0);
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
}

// A listener of another user's that keeps whatever it is sent, and passes it on to `received`.
void plant_listener(Planted& planted) {
  // `ready` reports that the child is listening; `report` carries every byte the child is sent.
  int ready[2], report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(report[0]);
    ::alarm(30);
    // The gid is dropped before the uid because a non-root process can no longer change its gid.
    // alarm(30) ends a child nobody kills.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // No terminator is copied; the zeroed sockaddr_un supplies it.
    std::memcpy(address.sun_path, planted.path.data(), planted.path.size());
    // Mode 0666 lets the test's copy connect if it chose to, so receiving nothing shows that the
    // claim did not send it anything.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(planted.path.c_str(), 0666) != 0 || ::listen(fd, 8) != 0) {
      ::_exit(101);
    }
    (void)!::write(ready[1], "L", 1);
    // Serves connections until it is killed; stop or the alarm ends it.
    for (;;) {
      const int connection = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) {
        (void)!::write(report[1], buffer, static_cast<std::size_t>(n));
      }
      ::close(connection);
    }
  }
  ::close(ready[1]);
  ::close(report[1]);
  planted.listener = child;
  planted.received = report[0];
  char byte;
  // If the child exits before writing, its write end closes and read returns 0, failing here
  // instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";
  ::close(ready[0]);
}

// Another user's file, symlink, lock or listener at the shared names does not make copies run
// side by side: they meet in the private place, and the planted thing stays.
TEST(InstancePlaces, CopiesMeetInThePrivatePlacePastWhatAnotherUserPlanted) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  enum class What { File, Symlink, Listener, ListenerInOurFile, Lock };
  const std::pair<const char*, What> cases[] = {
      {"a regular file", What::File},
      {"a symlink", What::Symlink},
      {"a listening socket", What::Listener},
      {"a listener behind a socket file that is ours", What::ListenerInOurFile},
      {"a file at the lock", What::Lock}};
  for (const auto& [name, what] : cases) {
    SCOPED_TRACE(name);
    plugin_test::TempDir temp;
    ::chmod(temp.path().c_str(), 0755);  // the other user reaches the shared folder inside
    // A sticky, world-writable folder standing in for /tmp, beside a 0700 folder standing in for
    // the private place.
    const auto shared_folder = make_folder(temp.path() / "tmp", 01777);
    const auto own_folder = make_folder(temp.path() / "run", 0700);
    const InstancePlace shared{shared_folder + "/test_places_app_si.sock",
                               shared_folder + "/test_places_app_si.lock"};
    const auto own = private_place(kIdentifier, std::vector<std::string>{own_folder});
    ASSERT_TRUE(own.has_value());
    // Shared first, private second, in the same order instance_places uses.
    const std::vector<InstancePlace> places = {shared, *own};

    // Only the Lock case plants at the lock name; the other cases plant at the socket name.
    Planted planted{what == What::Lock ? shared.lock : shared.socket};
    switch (what) {
      case What::File:
      case What::Lock:
        plant_file(planted.path);
        break;
      case What::Symlink:
        plant_symlink(planted.path);
        break;
      case What::Listener:
        plant_listener(planted);
        break;
      case What::ListenerInOurFile:
        plant_listener(planted);
        // The socket file now belongs to us while the process listening on it is still the other
        // user, so the file's owner alone would pass; the test still expects that listener to get
        // nothing.
        ASSERT_EQ(::chown(planted.path.c_str(), ::getuid(), ::getgid()), 0);
        break;
    }
    struct stat before {};
    // Inode and owner are recorded so the checks after the hand-over can prove the planted entry
    // was neither removed nor replaced.
    ASSERT_EQ(::lstat(planted.path.c_str(), &before), 0);

    // The first copy is expected to skip past the planted entry and listen in the private folder.
    auto first = claim_instance(places, encode_message("/", {"first"}));
    ASSERT_EQ(first.kind, InstanceClaim::Kind::Listening);
    EXPECT_EQ(first.listener->path(), own->socket);
    plugin_test::Running running(first.listener);

    const std::vector<std::string> args = {"prog", "korvanta://gorevler"};
    EXPECT_EQ(claim_instance(places, encode_message("/second", args)).kind,
              InstanceClaim::Kind::HandedOver);
    struct stat after {};
    ASSERT_EQ(::lstat(planted.path.c_str(), &after), 0) << "the planted file was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);

    // Once the other user's file is gone, the next copy still finds the one that runs.
    planted.stop();
    ::unlink(planted.path.c_str());
    // With the shared name now empty, the third copy still reaches the running copy through the
    // private place.
    EXPECT_EQ(claim_instance(places, encode_message("/third", {"prog"})).kind,
              InstanceClaim::Kind::HandedOver);
    // Finding the running copy must not create anything at the shared name.
    EXPECT_FALSE(fs::exists(shared.socket));

    const auto messages = running.wait_for(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (InstanceMessage{"/second", args}));
    EXPECT_EQ(messages[1], (InstanceMessage{"/third", {"prog"}}));
    // Only the listener cases set `received`; for files, symlinks and locks it stays -1 and
    // nothing is drained.
    if (planted.received >= 0) {
      // drain reaches EOF here because stop already killed the child.
      EXPECT_EQ(planted.drain(), "") << "the other user's listener was sent the arguments";
    }
  }
}

}  // namespace
}  // namespace shell::plugins
