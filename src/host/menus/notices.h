// The host's message channel to the player: one short line shown over the bottom of the
// picture for a few seconds (a file that could not be written, for instance). The line that
// explains it in full still goes to standard error from whoever reports; the notice says
// in a few words what the player has to know. Main thread only.
#pragma once

#include <cstdint>

#include "host/menus/canvas.h"

inline constexpr int kKvNoticeChars = 63;        // longer text is shortened with "..."
inline constexpr int kKvNoticeFrames = 300;      // displayed frames a notice stays (5 s)

// The notices the host shows (each beside its full line on standard error).
inline constexpr const char *kKvNoticeStateNotSaved = "STATE NOT SAVED - SEE LOG";
inline constexpr const char *kKvNoticeStateNotLoaded = "STATE NOT LOADED - SEE LOG";
inline constexpr const char *kKvNoticeBatterySaveOff = "BATTERY SAVE OFF - SEE LOG";

// Shows `text` from now on (replacing the one shown); null or empty clears.
void kv_host_notice(const char *text);
// The notice shown now, "" when none.
const char *kv_host_notice_text(void);
// Displayed frames the notice shown now still stays (0 when none).
int kv_host_notice_frames_left(void);
// Once per displayed frame: the notice's time runs down.
void kv_host_notice_tick(void);
// A dark bar across the bottom of the canvas with the notice in the host font (nothing when
// there is no notice).
void kv_host_notice_render(const KvMenuCanvas *canvas);
