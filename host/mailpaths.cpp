#include "host/mailpaths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qormail {

namespace {

// A descriptor closed with its holder.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads a descriptor front to back, a piece at a time, into one buffer
// that is used again and again: as the messages of a mailbox (each starts
// after a line beginning with "From ", which is not part of it), or as one
// message. The buffer grows only for a message larger than itself; a
// message that outgrows the memory there is is read past, not held.
class MessageReader {
 public:
  enum Outcome {
    kMessage,  // a message, whole
    kEnd,      // no further message
    kDropped,  // a message that ended but could not be held (Error(): ENOMEM)
    kCut,      // the input could not be read to the message's end (Error())
  };

  explicit MessageReader(int fd) : m_fd(fd) {}

  // Whether the input's first line starts with "From ". False also when
  // nothing can be read: Error() tells.
  bool StartsMailbox() {
    return HaveAtPos(5) && memcmp(m_buf.get(), "From ", 5) == 0;
  }

  // The next message of a mailbox (data valid until the next call).
  Outcome Next(const char*& data, size_t& length) {
    m_msg = kNone;
    if (m_done) return kEnd;
    m_dropping = false;
    NextLine();  // past the "From " line
    if (m_error != 0) return Finish(kCut);
    m_msg = m_pos;
    for (;;) {
      if (!HaveAtPos(5)) {
        if (m_error != 0) return Finish(kCut);
        // Fewer than five bytes before the end: no further "From " line.
        m_pos = m_end;
        m_done = true;
        break;
      }
      if (memcmp(m_buf.get() + m_pos, "From ", 5) == 0) break;
      NextLine();
      if (m_error != 0) return Finish(kCut);
    }
    if (m_dropping) {
      m_lastError = ENOMEM;
      return kDropped;
    }
    data = m_buf.get() + m_msg;
    length = m_pos - m_msg;
    return kMessage;
  }

  // Everything from the start to the end as one message.
  Outcome Whole(const char*& data, size_t& length) {
    m_msg = 0;
    while (Fill(0)) {
    }
    m_done = true;
    if (m_error != 0) return Finish(kCut);
    if (m_outOfRoom) {
      m_lastError = ENOMEM;
      return kDropped;
    }
    data = m_buf.get();
    length = m_end;
    return kMessage;
  }

  // Whether another message follows the one Next gave last.
  bool More() const { return !m_done; }
  // The system error of the last kCut or kDropped, or of StartsMailbox.
  int Error() const { return m_lastError != 0 ? m_lastError : m_error; }
  // The bytes the buffer holds at most now.
  size_t Room() const { return m_size; }

 private:
  static constexpr size_t kPiece = size_t(1) << 20;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  Outcome Finish(Outcome outcome) {
    m_done = true;
    m_msg = kNone;
    m_lastError = m_error;
    return outcome;
  }

  // Whether count bytes from the line being looked at are in the buffer,
  // reading on as needed.
  bool HaveAtPos(size_t count) {
    while (m_end - m_pos < count) {
      if (Fill(m_msg != kNone ? m_msg : m_pos)) continue;
      if (!m_outOfRoom) return false;
      Drop();
    }
    return true;
  }

  // Moves to the start of the next line (or to the end of the input).
  void NextLine() {
    m_scan = m_pos;
    for (;;) {
      if (const void* nl = memchr(m_buf.get() + m_scan, '\n', m_end - m_scan)) {
        m_pos = static_cast<size_t>(static_cast<const char*>(nl) - m_buf.get()) + 1;
        return;
      }
      m_scan = m_end;
      // Of a line only the bytes not searched yet are needed, unless they
      // belong to the message being held.
      if (Fill(m_msg != kNone ? m_msg : m_scan)) continue;
      if (!m_outOfRoom) {
        m_pos = m_end;
        return;
      }
      Drop();
    }
  }

  // The message being held outgrew the memory: it is read past from here
  // on and reported as dropped.
  void Drop() {
    m_outOfRoom = false;
    m_dropping = true;
    m_msg = kNone;
  }

  // Reads more of the input. The bytes before keep are no longer needed:
  // the rest moves to the front, the positions with it. False at the end
  // of the input, on a read error (m_error) and when the buffer is full
  // and cannot grow (m_outOfRoom).
  bool Fill(size_t keep) {
    if (m_eof || m_error != 0) return false;
    if (keep > 0 && m_end > 0) {
      memmove(m_buf.get(), m_buf.get() + keep, m_end - keep);
      m_end -= keep;
      m_pos = m_pos > keep ? m_pos - keep : 0;
      m_scan = m_scan > keep ? m_scan - keep : 0;
      if (m_msg != kNone) m_msg -= keep;
    }
    if (m_end == m_size && !Grow()) return false;
    ssize_t n;
    do n = read(m_fd, m_buf.get() + m_end, m_size - m_end);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      m_error = errno;
      return false;
    }
    if (n == 0) {
      m_eof = true;
      return false;
    }
    m_end += static_cast<size_t>(n);
    return true;
  }

