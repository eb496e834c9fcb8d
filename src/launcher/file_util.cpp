// The launcher's file helpers: trimming, the safe publisher and its text writers, the
// bounded readers, and the size checks of picture files.
//
// Index:
//   1. text trimming
//   2. opening, reading and failing, for both sides
//   3. writing: the safe publisher (PublishFileAtomic), the text and line writers
//   4. reading: whole files, heads, the set-aside of an unreadable file, the bounded text file
//   5. pictures: the size checks of PNG, JPEG, TGA, BMP and GIF before they are decoded
#include "launcher/file_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace launcher {

// ---- 1. text trimming ---------------------------------------------------------------------------

bool IsTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

void TrimRight(char *s) {
  size_t n = std::strlen(s);
  while (n > 0 && IsTrimSpace(s[n - 1])) s[--n] = '\0';
}

char *TrimLeft(char *s) {
  while (IsTrimSpace(*s)) ++s;
  return s;
}

char *Trim(char *s) {
  TrimRight(s);
  return TrimLeft(s);
}

// ---- 2. opening, reading and failing, for both sides --------------------------------------------

namespace {

// Opens path for a whole read and sizes it; on Ok *fd is open and *size fits the cap.
ReadStatus OpenWhole(const char *path, uint64_t cap, int *fd, size_t *size, uint64_t *size_out) {
  *fd = -1;
  *size = 0;
  if (size_out) *size_out = 0;
  if (!path || !*path) return ReadStatus::Missing;
  const int f = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Refused;
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(f);
    return ReadStatus::Refused;
  }
  if (size_out) *size_out = static_cast<uint64_t>(st.st_size);
  if (static_cast<uint64_t>(st.st_size) > cap || static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
    ::close(f);
    return ReadStatus::Refused;
  }
  *fd = f;
  *size = static_cast<size_t>(st.st_size);
  return ReadStatus::Ok;
}

// Reads exactly size bytes; false on a short read or an error. Closes fd.
bool ReadExact(int fd, uint8_t *dst, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, dst + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == size;
}

std::atomic<unsigned> s_temp_counter{0};

// Stores "<what>: <errno text>" (or just what) in *error and returns status.
PublishStatus Fail(std::string *error, const char *what, PublishStatus status) {
  if (error) {
    *error = what;
    if (errno) {
      *error += ": ";
      *error += std::strerror(errno);
    }
  }
  return status;
}

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path stands for: the path itself, or, when it is a symbolic link, where the
// link (and any link it leads to) points, a relative link read against the link's folder.
// False when a link cannot be read or the chain is longer than 40 links.
bool FollowLinks(const std::string &path, std::string *out) {
  std::string p = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = p;
      return true;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0 || static_cast<size_t>(n) >= buf.size() - 1) return false;
    const std::string link(buf.data(), static_cast<size_t>(n));
    p = link[0] == '/' ? link : DirectoryOf(p) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

template <class Buf>
ReadStatus ReadInto(const char *path, uint64_t cap, Buf *out, uint64_t *size_out) {
  out->clear();
  int fd = -1;
  size_t size = 0;
  const ReadStatus st = OpenWhole(path, cap, &fd, &size, size_out);
  if (st != ReadStatus::Ok) return st;
  out->resize(size);
  if (!ReadExact(fd, reinterpret_cast<uint8_t *>(out->data()), size)) {
    out->clear();
    return ReadStatus::Refused;
  }
  return ReadStatus::Ok;
}

}  // namespace

// ---- 3. writing ---------------------------------------------------------------------------------

bool WriteFileAtomic(const std::string &path, const std::string &text) {
  return PublishFileAtomic(path, reinterpret_cast<const uint8_t *>(text.data()), text.size()) == PublishStatus::Ok;
}

bool WriteLinesAtomic(const std::string &path, const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) {
    out += l;
    out += '\n';
  }
  return WriteFileAtomic(path, out);
}

