#pragma once
// The pictures built into the program, as 32 x 32 RGBA (rows from the top, 4,096 bytes each):
// the default window icon and the tray icon. Generated from icons/ at build time.
#include <cstdint>
#include <span>

namespace qv::config {

inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;

std::span<const std::uint8_t> window_icon_rgba();
std::span<const std::uint8_t> tray_icon_rgba();

}  // namespace qv::config
