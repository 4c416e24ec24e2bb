"""Who waits for a lock the host takes with flock, as the kernel lists it."""

import os


def waiting_for(lock_path):
    """How many holders wait for the flock of lock_path (from /proc/locks)."""
    inode = os.stat(lock_path).st_ino
    count = 0
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            if "->" in fields and "FLOCK" in fields:
                where = fields[fields.index("->") + 5] if len(fields) > 6 else ""
                if where.rsplit(":", 1)[-1] == str(inode):
                    count += 1
    return count