bool ReadLine(std::FILE *f, std::string *line) {
  line->clear();
  if (!f) return false;
  char piece[256];
  while (std::fgets(piece, sizeof piece, f)) {
    line->append(piece);
    if (!line->empty() && line->back() == '\n') break;
  }
  return !line->empty();
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    const size_t nl = end;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

const char *FileNamePart(const char *path) {
  if (!path) return "";
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

AtomicTextFile::AtomicTextFile(std::string path) : path_(std::move(path)) {
  stream_ = ::open_memstream(&buffer_, &size_);
}

AtomicTextFile::~AtomicTextFile() {
  if (stream_) std::fclose(stream_);
  std::free(buffer_);
}

bool AtomicTextFile::Commit() {
  if (!stream_) return false;
  const bool ok = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return ok && WriteFileAtomic(path_, std::string(buffer_ ? buffer_ : "", size_));
}

PublishStatus PublishFileAtomic(const std::string &path, const uint8_t *data, size_t size, std::string *error,
                                PublishTarget kind) {
  errno = 0;
  if (path.empty()) return Fail(error, "empty path", PublishStatus::WriteFailed);
  std::string target = path;
  struct stat at {};
  if (kind == PublishTarget::OwnFile && ::lstat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) {
    errno = 0;
    return Fail(error, "it is a symbolic link, not a regular file; it is left as it is", PublishStatus::WriteFailed);
  }
  if (kind == PublishTarget::PlayerFile && !FollowLinks(path, &target))
    return Fail(error, "cannot follow the symbolic link", PublishStatus::WriteFailed);
  // Only a regular file is ever replaced: a FIFO, a device or a folder at the target (or a
  // link to one) stays as it is, and no temporary file is made beside it.
  struct stat present {};
  if (::stat(target.c_str(), &present) == 0 && !S_ISREG(present.st_mode)) {
    errno = 0;
    return Fail(error, "it is not a regular file", PublishStatus::WriteFailed);
  }

  // 1. A fresh temporary file of our own beside the target.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = target + ".tmp." + std::to_string(::getpid()) + "-" + std::to_string(s_temp_counter.fetch_add(1) + 1);
    errno = 0;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(error, "cannot create the temporary file", PublishStatus::WriteFailed);
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

  // 2. Written, synced, size-checked and closed.
  const char *failed = nullptr;
  size_t done = 0;
  while (!failed && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed = "cannot write the temporary file";
    else done += static_cast<size_t>(n);
  }
  if (!failed && ::fsync(fd) != 0) failed = "cannot sync the temporary file";
  struct stat st {};
  if (!failed && (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != static_cast<uint64_t>(size)))
    failed = "the temporary file has the wrong size";
  if (::close(fd) != 0 && !failed) failed = "cannot close the temporary file";
  PublishStatus status = failed ? PublishStatus::WriteFailed : PublishStatus::Ok;

  // 3. Renamed over the target (the link's target when the path is a link).
  if (!failed && ::rename(tmp.c_str(), target.c_str()) != 0) {
    failed = "cannot rename the temporary file over the target";
    status = PublishStatus::RenameFailed;
  }
  if (failed) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return Fail(error, failed, status);
  }
  // 4. The rename itself made durable.
  const int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return PublishStatus::Ok;
}

// ---- 4. reading ---------------------------------------------------------------------------------

bool FileReadable(const char *path) {
  if (!path || !*path) return false;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::string *out, uint64_t *size_out) {
  return ReadInto(path, cap, out, size_out);
}

bool SetAsideUnreadable(const std::string &path, uint64_t cap, std::string *note) {
  note->clear();
  int fd = -1;
  size_t size = 0;
  const ReadStatus st = OpenWhole(path.c_str(), cap, &fd, &size, nullptr);
  if (fd >= 0) ::close(fd);
  if (st != ReadStatus::Refused) return true;
  struct stat pst {};
  if (::stat(path.c_str(), &pst) == 0 && !S_ISREG(pst.st_mode)) {
    *note = path + " is not a regular file; it is not replaced, so this change is not saved";
    return false;
  }
  const std::string bak = path + ".bak";
  struct stat bst {};
  if (::lstat(bak.c_str(), &bst) == 0) {
    *note = path + " could not be read and " + bak +
            " already exists; neither is replaced, so this change is not saved";
    return false;
  }
  if (::rename(path.c_str(), bak.c_str()) != 0) {
    *note = path + " could not be read nor set aside (" + std::strerror(errno) +
            "); it is not replaced, so this change is not saved";
    return false;
  }
  *note = path + " could not be read; it is kept as " + bak + " and a new one is written";
  return true;
}

ReadStatus ReadFileHead(const char *path, size_t count, std::vector<uint8_t> *out) {
  out->clear();
  int fd = -1;
  size_t size = 0;
  const ReadStatus st = OpenWhole(path, UINT64_MAX, &fd, &size, nullptr);
  if (st != ReadStatus::Ok) return st;
  out->resize(size < count ? size : count);
  if (!ReadExact(fd, out->data(), out->size())) {
    out->clear();
    return ReadStatus::Refused;
  }
  return ReadStatus::Ok;
}

ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::vector<uint8_t> *out, uint64_t *size_out) {
  return ReadInto(path, cap, out, size_out);
}

