# A kill point for the crash tests, run inside gdb attached to the program:
# it stops the program at the moment one of its state files is renamed into
# place (the atomic writer's last step), before or after that rename, and
# then kills it with SIGKILL, or holds it until the test says go on.
#
# The program needs no hook of its own for this: the renames are what make
# each step of a delivery durable, so "after the recovery copy", "after the
# pending state file" and "before/after the finish" are exact rename counts.
#
# Settings come from the environment:
#   KP_AFTER   a file name that must be renamed into place first (optional)
#   KP_TARGET  the file name whose rename is the kill point
#   KP_NTH     which rename of KP_TARGET after KP_AFTER counts (1 = first)
#   KP_WHEN    "before" (at the system call's entry) or "after" (its return)
#   KP_ACTION  "kill", or "hold": write KP_SIGNALS/hit, wait for KP_SIGNALS/go,
#              then let the program go on
#   KP_SIGNALS a folder for the hit and go files
import os
import time

import gdb

after = os.environ.get("KP_AFTER", "")
target = os.environ["KP_TARGET"]
nth = int(os.environ.get("KP_NTH", "1"))
when = os.environ.get("KP_WHEN", "after")
action = os.environ.get("KP_ACTION", "kill")
signals = os.environ.get("KP_SIGNALS", "")

RENAME, RENAMEAT, RENAMEAT2 = 82, 264, 316
state = {"armed": after == "", "seen": 0, "entering": {}, "done": False}


def new_name():
    number = int(gdb.parse_and_eval("$orig_rax"))
    register = {RENAME: "$rsi", RENAMEAT: "$r10", RENAMEAT2: "$r10"}.get(number)
    if register is None:
        return None
    try:
        return os.path.basename(gdb.parse_and_eval(f"(const char*){register}").string())
    except gdb.error:
        return None


def signal_file(name):
    with open(os.path.join(signals, name), "w") as out:
        out.write(str(time.time()))


def stopped_at_syscall():
    """The entry or return of a caught system call: the thread alternates."""
    thread = gdb.selected_thread().ptid
    entering = not state["entering"].get(thread, False)
    state["entering"][thread] = entering
    if entering:
        state[("name", thread)] = new_name()
    return entering, state.get(("name", thread))


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("handle SIGPIPE SIGUSR1 SIGUSR2 SIG32 SIG33 SIG34 nostop noprint pass")
gdb.execute("catch syscall rename renameat renameat2")
if signals:
    signal_file("armed")
while True:
    try:
        gdb.execute("continue")
    except gdb.error:
        break  # the program ended
    if not gdb.selected_inferior().pid:
        break
    entering, name = stopped_at_syscall()
    if name is None:
        continue
    if not state["armed"]:
        if name == after and not entering:
            state["armed"] = True
        continue
    if name != target:
        continue
    if entering:
        state["seen"] += 1
    if state["seen"] != nth or entering != (when == "before"):
        continue
    if action == "kill":
        gdb.execute("kill")
        break
    signal_file("hit")
    while not os.path.exists(os.path.join(signals, "go")):
        time.sleep(0.02)
    gdb.execute("detach")
    break
