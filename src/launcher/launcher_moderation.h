// The player's ignore/block list of lobby accounts ("moderation.ini"), one table per
// process. Ids and names come from the lobby server: before they are written, CR, LF
// and other control bytes are removed from both, and "=" from ids, so a peer cannot
// forge lines or sections of the file.
#pragma once

#include <cstddef>

constexpr int VANTOR_MODERATION_MAX = 512;

void vantor_moderation_load(const char *directory);
int vantor_moderation_save();
int vantor_moderation_level(const char *id);
int vantor_moderation_is_ignored(const char *id);
int vantor_moderation_is_blocked(const char *id);
void vantor_moderation_set(const char *id, const char *name, int level);
int vantor_moderation_count();
int vantor_moderation_get(int index, char *id_out, size_t id_capacity, char *name_out, size_t name_capacity,
                          int *level_out);
int vantor_moderation_blocked_list(char *out, size_t capacity);
// Forgets the list (not loaded, empty), as at process start.
void vantor_moderation_unload();

// The fixed comment header at the top of the file.
extern const char kModerationHeader[];
