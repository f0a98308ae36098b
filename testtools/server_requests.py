"""Counts of the Wine server requests a Windows process makes, read from
Linux's per-thread I/O counters.

Under Wine every server request is one write() (or writev()) of the request
on the thread's pipe to the wineserver, which Linux counts in the thread's
syscw (/proc/PID/task/TID/io). Socket sends are sendmsg() and do not count;
file writes do. So the sum over a process's threads is its count of server
requests exactly as long as the program writes no file meanwhile (checked
against the wineserver's own trace, wineserver -d1: the same count to the
request). Only threads that live through the whole time count.
"""
import os


def thread_writes(pid):
    """{thread id: syscw} of every thread of the process (those that can be read)."""
    out = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for t in tasks:
        try:
            with open("/proc/%d/task/%s/io" % (pid, t)) as f:
                for line in f:
                    if line.startswith("syscw:"):
                        out[t] = int(line.split()[1])
        except (OSError, ValueError):
            continue  # a thread that ended meanwhile
    return out


class RequestCount:
    """with RequestCount(pid) as c: ...  then c.requests: the server requests
    the process made inside the block (threads that lived through it)."""

    def __init__(self, pid):
        self.pid = pid
        self.requests = None

    def __enter__(self):
        self.before = thread_writes(self.pid)
        return self

    def __exit__(self, *exc):
        after = thread_writes(self.pid)
        self.requests = sum(after[t] - self.before[t] for t in after if t in self.before)
        return False
