"""The loop both end-to-end suites run: name the tests, or run the chosen ones one after another,
each on a fresh desktop and under a deadline, and report each and the count.

Every function of a suite whose name starts with "test_" is a test, in the order the suite
defines them. A test may set a deadline of its own: test_x.deadline = 480 (seconds).
"""
import ctypes
import os
import signal
import sys

# How long one test may take, display and reports included, unless it sets a deadline of its
# own: well inside CTest's timeout, so that a hang fails here with what it waited for.
DEADLINE = 300

PR_SET_CHILD_SUBREAPER = 36


class Overdue(AssertionError):
    """The test ran past its deadline."""


def tests_of(namespace):
    return [f for name, f in list(namespace.items()) if name.startswith("test_") and callable(f)]


def main(tests, usage, is_target, what, desktop, start=None, on_failure=None, label=""):
    """Runs the suite as the command line asks (TARGET [TEST_NAME ...], or --list); returns the
    exit status. is_target(path) says whether TARGET is what the suite tests ("not <what>" when
    not); start(target) runs once before the tests; desktop(test, target) makes the desktop one
    test runs on; on_failure(d) sees a failed test's desktop before it is closed; label heads
    the count."""
    args = sys.argv[1:]
    if args == ["--list"]:
        print("\n".join(t.__name__ for t in tests))
        return 0
    if not args or not is_target(args[0]):
        if args and args[0] not in ("-h", "--help"):
            print(f"not {what}:", args[0], file=sys.stderr)
        print(usage, file=sys.stderr)
        return 2
    target = os.path.abspath(args[0])
    names = {t.__name__ for t in tests}
    unknown = [n for n in args[1:] if n not in names]
    if unknown:
        print("no such test:", *unknown, file=sys.stderr)
        return 2
    chosen = [t for t in tests if len(args) < 2 or t.__name__ in args[1:]]
    if start:
        start(target)
    # What a started program forks and leaves comes back here, for strays() and close().
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1)
    passed = failed = 0
    for test in chosen:
        seconds = getattr(test, "deadline", DEADLINE)

        def overdue(signum, frame, seconds=seconds):
            while frame and not frame.f_code.co_name.startswith("test_"):
                frame = frame.f_back
            where = f" at line {frame.f_lineno}" if frame else ""
            raise Overdue(f"the test ran past its {seconds} s deadline{where}")

        signal.signal(signal.SIGALRM, overdue)
        signal.alarm(seconds)
        d = failure = None
        try:
            d = desktop(test, target)
            test(d)
        except Exception as e:  # report and go on with the next test
            failure = repr(e)
            if d and on_failure:
                try:
                    on_failure(d)
                except Exception:
                    pass
        finally:
            signal.alarm(0)
            if d:
                strays = d.strays()
                if strays:
                    failure = (failure + "; " if failure else "") + "processes left behind: " + "; ".join(strays)
                d.close()
        if failure:
            failed += 1
            print("FAIL", test.__name__, failure)
        else:
            passed += 1
            print("PASS", test.__name__)
        sys.stdout.flush()
    print(f"{label}{passed} passed, {failed} failed")
    return 1 if failed else 0
