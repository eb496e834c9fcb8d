/*
 * Deletes a directory tree from the leaves up, since rmdir needs an empty directory, and uses
 * lstat so that a symbolic link is removed itself and not followed.
 */
#include "model_test_util.h"

#include <dirent.h>
#include <sys/stat.h>

namespace launcher_test {

void TempCwd::RemoveTree(const std::string &dir) {
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string p = dir + "/" + name;
      struct stat st {};
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(p);
      else unlink(p.c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

}  // namespace launcher_test
