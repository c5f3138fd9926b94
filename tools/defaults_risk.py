#!/usr/bin/python3
"""Replays the automatic choice on the cached risk grid (defaults_sweep.py risk-grid), to
compare candidate sets and the noise level the risk assumes, on the tuning part only.

  tools/defaults_risk.py [--build DIR]

For each case of the tuning part the grid holds, per setting, the sample crops' PSNR and risk
sums; a rule picks the setting of least risk among its candidates, in stages as calibration.cpp
does, and the result is scored against the peers (whose PSNR is the whole image's) by class.
The grid's strengths are factors of the noise estimate, not of the noise the choice assumes
(for JPEG, the noise before compression), so for JPEG cases this is a rough replay only; the
figures that decide are `defaults_sweep.py verify` runs of a build.
"""
import argparse
import json
import os
from collections import defaultdict

import defaults_sweep as sw


def load(cache):
    rows = []
    d = os.path.join(cache, "grid-" + sw.risk_grid_key())
    for c in sw.cases():
        if c["photo"] in sw.HELD_OUT:
            continue
        cid = sw.case_id(c)
        gp, pp = os.path.join(d, cid + ".txt"), os.path.join(cache, "peers", cid + ".json")
        if not (os.path.exists(gp) and os.path.exists(pp)):
            continue
        grid = {}
        with open(gp) as fh:
            for line in fh:
                p = line.split()
                if p[0] == "estimate":
                    est = float(p[1])
                elif p[0] not in ("jpeg-quality", "before-compression"):
                    grid[(int(p[0]), int(p[1]), float(p[2]))] = tuple(
                        [float(p[3])] + [int(v) for v in p[4:7]])
        with open(pp) as fh:
            peers = json.load(fh)
        opencv = max(peers["opencv"].values())
        rows.append(dict(c, id=cid, estimate=est, grid=grid, skimage=peers["skimage"],
                         opencv=opencv, peer=max(opencv, peers["skimage"]), cls=sw.case_class(c)))
    return rows


def risk(entry, s):
    _, res, div, n = entry
    return (res + 2.0 * s * s * div) / n


def choose(r, rule):
    """The setting the rule picks for case r, and its PSNR."""
    s = rule["sigma"](r)
    base = rule["base"](r)
    best, best_risk = None, float("inf")

    def consider(keys):
        nonlocal best, best_risk
        for k in keys:
            if k in r["grid"]:
                v = risk(r["grid"][k], s)
                if v < best_risk:
                    best, best_risk = k, v

    consider([base + (f,) for f in rule["factors"](r)])
    consider([w + (best[2],) for w in rule["windows"] if w != base])
    if rule.get("refine"):
        i = sw.RISK_FACTORS.index(best[2])
        consider([best[:2] + (sw.RISK_FACTORS[j],) for j in (i - 1, i + 1)
                  if 0 <= j < len(sw.RISK_FACTORS)])
    return best, r["grid"][best][0]


def score(rows, rule, label, verbose=False):
    by = defaultdict(list)
    for r in rows:
        k, p = choose(r, rule)
        by[r["cls"]].append((p - r["peer"], p, r))
    allm = [m for v in by.values() for m, _, _ in v]
    line = f"{label:34s} all {100 * sum(m >= -0.2 for m in allm) / len(allm):5.1f}%"
    for cls in sorted(by):
        ms = [m for m, _, _ in by[cls]]
        line += f" | {cls} {100 * sum(m >= -0.2 for m in ms) / len(ms):3.0f}% {min(ms):+.1f}"
    print(line)
    if verbose:
        for cls in sorted(by):
            for m, p, r in sorted(by[cls], key=lambda t: t[0])[:4]:
                print(f"   {r['id']:32s} {m:+.2f} est {r['estimate']:.1f} {choose(r, rule)[0]}")


def oracle(rows):
    by = defaultdict(list)
    for r in rows:
        by[r["cls"]].append(max(v[0] for v in r["grid"].values()) - r["peer"])
    print("oracle (best of the grid)          " + " | ".join(
        f"{c} {100 * sum(m >= -0.2 for m in v) / len(v):3.0f}%" for c, v in sorted(by.items())))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="../build")
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    rows = load(os.path.join(a.build, "sweep-cache"))
    print(len(rows), "cases")
    oracle(rows)
    windows = [(3, 13), (5, 13), (7, 13), (3, 21), (7, 21)]
    base = lambda r: (3, 13) if r["colour"] else (5, 13)
    f5 = lambda r: [0.6, 0.8, 1.0, 1.3, 1.6]
    est = lambda r: r["estimate"]
    score(rows, dict(sigma=est, base=base, factors=f5, windows=windows), "5 factors, 5 windows", a.v)
    score(rows, dict(sigma=est, base=base, factors=f5, windows=windows, refine=True),
          "  + refine", a.v)
    experiments(rows)



def experiments(rows):
    """Rules tried while choosing calibration.cpp's."""
    windows = [(3, 13), (5, 13), (7, 13), (3, 21), (7, 21)]
    base = lambda r: (3, 13) if r["colour"] else (5, 13)
    f5 = lambda r: [0.6, 0.8, 1.0, 1.3, 1.6]
    fj = lambda r: [0.6, 0.8, 1.0, 1.3, 1.6] if r["fmt"] == "png" else [0.8, 1.0, 1.3, 1.6, 2.0, 2.6, 3.4]
    for kappa in (1.0, 1.15, 1.3):
        for jk in (1.0, 1.5, 2.0, 3.0):
            def sig(r, kappa=kappa, jk=jk):
                k = jk if r["fmt"] != "png" else 1.0
                return r["estimate"] * k * kappa ** 0.5
            score(rows, dict(sigma=sig, base=base, factors=fj, windows=windows, refine=True),
                  f"kappa {kappa} jpeg x{jk}")
    true = lambda r: r.get("true_noise", r["noise"]) or r["estimate"]
    score(rows, dict(sigma=true, base=base, factors=fj, windows=windows, refine=True),
          "true noise (PNG Gaussian only meaningful)")


if __name__ == "__main__":
    main()
