#!/usr/bin/env python3
"""Cross-validates training variants of the spam model, and bogofilter, over several seeds.

    bench/spam_variants.py [--seeds 1,2,3] [--folds K] [--jobs N] [--out DIR] [--no-bogofilter]
                           QORTRAIN VARIANTS --ham DIR... --spam DIR...

VARIANTS is a file of lines "name<TAB>qortrain options" ('#' starts a comment; see
bench/spam_variants.txt). Each variant runs `qortrain --quiet --cv K --seed S OPTIONS --scores ...`
once per seed, N runs side by side (default: the number of processors), and bench/bogofilter_cv.py
runs once per seed on the same folds. Every run's output and scores are kept in DIR (default: a
new temporary folder, printed first). Prints one Markdown row per variant: false positives and
false negatives at the engine's score 0 (bogofilter: at its own cutoff) and 1 - AUC for every
seed with their means, the mean false negatives where the threshold lets at most 0.4 % of ham
through (the same bound for every variant, so that rankings compare apart from thresholds), the
same with only the ham outside a folder named "hard-ham..." counted against the bound (the
corpus's hard ham, commercial mail that reads like spam, sets the first bound), and the mean
processor time of one cross-validation.

    bench/spam_variants.py build/normal/bin/qortrain bench/spam_variants.txt \\
        --ham $T/easy-ham-1 $T/easy-ham-2 $T/hard-ham-1 --spam $T/spam-1 $T/spam-2

with T the training half ($QOR_CORPORA/spamassassin/train); never the held-out half.
"""
import concurrent.futures
import math
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bogofilter_cv  # noqa: E402

HAM_SHARE = 0.004


def read_variants(path):
    variants = []
    for line in open(path):
        line = line.split("#", 1)[0].rstrip()
        if line:
            name, options = line.split("\t", 1)
            variants.append((name, options.split()))
    return variants


def run_timed(command, stdout_path, stderr_path):
    """Runs command; its exit code and the processor seconds it and its children used."""
    with open(stdout_path, "w") as out, open(stderr_path, "w") as err:
        child = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, usage.ru_utime + usage.ru_stime


def summary_line(stdout_path):
    """false positives, false negatives, 1 - AUC of the "all" line."""
    for line in open(stdout_path):
        fields = line.split()
        if fields and fields[0] == "all":
            return int(fields[3]), int(fields[4]), float(fields[5])
    raise RuntimeError("no summary line in " + stdout_path)


def hard_ham(path):
    """Whether a message lies in one of the corpus's hard-ham folders."""
    return any(part.startswith("hard-ham") for part in path.split(os.sep)[:-1])


def misses_at_bound(scores_path):
    """Spam at or below the threshold that lets at most HAM_SHARE of the ham above it: with every
    ham counted, and with only the ham outside the hard-ham folders counted."""
    ham, easy, spam = [], [], []
    for line in open(scores_path):
        fields = line.rstrip("\n").split("\t")
        value = float(fields[2])
        if fields[1] == "spam":
            spam.append(value)
        else:
            ham.append(value)
            if not hard_ham(fields[-1]):
                easy.append(value)

    def misses(counted):
        counted.sort(reverse=True)
        most = math.floor(HAM_SHARE * len(counted))
        threshold = counted[most] if most < len(counted) else -math.inf
        return sum(1 for v in spam if v <= threshold)

    return misses(ham), misses(easy)


def main():
    args = sys.argv[1:]
    seeds, folds, jobs, out, bogofilter = [1, 2, 3], 5, os.cpu_count() or 1, None, True
    while args and args[0].startswith("--") and args[0] not in ("--ham", "--spam"):
        flag = args.pop(0)
        if flag == "--no-bogofilter":
            bogofilter = False
            continue
        if not args:
            sys.exit(__doc__)
        value = args.pop(0)
        if flag == "--seeds":
            seeds = [int(s) for s in value.split(",")]
        elif flag == "--folds":
            folds = int(value)
        elif flag == "--jobs":
            jobs = int(value)
        elif flag == "--out":
            out = value
        else:
            sys.exit(__doc__)
    if len(args) < 4:
        sys.exit(__doc__)
    qortrain, variants, folders = os.path.abspath(args[0]), read_variants(args[1]), args[2:]
    out = out or tempfile.mkdtemp(prefix="spam-variants-")
    os.makedirs(out, exist_ok=True)
    print("runs in", out, file=sys.stderr)

    runs = []
    for seed in seeds:
        for name, options in variants:
            command = [qortrain, "--quiet", "--cv", str(folds), "--seed", str(seed)] + options
            runs.append((name, seed, command + ["--scores", os.path.join(out, "%s.%d.scores" % (name, seed))]))
        if bogofilter:
            scores = os.path.join(out, "bogofilter.%d.scores" % seed)
            runs.append(("bogofilter", seed, [sys.executable, os.path.join(HERE, "bogofilter_cv.py"), "--scores",
                                              scores, qortrain, str(folds), "--seed", str(seed)]))
    if bogofilter:
        bogofilter_cv.fetch()  # once, before the runs that use it start side by side

    def one(run):
        name, seed, command = run
        base = os.path.join(out, "%s.%d" % (name, seed))
        code, seconds = run_timed(command + folders, base + ".txt", base + ".err")
        if code != 0:
            raise RuntimeError("%s exited with %d: see %s.err" % (" ".join(command), code, base))
        fp, fn, auc = summary_line(base + ".txt")
        return (name, seed, fp, fn, auc) + misses_at_bound(base + ".scores") + (seconds,)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(one, runs))

    names = [name for name, _ in variants] + (["bogofilter"] if bogofilter else [])
    options = {name: " ".join(o) or "(none)" for name, o in variants}
    options["bogofilter"] = "bench/bogofilter_cv.py, cutoff 0.99"
    bound = "FN at FP <= %.1f %% of ham (mean)" % (HAM_SHARE * 100)
    easy_bound = "FN at FP <= %.1f %% of ham outside hard-ham (mean)" % (HAM_SHARE * 100)
    seeds_text = "/".join(map(str, seeds))
    print("| variant | options | FP (seeds %s) | mean FP | FN (seeds %s) | mean FN | 1-AUC %% (seeds %s) | "
          "mean 1-AUC %% | %s | %s | CPU s per cv (mean) |" % (seeds_text, seeds_text, seeds_text, bound, easy_bound))
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name in names:
        rows = sorted((r for r in results if r[0] == name), key=lambda r: r[1])
        fps, fns, aucs = [r[2] for r in rows], [r[3] for r in rows], [r[4] * 100 for r in rows]
        print("| %s | `%s` | %s | %.1f | %s | %.1f | %s | %.3f | %.1f | %.1f | %.0f |" % (
            name, options[name], "/".join(map(str, fps)), statistics.mean(fps), "/".join(map(str, fns)),
            statistics.mean(fns), "/".join("%.3f" % a for a in aucs), statistics.mean(aucs),
            statistics.mean(r[5] for r in rows), statistics.mean(r[6] for r in rows), statistics.mean(r[7] for r in rows)))


if __name__ == "__main__":
    main()
