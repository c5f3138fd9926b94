#!/usr/bin/python3
"""Tables of the command against the peers, from `defaults_sweep.py verify` runs of two builds.

  tools/defaults_report.py --old KEY --new KEY [--build DIR] [--csv FILE]

Prints Markdown: per channel count, input and noise, the mean PSNR of the old and new defaults,
scikit-image and the best OpenCV setting, and how many cases the new defaults are best or within
0.2 dB of the better peer, for the sweep photographs and the held-out ones separately. Then the
score over noise 5 ... 50 and the worst cases.
"""
import argparse
import json
import os
from collections import defaultdict

import defaults_sweep as sw


def load(cache, old, new):
    rows = []
    for c in sw.cases():
        cid = sw.case_id(c)
        with open(os.path.join(cache, "peers", cid + ".json")) as fh:
            peers = json.load(fh)
        with open(os.path.join(cache, "ours-" + old, cid + ".json")) as fh:
            o = json.load(fh)
        with open(os.path.join(cache, "ours-" + new, cid + ".json")) as fh:
            n = json.load(fh)
        opencv = max(peers["opencv"].values())
        rows.append(dict(c, id=cid, old=o["psnr"], new=n["psnr"], new_run=n, old_run=o,
                         skimage=peers["skimage"], opencv=opencv,
                         peer=max(opencv, peers["skimage"]), held=c["photo"] in sw.HELD_OUT))
    return rows


def fmt_name(r):
    return "PNG" if r["fmt"] == "png" else f"JPEG q{r['quality']}"


def in_scope(r):
    return 5 <= r["noise"] <= 50


def score_line(label, rows, key):
    rows = [r for r in rows if in_scope(r)]
    if not rows:
        return ""
    margins = [r[key] - r["peer"] for r in rows]
    best = sum(m >= 0 for m in margins)
    ok = sum(m >= -0.2 for m in margins)
    worst = min(rows, key=lambda r: r[key] - r["peer"])
    return (f"| {label} | {len(rows)} | {best} ({100 * best / len(rows):.0f}%) | "
            f"{ok} ({100 * ok / len(rows):.1f}%) | {sum(margins) / len(rows):+.2f} | "
            f"{min(margins):+.2f} ({worst['id']}) |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--csv")
    a = ap.parse_args()
    rows = load(os.path.join(a.build, "sweep-cache"), a.old, a.new)

    print("### Score over noise 5 ... 50 (best or within 0.2 dB of the better peer)\n")
    print("| set, defaults | cases | best | best or within 0.2 dB | mean margin | worst |")
    print("| --- | ---: | ---: | ---: | ---: | --- |")
    for held in (False, True):
        name = "held-out" if held else "sweep"
        part = [r for r in rows if r["held"] == held]
        for sub, pick in (("", lambda r: True), (" grey", lambda r: not r["colour"]),
                          (" colour", lambda r: r["colour"]),
                          (" PNG", lambda r: r["fmt"] == "png"),
                          (" JPEG", lambda r: r["fmt"] == "jpeg")):
            sel = [r for r in part if pick(r)]
            print(score_line(f"{name}{sub}, old", sel, "old"))
            print(score_line(f"{name}{sub}, new", sel, "new"))
    print()

    print("### Mean PSNR (dB) by input and noise\n")
    print("old / new: the command's defaults before and after; skimage, OpenCV: the peers; "
          "ok: cases where the new defaults are best or within 0.2 dB of the better peer.\n")
    print("| channels | input | noise | sweep: old | new | skimage | OpenCV | ok "
          "| held-out: old | new | skimage | OpenCV | ok |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    groups = defaultdict(list)
    for r in rows:
        groups[("colour" if r["colour"] else "grey", fmt_name(r), r["noise"])].append(r)
    order = lambda k: (k[0], k[1] != "PNG", k[1], k[2])
    for k in sorted(groups, key=order):
        cells = []
        for held in (False, True):
            sel = [r for r in groups[k] if r["held"] == held]
            mean = lambda key: sum(r[key] for r in sel) / len(sel)
            ok = sum(r["new"] >= r["peer"] - 0.2 for r in sel)
            cells += [f"{mean('old'):.2f}", f"**{mean('new'):.2f}**", f"{mean('skimage'):.2f}",
                      f"{mean('opencv'):.2f}", f"{ok}/{len(sel)}"]
        print(f"| {k[0]} | {k[1]} | {k[2]} | " + " | ".join(cells) + " |")
    print()

    losses = sorted((r for r in rows if in_scope(r) and r["new"] < r["peer"] - 0.2),
                    key=lambda r: r["new"] - r["peer"])
    print(f"### The worst of the {len(losses)} cases more than 0.2 dB below the better peer "
          "(noise 5 ... 50, new defaults)\n")
    print("| case | set | sigma, windows | new | skimage | OpenCV |")
    print("| --- | --- | --- | ---: | ---: | ---: |")
    for r in losses[:25]:
        n = r["new_run"]
        print(f"| {r['id']} | {'held-out' if r['held'] else 'sweep'} | "
              f"{n['sigma']:.2f}, {n['template']}/{n['search']} | {r['new']:.2f} | "
              f"{r['skimage']:.2f} | {r['opencv']:.2f} |")
    if a.csv:
        with open(a.csv, "w") as fh:
            fh.write("case,set,old_db,new_db,new_sigma,new_template,new_search,skimage_db,"
                     "opencv_best_db\n")
            for r in rows:
                n = r["new_run"]
                fh.write(f"{r['id']},{'held-out' if r['held'] else 'sweep'},{r['old']:.2f},"
                         f"{r['new']:.2f},{n['sigma']:.2f},{n['template']},{n['search']},"
                         f"{r['skimage']:.2f},{r['opencv']:.2f}\n")


if __name__ == "__main__":
    main()
