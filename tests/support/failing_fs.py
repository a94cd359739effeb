#!/usr/bin/python3
"""A file system that fails where a test asks it to, through FUSE.

    failing_fs.py BACKING MOUNT [--flush TEXT] [--fsync TEXT] [--fsyncdir]

Mirrors the folder BACKING at MOUNT (in the background once mounted) and
answers EIO to closing (flush) or syncing (fsync) a file whose name holds
TEXT, and to syncing any folder with --fsyncdir: as NFS over quota, sshfs or
a cloud mount report a write they could not make only then. Needs Debian's
python3-fusepy and /dev/fuse.
"""

import argparse
import errno
import os

from fusepy import FUSE, FuseOSError, Operations


class Failing(Operations):
    def __init__(self, root, flush, fsync, fsyncdir):
        self.root = root
        self.fail_flush = flush
        self.fail_fsync = fsync
        self.fail_fsyncdir = fsyncdir
        self.names = {}  # open file handle -> its path

    def real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self.real(path), uid, gid)

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        keys = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
                "st_uid", "st_ino")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def symlink(self, name, target):
        os.symlink(target, self.real(name))

    def link(self, target, name):
        os.link(self.real(name), self.real(target))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def open(self, path, flags):
        fh = os.open(self.real(path), flags)
        self.names[fh] = path
        return fh

    def create(self, path, mode, fi=None):
        fh = os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        self.names[fh] = path
        return fh

    def read(self, path, length, offset, fh):
        return os.pread(fh, length, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self.real(path), length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        if self.fail_flush and self.fail_flush in self.names.get(fh, path):
            raise FuseOSError(errno.EIO)
        return 0

    def fsync(self, path, datasync, fh):
        if self.fail_fsync and self.fail_fsync in self.names.get(fh, path):
            raise FuseOSError(errno.EIO)
        os.fsync(fh)
        return 0

    def fsyncdir(self, path, datasync, fh):
        if self.fail_fsyncdir:
            raise FuseOSError(errno.EIO)
        return 0

    def release(self, path, fh):
        self.names.pop(fh, None)
        os.close(fh)
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mount")
    parser.add_argument("--flush", default="")
    parser.add_argument("--fsync", default="")
    parser.add_argument("--fsyncdir", action="store_true")
    args = parser.parse_args()
    ops = Failing(os.path.realpath(args.backing), args.flush, args.fsync, args.fsyncdir)
    # hard_remove: a file removed while open goes at once, not to .fuse_hidden*.
    FUSE(ops, args.mount, foreground=False, nothreads=True, default_permissions=True,
         hard_remove=True)


if __name__ == "__main__":
    main()
