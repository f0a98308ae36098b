"""The shared parts of the kill loops (a program killed at random moments of
a settings save): the watch of an unkilled save, the kill aimed into a save,
and how a damaged file is shown."""
import difflib
import os
import random
import time


def kill_rng():
    """The loop's random moments; ZV_KILL_SEED repeats a run."""
    return random.Random(int(os.environ.get("ZV_KILL_SEED", str(int(time.time())))))


class Aim:
    """Where the kills of one kind of save go: the save ran from begin to
    end seconds after its trigger when unkilled, its journal (the part of
    the save worth hitting) for length seconds from begin. A kill that finds
    the save over although it came within that length shortens it: under
    load the save's length varies tenfold from run to run."""

    def __init__(self, begin, end, journal_end):
        self.begin = begin if begin is not None else 0.0
        self.end = end
        last = journal_end if journal_end is not None else end
        self.length = max(last - self.begin, 0.001)


def aimed_kill(rng, t0, aim, journal_present, saved, kill):
    """Kills the program at a random moment of a save set going at t0 (its
    Aim aim): the kill's moment in seconds after t0. Three kills in four are
    aimed at the save itself: once its journal shows, the kill falls at a
    random point of the journal's length. (Where a save begins varies with
    the load far more than its length: a delay counted from the trigger
    missed the save in most rounds.) A save that ended between two looks is
    killed at once. The other kills fall anywhere from the trigger to a
    little past the end (the moments before the journal and after it)."""
    seen = None
    if rng.random() < 0.75:
        limit = t0 + aim.end + 60
        while time.time() < limit:
            if journal_present():
                seen = time.time()
                break
            if saved():
                break
            time.sleep(0.0005)
        if seen is not None:
            time.sleep(rng.uniform(0.0, aim.length))
    else:
        wait = t0 + rng.uniform(0.0, aim.end + 0.05) - time.time()
        if wait > 0:
            time.sleep(wait)
    at = time.time()
    kill()
    if seen is not None and not journal_present() and saved():
        aim.length = max(min(aim.length, at - seen), 0.001)
    return at - t0


def damage(got, want):
    """The lines where a damaged file differs from the content it should
    hold (a few, with their bytes)."""
    lines = list(difflib.diff_bytes(difflib.unified_diff, want.split(b"\n"), got.split(b"\n"), lineterm=b"", n=1))
    shown = [repr(l) for l in lines[2:14]]
    return "    %d bytes against %d\n    " % (len(got), len(want)) + "\n    ".join(shown)


def save_window(t0, journal_present, saved, seconds=60):
    """Watches an unkilled save that began at t0: (begin, end, journal_end)
    in seconds after t0, begin when the journal first shows and journal_end
    when it was last seen (None if it never showed), end once the journal
    is gone and the document holds new bytes (None if that did not happen
    within the seconds given)."""
    begin = last = None
    limit = time.time() + seconds
    while time.time() < limit:
        marks = journal_present()
        now = time.time() - t0
        if marks:
            last = now
            if begin is None:
                begin = now
        if not marks and saved():
            return begin, now, last
        time.sleep(0.001)
    return begin, None, last
