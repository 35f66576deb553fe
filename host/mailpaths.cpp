#include "host/mailpaths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace qormail {

namespace {

// The messages of a mailbox one after another: each starts after a line
// beginning with "From ", which is not part of the message. Read from a
// descriptor a piece at a time, or given whole in memory.
class MailboxReader {
 public:
  explicit MailboxReader(int fd) : fd_(fd), buf_(new char[kPiece]), size_(kPiece) {}
  // The bytes of a mailbox already read.
  MailboxReader(std::unique_ptr<char[]> bytes, size_t size)
      : fd_(-1), buf_(std::move(bytes)), size_(size), end_(size), eof_(true) {}

  // The next message (valid until the next call), or false after the last
  // one or when the file cannot be read further (Error() then).
  bool Next(const char*& data, size_t& length) {
    msg_ = kNone;
    if (!begun_) {
      begun_ = true;
      // Up to and including the first "From " line nothing is a message.
      for (pos_ = 0;; NextLine()) {
        if (!HaveAtPos(5)) return false;
        if (memcmp(&buf_[pos_], "From ", 5) == 0) break;
      }
      more_ = true;
    }
    if (!more_) return false;
    NextLine();  // past the "From " line
    msg_ = pos_;
    for (;; NextLine()) {
      if (!HaveAtPos(5)) {
        // Fewer than five bytes before the end: no further "From " line.
        more_ = false;
        pos_ = end_;
        break;
      }
      if (memcmp(&buf_[pos_], "From ", 5) == 0) break;
    }
    data = buf_.get() + msg_;
    length = pos_ - msg_;
    return true;
  }
  // Whether another message follows the one Next gave last.
  bool More() const { return more_; }
  // The system error that ended the reading, 0 when none did.
  int Error() const { return error_; }

 private:
  static constexpr size_t kPiece = size_t(1) << 20;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Whether count bytes from the line being looked at are in the buffer,
  // reading on as needed.
  bool HaveAtPos(size_t count) {
    while (end_ - pos_ < count)
      if (!Fill()) return false;
    return true;
  }
  // Moves to the start of the next line (or to the end of the file).
  void NextLine() {
    size_t from = pos_;
    for (;;) {
      if (const void* nl = memchr(buf_.get() + from, '\n', end_ - from)) {
        pos_ = static_cast<size_t>(static_cast<const char*>(nl) - buf_.get()) + 1;
        return;
      }
      const size_t searched = end_ - pos_;
      if (!Fill()) {
        pos_ = end_;
        return;
      }
      from = pos_ + searched;
    }
  }
  // Reads more of the file: the bytes from the message being found (or from
  // the line being looked at) move to the front, the positions with them.
  // False at the end of the file.
  bool Fill() {
    if (eof_) return false;
    const size_t first = msg_ != kNone && msg_ < pos_ ? msg_ : pos_;
    if (first > 0) {
      memmove(buf_.get(), buf_.get() + first, end_ - first);
      end_ -= first;
      pos_ -= first;
      if (msg_ != kNone) msg_ -= first;
    }
    if (end_ == size_) {
      // A message larger than the buffer: twice the room, bytes kept.
      std::unique_ptr<char[]> grown(new char[size_ * 2]);
      memcpy(grown.get(), buf_.get(), end_);
      buf_ = std::move(grown);
      size_ *= 2;
    }
    ssize_t n;
    do n = read(fd_, buf_.get() + end_, size_ - end_);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      eof_ = true;
      if (n < 0) error_ = errno;
      return false;
    }
    end_ += static_cast<size_t>(n);
    return true;
  }

  int fd_;
  std::unique_ptr<char[]> buf_;  // not cleared: only what is read is looked at
  size_t size_;
  size_t end_ = 0;      // bytes in the buffer
  size_t pos_ = 0;      // the start of the line being looked at
  size_t msg_ = kNone;  // the start of the message being found
  bool begun_ = false;
  bool more_ = false;   // a "From " line at pos_ begins another message
  bool eof_ = false;
  int error_ = 0;
};

std::string SystemError(int error) { return strerror(error); }

// Why a path that is no regular file and no folder gives no message.
std::string NotRegular(mode_t mode) {
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  return "not a regular file";
}

bool IsMailbox(const char* head, size_t length) { return length >= 5 && memcmp(head, "From ", 5) == 0; }

