#pragma once
// How web views composite their pages, decided once at start. Without a hardware GPU, WebKit's
// accelerated compositing runs through a software GL renderer: the first frame waits for shader
// compilation, memory grows by the renderer's buffers, and the picture is no better. There the
// views draw without it; with a hardware GPU they keep WebKit's default.
//
//   GpuFacts facts = probe_gpu();                  // platform code (shell/gtk)
//   if (choose_compositing(facts) == Compositing::Never) ... policy "never" on every view
#include <optional>
#include <string>

namespace qv::shell {

enum class Compositing { WebKitDefault, Never };

struct GpuFacts {
  bool render_node = false;                // a DRI render node exists
  std::optional<std::string> gl_renderer;  // GL_RENDERER of a context on it; none when it failed
  bool webkit_override = false;            // the user set WebKit's own compositing variables
};

// WebKit's own variables win; else no render node, no usable GL, or a software renderer
// (llvmpipe, softpipe, swrast, lavapipe, SwiftShader and the like, in any letter case) give
// Never; a hardware renderer keeps WebKit's default.
Compositing choose_compositing(const GpuFacts& facts);

}  // namespace qv::shell
