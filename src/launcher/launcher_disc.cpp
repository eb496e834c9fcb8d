// The disc list: labels, paths, selection, the SBI pairing and the fill of missing discs.
#include "launcher/launcher_disc.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/file_util.h"

namespace {

// Tracks a multi-disc game's discs on the model: the path each one uses, which is selected and
// which files can be read. lm_disc_init fills the list and must run before the other calls can
// find a disc. A user path overrides the entry's default path, and the lookups share that
// fallback. When the selected disc or its path changes, the effective path is handed to
// launcher_model_set_rom. Autofill takes the first readable disc and rewrites the number in its
// path to find the others.
const char kEmpty[] = "";

bool in_range(const LauncherModel *m, int index) {
  return m && m->disc_set && index >= 0 && index < m->disc_count;
}

// Callers check the index first. The result may point into disc_paths, so it changes when that
// disc's path is set again.
const char *effective_path(const LauncherModel *m, int index) {
  if (m->disc_paths[index][0]) return m->disc_paths[index];
  const char *def = m->disc_set[index].default_path;
  return def ? def : kEmpty;
}

// An entry without a positive number is numbered by position, so index 1 becomes disc 2.
int number_of(const LauncherModel *m, int index) {
  const int n = m->disc_set[index].number;
  return n > 0 ? n : index + 1;
}

bool ends_with_sbi(const char *path) {
  size_t n = std::strlen(path);
  if (n < 4) return false;
  const char *e = path + n - 4;
  return e[0] == '.' && std::tolower((unsigned char)e[1]) == 's' && std::tolower((unsigned char)e[2]) == 'b' &&
         std::tolower((unsigned char)e[3]) == 'i';
}

// Replaces every occurrence of word (any case) + sep + S (not followed by a digit) in
// src with the source's own word and separator followed by T. False when nothing was
// replaced or the result would exceed 511 characters.
bool replace_disc_number(const char *src, const char *word, const char *sep, int s, int t, std::string *out) {
  char digits_s[24];
  std::snprintf(digits_s, sizeof digits_s, "%d", s);
  char digits_t[24];
  std::snprintf(digits_t, sizeof digits_t, "%d", t);
  const size_t wl = std::strlen(word), sl = std::strlen(sep), dl = std::strlen(digits_s);
  out->clear();
  bool replaced = false;
  const size_t n = std::strlen(src);
  size_t i = 0;
  while (i < n) {
    bool match = i + wl + sl + dl <= n;
    // Only the source side is lowercased, so word has to be passed in lowercase.
    for (size_t k = 0; match && k < wl; ++k)
      match = std::tolower((unsigned char)src[i + k]) == word[k];
    match = match && std::memcmp(src + i + wl, sep, sl) == 0 && std::memcmp(src + i + wl + sl, digits_s, dl) == 0;
    const size_t end = i + wl + sl + dl;
    // A following digit means a longer number: looking for disc 1 must not turn "Disc 12" into
    // "Disc 22".
    if (match && end < n && std::isdigit((unsigned char)src[end])) match = false;
    if (match) {
      // Copying from src keeps the original capitals. With s=1 and t=2, "Disc 1/Game (Disc 1).cue"
      // becomes "Disc 2/Game (Disc 2).cue", folder included.
      out->append(src + i, wl + sl);
      out->append(digits_t);
      i = end;
      replaced = true;
    } else {
      out->push_back(src[i++]);
    }
    if (out->size() > 511) return false;
  }
  return replaced;
}

}  // namespace

void lm_disc_init(LauncherModel *m, const VantorLauncherCDisc *entries, int entry_count, int disc_number) {
  if (!m) return;
  m->disc_set = nullptr;
  m->disc_count = 0;
  m->disc_selected = -1;
  m->prepare_status[0] = '\0';
  for (auto &p : m->disc_paths) p[0] = '\0';
  // These early returns leave an empty list with selection -1, because the fields were reset
  // first.
  if (!entries || entry_count <= 0 || !entries[0].default_path || !entries[0].default_path[0]) return;
  int count = 0;
  while (count < entry_count && count < 8 && entries[count].default_path && entries[count].default_path[0]) ++count;
  // Only the pointer is kept, so the caller's array must outlive the model's use of it.
  m->disc_set = entries;
  m->disc_count = count;
  // With three discs, number 0 gives index 0, 2 gives index 1 and 9 is clamped to index 2.
  int sel = disc_number <= 0 ? 0 : disc_number - 1;
  m->disc_selected = sel > count - 1 ? count - 1 : sel;
}

int launcher_model_disc_count(const LauncherModel *m) { return (m && m->disc_set) ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel *m) {
  const int count = launcher_model_disc_count(m);
  if (count <= 0) return -1;
  if (m->disc_selected < 0) return 0;
  return m->disc_selected > count - 1 ? count - 1 : m->disc_selected;
}

