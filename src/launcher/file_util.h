// Small file helpers of the launcher library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <string>
#include <vector>

namespace launcher {

enum class PublishStatus { Ok, WriteFailed, RenameFailed };

// The program's one safe writer, used by the launcher and the host alike. The bytes go to a
// fresh temporary file with a name of its own in the target's directory
// ("<name>.tmp.<process>-<n>", created exclusively, so neither a stale file nor a second
// writer is ever touched), are written, synced and size-checked, and the temporary file is
// then renamed over the target and the directory synced. A target that is a symbolic link
// (or a chain of them) is followed: the file it points to is replaced and the link stays.
// Only a regular file is replaced: a target that is a FIFO, a device or a folder (or a link
// to one) is refused and left as it is.
// The replaced file keeps its permissions; a new one gets 0666 less the umask. On any
// failure the target is untouched, the temporary file is removed, and *error (when given)
// says which step failed and why.
// That is the rule for the player's own files (saves, settings, key bindings). A file the
// program makes of its own (a dump, a report) is published with PublishTarget::OwnFile: the
// name is never followed, and a link there is refused and left as it is like a FIFO.
enum class PublishTarget { PlayerFile, OwnFile };
PublishStatus PublishFileAtomic(const std::string &path, const uint8_t *data, size_t size,
                                std::string *error = nullptr, PublishTarget target = PublishTarget::PlayerFile);

// The same for text; true when the file was replaced.
bool WriteFileAtomic(const std::string &path, const std::string &text);

// Each line written with a line feed, through WriteFileAtomic.
bool WriteLinesAtomic(const std::string &path, const std::vector<std::string> &lines);

// Before a file is written anew: a regular file at `path` that its reader refuses (not
// readable, or larger than `cap`) was never read, so replacing it would lose what it holds.
// It is renamed to "<path>.bak" first and *note says so; true when the write may go on
// (nothing there, a readable file, or one now set aside). False, with *note saying why, when
// the path is no regular file (a FIFO, device or folder is left as it is), "<path>.bak"
// already exists or the rename fails: nothing is replaced.
bool SetAsideUnreadable(const std::string &path, uint64_t cap, std::string *note);

// Splits text at line feeds, dropping a carriage return before each and the empty piece
// after a final line feed.
std::vector<std::string> SplitLines(const std::string &text);

// The next line of `f` into *line, whole whatever its length (its line feed kept when it has
// one), so that no reader ever takes the tail of a long line for a line of its own. False at
// the end of the stream.
bool ReadLine(std::FILE *f, std::string *line);

// Trimming of the binding files' lines in place: space, tab, CR, LF, FF and VT count as
// white space. TrimLeft and Trim return the first kept character.
bool IsTrimSpace(char c);
void TrimRight(char *s);
char *TrimLeft(char *s);
char *Trim(char *s);

// The last component of a path ('/' and '\\' both separate).
const char *FileNamePart(const char *path);

// A text file composed with stdio calls in memory and written through WriteFileAtomic on
// Commit (nothing is written when the buffer could not be opened or Commit is not called).
class AtomicTextFile {
 public:
  explicit AtomicTextFile(std::string path);
  ~AtomicTextFile();
  AtomicTextFile(const AtomicTextFile &) = delete;
  AtomicTextFile &operator=(const AtomicTextFile &) = delete;
  // The stream to write to; null when no buffer could be opened.
  std::FILE *stream() const { return stream_; }
  bool Commit();

 private:
  std::string path_;
  char *buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE *stream_ = nullptr;
};

// True when path is non-empty and names a file that opens for reading (opened without
// blocking, so a FIFO never stalls the caller).
bool FileReadable(const char *path);

enum class ReadStatus { Ok, Missing, Refused };

// The one whole-file reader of the library. Reads a regular file of at most `cap` bytes
// into *out. Missing: the path names nothing; Refused: it exists but is not a regular
// file, cannot be read, or is larger than the cap (*out is then empty). *size_out (when
// given) receives the file's size whenever it is a regular file, even above the cap.
ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::string *out, uint64_t *size_out = nullptr);
ReadStatus ReadWholeFile(const char *path, uint64_t cap, std::vector<uint8_t> *out, uint64_t *size_out = nullptr);
// The first `count` bytes (fewer when the file is shorter) of a regular file, with the same
// refusals as ReadWholeFile apart from the size cap.
ReadStatus ReadFileHead(const char *path, size_t count, std::vector<uint8_t> *out);

// The one reason ReadWholeFile refused `path` (read with that cap, `size` and errno as it left
// them): "it is not a regular file", "it is larger than <cap> bytes", or the system's reason.
std::string RefusalReason(const char *path, uint64_t cap, uint64_t size, int read_errno);

// Text of a settings or binding file as its readers take it: every line holding a NUL byte is
// a bad line and is emptied (its line feed kept), with one line on standard error naming the
// file, so no reader takes a key or value that ends at the NUL. The number of lines emptied.
size_t BlankNulLines(std::string *text, const char *path);

// A text file read whole through ReadWholeFile (a regular file of at most `cap` bytes) and
// offered as a read-only stdio stream over its bytes, so a line reader keeps its fgets loop
// and never waits on a FIFO or reads a device without end. A file that exists but is refused
// gets one line on standard error naming it and the reason, and no stream. Lines holding a
// NUL byte reach the reader empty (BlankNulLines).
class BoundedTextFile {
 public:
  BoundedTextFile(const char *path, uint64_t cap);
  ~BoundedTextFile();
  BoundedTextFile(const BoundedTextFile &) = delete;
  BoundedTextFile &operator=(const BoundedTextFile &) = delete;
  // The stream over the file's text; null unless status() is Ok.
  std::FILE *stream() const { return stream_; }
  ReadStatus status() const { return status_; }

 private:
  std::string text_;
  std::FILE *stream_ = nullptr;
  ReadStatus status_ = ReadStatus::Missing;
};

// True when data starts with the PNG signature.
bool IsPng(const uint8_t *data, size_t size);
// For a PNG file (signature included): true when every chunk up to IEND fits in the file.
// The image decoder sizes its buffer from a chunk's declared length before reading it, so a
// short file that declares a huge chunk would make it ask for gigabytes. A file that ends
// without IEND passes (the decoder refuses it on its own).
bool PngChunksFit(const uint8_t *data, size_t size);

// The checks made on a picture file's bytes before they reach the image decoder, which
// trusts what the file declares. A PNG: every chunk fits (PngChunksFit), no IDAT before the
// picture's data is empty, and its data inflates to no more than the IHDR's picture needs
// (a 1 x 1 picture may not inflate to gigabytes). A JPEG: no Huffman table (DHT) holds more
// than 256 codes. Every format the loader takes (PNG, JPEG, TGA, BMP, GIF): the file is not
// shorter than the pixels it declares need (the decoder sizes its picture from the header
// before it reads a pixel). Other files pass. False, with *why (when given) naming the fault.
bool PictureBytesFit(const uint8_t *data, size_t size, std::string *why = nullptr);

}  // namespace launcher
