// An ImGui context for drawing launcher pages without a window.
#pragma once

#include <imgui.h>

namespace launcher_test {

// A new current context with a display of `w` x `h`, 60 frames a second, no ini file and a
// renderer that takes textures (so the font atlas is built on demand).
inline ImGuiContext *NewHeadlessContext(float w = 1100, float h = 880) {
  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(w, h);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  return ctx;
}

}  // namespace launcher_test
