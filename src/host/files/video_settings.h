// Widescreen video settings ("kv-video.ini", or the file named by --video-config)
// and the view geometry that follows from them: the canvas for a window, its place
// in the window, the captured Fit scale, the city map zoom, and the mapping of window
// points back to guest screen points.
#pragma once

#include <cstdint>
#include <string>

#include "render/viewport.h"

struct KvVideoSettings {
  uint8_t enabled;          // widescreen view on
  int32_t aspect;           // index into the aspect table (0 to 8)
  uint8_t centered;         // 1: core view in the middle of the canvas; 0: top left
  double fit_scale;         // Fit: window pixels per canvas pixel vertically (0 = not set)
  double fit_pixel_aspect;  // Fit: canvas pixel width relative to its height (0 = not set)
  double map_zoom;          // city map zoom (0 means 1)
};

enum KvAspect : int32_t {
  KV_ASPECT_FIT = 0,
  KV_ASPECT_HEIGHT = 1,
  KV_ASPECT_WIDTH = 2,
  KV_ASPECT_4_3 = 3,
  KV_ASPECT_8_7 = 4,
  KV_ASPECT_16_10 = 5,
  KV_ASPECT_16_9 = 6,
  KV_ASPECT_21_9 = 7,
  KV_ASPECT_32_9 = 8,
  KV_ASPECT_COUNT = 9,
};

void KvVideoDefaults(KvVideoSettings *settings);
// Defaults, then the file; a missing file is not an error. Any invalid value of a
// known key (or a file that is not a regular file or is too large) fails the load
// and leaves the defaults: a file is taken whole or not at all. On failure `error`, when
// given, says why: "KEY=VALUE; expected ..." for the first refused value, or what is wrong
// with the file; *unreadable (when given) tells the second case (the file was not read at
// all) from the first. Bytes of the value that are not printable appear as \xNN.
bool KvVideoLoad(KvVideoSettings *settings, const char *path, std::string *error = nullptr,
                 bool *unreadable = nullptr);
// Writes the file through "<path>.tmp". Refused for a null path, an aspect outside
// 0 to 8, a number the loader would refuse (not finite, outside 0 to 16384), or a
// path whose "%s.tmp" would not fit in 1,023 characters. *why (when given) says why the
// file was not written.
bool KvVideoSave(const KvVideoSettings *settings, const char *path, std::string *why = nullptr);

// Name ("Fit", "16:9", ...) and label ("Fit to window", ...); an index outside 0 to 8
// gives those of index 0.
const char *KvAspectName(int32_t index);
const char *KvAspectLabel(int32_t index);
// Exact, case-sensitive match of a name; index_out is written only on success.
bool KvParseAspect(const char *text, int32_t *index_out);

// The canvas for a window of window_width x window_height render-output pixels.
void KvVideoViewport(KvViewport *viewport_out, const KvVideoSettings *settings, int window_width,
                     int window_height);
// The canvas's rectangle in the window (empty for a degenerate window or canvas).
KvVideoRect KvVideoDestination(int window_width, int window_height, KvViewport viewport);
// Stores the canvas's scale in this window into fit_scale and fit_pixel_aspect.
void KvVideoCaptureScale(KvVideoSettings *settings, int window_width, int window_height, KvViewport viewport);
// Multiplies the map zoom by factor (limited to max(w, h) / 65536 .. 4); true when it
// changed.
bool KvVideoZoom(KvVideoSettings *settings, int window_width, int window_height, double factor,
                 KvViewport viewport);
// The least map zoom on a canvas: max(width, height) / 65536 (the whole zoomed span of a row
// then still fits the 16.16 arithmetic). A loaded MapZoom above 0 is raised to the least
// zoom of the smallest canvas, 256 x 224.
double KvVideoZoomFloor(KvViewport viewport);
// The city zoom of a pass on this canvas: MapZoom when above 0, else 1; replaced by
// override_text (KV_CITY_ZOOM) when that reads as one positive number; raised to
// KvVideoZoomFloor(viewport).
double KvVideoCityZoom(const KvVideoSettings *settings, const char *override_text, KvViewport viewport);

// Canvas position (real numbers) for a window point; false outside the rectangle
// (left and top edges included, right and bottom excluded).
bool KvVideoWindowToCanvas(KvVideoRect rect, int window_width, int window_height, int output_width,
                           int output_height, double x, double y, int canvas_width, int canvas_height,
                           double *x_out, double *y_out);
