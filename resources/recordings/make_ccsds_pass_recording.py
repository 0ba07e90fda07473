#!/usr/bin/python3
"""Makes a recording of the generic CCSDS QPSK link as a station receives it during a
satellite pass, without our code: the carrier carries the pass's Doppler shift, as
python3-skyfield computes it from a two-line element set, and the symbol clock the matching
code Doppler. Everything else (frames, coding, pulses, noise) is make_ccsds_qpsk_recording.py.

The pass: the ISS elements below seen from Paris on 2024-01-01, an S-band downlink at
2245 MHz, the recording starting --before seconds ahead of the highest point (30 s by
default, where the shift is about +25 kHz and falls by about 670 Hz/s). skyfield is given
UT1 = UTC (its built-in timescale with a fixed TT - UT1), as the orbit kit's own references.

    /usr/bin/python3 make_ccsds_pass_recording.py --out DIR [--name NAME] [--esn0 DB]
        [--frames N] [--before S] [--no-doppler]

Writes NAME.wav and NAME.cadu as the link generator does, and NAME.json with what a receiver
needs to remove the shift: the element set, its NORAD number, the station, the downlink
frequency and the UNIX time of the first sample. --no-doppler writes the same link (same
seed, same noise) without the pass, for comparison.
"""
import argparse
import datetime
import json
import os
import sys

import numpy as np
from skyfield.api import EarthSatellite, load, wgs84

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_ccsds_qpsk_recording as link  # noqa: E402

LINE1 = "1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997"
LINE2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537"
NORAD = 25544
LAT, LON, ALT = 48.8566, 2.3522, 35.0
FREQUENCY = 2245e6
C = 299792458.0


def pass_doppler(before, seconds):
    """Start time (UNIX s) and a function from seconds after it to the Doppler shift in Hz."""
    ts = load.timescale(builtin=True, delta_t=69.184)
    sat = EarthSatellite(LINE1, LINE2, "ISS", ts)
    station = wgs84.latlon(LAT, LON, elevation_m=ALT)
    times, events = sat.find_events(station, sat.epoch, sat.epoch + 1.0, altitude_degrees=10.0)
    culmination = next(t for t, e in zip(times, events) if e == 1)
    start = round(culmination.utc_datetime().timestamp() - before, 3)

    # The range rate every 50 ms over the recording and a little past it, interpolated.
    grid = np.arange(0.0, seconds + 1.0, 0.05)
    when = ts.from_datetimes([datetime.datetime.fromtimestamp(start + g, datetime.timezone.utc) for g in grid])
    _, _, _, _, _, range_rate = (sat - station).at(when).frame_latlon_and_rates(station)
    shift = -range_rate.m_per_s / C * FREQUENCY
    return start, (lambda t: np.interp(t, grid, shift)), float(np.interp(seconds / 2, grid, range_rate.m_per_s))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--name", default="ccsds_qpsk_pass")
    ap.add_argument("--frames", type=int, default=64)
    ap.add_argument("--esn0", type=float, default=3.0)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--before", type=float, default=30.0, help="seconds from the first sample to the culmination")
    ap.add_argument("--no-doppler", action="store_true")
    args = ap.parse_args()

    settings = link.arguments(["--frames", str(args.frames), "--samplerate", "1e6", "--symbolrate", "250e3", "--alpha", "0.35",
                               "--offset", "0", "--esn0", str(args.esn0), "--seed", str(args.seed), "--no-bursts",
                               "--out", args.out, "--name", args.name])
    seconds = (args.frames + 4) * 1024 * 8 * 2 / settings.symbolrate / 2 + 1
    start, doppler, mid_range_rate = pass_doppler(args.before, seconds)
    if args.no_doppler:
        link.make(settings)
    else:
        settings.clock_ppm = -mid_range_rate / C * 1e6  # the symbol clock shifts with the carrier
        link.make(settings, doppler)
    description = {"satellite_norad": NORAD, "tle": [LINE1, LINE2], "satellite_frequency": FREQUENCY, "qth_lat": LAT, "qth_lon": LON,
                   "qth_alt": ALT, "start_timestamp": start, "doppler": not args.no_doppler,
                   "doppler_first_hz": float(doppler(0.0)), "doppler_last_hz": float(doppler(seconds - 1))}
    with open(os.path.join(args.out, args.name + ".json"), "w") as f:
        json.dump(description, f, indent=1)
    if args.no_doppler:
        print("start %.3f, no Doppler" % start)
    else:
        print("start %.3f, Doppler %+.0f Hz to %+.0f Hz" % (start, doppler(0.0), doppler(seconds - 1)))


if __name__ == "__main__":
    main()
