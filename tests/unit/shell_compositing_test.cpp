/*
 * Table checks of choose_compositing, which turns three facts about the machine into Never or
 * WebKitDefault; the first test varies the renderer name alone, the second the facts around it.
 */
#include <gtest/gtest.h>

#include "shell/compositing.hpp"

using namespace qv::shell;

TEST(Compositing, SoftwareRenderersAreRecognised) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa Software Rasterizer", true},
      {"Software Rasterizer", true},
      {"swrast", true},
      {"Google SwiftShader", true},
      {"llvmpipe", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Intel(R) UHD Graphics)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // With a render node present and WebKit's variable unset, the name alone decides. An empty
    // name does not count as software, and one hardware row mentions LLVM, so matching on that
    // word would be wrong.
    const GpuFacts facts{true, std::string(c.renderer), false};
    EXPECT_EQ(choose_compositing(facts), c.software ? Compositing::Never : Compositing::WebKitDefault) << c.renderer;
  }
}

TEST(Compositing, DecisionFollowsTheGpu) {
  struct Case {
    const char* name;
    GpuFacts facts;
    Compositing expected;
  };
  // A missing renderer gives Never, unlike the empty name above, and WebKit's own variable wins
  // even with no render node.
  const Case cases[] = {
      {"no render node", {false, std::nullopt, false}, Compositing::Never},
      {"render node, no GL context", {true, std::nullopt, false}, Compositing::Never},
      {"render node, software renderer", {true, std::string("llvmpipe (LLVM 15.0.6, 256 bits)"), false},
       Compositing::Never},
      {"hardware renderer", {true, std::string("Mesa Intel(R) Xe Graphics (TGL GT2)"), false},
       Compositing::WebKitDefault},
      {"WebKit's own variable set, no GPU", {false, std::nullopt, true}, Compositing::WebKitDefault},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_compositing(c.facts), c.expected) << c.name;
}
