/*
 * Matches a page invocation's command name against a fixed table of the eight page commands, in
 * table order. The matching handler takes over the reply. False means no name matched.
 */
#include <array>
#include <string_view>

#include "commands/commands.hpp"
#include "korvanta.hpp"

namespace korvanta {

namespace {

struct Command {
  std::string_view name;
  void (*run)(shell::Invoke&);
};

constexpr std::array kCommands{
    Command{"bosta", commands::bosta},       Command{"rozet", commands::rozet},
    Command{"hedef", commands::hedef},       Command{"bildir", commands::bildir},
    Command{"magaza", commands::magaza},     Command{"pencere", commands::pencere},
    Command{"tarayici", commands::tarayici}, Command{"guncelle", commands::guncelle},
};

}  // namespace

bool dispatch_command(shell::Invoke invoke) {
  for (const Command& command : kCommands) {
    if (invoke.command == command.name) {
      command.run(invoke);
      return true;
    }
  }
  // No entry matched, so nothing has been replied to the invocation here.
  return false;
}

}  // namespace korvanta
