/*
 * Talks to a configuration daemon over a unix stream socket, one request line and one answer line
 * at a time. exchange() sends the request fields joined by ravelo_wire_line, waits for a reply
 * through await_answer() and splits it with ravelo_wire_split. get() and set() then judge the
 * first field: VAL, NONE, OK or ERR. Send failures, missing replies and wrong answers close the
 * connection through fail(). timedout_, gaveup_, refusal_ and unanswered_ then tell the caller
 * what happened.
 */
#include "ravelounix.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>

#include "hqcodec.h"
#include "hqtime.h"

RaveloUnix::RaveloUnix(const char *socket_path, const RaveloWaitCheck &check)
    : conn_(new HqUnixConn(HqUnixAddr(socket_path), answer_ms, check)), check_(check)
{
    const int err = conn_->geterr();
    // The connection's error sorts the failure: ETIMEDOUT counts as timed out, ECANCELED as a
    // check that gave up.
    timedout_ = err == ETIMEDOUT;
    gaveup_ = err == ECANCELED;
}

void RaveloUnix::fail()
{
    if (conn_)
        conn_->close();
}

bool RaveloUnix::exchange(const std::vector<std::string> &request, std::vector<std::string> *answer)
{
    // Both are reset, so they describe only this request.
    refusal_ = HqString();
    unanswered_ = false;
    if (!isok())
        return false;
    // Whatever arrived unasked (a late answer after a time out) would
    // answer the wrong request.
    if (conn_->drain() > 0 || !conn_->isok()) {
        fail();
        return false;
    }
    std::string line = ravelo_wire_line(request) + "\n";
    size_t done = 0;
    while (done < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t n = send(conn_->getfd(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {conn_->getfd(), POLLOUT, 0};
            // A full socket buffer waits up to answer_ms for room; when poll times out or fails,
            // the send counts as failed.
            if (poll(&p, 1, answer_ms) > 0)
                continue;
        }
        if (n <= 0) {
            fail();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Out whole: until an answer takes or refuses it, the daemon may have
    // acted on it or not.
    unanswered_ = true;
    HqString reply = await_answer();
    if (reply.isnull() || !ravelo_wire_split(reply.str(), answer) || answer->empty()) {
        fail();
        return false;
    }
    unanswered_ = false;
    return true;
}

void RaveloUnix::wrong_answer()
{
    fail();
    unanswered_ = true;
}

bool RaveloUnix::refused(const std::vector<std::string> &answer)
{
    if (answer[0] != "ERR")
        return false;
    refusal_ = HqString(answer.size() > 1 ? answer[1] : std::string());
    return true;
}

HqString RaveloUnix::await_answer()
{
    const long long start = hq_monotonic_ms();
    for (;;) {
        const int left = answer_ms - static_cast<int>(hq_monotonic_ms() - start);
        bool whole = false;
        // Each read waits at most check_ms, or what is left of answer_ms when that is less, so the
        // check is asked between reads.
        HqString reply = conn_->getline(std::max(std::min(left, check_ms), 0), '\n', max_line, &whole);
        // A line without its end (cut at max_line, or the rest before the
        // daemon closed) is no answer.
        if (!reply.isnull())
            return whole ? reply : HqString();
        // The connection ended with nothing read, and the null reply makes exchange() fail.
        if (!conn_->isok())
            return reply;
        const int waited = static_cast<int>(hq_monotonic_ms() - start);
        // The time limit is checked before the wait check, so a wait past answer_ms counts as
        // timed out even when the check would also give up.
        if (waited >= answer_ms) {
            timedout_ = true;
            return HqString();
        }
        if (check_ && check_(waited)) {
            gaveup_ = true;
            return HqString();
        }
    }
}

bool RaveloUnix::get(const RaveloKey &key, HqString *value)
{
    std::vector<std::string> answer;
    if (!exchange({"GET", key.text()}, &answer))
        return false;
    // The field counts must be exact: VAL comes with one value and NONE comes alone. Anything else
    // is either a refusal or a wrong answer.
    if (answer[0] == "VAL" && answer.size() == 2) {
        *value = HqString(answer[1]);
        return true;
    }
    if (answer[0] == "NONE" && answer.size() == 1)
        return false;
    if (!refused(answer))
        wrong_answer();
    return false;
}

bool RaveloUnix::set(const RaveloKey &key, const HqFastString &value)
{
    std::vector<std::string> answer;
    // A null value goes out as an empty field.
    if (!exchange({"SET", key.text(), value.isnull() ? std::string() : value.str()}, &answer))
        return false;
    if (answer[0] == "OK" && answer.size() == 1)
        return true;
    if (!refused(answer))
        wrong_answer();
    return false;
}

std::string ravelo_wire_encode(const std::string &field)
{
    std::string out;
    for (unsigned char c : field) {
        // Controls, the blank, '%' and bytes from 0x7F up are escaped, so an encoded field never
        // holds a blank or an LF: "a b%" becomes "a%20b%25".
        if (c < 0x21 || c == '%' || c >= 0x7F) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool ravelo_wire_decode(const std::string &text, std::string *field)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A raw separator inside a field means the line is malformed.
        if (c == ' ' || c == '\n' || c == '\r')
            return false;
        if (c != '%') {
            out += static_cast<char>(c);
            continue;
        }
        // An escape needs two characters after the '%', so a line ending in "%4" fails.
        if (i + 2 >= text.size())
            return false;
        int hi = hq_hex_value(text[i + 1]), lo = hq_hex_value(text[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    *field = out;
    return true;
}

std::string ravelo_wire_line(const std::vector<std::string> &fields)
{
    std::string line;
    for (const std::string &f : fields) {
        // A blank goes before every field but the first, even when the first field encodes to
        // nothing.
        if (!line.empty() || &f != &fields.front())
            line += ' ';
        line += ravelo_wire_encode(f);
    }
    return line;
}

bool ravelo_wire_split(const std::string &line, std::vector<std::string> *fields)
{
    fields->clear();
    size_t from = 0;
    for (;;) {
        // Every single blank separates fields, so two blanks in a row give an empty field between
        // them, and an empty line gives one empty field.
        size_t blank = line.find(' ', from);
        std::string field;
        if (!ravelo_wire_decode(line.substr(from, blank == std::string::npos ? std::string::npos : blank - from), &field))
            return false;
        fields->push_back(field);
        if (blank == std::string::npos)
            return true;
        from = blank + 1;
    }
}
