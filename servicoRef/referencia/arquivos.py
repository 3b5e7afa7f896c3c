"""The state folder and the private files in it.

The state folder holds the CA keys, the users' keys, the admin token of the run (state.json)
and the live tokens (data.json). It belongs to the user who runs the service and nobody else
may write into it or read it: a folder another user prepared (planted keys, a symbolic link,
a data.json of their choosing) is refused rather than used.
"""

import os
import stat

FOLDER_MODE = 0o700
FILE_MODE = 0o600
STATE_FOLDER_NAME = "orbel-mirex-servico"


class UnsafeStateFolder(RuntimeError):
    """A state folder the service will not use; the text says why and what to do."""


def default_state_dir():
    """<XDG_STATE_HOME or ~/.local/state>/orbel-mirex-servico: the user's own, not a shared
    temporary folder whose name anybody can take first."""
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(base, STATE_FOLDER_NAME)


def _effective_uid():
    return os.geteuid()


def ensure_private_folder(path):
    """Creates the folder (mode 0700) or checks the one that is there: it must be a real
    folder (no symbolic link), owned by this user and writable by nobody else. Read or search
    rights that group or others still hold on an accepted folder are taken away.
    Returns the absolute path; raises UnsafeStateFolder."""
    path = os.path.abspath(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        os.mkdir(path, FOLDER_MODE)
    except FileExistsError:
        pass
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as exc:
        raise UnsafeStateFolder("state folder %s is not a folder of its own (a symbolic link or a file?): %s"
                                % (path, exc.strerror)) from None
    try:
        info = os.fstat(fd)
        uid = _effective_uid()
        if info.st_uid != uid:
            raise UnsafeStateFolder("state folder %s belongs to uid %d, not to this user (uid %d): "
                                    "choose a folder of your own with --state" % (path, info.st_uid, uid))
        if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise UnsafeStateFolder("state folder %s is writable by group or others (mode %03o): someone may "
                                    "have placed files in it; remove it or choose another folder with --state"
                                    % (path, stat.S_IMODE(info.st_mode)))
        if stat.S_IMODE(info.st_mode) != FOLDER_MODE:
            os.fchmod(fd, FOLDER_MODE)
    finally:
        os.close(fd)
    return path


def write_private(path, data):
    """Replaces the file with `data` (bytes): written to a new file created with mode 0600
    (never wider, whatever the umask), then renamed over the old one."""
    tmp = path + ".tmp"
    try:
        os.unlink(tmp)
    except FileNotFoundError:
        pass
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, FILE_MODE)
    try:
        with os.fdopen(fd, "wb") as fh:
            fh.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def read_private(path):
    """The bytes of a private file; a file left readable by others (by an older version of the
    service) is made 0600 first. None when the file does not exist."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    with os.fdopen(fd, "rb") as fh:
        if stat.S_IMODE(os.fstat(fh.fileno()).st_mode) & 0o077:
            os.fchmod(fh.fileno(), FILE_MODE)
        return fh.read()