std::string RefusalReason(const char *path, uint64_t cap, uint64_t size, int read_errno) {
  struct stat st {};
  const bool known = path && ::stat(path, &st) == 0;
  if (known && !S_ISREG(st.st_mode)) return "it is not a regular file";
  if (known && size > cap) return "it is larger than " + std::to_string(cap) + " bytes";
  return std::strerror(read_errno ? read_errno : EIO);
}

size_t BlankNulLines(std::string *text, const char *path) {
  size_t blanked = 0;
  // From one NUL to the next: the line around each is emptied, its line feed kept.
  for (size_t nul = text->find('\0'); nul != std::string::npos; ++blanked) {
    const size_t feed = nul == 0 ? std::string::npos : text->rfind('\n', nul - 1);
    const size_t start = feed == std::string::npos ? 0 : feed + 1;
    const size_t end = std::min(text->find('\n', nul), text->size());
    text->erase(start, end - start);
    nul = text->find('\0', start);
  }
  if (blanked)
    std::fprintf(stderr, "[launcher] %s: %zu line%s holding a NUL byte ignored\n", path ? path : "", blanked,
                 blanked == 1 ? "" : "s");
  return blanked;
}

BoundedTextFile::BoundedTextFile(const char *path, uint64_t cap) {
  if (!path || !*path) return;
  uint64_t size = 0;
  errno = 0;
  status_ = ReadWholeFile(path, cap, &text_, &size);
  const int read_errno = errno;
  if (status_ == ReadStatus::Refused) {
    std::fprintf(stderr, "[launcher] %s not read: %s\n", path, RefusalReason(path, cap, size, read_errno).c_str());
    return;
  }
  if (status_ != ReadStatus::Ok) return;
  BlankNulLines(&text_, path);
  stream_ = ::fmemopen(text_.data(), text_.size(), "r");
  if (!stream_) {
    std::fprintf(stderr, "[launcher] %s not read: %s\n", path, std::strerror(errno));
    status_ = ReadStatus::Refused;
  }
}

BoundedTextFile::~BoundedTextFile() {
  if (stream_) std::fclose(stream_);
}

// ---- 5. pictures --------------------------------------------------------------------------------

bool IsPng(const uint8_t *data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return data && size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

bool PngChunksFit(const uint8_t *data, size_t size) {
  if (!IsPng(data, size)) return false;
  size_t at = 8;
  while (size - at >= 8) {
    const uint32_t length = static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
                            static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
    const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
    at += 8;
    if (length > size - at) return false;
    if (end) return true;
    at += length;
    at += size - at < 4 ? size - at : 4;  // the CRC (not checked)
  }
  return true;
}

namespace {

uint32_t Be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool Refuse(std::string *why, const char *text) {
  if (why) *why = text;
  return false;
}

// Bytes of filtered scanlines a PNG of these header values needs (each row one filter byte
// and its packed samples; an interlaced picture, its seven passes). 0 for a header the
// decoder or the loaders refuse anyway.
uint64_t PngRawBytes(const uint8_t *ihdr) {
  const uint64_t w = Be32(ihdr), h = Be32(ihdr + 4);
  const unsigned depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
  unsigned channels = 0;
  switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
  }
  // Beyond 16384 pixels a side or 32 Mi pixels in all, no loader here takes the picture.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || w * h > (32u << 20) || depth == 0 || depth > 16) return 0;
  auto rows = [&](uint64_t pw, uint64_t ph) { return pw && ph ? ph * (1 + (pw * channels * depth + 7) / 8) : 0; };
  if (interlace == 0) return rows(w, h);
  static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};  // x0, y0, dx, dy
  uint64_t total = 0;
  for (const auto &p : kPass) {
    const uint64_t x0 = uint64_t(p[0]), y0 = uint64_t(p[1]);
    if (w > x0 && h > y0) total += rows((w - x0 + uint64_t(p[2]) - 1) / uint64_t(p[2]), (h - y0 + uint64_t(p[3]) - 1) / uint64_t(p[3]));
  }
  return total;
}

