// Ravelo: a tree of configuration keys served by mounted generators.
//
//   RaveloRoot root(new RaveloIni("/tmp/hqmail/hqmail.ini", 0660), true);
//   HqString domain = root.xget(RaveloKey("Main", "Mail Domain"), "example.net");
//   root[RaveloKey("Main/Number Virus Found")].setmeint(3);
//   root.flush();                          // changes reach the INI file
//
// A key is a path of names separated by '/'. The tree owns its generators.
// Single-threaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hqcallback.h"
#include "hqstring.h"

class RaveloKey {
public:
    RaveloKey() = default;
    RaveloKey(const char *path);                 // "eth0/ipaddr"
    RaveloKey(const char *first, const char *second);
    const std::vector<std::string> &names() const { return names_; }
    bool isnull() const { return names_.empty(); }
    std::string text() const;                    // names joined by '/'

private:
    std::vector<std::string> names_;
};

// Asked while a generator waits for its daemon (for the connection or for
// an answer), about every 50 ms, with the milliseconds waited so far: true
// gives the wait up, and the generator is then no longer ok, as after a
// time out.
using RaveloWaitCheck = HqWaitCheck;

// Serves the keys of one subtree. Values are texts; absent keys give false.
class RaveloGen {
public:
    virtual ~RaveloGen() = default;
    virtual bool get(const RaveloKey &key, HqString *value) = 0;
    virtual bool set(const RaveloKey &key, const HqFastString &value) = 0;
    // An integer change: a generator that merges concurrent writers applies it
    // as a difference against the value it was read as.
    virtual bool setint(const RaveloKey &key, long long value);
    // Stores only when the key is absent.
    virtual bool maybeset(const RaveloKey &key, const HqFastString &value);
    // Makes the changes lasting; 0 on success, -1 on failure.
    virtual int flush() { return 0; }
    // Whether reads should notice changes made by others.
    void setrefresh(bool refresh) { refresh_ = refresh; }
    // False when the generator can no longer serve (its daemon went away):
    // its reads give "absent" and its writes fail until it is mounted anew.
    virtual bool isok() const { return true; }
    // True when it stopped serving because the daemon took the generator's
    // whole time limit for the connection or an answer.
    virtual bool timedout() const { return false; }
    // True when it stopped serving because its wait check gave a wait up,
    // whatever the daemon had answered before: the caller would not wait,
    // which says nothing of the daemon; a mount anew may well reach it.
    // Neither timed out nor gone.
    virtual bool gaveup() const { return false; }
    // The daemon's own words when it refused the last request (an answer
    // that refuses it, see ravelounix.h); null when it did not refuse it.
    virtual HqString refusal() const { return HqString(); }
    // True when the last request went out to the daemon whole and no answer
    // that takes or refuses it came back (none in time, the wait given up,
    // the daemon gone meanwhile): a write so left may have been stored.
    virtual bool unanswered() const { return false; }
    // The check of its waits; generators that never wait ignore it.
    virtual void setwaitcheck(const RaveloWaitCheck &check) { (void)check; }

protected:
    bool refresh_ = true;
};

// A generator for a moniker ("ini:/path/file.ini", or the daemon's
// "cache:subtree:unix:/tmp/ravelod cfg", see ravelounix.h), or null when the
// moniker is not understood. A daemon that cannot be reached still gives a
// generator, one that is not ok. `check` becomes its wait check before it
// first waits (for the connection).
RaveloGen *ravelo_open_moniker(const char *moniker, bool refresh, const RaveloWaitCheck &check = RaveloWaitCheck());

class Ravelo;

// Handle on one key of a tree.
class RaveloRef {
public:
    RaveloRef(Ravelo *tree, const RaveloKey &key) : tree_(tree), key_(key) {}
    HqString getme(const HqFastString &fallback) const;
    long long getmeint(long long fallback) const;
    bool setme(const HqFastString &value) const;
    bool setmeint(long long value) const;

private:
    Ravelo *tree_;
    RaveloKey key_;
};

class Ravelo {
public:
    Ravelo() = default;
    virtual ~Ravelo() = default;
    Ravelo(const Ravelo &) = delete;
    Ravelo &operator=(const Ravelo &) = delete;

    // Mounts the moniker's generator at the top, with `check` as its wait
    // check (ravelo_open_moniker); the generator or null.
    RaveloGen *mount(const char *moniker, bool refresh, const RaveloWaitCheck &check = RaveloWaitCheck());
    // Mounts `gen` (taken over) at the top, in front of earlier mounts.
    RaveloGen *mount(RaveloGen *gen, bool refresh);
    // The generator serving `key` (the top for a null key), or null.
    RaveloGen *whichmount(const RaveloKey &key) const;
    // Removes `gen`; with `keep` the caller gets it back to delete, otherwise
    // it is deleted here.
    void unmount(RaveloGen *gen, bool keep);

    RaveloRef operator[](const RaveloKey &key) { return RaveloRef(this, key); }
    HqString xget(const RaveloKey &key, const HqFastString &fallback);
    long long xgetint(const RaveloKey &key, long long fallback);
    bool xset(const RaveloKey &key, const HqFastString &value);
    bool xsetint(const RaveloKey &key, long long value);
    bool xmaybeset(const RaveloKey &key, const HqFastString &value);
    // Flushes every generator; 0 when all succeeded.
    int flush();

private:
    std::vector<std::unique_ptr<RaveloGen>> mounts_;   // newest first
};

class RaveloRoot : public Ravelo {
public:
    RaveloRoot() = default;
    RaveloRoot(RaveloGen *gen, bool refresh) { mount(gen, refresh); }
    RaveloRoot(const char *moniker, bool refresh) { mount(moniker, refresh); }
};

// Decimal integer of a whole text (white space around allowed); false when
// the text is not one.
bool ravelo_parse_int(const char *text, long long *value);
