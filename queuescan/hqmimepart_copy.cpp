// Part decoding into files of their own, and copies of a part with or
// without its flagged parts.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hqcodec.h"
#include "hqmimepart.h"

namespace {

// Index in the base64 alphabet, 64 for the end mark '=', -1 for other bytes.
int base64_index(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 64;
    return -1;
}

enum { QP_TEXT, QP_ESCAPE, QP_ESCAPE_DIGIT, QP_SOFT_BREAK };

const char kAllInfected[] = "All subparts of this MIME message are infected with a virus.";

}  // namespace

bool HqMimePart::copy_range(off_t from, off_t to, FILE *out)
{
    return from >= to || (reader_ && reader_->copy(from, to, out));
}

int HqMimePart::decode_data(const char *path)
{
    if (!children_.empty()) {
        int result = 0;
        for (auto &child : children_)
            if (child->decode_data(nullptr) != 0)
                result = -1;
        return result;
    }
    if (message_child_)
        return message_child_->decode_data(nullptr);
    FILE *out = nullptr;
    if (path) {
        out = fopen(path, "wb+");
    } else {
        HqString name(decoded_template_);
        int fd = decoded_name_.make(name.edit());
        if (fd < 0) {
            note_decode_failure(errno);
            return -1;
        }
        decoded_path_ = std::move(name);
        out = fdopen(fd, "w");
        if (!out) {
            note_decode_failure(errno);
            close(fd);
        }
    }
    if (!out) {
        note_decode_failure(errno);
        return -1;
    }
    decoded_out_ = out;
    int decoded;
    switch (encoding_) {
    case ENCODING_BASE64:
        decoded = decode_base64();
        break;
    case ENCODING_QUOTED_PRINTABLE:
        decoded = decode_quoted();
        break;
    default:
        decoded = decode_text();
        break;
    }
    // Bytes still buffered may meet a full disk only now.
    if (fflush(out) != 0 || ferror(out))
        note_decode_failure(errno);
    if (fclose(out) != 0)
        note_decode_failure(errno);
    decoded_out_ = nullptr;
    return decoded < 0 || *decode_error_ != 0 ? -1 : 0;
}

bool HqMimePart::decode_failed(int *error) const
{
    if (error)
        *error = *decode_error_;
    return *decode_error_ != 0;
}

void HqMimePart::note_decode_failure(int error)
{
    if (*decode_error_ == 0)
        *decode_error_ = error != 0 ? error : EIO;
}

bool HqMimePart::write_decoded(const void *bytes, size_t size)
{
    if (size == 0 || !decoded_out_)
        return true;
    if (fwrite(bytes, 1, size, decoded_out_) == size)
        return true;
    note_decode_failure(errno);
    return false;
}

int HqMimePart::decode_text()
{
    const off_t from = body_start();
    if (from >= end_)
        return 0;
    bool whole = reader_ && reader_->each(from, end_, [this](const char *data, size_t n) {
        return write_decoded(data, n);
    }, HqFileReader::kWindow);
    return whole ? 0 : -1;
}

int HqMimePart::decode_base64_part(const char *block, int length, int *carried, unsigned char *carry)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(length) / 4 * 3 + 3);
    bool ended = false;
    for (int i = 0; i < length && !ended; ++i) {
        int v = base64_index(static_cast<unsigned char>(block[i]));
        if (v < 0)
            continue;   // line ends and other bytes outside the alphabet
        if (v == 64) {
            // The end mark completes a group of two or three characters;
            // anywhere else it carries nothing.
            if (*carried < 2)
                continue;
            bytes.push_back(static_cast<unsigned char>(carry[0] << 2 | carry[1] >> 4));
            if (*carried == 3)
                bytes.push_back(static_cast<unsigned char>(carry[1] << 4 | carry[2] >> 2));
            *carried = 0;
            ended = true;
            break;
        }
        carry[(*carried)++] = static_cast<unsigned char>(v);
        if (*carried == 4) {
            bytes.push_back(static_cast<unsigned char>(carry[0] << 2 | carry[1] >> 4));
            bytes.push_back(static_cast<unsigned char>(carry[1] << 4 | carry[2] >> 2));
            bytes.push_back(static_cast<unsigned char>(carry[2] << 6 | carry[3]));
            *carried = 0;
        }
    }
    if (!write_decoded(bytes.data(), bytes.size()))
        return -1;
    return ended ? -1 : static_cast<int>(bytes.size());
}

