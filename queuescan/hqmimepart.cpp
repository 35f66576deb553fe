/*
 * Builds the part tree over one file without loading it. process_part finds the header end, then
 * parses the few headers it knows, then splits a multipart body at its delimiter lines into
 * children. Each child comes from make_child, shares the parent's reader and decode-error cell,
 * and runs process_part at once, so recursion follows the nesting up to kMaxDepth. A message part
 * gets one child over its body. The order matters: find_header_index, parse_headers and body_start
 * all rely on header_end_ being set first.
 */
#include "hqmimepart.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "hqlog.h"

namespace {

const HqLog log_part("mail queue", 7);

// parse_headers switches on the index in this table: 0, 1, 2 and 7 are acted on. The other names
// are only recognized, so that their lines and continuations are skipped as one header. Reordering
// the table changes which header each case handles.
const char *const kHeaderNames[] = {
    "Content-Type:",        "Content-Transfer-Encoding:", "Content-Disposition:", "Content-Description:",
    "Content-Location:",    "Content-Md5:",                "Content-Id:",          "X-BRONTAL-Logged:",
};
const int kHeaderCount = sizeof kHeaderNames / sizeof kHeaderNames[0];

// Patterns must be shorter than this: fstrfind and search return -1 for longer ones.
const size_t kBlock = 8192;

// Trims only spaces and TABs, unlike strtrim, which also drops CR; "  mixed " gives "mixed", and
// all blanks give an empty string.
std::string trim_blanks(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

HqMimePart::HqMimePart() { initvars(); }

HqMimePart::HqMimePart(FILE *stream, off_t start, off_t end, const char *decoded_template)
{
    initvars();
    if (stream)
        reader_ = std::make_shared<HqFileReader>(stream);
    start_ = start;
    end_ = end;
    decoded_template_ = HqString(decoded_template ? decoded_template : kDecodedTemplate);
}

void HqMimePart::initvars()
{
    decoded_out_ = nullptr;
    decoded_path_ = HqString();
    boundary_ = HqString();
    closing_boundary_ = HqString();
    delimiter_.clear();
    reader_.reset();
    // Each part starts with a cell of its own; make_child replaces it with the parent's, so a
    // whole tree shares one answer.
    decode_error_ = std::make_shared<int>(0);
    start_ = end_ = header_end_ = 0;
    encoding_ = ENCODING_OTHER;
    content_type_ = CONTENT_TYPE_TEXT;
    content_subtype_ = CONTENT_SUBTYPE_PLAIN;
    attachment_ = false;
    notice_counter_ = 0;
    suspicious_ = infected_ = false;
    decoded_template_ = HqString(kDecodedTemplate);
    depth_ = 0;
    leaf_only_ = false;
    qp_state_ = 0;
    qp_high_ = 0;
}

HqMimePart::~HqMimePart()
{
    if (decoded_out_)
        fclose(decoded_out_);
    decoded_name_.remove();
    message_child_.reset();
    children_.clear();
}

off_t HqMimePart::fstrfind(FILE *stream, const char *pattern, off_t from, bool nocase)
{
    size_t len = pattern ? strlen(pattern) : 0;
    if (!stream || len == 0 || len >= kBlock)
        return -1;
    // The search is bounded by this part's end_, whichever stream is given.
    HqFileReader file(fileno(stream), false);
    return file.find(pattern, len, from, end_, nocase);
}

off_t HqMimePart::search(const char *pattern, off_t from, bool nocase)
{
    size_t len = pattern ? strlen(pattern) : 0;
    if (!reader_ || len == 0 || len >= kBlock)
        return -1;
    return reader_->find(pattern, len, from, end_, nocase);
}

off_t HqMimePart::find_delimiter(off_t from, bool closing, off_t *length)
{
    if (!reader_ || delimiter_.empty())
        return -1;
    std::string text = closing ? delimiter_ + "--" : delimiter_;
    // A match followed by anything but blanks and a line end is rejected, and the search resumes
    // one byte later. So "--b" does not match "--bx" or "--b--". For "--b  \r\n" at 0, p skips to
    // 5, the CR LF makes c the LF at 6, and *length is 7.
    for (off_t at = from;;) {
        off_t pos = reader_->find(text.data(), text.size(), at, end_, false);
        if (pos < 0)
            return -1;
        off_t p = pos + static_cast<off_t>(text.size());
        int c;
        while ((c = reader_->byte_at(p)) == ' ' || c == '\t')
            ++p;
        if (c == '\r' && reader_->byte_at(p + 1) == '\n')
            c = reader_->byte_at(++p);
        if (c == '\n') {
            *length = p + 1 - pos;
            return pos;
        }
        at = pos + 1;
    }
}

int HqMimePart::byte_at(off_t offset) { return reader_ ? reader_->byte_at(offset) : -1; }

bool HqMimePart::read_failed(int *error) const
{
    if (error)
        *error = reader_ ? reader_->error() : 0;
    return reader_ && reader_->failed();
}

off_t HqMimePart::find_header_end()
{
    // An empty or inverted range has no header and no body.
    if (start_ >= end_) {
        header_end_ = end_;
        return header_end_;
    }
    // A part that opens with a blank line has an empty header block; body_start then skips that
    // line end.
    int first = byte_at(start_);
    if (first == '\n' || (first == '\r' && start_ + 1 < end_ && byte_at(start_ + 1) == '\n')) {
        header_end_ = start_;
        return header_end_;
    }
    // The earlier blank line counts, whichever line ends the message uses.
    off_t lf = search("\n\n", start_, false);
    // The CR LF search stops at the LF blank line, so it only finds one that comes earlier. For
    // "A: 1\r\n\r\nx" it finds 5, header_end_ is 6 (the CR) and body_start 8. For "A: 1\n\nx"
    // header_end_ is 5 and body_start 6.
    off_t crlf = reader_ ? reader_->find("\n\r\n", 3, start_, lf < 0 ? end_ : lf, false) : -1;
    off_t pos = lf < 0 ? crlf : crlf < 0 ? lf : std::min(lf, crlf);
    header_end_ = pos < 0 ? end_ : std::min(pos + 1, end_);
    return header_end_;
}

off_t HqMimePart::body_start()
{
    if (header_end_ >= end_)
        return end_;
    return header_end_ + (byte_at(header_end_) == '\r' ? 2 : 1);
}

const char *HqMimePart::line_end()
{
    return header_end_ < end_ && byte_at(header_end_) == '\r' ? "\r\n" : "\n";
}

int HqMimePart::find_header_index(off_t offset)
{
    if (!reader_)
        return -1;
    // 32 bytes hold the longest name, "Content-Transfer-Encoding:" (26). The header_end_ check
    // keeps a name that crosses the header end from matching.
    char line[32];
    size_t n = reader_->read(offset, line, sizeof line);
    for (int i = 0; i < kHeaderCount; ++i) {
        size_t len = strlen(kHeaderNames[i]);
        if (n >= len && static_cast<off_t>(len) <= header_end_ - offset &&
            strncasecmp(line, kHeaderNames[i], len) == 0)
            return i;
    }
    return -1;
}

void HqMimePart::strip_tab_newline(char *text)
{
    char *out = text;
    // "text/plain;\r\n\tcharset=x" becomes "text/plain; charset=x".
    for (char *p = text; *p; ++p) {
        if (*p == '\n' || *p == '\r')
            continue;
        *out++ = *p == '\t' ? ' ' : *p;
    }
    *out = '\0';
}

std::string HqMimePart::strtrim(const char *text)
{
    std::string s(text ? text : "");
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

void HqMimePart::parse_headers()
{
    off_t pos = start_;
    while (pos < header_end_) {
        int index = find_header_index(pos);
        if (index < 0) {
            // An unknown line is skipped to the byte after its LF, or to the header end.
            off_t nl = search("\n", pos, false);
            pos = nl < 0 || nl >= header_end_ ? header_end_ : nl + 1;
            continue;
        }
        off_t value_start = pos + static_cast<off_t>(strlen(kHeaderNames[index]));
        off_t value_end;
        off_t from = value_start;
        for (;;) {
            off_t nl = search("\n", from, false);
            // The header block's last LF lies at header_end_ - 1, so a value normally ends there.
            // A LF followed by a space or TAB continues the value, and the search resumes past
            // that blank.
            if (nl < 0 || nl > header_end_) {
                value_end = header_end_;
                break;
            }
            // A line that starts with white space continues the value.
            int next = byte_at(nl + 1);
            if (next == ' ' || next == '\t') {
                from = nl + 2;
                continue;
            }
            value_end = nl;
            break;
        }
        // Values are capped at 8192 bytes, and a short read empties the value rather than parse
        // part of it.
        size_t size = static_cast<size_t>(std::min<off_t>(std::max<off_t>(value_end - value_start, 0), 8192));
        std::string raw(size, '\0');
        if (size && reader_->read(value_start, &raw[0], size) != size)
            raw.clear();
        raw = raw.c_str();   // a NUL byte ends the value
        strip_tab_newline(&raw[0]);
        // strip_tab_newline moves the NUL without shrinking the string, so the string is cut
        // again.
        raw = raw.c_str();
        std::string value = strtrim(raw.c_str());

        switch (index) {
        case 0:
            // The stripped but untrimmed value goes here; parse_content_type skips its own leading
            // blanks.
            parse_content_type(&raw[0]);
            break;
        case 1:
            encoding_ = strcasecmp(value.c_str(), "base64") == 0             ? ENCODING_BASE64
                        : strcasecmp(value.c_str(), "quoted-printable") == 0 ? ENCODING_QUOTED_PRINTABLE
                                                                            : ENCODING_OTHER;
            log_part(7, "The encoding is %s(%s)\n", value, encoding_);
            break;
        case 2: {
            // Only the token before the first ';' counts, in any case: "Attachment; filename=a"
            // marks an attachment.
            std::string disposition = trim_blanks(value.substr(0, value.find(';')));
            if (strcasecmp(disposition.c_str(), "attachment") == 0)
                attachment_ = true;
            break;
        }
        case 7:
            logging_header(value);
            break;
        default:
            break;
        }
        // Continues at the byte after the value's LF.
        pos = value_end + 1;
    }
}

void HqMimePart::parse_content_type(char *value)
{
    // For `multipart/mixed; boundary="b1"` the type is multipart, the subtype mixed
    // (CONTENT_SUBTYPE_OTHER), and the boundary b1. Without a '/', the subtype is empty and also
    // OTHER, whereas a part with no Content-Type keeps initvars' text/plain.
    const char *p = value + strspn(value, " \t");
    size_t type_len = strcspn(p, "/;");
    std::string type = trim_blanks(std::string(p, type_len));
    std::string subtype;
    p += type_len;
    if (*p == '/') {
        ++p;
        size_t n = strcspn(p, ";");
        subtype = trim_blanks(std::string(p, n));
        p += n;
    }
    log_part(8, "The type is %s\nThe subtype is %s\n", type, subtype);

    const char *s = subtype.c_str();
    content_subtype_ = strcasecmp(s, "html") == 0       ? CONTENT_SUBTYPE_HTML
                       : strcasecmp(s, "plain") == 0    ? CONTENT_SUBTYPE_PLAIN
                       : strcasecmp(s, "calendar") == 0 ? CONTENT_SUBTYPE_CALENDAR
                                                        : CONTENT_SUBTYPE_OTHER;
    const char *t = type.c_str();
    content_type_ = strcasecmp(t, "multipart") == 0     ? CONTENT_TYPE_MULTIPART
                    : strcasecmp(t, "text") == 0        ? CONTENT_TYPE_TEXT
                    : strcasecmp(t, "application") == 0 ? CONTENT_TYPE_APPLICATION
                    : strcasecmp(t, "message") == 0     ? CONTENT_TYPE_MESSAGE
                                                        : CONTENT_TYPE_OTHER;

    // Only the first boundary parameter is used: a quoted value runs to the closing quote, an
    // unquoted one to ';', trimmed. The loop stops there even when the value is empty.
    while (*p == ';') {
        p += strspn(p, "; \t");
        size_t n = strcspn(p, "=");
        std::string name = trim_blanks(std::string(p, n));
        p += n;
        if (strcasecmp(name.c_str(), "boundary") != 0 || *p != '=') {
            p += strcspn(p, ";");
            continue;
        }
        p += strspn(p, "= \t");
        std::string boundary;
        if (*p == '"') {
            ++p;
            boundary.assign(p, strcspn(p, "\""));
        } else {
            boundary = trim_blanks(std::string(p, strcspn(p, ";")));
        }
        // An empty boundary would make every "--" line a boundary.
        if (!boundary.empty()) {
            boundary_ = HqString::format("--%s\n", boundary.c_str());
            closing_boundary_ = HqString::format("--%s--\n", boundary.c_str());
            delimiter_ = "--" + boundary;
        }
        break;
    }
}

// The base ignores the logging header; HqMimeMessage overrides this.
void HqMimePart::logging_header(const std::string &) {}

std::unique_ptr<HqMimePart> HqMimePart::make_child(off_t from, off_t to)
{
    // The child is parsed before it is returned, so a parent's children are complete when its
    // process_part ends.
    auto child = std::make_unique<HqMimePart>();
    child->start_ = from;
    child->end_ = to;
    child->decoded_template_ = decoded_template_;
    child->reader_ = reader_;
    child->decode_error_ = decode_error_;
    child->depth_ = depth_ + 1;
    // Past kMaxDepth the child still parses its headers but gets no children.
    if (child->depth_ > kMaxDepth) {
        log_part(2, "MIME part at %s kept whole (nested too deep)\n", from);
        child->leaf_only_ = true;
    }
    child->process_part();
    return child;
}

off_t HqMimePart::process_part()
{
    find_header_end();
    parse_headers();
    if (leaf_only_)
        return header_end_;
    // A multipart part without a boundary stays a leaf.
    if (content_type_ == CONTENT_TYPE_MULTIPART && !boundary_.isnull()) {
        // Cleared so that a second process_part call does not add each child twice.
        children_.clear();
        off_t line = 0;
        off_t c = find_delimiter(header_end_, false, &line);
        // Each child runs from after a delimiter line to the start of the next one, so the LF
        // before a delimiter belongs to the child. The preamble and the epilogue are not children.
        // For "--b\nA\n--b\nB\n--b--\n" the children are "A\n" and "B\n".
        while (c > 0 && c < end_) {
            off_t from = c + line;
            off_t next_line = 0;
            off_t b = find_delimiter(from, false, &next_line);
            bool last = b < 0 || b >= end_;
            if (last) {
                off_t closing_line = 0;
                b = find_delimiter(from, true, &closing_line);
                // The last child ends at the closing delimiter, or at end_ when there is none.
                b = b < 0 ? end_ : std::min(b, end_);
            }
            children_.push_back(make_child(from, b));
            if (last)
                break;
            c = b;
            line = next_line;
        }
    } else if (content_type_ == CONTENT_TYPE_MESSAGE && header_end_ < end_) {
        // Without a blank line there is no body to hold a message; a child
        // over the part's own bytes would repeat this part without end.
        message_child_ = make_child(body_start(), end_);
    }
    return header_end_;
}
