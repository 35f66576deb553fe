// The messages that a command line names, as qorhost and `sievetool run`
// read them: a message file, a mailbox, a folder, or "-" for standard input.
//
//   class Printer : public qormail::MessageSink {
//    public:
//     void File(const std::string& path) override { printf("%s: a message file\n", path.c_str()); }
//     void Memory(const qormail::MessageName& name, const char*, size_t length) override {
//       printf("%s#%zu: %zu bytes\n", name.path.c_str(), name.number, length);
//     }
//     void Failure(const qormail::MessageName& name, const std::string& cause) override {
//       fprintf(stderr, "%s: %s\n", name.path.c_str(), cause.c_str());
//     }
//   };
//   Printer printer;
//   qormail::WalkPath("inbox.mbox", printer);   // inbox.mbox#1, inbox.mbox#2, ...
//   qormail::WalkPath("Maildir", printer);      // Maildir/cur/..., Maildir/new/... (not tmp/)
//   qormail::WalkPath("-", printer);            // standard input, as a file
//
// A path is looked at with stat first, and only a regular file is opened
// (non-blocking, checked again on the descriptor): a FIFO, a socket or a
// device is a failure at once, never waited on. A regular file whose first
// line starts with "From " is a mailbox: each message starts after such a
// line (which is not part of it) and is handed on from memory, named by PATH
// and its number N there (shown PATH#N, tools/common/shownname.h, where a
// `#` of PATH itself is escaped); a mailbox of one message keeps the plain
// name. Any other regular file is one message, handed on by path. A folder
// is descended: its entries in name order (names starting with "." left
// out), each subfolder walked where it stands, so a tree of folders is
// walked whole; of a Maildir (a folder holding the folders cur, new and tmp)
// only cur and new are walked, as tmp holds messages still being delivered.
// A link back to a folder being walked is a failure, not a loop. Standard
// input ("-", or /dev/stdin when it is no regular file, as on a pipe) is
// read as a mailbox file is, a piece at a time, and is a mailbox or one
// message as a file would be; it is read once: a second mention of it is a
// failure.
//
// Nothing is passed over in silence: a path that cannot be looked at,
// opened or read (its system error), that is no regular file or folder, or
// a folder that cannot be listed, is a Failure with its cause. When a read
// fails in the middle of a mailbox, the messages that ended before are
// handed on and the one it cut is the failure ("read failed: Input/output
// error"), named PATH#N, or PATH when it is the first; nothing after it is
// read.
//
// A mailbox, on standard input too, is read a piece at a time into one
// buffer that is used again and again (it grows only for a message larger
// than itself): a mailbox of any size costs the memory of its largest
// message. A message that outgrows the memory there is (an address-space
// limit) is read past and is a failure ("Cannot allocate memory"); the
// messages after it are handed on. Standard input that is one message is
// held whole. A shortage while a path is walked is a failure of that path
// ("out of memory"), never an exception out of WalkPath.
#ifndef QOR_HOST_MAILPATHS_H
#define QOR_HOST_MAILPATHS_H

#include <stddef.h>

#include <string>
#include <utility>

namespace qormail {

// What a message, or a path that gives none, is named by: the path and,
// for a message of a mailbox of several, its number there (from 1; 0 for
// the path as a whole). Kept apart, so that the file "box#2" and message 2
// of the mailbox "box" are told apart wherever they are shown.
struct MessageName {
  // A path as a whole stands for its name.
  MessageName(std::string p, size_t n = 0) : path(std::move(p)), number(n) {}  // NOLINT: implicit
  std::string path;
  size_t number;
};

// Receives what a walk finds, in order.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // A regular file that holds one message, to be read at its path.
  virtual void File(const std::string& path) = 0;
  // One message in memory (valid during the call): one of a mailbox, or
  // standard input.
  virtual void Memory(const MessageName& name, const char* data, size_t length) = 0;
  // A path, or a part of one, that gives no message, and why
  // ("No such file or directory", "not a regular file (a FIFO)", ...).
  virtual void Failure(const MessageName& name, const std::string& cause) = 0;
};

// Walks one path of the command line.
void WalkPath(const std::string& path, MessageSink& sink);

}  // namespace qormail

#endif  // QOR_HOST_MAILPATHS_H
