"""Runs one file of the package's tests with pytest for CTest: status 77
(CTest's skip) where pytest or NumPy is missing, naming the Debian package,
or where every test of the file skipped (their reasons are printed)."""
import sys

SKIP = 77


def main():
    try:
        import pytest
    except ImportError:
        print("needs pytest (Debian package python3-pytest)")
        return SKIP
    try:
        import numpy  # noqa: F401
    except ImportError:
        print("needs NumPy (Debian package python3-numpy)")
        return SKIP

    class Outcomes:
        def __init__(self):
            self.counts = {"passed": 0, "failed": 0, "skipped": 0}

        def pytest_runtest_logreport(self, report):
            if report.when == "call" or report.outcome != "passed":
                self.counts[report.outcome] = self.counts.get(report.outcome, 0) + 1

    outcomes = Outcomes()
    status = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", "-W", "ignore:make_current is deprecated:DeprecationWarning", *sys.argv[1:]], plugins=[outcomes])
    c = outcomes.counts
    if status == 0 and c["passed"] == 0 and c["skipped"] > 0:
        return SKIP
    return int(status)


if __name__ == "__main__":
    sys.exit(main())
