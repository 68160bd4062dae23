// A command that cannot go on: the message names the file, option or value.
#pragma once

#include <stdexcept>

namespace kestrafon::commands {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrafon::commands