bool PngFits(const uint8_t *data, size_t size, std::string *why) {
  if (!PngChunksFit(data, size)) return Refuse(why, "a PNG chunk runs past the end of the file");
  uint64_t need = 0;
  bool have_header = false, have_data = false, raw_deflate = false;
  z_stream z{};
  bool z_open = false;
  uint64_t inflated = 0;
  bool ended = false, fits = true;
  const char *fault = nullptr;
  size_t at = 8;
  while (fits && size - at >= 8) {
    const uint32_t length = Be32(data + at);
    const uint8_t *type = data + at + 4, *body = data + at + 8;
    at += 8 + size_t(length);
    at += size - at < 4 ? size - at : 4;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "CgBI", 4) == 0) raw_deflate = true;  // Apple's variant: deflate without zlib's frame
    if (std::memcmp(type, "IHDR", 4) == 0 && !have_header && length >= 13) {
      have_header = true;
      need = PngRawBytes(body);
      if (need == 0) return Refuse(why, "the PNG's header declares no picture the loaders take");
    }
    if (std::memcmp(type, "IDAT", 4) != 0) continue;
    if (!have_header) break;  // the decoder refuses data before the header
    if (length == 0) {
      if (!have_data) fits = false, fault = "an empty IDAT chunk comes before the picture's data";
      continue;
    }
    have_data = true;
    if (ended) continue;
    if (!z_open) {
      if (inflateInit2(&z, raw_deflate ? -15 : 15) != Z_OK) return Refuse(why, "no memory to check the PNG's data");
      z_open = true;
    }
    // The data is inflated into a small scratch buffer only to count what it makes.
    static thread_local uint8_t scratch[1 << 16];
    z.next_in = const_cast<uint8_t *>(body);
    z.avail_in = length;
    while (z.avail_in > 0 && !ended) {
      z.next_out = scratch;
      z.avail_out = sizeof scratch;
      const int rc = inflate(&z, Z_NO_FLUSH);
      inflated += sizeof scratch - z.avail_out;
      if (inflated > need) {
        fits = false, fault = "the PNG's data inflates to more than its declared picture needs";
        break;
      }
      if (rc == Z_STREAM_END) ended = true;
      else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) {
        fits = false, fault = "the PNG's compressed data is corrupt";
        break;
      }
    }
  }
  if (z_open) inflateEnd(&z);
  if (fits && have_header && inflated < need)
    fits = false, fault = "the PNG's data is shorter than its declared picture needs";
  return fits || Refuse(why, fault);
}

bool JpegFits(const uint8_t *data, size_t size, std::string *why) {
  // The decoder skips 0xFF fill bytes before each marker, the first (SOI) included.
  size_t at = 0;
  while (at < size && data[at] == 0xFF) ++at;
  if (at == 0 || at >= size || data[at] != 0xD8) return true;  // not a JPEG
  ++at;
  auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
  bool in_scan = false;
  while (at + 1 < size) {
    if (data[at] != 0xFF) {  // entropy-coded data, or bytes the decoder skips between segments
      ++at;
      continue;
    }
    const unsigned marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || (in_scan && marker >= 0xD0 && marker <= 0xD7)) {  // stuffed byte, restart marker
      at += 2;
      continue;
    }
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      at += 2;
      continue;
    }
    const size_t length = (byte(at + 2) << 8) | byte(at + 3);
    if (length < 2) return true;  // the decoder stops here
    if (marker == 0xC4) {
      // One or more tables, each a class/index byte, 16 code counts and the codes; the
      // decoder reads them as the segment's length says, past its end if need be.
      size_t p = at + 4;
      long left = long(length) - 2;
      while (left > 0) {
        size_t codes = 0;
        for (size_t i = 1; i <= 16; ++i) codes += byte(p + i);
        if (codes > 256) return Refuse(why, "a JPEG Huffman table declares more than 256 codes");
        p += 17 + codes;
        left -= long(17 + codes);
      }
    }
    in_scan = marker == 0xDA;
    at += 2 + length;
  }
  return true;
}

