#!/usr/bin/env bash
# Installs the programs that benchmarks run beside the engine: Pigeonhole's sievec
# (dovecot-sieve) and w3m. Debian 12; run once before running them. The libraries they are
# built with (Google Benchmark, RE2, PCRE2 with its JIT, GMime 3) come with
# tools/install-deps.sh, as the normal build builds the benchmarks.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq dovecot-sieve w3m