  // Twice the room (the first piece at first), the bytes kept; false when
  // the memory is not there (m_outOfRoom, or m_error for the first piece).
  bool Grow() {
    const size_t room = m_size == 0 ? kPiece : m_size * 2;
    char* grown = room > m_size ? static_cast<char*>(realloc(m_buf.get(), room)) : nullptr;
    if (grown == nullptr) {
      if (m_size == 0)
        m_error = ENOMEM;
      else
        m_outOfRoom = true;
      return false;
    }
    (void)m_buf.release();  // moved into grown by realloc
    m_buf.reset(grown);
    m_size = room;
    return true;
  }

  struct Free {
    void operator()(char* p) const { free(p); }
  };

  int m_fd;
  std::unique_ptr<char, Free> m_buf;  // not cleared: only what is read is looked at
  size_t m_size = 0;
  size_t m_end = 0;      // bytes in the buffer
  size_t m_pos = 0;      // the start of the line being looked at
  size_t m_scan = 0;     // where the search for its end goes on
  size_t m_msg = kNone;  // the start of the message being held
  bool m_eof = false;
  bool m_done = false;       // the last message was given, or the input failed
  bool m_outOfRoom = false;  // the buffer could not grow
  bool m_dropping = false;   // the message being read is not held
  int m_error = 0;           // the read error (or ENOMEM) that ended the input
  int m_lastError = 0;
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

std::string ReadFailed(int error) { return "read failed: " + SystemError(error); }

// Hands on the messages of a mailbox: those that ended before a read
// failed; the one the failure cut is that failure.
void SplitMailbox(const std::string& name, MessageReader& box, MessageSink& sink) {
  size_t n = 0;
  const char* data = nullptr;
  size_t length = 0;
  for (;;) {
    const MessageReader::Outcome got = box.Next(data, length);
    if (got == MessageReader::kEnd) return;
    ++n;
    // One message alone is no mailbox to the reader of the results.
    const MessageName shown{name, n == 1 && !box.More() ? 0 : n};
    if (got == MessageReader::kMessage) {
      sink.Memory(shown, data, length);
    } else if (got == MessageReader::kDropped) {
      sink.Failure(shown, SystemError(ENOMEM) + " (a message larger than the " +
                              std::to_string(box.Room() >> 20) + " MiB that could be held)");
    } else {
      sink.Failure(shown, ReadFailed(box.Error()));
      return;
    }
  }
}

// Standard input is read once: a second mention of it finds nothing.
bool g_standardInputRead = false;

void WalkStandardInput(const std::string& name, MessageSink& sink) {
  if (g_standardInputRead) {
    sink.Failure(name, "standard input was read already (it is read once)");
    return;
  }
  g_standardInputRead = true;
  MessageReader input(STDIN_FILENO);
  if (input.StartsMailbox()) {
    SplitMailbox(name, input, sink);
    return;
  }
  const char* data = nullptr;
  size_t length = 0;
  const MessageReader::Outcome got = input.Error() != 0 ? MessageReader::kCut : input.Whole(data, length);
  if (got == MessageReader::kMessage)
    sink.Memory(name, data, length);
  else if (got == MessageReader::kDropped)
    sink.Failure(name, SystemError(ENOMEM) + " (a message larger than the memory there is)");
  else
    sink.Failure(name, ReadFailed(input.Error()));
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
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    sink.Failure(path, SystemError(errno));
    return;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    sink.Failure(path, SystemError(errno));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    sink.Failure(path, NotRegular(st.st_mode));
    return;
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  char head[5];
  ssize_t got;
  do got = pread(fd.get(), head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    sink.Failure(path, ReadFailed(errno));
    return;
  }
  if (!IsMailbox(head, static_cast<size_t>(got))) {
    sink.File(path);
    return;
  }
  MessageReader box(fd.get());
  if (!box.StartsMailbox()) {
    // The file changed under the look at its head, or cannot be read.
    sink.Failure(path, box.Error() != 0 ? ReadFailed(box.Error()) : "changed while it was read");
    return;
  }
  SplitMailbox(path, box, sink);
}

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A Maildir holds the folders cur, new and tmp: of them only cur and new
// hold messages, tmp those still being delivered.
bool IsMaildir(const std::string& prefix, const std::vector<std::string>& names) {
  for (const char* sub : {"cur", "new", "tmp"})
    if (!std::binary_search(names.begin(), names.end(), sub) || !IsFolder(prefix + sub)) return false;
  return true;
}

void Walk(const std::string& path, std::vector<FolderId>& folders, MessageSink& sink);

void WalkFolder(const std::string& folder, const struct stat& st, std::vector<FolderId>& folders,
                MessageSink& sink) {
  const FolderId id{st.st_dev, st.st_ino};
  if (std::find(folders.begin(), folders.end(), id) != folders.end()) {
    sink.Failure(folder, "a link to a folder that holds it (not walked again)");
    return;
  }
  std::vector<std::string> names;
  int error = 0;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (dir == nullptr) {
      sink.Failure(folder, SystemError(errno));
      return;
    }
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir.get());
      if (e == nullptr) {
        error = errno;
        break;
      }
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
  }
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (IsMaildir(prefix, names)) names = {"cur", "new"};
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
  try {
    if (path == "-") {
      WalkStandardInput(path, sink);
      return;
    }
    std::vector<FolderId> folders;
    Walk(path, folders, sink);
  } catch (const std::bad_alloc&) {
    // What was walked is told; the rest of the path is this failure.
    sink.Failure(path, "out of memory");
  }
}

}  // namespace qormail
