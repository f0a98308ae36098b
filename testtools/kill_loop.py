"""The shared parts of the kill loops (a program killed at random moments of
a settings save): the moments the kills fall at, and how a damaged file is
shown."""
import difflib
import os
import random
import time


def kill_rng():
    """The loop's random moments; ZV_KILL_SEED repeats a run."""
    return random.Random(int(os.environ.get("ZV_KILL_SEED", str(int(time.time())))))


def kill_delay(rng, begin, end):
    """Seconds from the trigger to the kill, for a save that ran from begin
    to end after it: most kills within the save, the rest anywhere from the
    trigger on."""
    if rng.random() < 0.75:
        return rng.uniform(max(0.0, begin - 0.02), end + 0.01)
    return rng.uniform(0.0, end + 0.05)


def damage(got, want):
    """The lines where a damaged file differs from the content it should
    hold (a few, with their bytes)."""
    lines = list(difflib.diff_bytes(difflib.unified_diff, want.split(b"\n"), got.split(b"\n"), lineterm=b"", n=1))
    shown = [repr(l) for l in lines[2:14]]
    return "    %d bytes against %d\n    " % (len(got), len(want)) + "\n    ".join(shown)


def save_window(t0, journal_present, saved, seconds=60):
    """Watches an unkilled save that began at t0: (begin, end) in seconds
    after t0, begin when the journal first shows (None if it never did),
    end once the journal is gone and the document holds new bytes (None if
    that did not happen within the seconds given)."""
    begin = None
    limit = time.time() + seconds
    while time.time() < limit:
        marks = journal_present()
        if marks and begin is None:
            begin = time.time() - t0
        if not marks and saved():
            return begin, time.time() - t0
        time.sleep(0.001)
    return begin, None
