"""Peak resident memory of the current process around a piece of work (Linux).

Python-level tracing cannot see memory that C and C++ code allocate, so the
kernel's own figures are used: VmRSS (current) and VmHWM (peak) from
/proc/self/status. Writing "5" to /proc/self/clear_refs resets VmHWM to the
current RSS, which lets one process measure the peak of one stage even when an
earlier stage (building the matrix) went higher. Where that reset is not
available, the lifetime peak from getrusage is used, which can only overstate.
"""

from __future__ import annotations

import resource
from pathlib import Path

STATUS = Path("/proc/self/status")
CLEAR_REFS = Path("/proc/self/clear_refs")


def _status_kib(field: str) -> int | None:
    try:
        for line in STATUS.read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        return None
    return None


class PeakMemory:
    """Measures how far the peak RSS rose above the RSS at ``start()``."""

    def __init__(self) -> None:
        self.baseline_kib = 0
        self.method = "none"

    def start(self) -> None:
        try:
            CLEAR_REFS.write_text("5")
            self.method = "VmHWM reset"
        except OSError:
            self.method = "ru_maxrss (lifetime peak)"
        self.baseline_kib = _status_kib("VmRSS") or 0

    def growth_bytes(self) -> int:
        peak = _status_kib("VmHWM") if self.method == "VmHWM reset" else None
        if peak is None:
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux
        return max(peak - self.baseline_kib, 0) * 1024
