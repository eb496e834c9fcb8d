// The chat input's edit callback: keeps an ImGui input buffer in emoji display form.
#include <imgui.h>

#include <cstring>

#include "launcher/emoji_text.h"

int emoji_input_callback(ImGuiInputTextCallbackData *data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf || data->BufSize <= 0) return 0;
  char work[kEmojiRestoreCapacity];
  const size_t cap = static_cast<size_t>(data->BufSize) < sizeof work ? static_cast<size_t>(data->BufSize) : sizeof work;
  const size_t len = static_cast<size_t>(data->BufTextLen) < cap - 1 ? static_cast<size_t>(data->BufTextLen) : cap - 1;
  std::memcpy(work, data->Buf, len);
  work[len] = 0;
  int cursor = 0;
  if (!emoji_input_edit(work, cap, data->CursorPos, &cursor)) return 0;
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, work);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = cursor;
  return 0;
}
