#!/usr/bin/python3
"""Tables of the command against the peers, from `defaults_sweep.py verify` runs of two builds.

  tools/defaults_report.py --old KEY --new KEY [--build DIR] [--csv FILE] [--tuning]

--tuning reads the tuning part only, and only the cases both runs have (a run of
`defaults_sweep.py verify --tuning --jpeg`, say), so that tuning never needs held-out runs;
the tables by noise and of the worst cases are then of the tuning part.

Prints Markdown: per class (colour or grey x PNG, JPEG q90, q75, and signal-dependent noise)
and part (tuning, held-out), for the old and the new defaults, the share of cases within 0.2 dB
of the better peer and ahead of it, the mean and worst difference, and the mean PSNR of each
against scikit-image's and OpenCV's; then mean PSNR by class and noise, and the worst cases.
"""
import argparse
import json
import os
from collections import defaultdict

import defaults_sweep as sw

CLASSES = ["colour PNG", "colour q90", "colour q75", "grey PNG", "grey q90", "grey q75",
           "signal-dependent"]


def load(cache, old, new, tuning=False):
    rows = []
    for c in sw.cases():
        cid = sw.case_id(c)
        if tuning and (c["photo"] in sw.HELD_OUT or not all(
                os.path.exists(os.path.join(cache, "ours-" + key, cid + ".json"))
                for key in (old, new))):
            continue
        with open(os.path.join(cache, "peers", cid + ".json")) as fh:
            peers = json.load(fh)
        runs = {}
        for key, name in ((old, "old"), (new, "new")):
            with open(os.path.join(cache, "ours-" + key, cid + ".json")) as fh:
                runs[name] = json.load(fh)
        opencv = max(peers["opencv"].values())
        rows.append(dict(c, id=cid, old=runs["old"]["psnr"], new=runs["new"]["psnr"],
                         new_run=runs["new"], old_run=runs["old"], skimage=peers["skimage"],
                         opencv=opencv, peer=max(opencv, peers["skimage"]),
                         held=c["photo"] in sw.HELD_OUT, cls=sw.case_class(c)))
    return rows


def class_line(label, rows, key):
    m = [r[key] - r["peer"] for r in rows]
    n = len(rows)
    mean = lambda k: sum(r[k] for r in rows) / n
    worst = min(rows, key=lambda r: r[key] - r["peer"])
    return (f"| {label} | {n} | {100 * sum(x >= -0.2 for x in m) / n:.1f}% | "
            f"{100 * sum(x > 0 for x in m) / n:.0f}% | {sum(m) / n:+.2f} | "
            f"{min(m):+.2f} ({worst['id']}) | {mean(key):.2f} | {mean('skimage'):.2f} | "
            f"{mean('opencv'):.2f} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--csv")
    ap.add_argument("--tuning", action="store_true",
                    help="the tuning part's cases that both runs have, and nothing held out")
    a = ap.parse_args()
    rows = load(os.path.join(a.build, "sweep-cache"), a.old, a.new, a.tuning)

    for held in (True, False):
        part = [r for r in rows if r["held"] == held]
        if not part:  # a manifest that is all held out (or all tuning)
            continue
        print(f"### {'Held-out' if held else 'Tuning'} part: {len(part)} cases\n")
        print("| class, defaults | cases | within 0.2 dB of the better peer | ahead | "
              "mean difference | worst | mean PSNR | scikit-image | OpenCV |")
        print("| --- | ---: | ---: | ---: | ---: | --- | ---: | ---: | ---: |")
        for cls in CLASSES + ["all"]:
            sel = [r for r in part if cls == "all" or r["cls"] == cls]
            if not sel:
                continue
            for key in ("old", "new"):
                print(class_line(f"{cls}, {key}", sel, key))
        print()

    # The detail tables are of the held-out part, or of the tuning part when only it is read.
    detail = "tuning" if a.tuning else "held-out"
    shown = lambda r: r["held"] != a.tuning
    print(f"### Mean PSNR (dB) by class and noise, {detail} part\n")
    print("| class | noise | old | new | scikit-image | OpenCV | new within 0.2 dB |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: |")
    groups = defaultdict(list)
    for r in rows:
        if shown(r):
            groups[(CLASSES.index(r["cls"]), r["pg"] if r.get("pg") else r["noise"])].append(r)
    for k in sorted(groups):
        sel = groups[k]
        mean = lambda key: sum(r[key] for r in sel) / len(sel)
        ok = sum(r["new"] >= r["peer"] - 0.2 for r in sel)
        noise = f"Poisson-Gaussian {k[1]}" if CLASSES[k[0]] == "signal-dependent" else k[1]
        print(f"| {CLASSES[k[0]]} | {noise} | {mean('old'):.2f} | **{mean('new'):.2f}** | "
              f"{mean('skimage'):.2f} | {mean('opencv'):.2f} | {ok}/{len(sel)} |")
    print()

    losses = sorted((r for r in rows if shown(r) and r["new"] < r["peer"] - 0.2),
                    key=lambda r: r["new"] - r["peer"])
    print(f"### The worst of the {len(losses)} {detail} cases more than 0.2 dB below the better "
          "peer (new defaults)\n")
    print("| case | sigma, windows | new | scikit-image | OpenCV |")
    print("| --- | --- | ---: | ---: | ---: |")
    for r in losses[:20]:
        n = r["new_run"]
        print(f"| {r['id']} | {n['sigma']:.2f}, {n['template']}/{n['search']} | "
              f"{r['new']:.2f} | {r['skimage']:.2f} | {r['opencv']:.2f} |")
    if a.csv:
        with open(a.csv, "w") as fh:
            fh.write("case,set,class,old_db,new_db,new_sigma,new_template,new_search,"
                     "skimage_db,opencv_best_db\n")
            for r in rows:
                n = r["new_run"]
                fh.write(f"{r['id']},{'held-out' if r['held'] else 'tuning'},{r['cls']},"
                         f"{r['old']:.2f},{r['new']:.2f},{n['sigma']:.2f},{n['template']},"
                         f"{n['search']},{r['skimage']:.2f},{r['opencv']:.2f}\n")


if __name__ == "__main__":
    main()
