#pragma once
// The application handle that the shell hands to commands that manage windows.
#include "support/result.hpp"

namespace qv::shell {

class App {
 public:
  virtual ~App() = default;
  // Creates, shows or hides the balance window; the answer is the enabled flag.
  virtual Result<bool> toggle_balance_hud(bool enabled) = 0;
};

}  // namespace qv::shell
