/*
 * Picks the compositing mode from the probed facts and gives up accelerated compositing unless a
 * hardware GL renderer is known to be there.
 */
#include "shell/compositing.hpp"

#include <array>

#include "support/text.hpp"

namespace qv::shell {

namespace {

bool is_software_renderer(std::string_view gl_renderer) {
  static constexpr std::array<std::string_view, 6> kSoftware = {"llvmpipe", "softpipe", "swrast", "software",
                                                                "lavapipe", "swiftshader"};
  // A substring match on the lowered name, so "Gallium on LLVMPIPE" is found through "llvmpipe".
  const std::string lower = text::to_lower_ascii(gl_renderer);
  for (std::string_view s : kSoftware) {
    if (lower.find(s) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Compositing choose_compositing(const GpuFacts& facts) {
  if (facts.webkit_override) return Compositing::WebKitDefault;
  // The name is tested last because it may be read only once it is known to be present.
  if (!facts.render_node || !facts.gl_renderer || is_software_renderer(*facts.gl_renderer)) return Compositing::Never;
  return Compositing::WebKitDefault;
}

}  // namespace qv::shell
