#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the main job need, the i386
# flavour's included (Debian's multiarch :i386 libraries and gcc -m32) and the peers the
# benchmarks are built with (RE2, PCRE2, GMime: the normal build builds them), and makes sure this
# machine runs i386 programs: natively where the kernel can, else through Debian's
# qemu-user-static registered with binfmt_misc. Quiet and quick when everything is already there.
# With --fuzz, clang and its libFuzzer run-time too (tools/fuzz.sh; the test suite needs neither).
#
# apt-get fails at once on a lock that another program holds, as apt-daily and
# unattended-upgrades do for minutes after a boot. So every apt-get call here first waits while
# another process holds one of the package manager's locks (dpkg's, apt's lists' or its
# downloads'), saying on standard error which lock and which process, and waits out a lock taken
# between its look and apt's own too; it waits QOR_PACKAGE_LOCK_WAIT seconds in all at most
# (default 1200) and then exits 1 naming the lock and its holder. When nothing is missing it runs
# no apt and looks at no lock. Exit status: 0 done, 1 a lock still held or the i386 programs
# still not running, 2 a wrong command line or QOR_PACKAGE_LOCK_WAIT, or apt-get's own status
# when it failed for another cause.
set -euo pipefail
fuzz=0
case "${1:-}" in
  --fuzz) fuzz=1 ;;
  "") ;;
  *) echo "usage: tools/install-deps.sh [--fuzz]" >&2; exit 2 ;;
esac
lock_wait_limit=${QOR_PACKAGE_LOCK_WAIT:-1200}
if ! [[ $lock_wait_limit =~ ^[0-9]{1,9}$ ]]; then
  echo "install-deps: QOR_PACKAGE_LOCK_WAIT is '$lock_wait_limit', not a number of seconds" >&2
  exit 2
fi
lock_wait_limit=$((10#$lock_wait_limit))
packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libre2-dev libpcre2-dev libgmime-3.0-dev
  libxerces-c-dev zlib1g-dev
  flex bison libfl-dev
  python3 tmux util-linux mount procps strace
  macutils
  locales-all
  g++-multilib
  libxerces-c-dev:i386 zlib1g-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libfl-dev:i386
  libbenchmark-dev:i386
)
[ $fuzz -eq 0 ] || packages+=(clang libclang-rt-14-dev)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture" >&2
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
# One look at the package database for all of them; apt only for those missing. A name
# without an architecture is the machine's own (or architecture-independent) package.
native=$(dpkg --print-architecture)
installed=$'\n'$(dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' "${packages[@]}" 2>/dev/null || true)$'\n'
missing=()
for p in "${packages[@]}"; do
  if [[ $p == *:* ]]; then
    [[ $installed == *$'\n'"$p install ok installed"$'\n'* ]] || missing+=("$p")
  else
    [[ $installed == *$'\n'"$p:$native install ok installed"$'\n'* ||
       $installed == *$'\n'"$p:all install ok installed"$'\n'* ]] || missing+=("$p")
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package manager's locks, in the order a holder is named: dpkg's front end's and its own
# (unattended-upgrades holds both), apt's lists' (apt-get update) and its downloads'.
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock)
lock_waited=0  # seconds waited for them so far, all calls together

# The first of the locks that a process holds, as "PATH PID NAME"; nothing when none is held or
# lslocks cannot tell. lslocks finds a lock's path through its holder's open files (root's).
lock_holder() {
  local held lock pid name path
  held=$(LC_ALL=C "${sudo_cmd[@]}" lslocks -n -r -o PID,COMMAND,PATH 2>/dev/null) || return 0
  for lock in "${package_locks[@]}"; do
    while read -r pid name path; do
      if [ "$path" = "$lock" ]; then
        echo "$lock $pid $name"
        return 0
      fi
    done <<<"$held"
  done
}

# Waits while a process holds one of the locks, polling every second: says so for each holder it
# meets and every 30 s how long it has waited; past the limit, exits 1 naming lock and holder.
wait_for_locks() {
  local holder shown="" path pid name
  while holder=$(lock_holder) && [ -n "$holder" ]; do
    read -r path pid name <<<"$holder"
    if [ "$lock_waited" -ge "$lock_wait_limit" ]; then
      echo "install-deps: the package manager's lock $path is still held by $name (process $pid)" \
        "after $lock_waited s; giving up (QOR_PACKAGE_LOCK_WAIT sets the limit in seconds)" >&2
      exit 1
    fi
    if [ "$holder" != "$shown" ]; then
      echo "install-deps: waiting for the package manager's lock $path, held by $name" \
        "(process $pid), for at most $((lock_wait_limit - lock_waited)) s" >&2
      shown=$holder
    elif [ $((lock_waited % 30)) -eq 0 ]; then
      echo "install-deps: still waiting for $path ($name, process $pid): $lock_waited s of at" \
        "most $lock_wait_limit" >&2
    fi
    sleep 1
    lock_waited=$((lock_waited + 1))
  done
  [ -z "$shown" ] || echo "install-deps: the package manager's locks are free; going on" >&2
}

# apt-get with these arguments as root (DEBIAN_FRONTEND passed on through sudo's reset
# environment) once the locks are free. A failure whose messages name a lock (one taken between
# the look and apt's own) is waited out too, within the same limit; the locks' paths are the one
# part of apt's messages that no locale translates. Any other failure, or a lock that apt could
# not take on three tries in a row while no process held one (a lock file it cannot open), ends
# the script with apt's messages and exit status.
apt_get() {
  local status tries=0 lock patterns=()
  for lock in "${package_locks[@]}"; do patterns+=(-e "$lock"); done
  while :; do
    wait_for_locks
    status=0
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$work/apt-errors" || status=$?
    if [ $status -eq 0 ] || ! grep -qF "${patterns[@]}" "$work/apt-errors"; then
      cat "$work/apt-errors" >&2
      [ $status -eq 0 ] || exit $status
      return 0
    fi
    if [ -n "$(lock_holder)" ]; then
      tries=0
      continue
    fi
    tries=$((tries + 1))
    if [ $tries -ge 3 ] || [ "$lock_waited" -ge "$lock_wait_limit" ]; then
      cat "$work/apt-errors" >&2
      exit $status
    fi
    sleep 1
    lock_waited=$((lock_waited + 1))
  done
}

apt_install() {
  echo "installing: $*" >&2
  apt_get update -qq
  apt_get install -y -qq "$@"
}
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# Whether this machine runs an i386 program: a small one is built and started.
printf 'int main(void) { return 0; }\n' >"$work/probe.c"
gcc -m32 -o "$work/probe" "$work/probe.c"
if ! "$work/probe" 2>/dev/null; then
  # The kernel cannot (built without IA32 emulation, or a guest that has none): qemu's
  # i386 user-mode emulator runs them. Debian registers no i386 handler on amd64, which
  # it takes to run i386 natively; the registration is made here (F: the emulator is
  # opened now, so it serves in other mount namespaces too; P: argv[0] kept).
  echo "this kernel runs no i386 programs: registering qemu-i386-static with binfmt_misc" >&2
  dpkg-query -W -f='${Status}\n' qemu-user-static 2>/dev/null | grep -qx 'install ok installed' ||
    apt_install qemu-user-static
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || "${sudo_cmd[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -e "$binfmt/qemu-i386" ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:PF" |
      "${sudo_cmd[@]}" tee "$binfmt/register" >/dev/null
  fi
  if ! "$work/probe"; then
    echo "install-deps: i386 programs still do not run here (see $binfmt/qemu-i386)" >&2
    exit 1
  fi
fi
