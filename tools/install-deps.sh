#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the main job need, the i386
# flavour's included (Debian's multiarch :i386 libraries and gcc -m32) and the peers the
# benchmarks are built with (RE2, PCRE2, GMime: the normal build builds them), and makes sure this
# machine runs i386 programs: natively where the kernel can, else through Debian's
# qemu-user-static registered with binfmt_misc. Quiet and quick when everything is already there.
# With --fuzz, clang and its libFuzzer run-time too (tools/fuzz.sh; the test suite needs neither).
set -euo pipefail
fuzz=0
case "${1:-}" in
  --fuzz) fuzz=1 ;;
  "") ;;
  *) echo "usage: tools/install-deps.sh [--fuzz]" >&2; exit 2 ;;
esac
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
apt_install() {
  echo "installing: $*" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$@"
}
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# Whether this machine runs an i386 program: a small one is built and started.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void) { return 0; }\n' >"$probe_dir/probe.c"
gcc -m32 -o "$probe_dir/probe" "$probe_dir/probe.c"
if ! "$probe_dir/probe" 2>/dev/null; then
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
  if ! "$probe_dir/probe"; then
    echo "install-deps: i386 programs still do not run here (see $binfmt/qemu-i386)" >&2
    exit 1
  fi
fi