uint32_t Le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t *p) { return Le16(p) | Le16(p + 2) << 16; }

// The fewest bytes a JPEG of this frame can hold: every 8 x 8 block of its full-resolution
// component takes at least one bit of coded data (its DC code), progressive or not.
bool JpegFrameFits(const uint8_t *data, size_t size, std::string *why) {
  size_t at = 2;
  while (at + 9 < size) {
    if (data[at] != 0xFF) return true;  // the segment walk lost its way: the decoder judges
    const unsigned marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const size_t length = (size_t(data[at + 2]) << 8) | data[at + 3];
    if (marker >= 0xC0 && marker <= 0xC2) {
      const uint64_t h = (uint64_t(data[at + 5]) << 8) | data[at + 6];
      const uint64_t w = (uint64_t(data[at + 7]) << 8) | data[at + 8];
      const uint64_t blocks = ((w + 7) / 8) * ((h + 7) / 8);
      if (size < blocks / 8) return Refuse(why, "the JPEG file is shorter than its declared picture needs");
      return true;
    }
    if (marker == 0xDA || length < 2) return true;
    at += 2 + length;
  }
  return true;
}

// Uncompressed and run-length TGA: the header, its ID and colour map, and the pixels (a
// run-length packet stands for at most 128 pixels and takes its header byte and one pixel).
bool TgaFits(const uint8_t *data, size_t size, std::string *why) {
  if (size < 18) return true;
  const unsigned type = data[2], cmap_type = data[1];
  if (cmap_type > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return true;
  const uint64_t w = Le16(data + 12), h = Le16(data + 14), depth = data[16];
  if (w == 0 || h == 0 || depth == 0) return true;  // the decoder refuses it
  const uint64_t pixel = (depth + 7) / 8;
  uint64_t need = 18 + data[0];
  if (cmap_type == 1) need += uint64_t(Le16(data + 5)) * ((uint64_t(data[7]) + 7) / 8);
  need += type >= 9 ? (w * h + 127) / 128 * (1 + pixel) : w * h * pixel;
  return size >= need || Refuse(why, "the TGA file is shorter than its declared picture needs");
}

// BMP (the decoder takes only uncompressed rows): the pixel data's offset and every row,
// padded to four bytes.
bool BmpFits(const uint8_t *data, size_t size, std::string *why) {
  if (size < 30) return true;
  const uint32_t header = Le32(data + 14);
  uint64_t w = 0, h = 0, depth = 0;
  if (header == 12) {
    w = Le16(data + 18), h = Le16(data + 20), depth = Le16(data + 24);
  } else {
    const int32_t sh = static_cast<int32_t>(Le32(data + 22));
    w = Le32(data + 18), h = sh < 0 ? uint64_t(-int64_t(sh)) : uint64_t(sh), depth = Le16(data + 28);
  }
  if (w == 0 || h == 0 || depth == 0 || w > (1u << 24)) return true;
  const uint64_t start = std::max<uint64_t>(Le32(data + 10), 14 + uint64_t(header));
  const uint64_t need = start + (w * depth + 31) / 32 * 4 * h;
  return size >= need || Refuse(why, "the BMP file is shorter than its declared picture needs");
}

// GIF: an LZW code of at most 12 bits stands for at most 4,096 pixels of the screen.
bool GifFits(const uint8_t *data, size_t size, std::string *why) {
  if (size < 10) return true;
  const uint64_t pixels = uint64_t(Le16(data + 6)) * Le16(data + 8);
  const uint64_t need = 13 + (pixels + 4095) / 4096 * 12 / 8;
  return size >= need || Refuse(why, "the GIF file is shorter than its declared picture needs");
}

}  // namespace

bool PictureBytesFit(const uint8_t *data, size_t size, std::string *why) {
  if (!data) return true;
  if (IsPng(data, size)) return PngFits(data, size, why);
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
    return JpegFits(data, size, why) && JpegFrameFits(data, size, why);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return BmpFits(data, size, why);
  if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return GifFits(data, size, why);
  return JpegFits(data, size, why) && TgaFits(data, size, why);
}

}  // namespace launcher
