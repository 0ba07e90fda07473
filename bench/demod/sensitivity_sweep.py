#!/usr/bin/python3
"""Receiver sensitivity of the shipped CCSDS QPSK pipeline beside its peers.

For every Es/N0 and carrier offset of the grid, the project's generator
(resources/recordings/make_ccsds_qpsk_recording.py) writes a recording of the generic link
(64 frames, 250 kBd at 1 MS/s, roll-off 0.35, +50 ppm symbol clock, seed fixed), and these
receivers decode it; each counts the frames sent that come out whole:
  ours       tessary's ccsds_qpsk_generic pipeline with its defaults, offset not given
  ours+f     the same with the offset given (--freq_shift) and the loop for a known carrier
  gnuradio   gnuradio_ccsds_chain.py, offset not given
  gnuradio+f the same with the offset removed in front
  coherent   coherent_ccsds_receiver.py, told the channel's carrier and timing
The tables give the frames per Es/N0 (rows) and offset (columns), then the Es/N0 at which
each receiver recovers 95 % of the frames at every offset (interpolated between grid points).

    nice -n 10 /usr/bin/python3 sensitivity_sweep.py --tessary build/src-cli/tessary [--jobs 3]
        [--esn0 1,1.5,2,...] [--offsets -5000,...,5000] [--work DIR]
    ... --tune    frames over the grid for each candidate loop bandwidth and decoder
                  out-of-sync count of our pipeline (how its defaults were chosen)

Results are kept in WORK/results.json, so a second run only computes what is missing.
Needs gnuradio (install-deps.sh --bench), numpy and libfec.
"""
import argparse
import concurrent.futures
import json
import os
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
# offset is known. The GNU Radio chain gets the loop bandwidths that serve it best the same
# way (the most frames over the grid, see --tune-gnuradio).
OURS_KNOWN = {"pll_bw": 0.0005}
GNURADIO_UNKNOWN_BW = 0.002
GNURADIO_KNOWN_BW = 0.0005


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

    def key(self, esn0, offset):
        return "%g/%g" % (esn0, offset)

    def known(self, esn0, offset, receiver):
        return receiver in self.results.get(self.key(esn0, offset), {})

    def store(self, esn0, offset, receiver, frames):
        with self.lock:
            self.results.setdefault(self.key(esn0, offset), {})[receiver] = frames
            tmp = self.path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(self.results, f, indent=0, sort_keys=True)
            os.replace(tmp, self.path)

    def get(self, esn0, offset, receiver):
        return self.results.get(self.key(esn0, offset), {}).get(receiver)

    # ---- the receivers -----------------------------------------------------------------

    def run_ours(self, wav, cadu, params, offset_given):
        out = tempfile.mkdtemp(dir=self.work)
        try:
            cmd = [self.opts.tessary, "pipeline", "ccsds_qpsk_generic", "baseband", wav, out,
                   "--symbolrate", str(int(LINK["symbolrate"])), "--rrc_alpha", str(LINK["alpha"])] + ours_args(params, offset_given)
            # A home of its own: runs side by side must not share a database.
            subprocess.run(cmd, env=dict(os.environ, HOME=out), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            return ccsds_libfec.count_cadu_file(os.path.join(out, "ccsds_qpsk_generic.cadu"), cadu)
        finally:
            shutil.rmtree(out, ignore_errors=True)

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
        """name -> function(wav, cadu, offset) for what this run measures."""
        r = {}
        if self.opts.tune:
            for bw in self.opts.bw:
                for outsync in self.opts.outsync:
                    p = {"pll_bw": bw, "viterbi_outsync_after": outsync}
                    r["ours bw=%g out=%d" % (bw, outsync)] = lambda w, c, o, p=p: self.run_ours(w, c, p, None)
                    r["ours+f bw=%g out=%d" % (bw, outsync)] = lambda w, c, o, p=p: self.run_ours(w, c, p, o)
            return r
        if self.opts.tune_gnuradio:
            for bw in self.opts.bw:
                r["gnuradio bw=%g" % bw] = lambda w, c, o, bw=bw: self.run_gnuradio(w, c, bw, None)
                r["gnuradio+f bw=%g" % bw] = lambda w, c, o, bw=bw: self.run_gnuradio(w, c, bw, o)
            return r
        r["ours"] = lambda w, c, o: self.run_ours(w, c, {}, None)
        r["ours+f"] = lambda w, c, o: self.run_ours(w, c, OURS_KNOWN, o)
        r["gnuradio"] = lambda w, c, o: self.run_gnuradio(w, c, GNURADIO_UNKNOWN_BW, None)
        r["gnuradio+f"] = lambda w, c, o: self.run_gnuradio(w, c, GNURADIO_KNOWN_BW, o)
        r["coherent"] = lambda w, c, o: self.run_script([os.path.join(HERE, "coherent_ccsds_receiver.py"), w, c])
        return r

    # ---- one recording, every receiver --------------------------------------------------

    def point(self, esn0, offset, receivers):
        todo = [name for name in receivers if not self.known(esn0, offset, name)]
        if not todo:
            return
        folder = tempfile.mkdtemp(dir=self.work)
        try:
            name = "rec"
            subprocess.run([PYTHON, GENERATOR, "--frames", str(FRAMES), "--samplerate", str(LINK["samplerate"]),
                            "--symbolrate", str(LINK["symbolrate"]), "--alpha", str(LINK["alpha"]),
                            "--clock-ppm", str(LINK["clock_ppm"]), "--offset", str(offset), "--esn0", str(esn0),
                            "--seed", str(self.opts.seed), "--no-bursts", "--truth", "--out", folder, "--name", name],
                           check=True, stdout=subprocess.DEVNULL, timeout=600)
            wav, cadu = os.path.join(folder, name + ".wav"), os.path.join(folder, name + ".cadu")
            for receiver in todo:
                self.store(esn0, offset, receiver, receivers[receiver](wav, cadu, offset))
            print("  Es/N0 %4.1f dB, offset %+5d Hz done" % (esn0, offset), file=sys.stderr, flush=True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def run(self):
        receivers = self.receivers()
        points = [(e, o) for e in self.opts.esn0 for o in self.opts.offsets]
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.opts.jobs) as pool:
            for f in [pool.submit(self.point, e, o, receivers) for e, o in points]:
                f.result()
        return list(receivers)

    # ---- the report ---------------------------------------------------------------------

    def threshold(self, receiver, offsets):
        """Lowest Es/N0 from which every grid point at these offsets gives 95 % of the
        frames, interpolated linearly from the grid point below it; None when none does."""
        need = 0.95 * FRAMES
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
            print("\n%s: frames of %d (rows Es/N0 dB, columns offset Hz)" % (name, FRAMES))
            print("  Es/N0 " + "".join("%7d" % o for o in offsets) + "    total")
            for e in self.opts.esn0:
                row = [self.get(e, o, name) for o in offsets]
                print("  %5.1f " % e + "".join("%7d" % v for v in row) + "%9d" % sum(row))
        within3 = [o for o in offsets if abs(o) <= 3000]
        print("\nEs/N0 for 95 %% of the frames (%d of %d) at every offset   |offset| <= 3 kHz   <= 5 kHz   total frames" % (
            int(0.95 * FRAMES + 0.999), FRAMES))
        for name in names:
            t3, t5 = self.threshold(name, within3), self.threshold(name, offsets)
            total = sum(self.get(e, o, name) for e in self.opts.esn0 for o in offsets)
            total3 = sum(self.get(e, o, name) for e in self.opts.esn0 for o in within3)
            print("  %-24s %14s %10s %8d (%d within 3 kHz)" % (name, "%.2f dB" % t3 if t3 is not None else "-",
                                                             "%.2f dB" % t5 if t5 is not None else "-", total, total3))


def floats(text):
    return [float(x) for x in text.split(",") if x]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tessary", default=os.path.join(ROOT, "build", "src-cli", "tessary"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tessary_sensitivity"))
    ap.add_argument("--esn0", type=floats, default=floats("1,1.5,2,2.5,3,3.5,4,5,6,8"))
    ap.add_argument("--offsets", type=floats, default=floats("-5000,-3000,-1000,0,1000,3000,5000"))
    ap.add_argument("--seed", type=int, default=33)
    ap.add_argument("--tune", action="store_true", help="candidates of our loop bandwidth and out-of-sync count")
    ap.add_argument("--tune-gnuradio", action="store_true", help="candidates of the GNU Radio chain's loop bandwidth")
    ap.add_argument("--bw", type=floats, default=floats("0.0005,0.001,0.0015,0.002,0.003,0.004,0.005,0.006,0.008"))
    ap.add_argument("--outsync", type=lambda t: [int(x) for x in t.split(",")], default=[0, 1, 2, 5, 20])
    opts = ap.parse_args()
    opts.offsets = [int(o) for o in opts.offsets]
    sweep = Sweep(opts)
    names = sweep.run()
    print("%d recordings of %d frames, %g kBd at %g MS/s, roll-off %g, %+g ppm clock, seed %d" % (
        len(opts.esn0) * len(opts.offsets), FRAMES, LINK["symbolrate"] / 1e3, LINK["samplerate"] / 1e6, LINK["alpha"],
        LINK["clock_ppm"], opts.seed))
    sweep.report(names)


if __name__ == "__main__":
    main()
