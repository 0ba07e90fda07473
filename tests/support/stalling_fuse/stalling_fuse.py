#!/usr/bin/env python3
# A FUSE file system of one file, a copy of a real one, whose server takes every read from a
# byte offset on and does not answer it until told to: as a network file system's server that
# stopped answering. It speaks to the kernel through /dev/fuse directly (no library needed).
#
#     stalling_fuse.py MOUNTPOINT SOURCE STALL_AT MARK RELEASE
#
# Mounted at MOUNTPOINT, the file is MOUNTPOINT/<the source's name>. MARK is made once a read
# is held, and the mount point's name is printed once mounted; once RELEASE exists, every read
# held, and every later one past the offset, is answered with EIO.

import ctypes
import errno
import os
import select
import stat
import struct
import sys

mountpoint, source, stall_at, mark, release = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
with open(source, 'rb') as f:
    data = f.read()
name = os.path.basename(source).encode()

libc = ctypes.CDLL(None, use_errno=True)
fd = os.open('/dev/fuse', os.O_RDWR)
options = f'fd={fd},rootmode=40000,user_id={os.getuid()},group_id={os.getgid()},allow_other'.encode()
MS_NOSUID, MS_NODEV = 2, 4
if libc.mount(b'stalling_fuse', mountpoint.encode(), b'fuse.stalling_fuse', MS_NOSUID | MS_NODEV, options) != 0:
    print('cannot mount:', os.strerror(ctypes.get_errno()), file=sys.stderr, flush=True)
    sys.exit(3)

ROOT, FILE = 1, 2
LOOKUP, GETATTR, OPEN, READ, STATFS, RELEASE, FLUSH, INIT, OPENDIR, READDIR, RELEASEDIR, DESTROY = 1, 3, 14, 15, 17, 18, 25, 26, 27, 28, 29, 38
NO_REPLY = {2, 36, 42}  # FORGET, INTERRUPT (a held read stays held), BATCH_FORGET


def attr(node):
    if node == ROOT:
        return struct.pack('<QQQQQQIIIIIIIIII', ROOT, 0, 0, 0, 0, 0, 0, 0, 0, stat.S_IFDIR | 0o755, 2, 0, 0, 0, 4096, 0)
    return struct.pack('<QQQQQQIIIIIIIIII', FILE, len(data), (len(data) + 511) // 512, 0, 0, 0, 0, 0, 0, stat.S_IFREG | 0o644, 1,
                       os.getuid(), os.getgid(), 0, 4096, 0)


def reply(unique, error=0, body=b''):
    try:
        os.write(fd, struct.pack('<IiQ', 16 + len(body), -error, unique) + body)
    except OSError as e:
        if e.errno != errno.ENOENT:  # the request was withdrawn (its process was ended before we took it)
            raise


print(mountpoint, flush=True)
held = []
while True:
    released = os.path.exists(release)
    if released and held:
        for unique in held:
            reply(unique, errno.EIO)
        held = []
    if not select.select([fd], [], [], 0.05)[0]:
        continue
    try:
        request = os.read(fd, (1 << 20) + 4096)
    except OSError as e:
        if e.errno == errno.ENODEV:  # unmounted
            break
        if e.errno in (errno.EINTR, errno.EAGAIN, errno.ENOENT):
            continue
        raise
    _, opcode, unique, node = struct.unpack_from('<IIQQ', request)
    body = request[40:]
    if opcode == INIT:
        # 7.31, reads of up to 128 KiB, no read-ahead.
        reply(unique, 0, struct.pack('<IIIIHHIIHHI', 7, 31, 0, 0, 0, 0, 1 << 17, 1, 32, 0, 0) + bytes(28))
    elif opcode == LOOKUP:
        if node == ROOT and body.rstrip(b'\0') == name:
            reply(unique, 0, struct.pack('<QQQQII', FILE, 0, 60, 60, 0, 0) + attr(FILE))
        else:
            reply(unique, errno.ENOENT)
    elif opcode == GETATTR:
        reply(unique, 0, struct.pack('<QII', 60, 0, 0) + attr(node))
    elif opcode == OPEN:
        reply(unique, 0, struct.pack('<QII', 0, 1, 0))  # FOPEN_DIRECT_IO: each read comes here
    elif opcode == OPENDIR:
        reply(unique, 0, struct.pack('<QII', 0, 0, 0))
    elif opcode == READ:
        _, offset, size = struct.unpack_from('<QQI', body)
        if offset < stall_at:
            reply(unique, 0, data[offset:min(offset + size, stall_at)])
        elif released:
            reply(unique, errno.EIO)
        else:
            held.append(unique)
            open(mark, 'w').close()
    elif opcode == STATFS:
        reply(unique, 0, struct.pack('<QQQQQIIII', 0, 0, 0, 0, 0, 4096, 255, 4096, 0) + bytes(24))
    elif opcode == READDIR:
        reply(unique, 0, b'')
    elif opcode in (RELEASE, RELEASEDIR, FLUSH):
        reply(unique)
    elif opcode == DESTROY:
        reply(unique)
        break
    elif opcode not in NO_REPLY:
        reply(unique, errno.ENOSYS)
