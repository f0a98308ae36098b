"""The smoke run of make bench (ZV_BENCH_SMOKE=1, tools/run-bench.sh
--smoke): every bench once and short, so that a broken one fails the run;
its figures mean nothing."""

import os


def smoke():
    return os.environ.get("ZV_BENCH_SMOKE", "0") not in ("", "0")


def rounds(full, least=1):
    """The rounds (or bytes) of a bench's loop: full, or a tenth (at least
    least) in the smoke run."""
    return max(full // 10, least) if smoke() else full