int HqMimePart::decode_base64()
{
    int carried = 0;
    unsigned char carry[4] = {0, 0, 0, 0};
    bool ended = false;
    // Padding ends the data before the body does; anything else that stops
    // the walk early is a body that could not be read whole or a decoded
    // file that could not be written.
    bool whole = !reader_ || reader_->each(body_start(), end_, [&](const char *data, size_t n) {
        ended = decode_base64_part(data, static_cast<int>(n), &carried, carry) < 0;
        return !ended;
    }) || ended;
    if (decode_failed())
        return -1;
    // A last group that lost its end marks still carries whole bytes.
    if (!ended && carried >= 2)
        decode_base64_part("==", 4 - carried, &carried, carry);
    return whole && !decode_failed() ? 0 : -1;
}

int HqMimePart::decode_quoted_part(HqBuf &block, bool finish)
{
    HqInPlaceBuf out(block.used() + 2);
    std::string bytes;
    bytes.reserve(block.used() + 2);
    const char *p = block.peek();
    size_t n = block.used();
    for (size_t i = 0; i < n; ++i) {
        int c = static_cast<unsigned char>(p[i]);
        switch (qp_state_) {
        case QP_TEXT:
            if (c == '=')
                qp_state_ = QP_ESCAPE;
            else
                bytes.push_back(static_cast<char>(c));
            break;
        case QP_ESCAPE:
            if (c == '\n') {
                qp_state_ = QP_TEXT;   // soft line break
            } else if (c == '\r') {
                qp_state_ = QP_SOFT_BREAK;
            } else if (c == '=') {
                bytes.push_back('=');
                qp_state_ = QP_TEXT;
            } else if (hq_hex_value(c) >= 0) {
                qp_high_ = c;
                qp_state_ = QP_ESCAPE_DIGIT;
            } else {
                bytes.push_back('=');
                bytes.push_back(static_cast<char>(c));
                qp_state_ = QP_TEXT;
            }
            break;
        case QP_ESCAPE_DIGIT:
            if (hq_hex_value(c) >= 0) {
                bytes.push_back(static_cast<char>(hq_hex_value(qp_high_) << 4 | hq_hex_value(c)));
                qp_state_ = QP_TEXT;
            } else {
                // Not an escape: both bytes stand for themselves.
                bytes.push_back('=');
                bytes.push_back(static_cast<char>(qp_high_));
                qp_state_ = QP_TEXT;
                --i;   // look at this byte again as text
            }
            break;
        case QP_SOFT_BREAK:
            if (c == '\n')
                qp_state_ = QP_TEXT;
            break;
        }
    }
    block.get(nullptr, n);
    if (finish) {
        if (qp_state_ == QP_ESCAPE_DIGIT) {
            bytes.push_back('=');
            bytes.push_back(static_cast<char>(qp_high_));
        }
        qp_state_ = QP_TEXT;
    }
    out.putstr(bytes.data(), bytes.size());
    size_t size = out.used();
    if (!write_decoded(out.peek(), size))
        return -1;
    return static_cast<int>(size);
}

int HqMimePart::decode_quoted()
{
    qp_state_ = QP_TEXT;
    HqDynBuf buf(1024, 1 << 20);
    bool ok = !reader_ || reader_->each(body_start(), end_, [&](const char *data, size_t n) {
        return buf.putstr(data, n) && decode_quoted_part(buf, false) >= 0;
    });
    return ok && decode_quoted_part(buf, true) >= 0 ? 0 : -1;
}

int HqMimePart::dump_to_file(FILE *out, bool skip_flagged)
{
    if (skip_flagged && (suspicious_ || infected_))
        return 0;
    // The copy keeps the part's own line ends.
    const std::string eol = line_end();
    // A range that could not be read whole fails the copy: a copy cut short
    // must not pass for the part.
    bool whole = true;
    if (!children_.empty()) {
        whole = copy_range(start_, header_end_, out);
        fputs((eol + eol).c_str(), out);
        int written = 0;
        for (auto &child : children_) {
            if (!whole)
                break;
            if (skip_flagged && (child->suspicious_ || child->infected_))
                continue;
            fputs((eol + delimiter_ + eol).c_str(), out);
            whole = child->dump_to_file(out, skip_flagged) == 0;
            ++written;
        }
        if (written)
            fputs((eol + eol + delimiter_ + "--" + eol + eol).c_str(), out);
        else
            fputs((eol + kAllInfected + eol).c_str(), out);
    } else if (message_child_) {
        // The header block and its blank line, then the embedded message
        // from its first byte.
        whole = copy_range(start_, message_child_->start_, out) && message_child_->dump_to_file(out, skip_flagged) == 0;
    } else {
        whole = copy_range(start_, end_, out);
    }
    return whole && !ferror(out) ? 0 : -1;
}