// Hands on the messages of a mailbox.
void SplitMailbox(const std::string& name, MailboxReader& box, MessageSink& sink) {
  size_t n = 0;
  const char* data;
  size_t length;
  while (box.Next(data, length)) {
    ++n;
    // One message alone is no mailbox to the reader of the results.
    sink.Memory(n == 1 && !box.More() ? name : name + "#" + std::to_string(n), data, length);
  }
  if (box.Error() != 0)
    sink.Failure(name, "read failed after " + std::to_string(n) + " message(s): " + SystemError(box.Error()));
}

// Reads a descriptor to its end into memory; the system error, or 0.
int ReadAll(int fd, std::unique_ptr<char[]>& bytes, size_t& size) {
  size_t room = size_t(1) << 16;
  bytes.reset(new char[room]);
  size = 0;
  for (;;) {
    if (size == room) {
      std::unique_ptr<char[]> grown(new char[room * 2]);
      memcpy(grown.get(), bytes.get(), size);
      bytes = std::move(grown);
      room *= 2;
    }
    const ssize_t n = read(fd, bytes.get() + size, room - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    size += static_cast<size_t>(n);
  }
}

void WalkStandardInput(const std::string& name, MessageSink& sink) {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  if (const int error = ReadAll(STDIN_FILENO, bytes, size)) {
    sink.Failure(name, "cannot read standard input: " + SystemError(error));
    return;
  }
  if (!IsMailbox(bytes.get(), size)) {
    sink.Memory(name, bytes.get(), size);
    return;
  }
  MailboxReader box(std::move(bytes), size);
  SplitMailbox(name, box, sink);
}

// Whether path names standard input itself.
bool IsStandardInput(const std::string& path) {
  return path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
}

// A regular file at path (looked at with stat already): a mailbox or one
// message.
void WalkFile(const std::string& path, MessageSink& sink) {
  // Non-blocking, so that a path turned into a FIFO since it was looked at
  // cannot hold the open; the descriptor is checked again.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    sink.Failure(path, SystemError(errno));
    return;
  }
  struct stat st;
  std::string refused;
  if (fstat(fd, &st) != 0)
    refused = SystemError(errno);
  else if (!S_ISREG(st.st_mode))
    refused = NotRegular(st.st_mode);
  if (!refused.empty()) {
    close(fd);
    sink.Failure(path, refused);
    return;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  char head[5];
  ssize_t got;
  do got = pread(fd, head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int error = errno;
    close(fd);
    sink.Failure(path, SystemError(error));
    return;
  }
  if (IsMailbox(head, static_cast<size_t>(got))) {
    MailboxReader box(fd);
    SplitMailbox(path, box, sink);
    close(fd);
    return;
  }
  close(fd);
  sink.File(path);
}

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};

void Walk(const std::string& path, std::vector<FolderId>& folders, MessageSink& sink);

void WalkFolder(const std::string& folder, const struct stat& st, std::vector<FolderId>& folders,
                MessageSink& sink) {
  const FolderId id{st.st_dev, st.st_ino};
  if (std::find(folders.begin(), folders.end(), id) != folders.end()) {
    sink.Failure(folder, "a link to a folder that holds it (not walked again)");
    return;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    sink.Failure(folder, SystemError(errno));
    return;
  }
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      error = errno;
      break;
    }
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  folders.push_back(id);
  for (const std::string& name : names) Walk(prefix + name, folders, sink);
  folders.pop_back();
  // What could be listed is walked; the listing's failure is told after it.
  if (error != 0) sink.Failure(folder, "cannot list the folder: " + SystemError(error));
}

void Walk(const std::string& path, std::vector<FolderId>& folders, MessageSink& sink) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    sink.Failure(path, SystemError(errno));
  } else if (S_ISDIR(st.st_mode)) {
    WalkFolder(path, st, folders, sink);
  } else if (S_ISREG(st.st_mode)) {
    WalkFile(path, sink);
  } else if (folders.empty() && IsStandardInput(path)) {
    WalkStandardInput(path, sink);
  } else {
    sink.Failure(path, NotRegular(st.st_mode));
  }
}

}  // namespace

void WalkPath(const std::string& path, MessageSink& sink) {
  if (path == "-") {
    WalkStandardInput(path, sink);
    return;
  }
  std::vector<FolderId> folders;
  Walk(path, folders, sink);
}

}  // namespace qormail
