#pragma once
// The balance window: a small frameless window near the top right corner of the primary
// screen, switched on and off by the command toggle_balance_hud.
#include <optional>

#include "shell/app.hpp"
#include "support/result.hpp"

namespace qv::app {

inline constexpr const char* kBalanceHudLabel = "balance-hud";
inline constexpr const char* kBalanceHudClosedEvent = "balance-hud-closed";

// The window's settings. When the primary monitor is known, it is placed in logical pixels with
// its right edge 24 and its top 76 logical pixels inside the work area's top right corner.
shell::WindowOptions balance_hud_window(const std::optional<shell::MonitorInfo>& primary);

// Switching on creates the window the first time and afterwards shows and focuses it; switching
// off hides it and tells the window "main". The answer is the new state.
Result<bool> toggle_balance_hud(shell::App& app, bool enabled);

}  // namespace qv::app
