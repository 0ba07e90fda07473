#!/usr/bin/env bash
# Makes the transport-stream fixture with Debian's ffmpeg (not needed at test time) and
# records what ffprobe reads from it, so the tests compare against an independent demuxer.
#   sample.ts     2 s of MPEG-2 test pattern, program 1, PMT on PID 0x100, video on PID 0x101
#   probe.txt     "pmt_pid N", "video_pid N", "video_packets N", then one video packet
#                 (elementary-stream payload) size per line, in stream order
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=96x64:rate=10 -t 2 \
  -c:v mpeg2video -b:v 100k -g 10 -f mpegts \
  -mpegts_pmt_start_pid 0x0100 -mpegts_start_pid 0x0101 -muxrate 0 sample.ts
{
  first_value() { grep -o '^[0-9a-fx]*' | grep -v '^$' | head -1; }
  echo "pmt_pid $(ffprobe -v error -show_entries program=pmt_pid -of csv=p=0 sample.ts | first_value)"
  echo "video_pid $(( $(ffprobe -v error -select_streams v:0 -show_entries stream=id -of csv=p=0 sample.ts | first_value) ))"
  sizes=$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 sample.ts | grep -o "^[0-9]*" | grep -v "^$")
  echo "video_packets $(echo "$sizes" | wc -l)"
  echo "$sizes"
} > probe.txt
