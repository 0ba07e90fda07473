#!/usr/bin/python3
"""Receiver sensitivity of the shipped CCSDS QPSK pipeline beside its peers.

For every Es/N0 and carrier offset of the grid, the project's generator
(resources/recordings/make_ccsds_qpsk_recording.py) writes a recording of the generic link
(64 frames, 250 kBd at 1 MS/s, roll-off 0.35, +50 ppm symbol clock, seeds 33 and 34), and these
receivers decode it; each counts the frames sent that come out whole:
  ours       tessary's ccsds_qpsk_generic pipeline with its defaults, offset not given
  ours+f     the same with the offset given (--freq_shift) and the loop for a known carrier
  ours+f/2   the same with that loop's bandwidth halved
  ours+r     the README's recipe: the offset as our defaults report it ("Carrier : ... Hz")
             on a stronger recording of the same link (Es/N0 6 dB, same offset and seed),
             given back with the loop for a known carrier
  gnuradio   gnuradio_ccsds_chain.py with our default loop bandwidth, offset not given
  gnuradio+f, gnuradio+f/2
             the same with the offset removed in front and our loops for a known carrier
  coherent   coherent_ccsds_receiver.py, told the channel's carrier and timing
The tables give the frames per Es/N0 (rows) and offset (columns), then the Es/N0 at which
each receiver recovers 95 % of the frames at every offset (interpolated between grid points).

    nice -n 10 /usr/bin/python3 sensitivity_sweep.py --tessary build/src-cli/tessary [--jobs 3]
        [--esn0 1,1.5,2,...] [--offsets -5000,...,5000] [--seeds 33,34] [--work DIR]
        [--receivers ours,ours+f,ours+r,coherent]
    ... --tune pll_bw=0.002,0.003 --tune viterbi_outsync_after=0,1,2 [--given]
        frames over the grid for every combination of the values given to our pipeline,
        with the offset not given (or given, --given): how its defaults were chosen. Keys
        the pipeline offers no flag for (clock_alpha, viterbi_ber_thresold) need a copy of
        it that does, given with --tessary.
    ... --tune-gnuradio 0.0005,0.001,0.002
        the same for the GNU Radio chain's loop bandwidth

Results are kept in WORK/results.json, so a second run only computes what is missing. The
default grid (182 recordings) takes about 15 minutes with 3 jobs. Needs gnuradio
(install-deps.sh --bench), numpy and libfec.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GENERATOR = os.path.join(ROOT, "resources", "recordings", "make_ccsds_qpsk_recording.py")
PYTHON = "/usr/bin/python3"
sys.path.insert(0, HERE)
import ccsds_libfec  # noqa: E402

FRAMES = 64
LINK = {"samplerate": 1e6, "symbolrate": 250e3, "alpha": 0.35, "clock_ppm": 50}

# The pipeline as shipped, and as the README says to run it on a weak pass whose carrier
# offset is known. The GNU Radio chain gets the same loop bandwidths (--tune-gnuradio shows
# they serve it as well as any: 0.002 gives it a few more frames near 0 Hz, but at no
# Es/N0 95 % of them at every offset).
# "+f/2" is the loop halved again: a little more sensitive, but it needs the offset within
# about 50 Hz where 0.0005 takes about 100 Hz.
OURS_KNOWN = {"pll_bw": 0.0005}
OURS_KNOWN_NARROW = {"pll_bw": 0.00025}
# The "stronger pass" the recipe reads the carrier from: where the defaults decode it.
RECIPE_ESN0 = 6
GNURADIO_UNKNOWN_BW = 0.003
GNURADIO_KNOWN_BW = 0.0005
GNURADIO_KNOWN_NARROW_BW = 0.00025


def ours_args(params, offset_given):
    args = []
    for key, value in sorted(params.items()):
        args += ["--" + key, str(value)]
    if offset_given is not None:
        args += ["--freq_shift", str(int(round(-offset_given)))]
    return args


class Sweep:
    def __init__(self, opts):
        self.opts = opts
        self.work = opts.work
        os.makedirs(self.work, exist_ok=True)
        self.path = os.path.join(self.work, "results.json")
        self.lock = threading.Lock()
        self.results = json.load(open(self.path)) if os.path.exists(self.path) else {}

    def key(self, esn0, offset, seed):
        return "%g/%g/%d" % (esn0, offset, seed)

    def known(self, esn0, offset, seed, receiver):
        return receiver in self.results.get(self.key(esn0, offset, seed), {})

    def store(self, esn0, offset, seed, receiver, frames):
        with self.lock:
            self.results.setdefault(self.key(esn0, offset, seed), {})[receiver] = frames
            tmp = self.path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(self.results, f, indent=0, sort_keys=True)
            os.replace(tmp, self.path)

    def get(self, esn0, offset, receiver):
        """Frames summed over the seeds."""
        return sum(self.results.get(self.key(esn0, offset, seed), {}).get(receiver) for seed in self.opts.seeds)

    # ---- the receivers -----------------------------------------------------------------

    def run_ours(self, wav, cadu, params, offset_given):
        frames, _ = self.run_ours_logged(wav, cadu, params, offset_given)
        return frames

    def run_ours_logged(self, wav, cadu, params, offset_given):
        out = tempfile.mkdtemp(dir=self.work)
        try:
            cmd = [self.opts.tessary, "pipeline", "ccsds_qpsk_generic", "baseband", wav, out,
                   "--symbolrate", str(int(LINK["symbolrate"])), "--rrc_alpha", str(LINK["alpha"])] + ours_args(params, offset_given)
            # A home of its own: runs side by side must not share a database.
            r = subprocess.run(cmd, env=dict(os.environ, HOME=out), capture_output=True, text=True, errors="replace", timeout=600)
            if r.returncode != 0:
                raise RuntimeError(" ".join(cmd) + ": " + r.stdout[-3000:] + r.stderr[-3000:])
            return ccsds_libfec.count_cadu_file(os.path.join(out, "ccsds_qpsk_generic.cadu"), cadu), r.stdout + r.stderr
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def reported_carrier(self, offset, seed):
        """The carrier our defaults report on the stronger recording of this link."""
        key = "recipe/%g/%d" % (offset, seed)
        with self.lock:
            if key in self.results:
                return self.results[key]
        folder = tempfile.mkdtemp(dir=self.work)
        try:
            wav, cadu = self.generate(folder, RECIPE_ESN0, offset, seed)
            _, log = self.run_ours_logged(wav, cadu, {}, None)
            match = re.search(r"Carrier : ([+-][0-9]+) Hz", log)
            carrier = int(match.group(1)) if match else 0
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        with self.lock:
            self.results[key] = carrier
        return carrier

    def run_recipe(self, wav, cadu, offset, seed):
        return self.run_ours(wav, cadu, OURS_KNOWN, self.reported_carrier(offset, seed))

    def generate(self, folder, esn0, offset, seed):
        name = "rec"
        subprocess.run([PYTHON, GENERATOR, "--frames", str(FRAMES), "--samplerate", str(LINK["samplerate"]),
                        "--symbolrate", str(LINK["symbolrate"]), "--alpha", str(LINK["alpha"]),
                        "--clock-ppm", str(LINK["clock_ppm"]), "--offset", str(offset), "--esn0", str(esn0),
                        "--seed", str(seed), "--no-bursts", "--truth", "--out", folder, "--name", name],
                       check=True, stdout=subprocess.DEVNULL, timeout=600)
        return os.path.join(folder, name + ".wav"), os.path.join(folder, name + ".cadu")

    def run_script(self, args):
        r = subprocess.run([PYTHON] + args, capture_output=True, text=True, timeout=600)
        if r.returncode != 0 or not r.stdout.startswith("frames "):
            raise RuntimeError(" ".join(args) + ": " + r.stderr[-2000:])
        return int(r.stdout.split()[1])

    def run_gnuradio(self, wav, cadu, bw, offset_given):
        args = [os.path.join(HERE, "gnuradio_ccsds_chain.py"), wav, cadu, "--symbolrate", str(LINK["symbolrate"]),
                "--alpha", str(LINK["alpha"]), "--costas-bw", str(bw)]
        if offset_given is not None:
            args += ["--shift", str(-offset_given)]
        return self.run_script(args)

    def receivers(self):
        """name -> function(wav, cadu, offset, seed) for what this run measures."""
        r = {}
        if self.opts.tune:
            combos = [{}]
            for key, values in self.opts.tune:
                combos = [dict(c, **{key: v}) for c in combos for v in values]
            for p in combos:
                label = ("ours+f " if self.opts.given else "ours ") + " ".join("%s=%g" % kv for kv in sorted(p.items()))
                r[label] = lambda w, c, o, s, p=p: self.run_ours(w, c, p, o if self.opts.given else None)
            return r
        if self.opts.tune_gnuradio:
            for bw in self.opts.tune_gnuradio:
                r["gnuradio bw=%g" % bw] = lambda w, c, o, s, bw=bw: self.run_gnuradio(w, c, bw, None)
                r["gnuradio+f bw=%g" % bw] = lambda w, c, o, s, bw=bw: self.run_gnuradio(w, c, bw, o)
            return r
        r["ours"] = lambda w, c, o, s: self.run_ours(w, c, {}, None)
        r["ours+f"] = lambda w, c, o, s: self.run_ours(w, c, OURS_KNOWN, o)
        r["ours+f/2"] = lambda w, c, o, s: self.run_ours(w, c, OURS_KNOWN_NARROW, o)
        r["ours+r"] = lambda w, c, o, s: self.run_recipe(w, c, o, s)
        r["gnuradio"] = lambda w, c, o, s: self.run_gnuradio(w, c, GNURADIO_UNKNOWN_BW, None)
        r["gnuradio+f"] = lambda w, c, o, s: self.run_gnuradio(w, c, GNURADIO_KNOWN_BW, o)
        r["gnuradio+f/2"] = lambda w, c, o, s: self.run_gnuradio(w, c, GNURADIO_KNOWN_NARROW_BW, o)
        r["coherent"] = lambda w, c, o, s: self.run_script([os.path.join(HERE, "coherent_ccsds_receiver.py"), w, c])
        if self.opts.receivers:
            r = {name: r[name] for name in self.opts.receivers}
        return r

    # ---- one recording, every receiver --------------------------------------------------

    def point(self, esn0, offset, seed, receivers):
        todo = [name for name in receivers if not self.known(esn0, offset, seed, name)]
        if not todo:
            return
        folder = tempfile.mkdtemp(dir=self.work)
        try:
            wav, cadu = self.generate(folder, esn0, offset, seed)
            for receiver in todo:
                self.store(esn0, offset, seed, receiver, receivers[receiver](wav, cadu, offset, seed))
            print("  Es/N0 %4.1f dB, offset %+5d Hz, seed %d done" % (esn0, offset, seed), file=sys.stderr, flush=True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def run(self):
        receivers = self.receivers()
        points = [(e, o, s) for s in self.opts.seeds for e in self.opts.esn0 for o in self.opts.offsets]
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.opts.jobs) as pool:
            for f in [pool.submit(self.point, e, o, s, receivers) for e, o, s in points]:
                f.result()
        return list(receivers)

    # ---- the report ---------------------------------------------------------------------

    def threshold(self, receiver, offsets):
        """Lowest Es/N0 from which every grid point at these offsets gives 95 % of the
        frames, interpolated linearly from the grid point below it; None when none does."""
        need = 0.95 * FRAMES * len(self.opts.seeds)
        levels = sorted(self.opts.esn0)
        worst = [min(self.get(e, o, receiver) for o in offsets) for e in levels]
        first = None
        for i in range(len(levels) - 1, -1, -1):
            if worst[i] >= need:
                first = i
            else:
                break
        if first is None:
            return None
        if first == 0:
            return levels[0]
        e0, e1, f0, f1 = levels[first - 1], levels[first], worst[first - 1], worst[first]
        return e0 + (e1 - e0) * (need - f0) / (f1 - f0)

    def report(self, names):
        offsets = self.opts.offsets
        for name in names:
            print("\n%s: frames of %d (rows Es/N0 dB, columns offset Hz)" % (name, FRAMES * len(self.opts.seeds)))
            print("  Es/N0 " + "".join("%7d" % o for o in offsets) + "    total")
            for e in self.opts.esn0:
                row = [self.get(e, o, name) for o in offsets]
                print("  %5.1f " % e + "".join("%7d" % v for v in row) + "%9d" % sum(row))
        within3 = [o for o in offsets if abs(o) <= 3000]
        n = FRAMES * len(self.opts.seeds)
        print("\nEs/N0 for 95 %% of the frames (%d of %d) at every offset   |offset| <= 3 kHz   <= 5 kHz   total frames" % (
            int(0.95 * n + 0.999), n))
        for name in names:
            t3, t5 = self.threshold(name, within3), self.threshold(name, offsets)
            total = sum(self.get(e, o, name) for e in self.opts.esn0 for o in offsets)
            total3 = sum(self.get(e, o, name) for e in self.opts.esn0 for o in within3)
            print("  %-24s %14s %10s %8d (%d within 3 kHz)" % (name, "%.2f dB" % t3 if t3 is not None else "-",
                                                             "%.2f dB" % t5 if t5 is not None else "-", total, total3))
        # The same recordings side by side: where ours gives fewer frames than the peer.
        for ours, peer in (("ours+r", "ours+f"), ("ours+f", "gnuradio+f"), ("ours+f/2", "gnuradio+f/2"), ("ours", "gnuradio")):
            if ours not in names or peer not in names:
                continue
            print("\n%s against %s, recording by recording (%d per Es/N0):" % (ours, peer, len(offsets) * len(self.opts.seeds)))
            print("  Es/N0   frames (%s, %s)   fewer on   by at most" % (ours, peer))
            for e in self.opts.esn0:
                pairs = [(self.results[self.key(e, o, s)][ours], self.results[self.key(e, o, s)][peer]) for s in self.opts.seeds for o in offsets]
                deficits = [b - a for a, b in pairs if a < b]
                print("  %5.1f %9d %6d %11d %12s" % (e, sum(a for a, _ in pairs), sum(b for _, b in pairs), len(deficits),
                                                    max(deficits) if deficits else "-"))


def floats(text):
    return [float(x) for x in text.split(",") if x]


def tuning(text):
    key, _, values = text.partition("=")
    return key, [int(v) if v.lstrip("-").isdigit() else float(v) for v in values.split(",")]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tessary", default=os.path.join(ROOT, "build", "src-cli", "tessary"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tessary_sensitivity"))
    ap.add_argument("--esn0", type=floats, default=floats("1,1.5,2,2.5,3,3.5,4,4.5,5,5.5,6,7,8"))
    ap.add_argument("--offsets", type=floats, default=floats("-5000,-3000,-1000,0,1000,3000,5000"))
    ap.add_argument("--seeds", type=lambda t: [int(x) for x in t.split(",")], default=[33, 34])
    ap.add_argument("--receivers", type=lambda t: [x for x in t.split(",") if x],
                    help="only these of the default receivers (ours,ours+f,ours+r,coherent,...)")
    ap.add_argument("--tune", action="append", type=tuning, help="KEY=V1,V2,...: candidates of a parameter of our pipeline")
    ap.add_argument("--given", action="store_true", help="with --tune: the offset given")
    ap.add_argument("--tune-gnuradio", type=floats, help="candidates of the GNU Radio chain's loop bandwidth")
    opts = ap.parse_args()
    opts.offsets = [int(o) for o in opts.offsets]
    sweep = Sweep(opts)
    names = sweep.run()
    print("%d recordings of %d frames, %g kBd at %g MS/s, roll-off %g, %+g ppm clock, seeds %s" % (
        len(opts.esn0) * len(opts.offsets) * len(opts.seeds), FRAMES, LINK["symbolrate"] / 1e3, LINK["samplerate"] / 1e6,
        LINK["alpha"], LINK["clock_ppm"], ",".join(str(s) for s in opts.seeds)))
    sweep.report(names)


if __name__ == "__main__":
    main()