int launcher_model_disc_number(const LauncherModel *m, int index) {
  return in_range(m, index) ? number_of(m, index) : 0;
}

// A generated label is written to this disc's own buffer in the model, so labels of different
// discs can be held at the same time.
const char *launcher_model_disc_label(LauncherModel *m, int index) {
  if (!in_range(m, index)) return kEmpty;
  const char *label = m->disc_set[index].label;
  if (label && *label) return label;
  std::snprintf(m->disc_labels[index], sizeof m->disc_labels[index], "Disc %d", number_of(m, index));
  return m->disc_labels[index];
}

const char *launcher_model_disc_path(const LauncherModel *m, int index) {
  return in_range(m, index) ? effective_path(m, index) : kEmpty;
}

void launcher_model_select_disc(LauncherModel *m, int index) {
  // Choosing the current disc again returns here, so the ROM is not set a second time.
  if (!in_range(m, index) || index == m->disc_selected) return;
  m->disc_selected = index;
  launcher_model_set_rom(m, effective_path(m, index));
}

void launcher_model_set_disc_path(LauncherModel *m, int index, const char *path) {
  if (!in_range(m, index)) return;
  // A null or empty path clears the override, and the disc falls back to its default path.
  if (!path) path = "";
  // An SBI file is not a disc image: it is paired with the disc's current path, and the path the
  // callback returns is stored instead. If pairing fails, the disc keeps its old path.
  if (ends_with_sbi(path)) {
    m->prepare_status[0] = '\0';
    const std::string current = effective_path(m, index);
    if (current.empty() || !m->sbi_pair_callback) {
      copy_str(m->prepare_status, sizeof m->prepare_status,
                   "Select a supported disc first, then select its matching SBI file.");
      return;
    }
    char paired[512] = {};
    if (!m->sbi_pair_callback(current.c_str(), path, paired, sizeof paired, m->prepare_status, sizeof m->prepare_status))
      return;
    // Bounds the string before it is copied, even if the callback filled all 512 bytes.
    paired[sizeof paired - 1] = '\0';
    m->prepare_status[sizeof m->prepare_status - 1] = '\0';
    copy_str(m->disc_paths[index], sizeof m->disc_paths[index], paired);
  } else {
    copy_str(m->disc_paths[index], sizeof m->disc_paths[index], path);
  }
  if (index == m->disc_selected) launcher_model_set_rom(m, effective_path(m, index));
}

// Taken from the default path even when a user path is set.
const char *launcher_model_disc_suggested_name(const LauncherModel *m, int index) {
  if (!in_range(m, index)) return kEmpty;
  const char *def = m->disc_set[index].default_path;
  if (!def || !*def) return kEmpty;
  return launcher::FileNamePart(def);
}

int launcher_model_disc_ready(const LauncherModel *m, int index) {
  if (!in_range(m, index)) return 0;
  return launcher::FileReadable(effective_path(m, index)) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel *m) {
  int n = 0;
  for (int i = 0; i < launcher_model_disc_count(m); ++i) n += launcher_model_disc_ready(m, i);
  return n;
}

// Returns how many discs were filled. Discs that are already readable are left alone, and at least
// one must be readable to serve as the pattern.
int launcher_model_autofill_sibling_discs(LauncherModel *m) {
  const int count = launcher_model_disc_count(m);
  if (count < 2) return 0;
  int source = -1;
  for (int i = 0; i < count && source < 0; ++i)
    if (launcher_model_disc_ready(m, i)) source = i;
  if (source < 0) return 0;
  const std::string source_path = effective_path(m, source);
  const int s = number_of(m, source);
  static const char *const kWords[] = {"disc", "cd"};
  static const char *const kSeps[] = {" ", ""};
  int filled = 0;
  for (int t = 0; t < count; ++t) {
    if (t == source || launcher_model_disc_ready(m, t)) continue;
    const int tn = number_of(m, t);
    // With equal numbers the rewritten path would be the source file itself.
    if (s == tn) continue;
    bool done = false;
    for (const char *word : kWords) {
      if (done || launcher_model_disc_ready(m, t)) break;
      for (const char *sep : kSeps) {
        std::string candidate;
        if (!replace_disc_number(source_path.c_str(), word, sep, s, tn, &candidate)) continue;
        // A rewritten name counts only if the file exists and can be read; otherwise the next
        // spelling is tried, in the order "disc 2", "disc2", "cd 2", "cd2".
        if (!launcher::FileReadable(candidate.c_str())) continue;
        // Going through the setter also updates the ROM when the filled disc is the selected one.
        launcher_model_set_disc_path(m, t, candidate.c_str());
        ++filled;
        done = true;
        break;
      }
    }
  }
  return filled;
}
