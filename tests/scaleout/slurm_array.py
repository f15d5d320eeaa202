#!/usr/bin/env python3
"""The README's Slurm recipe, read from the README, on Slurm itself: munged, slurmctld and slurmd from Debian's
packages started here on configurations of the test's own (a munge key and socket of
its own, free ports, state and spool in the test's folder, a partition of this
machine's cores), one `sbatch --array` job of N shards over a tree, one task killed with
SIGKILL while it holds a temporary and requeued, and the shards judged against a
one-machine run (scaleout.check_shards).

Whatever the daemons start (job steps, tasks, a held task) inherits their SLURM_CONF,
the test's own configuration: the teardown, and a later run after a killed one, end
every process that holds it, and nothing else.

Usage: slurm_array.py CMPTOOL SCRATCH_FOLDER
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import scaleout
from scaleout import say, wait_until

HELD_TASK = 3  # the task killed half-way on its first run


def main():
    tool, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    test = scaleout.Scaleout("slurm array job", ["munged", "mungekey", "slurmctld", "slurmd", "sbatch",
                                                 "scontrol", "squeue", "scancel"],
                                "slurmd starts its jobs as their users")
    test.run(run, test, tool, scratch)


def run(test, tool, scratch):
    conf = os.path.join(scratch, "slurm", "slurm.conf")
    marker = "SLURM_CONF=" + conf
    scaleout.kill_processes_with(marker)  # what a killed earlier run left
    test.on_stop(scaleout.kill_processes_with, marker)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    archive, reference, logs, state = (os.path.join(scratch, name) for name in ("archive", "reference", "logs",
                                                                                "slurm"))
    for folder in (logs, state):
        os.makedirs(folder)
    recipe = scaleout.Recipe("#!/bin/sh", archive, tool, "$SLURM_ARRAY_TASK_ID")
    tree, shards = os.path.join(archive, "pages"), recipe.shards
    relatives = scaleout.make_tree(tree)
    scaleout.make_folders(archive)
    scaleout.one_machine_run(test, tool, recipe.form, tree, reference, recipe.date)

    env = dict(os.environ, SLURM_CONF=conf)
    munge_socket = start_munge(test, state, env)
    write_slurm_conf(conf, state, munge_socket)
    for command in (["slurmctld", "-D", "-i", "-f", conf], ["slurmd", "-D", "-N", "vivnode", "-f", conf]):
        scaleout.start_daemon(test, command, os.path.join(state, command[0] + ".out"), env)

    def slurm(*command, check=True):
        result = subprocess.run(command, capture_output=True, text=True, env=env)
        if check and result.returncode != 0:
            raise SystemExit("%s: exit %d: %s" % (" ".join(command), result.returncode, result.stderr))
        return result.stdout

    wait_until(lambda: slurm("sinfo", "-h", "-o", "%T", check=False).strip() == "idle",
               "the node to come up idle (%s)" % state)
    test.on_stop(cancel_everything, slurm)

    # The README's script for this tree, with the test hook that holds the chosen task's
    # first run at its second temporary after its #SBATCH lines.
    script = os.path.join(scratch, "shards.sh")
    options = max(i for i, line in enumerate(recipe.lines) if line.startswith(("#!", "#SBATCH"))) + 1
    hook = ['if [ "$SLURM_ARRAY_TASK_ID" = %d ] && [ "${SLURM_RESTART_COUNT:-0}" = 0 ]; then' % HELD_TASK,
            "  export CMPTOOL_TEST_HOLD_AT=2", "fi"]
    with open(script, "w") as f:
        f.write("\n".join(recipe.lines[:options] + hook + recipe.lines[options:]) + "\n")
    started = time.monotonic()
    job = slurm("sbatch", "--parsable", "--open-mode=append", "-D", scratch,
                "-o", os.path.join(logs, "%a.out"), script).strip()
    held_log = os.path.join(logs, "%d.out" % HELD_TASK)

    states = lambda: task_states(slurm, job)  # noqa: E731

    def held():
        told = open(held_log).read() if os.path.exists(held_log) else ""
        if states().get(HELD_TASK) in ("COMPLETED", "FAILED", "CANCELLED"):
            raise SystemExit("task %d ended without holding: %s" % (HELD_TASK, told))
        return scaleout.held_temporary(told)
    temporary, writer, host = wait_until(held, "task %d to hold at its second temporary" % HELD_TASK)
    wait_until(lambda: all(s == "COMPLETED" for t, s in states().items() if t != HELD_TASK),
               "the other tasks to complete", 300)
    first_pass = time.monotonic() - started

    # Killed as the kernel's OOM killer or a crash kills it: no signal it can handle, its
    # temporary left. (Slurm's own cancel sends SIGTERM first, which the tool handles by
    # removing its temporaries.) The task then fails, and Slurm requeues it.
    test.check(scaleout.process_name(writer) == "cmptool", "the held writer %d is not cmptool" % writer)
    os.kill(writer, signal.SIGKILL)
    wait_until(lambda: states()[HELD_TASK] == "FAILED", "the killed task to fail")
    test.check(os.path.exists(temporary), "the killed task's temporary %s is gone: it was not SIGKILLed" %
               temporary)
    held_manifest = recipe.manifest(HELD_TASK)
    killed_lines = scaleout.count_lines(held_manifest)

    # Requeued as it stood; a requeued job waits two minutes before it is eligible, which
    # an administrator lifts with StartTime=now.
    requeued = time.monotonic()
    slurm("scontrol", "requeue", "%s_%d" % (job, HELD_TASK))
    slurm("scontrol", "update", "JobId=%s_%d" % (job, HELD_TASK), "StartTime=now")
    wait_until(lambda: all(s == "COMPLETED" for s in states().values()), "every task to complete", 300)
    resumed = time.monotonic() - requeued
    exits = task_field(slurm, job, "ExitCode")
    test.check(all(code == "0:0" for code in exits.values()), "tasks' exit codes: %s" % exits)
    test.check(scaleout.process_name(writer) is None, "the killed task's process still runs")

    lines = scaleout.check_shards(test, recipe.form, tree, relatives, recipe.out, reference, recipe.manifest,
                                  shards)
    expected = sum(1 for r in relatives if scaleout.shard_of(r, shards) == HELD_TASK)
    resumed_lines = scaleout.count_lines(held_manifest) - killed_lines
    test.check(resumed_lines == expected, "the requeued task wrote %d manifest lines, its shard has %d" %
               (resumed_lines, expected))
    scaleout.resumed_held_input(test, temporary, recipe.out, held_manifest, killed_lines)
    test.check(host == scaleout.host_name(), "the temporary names host %s, this host is %s" %
               (host, scaleout.host_name()))
    say("slurm: %d pages in %d array tasks on %s CPUs: first pass %.2f s (submit to all but the held "
        "task done), requeued task %.2f s (requeue to done); %d inputs in the manifests" %
        (len(relatives), shards, len(os.sched_getaffinity(0)), first_pass, resumed, len(lines)))


def start_munge(test, state, env):
    """munged on a key and a socket of the test's own. munged takes a socket only in a
    folder every folder above which others may enter, which a checkout under a private
    folder is not: the socket gets a folder of its own in the system's temporary one."""
    sockets = tempfile.mkdtemp(prefix="viv-munge-")
    os.chmod(sockets, 0o755)
    test.on_stop(shutil.rmtree, sockets, True)
    key, socket = os.path.join(state, "munge.key"), os.path.join(sockets, "munge.socket")
    subprocess.run(["mungekey", "--create", "--keyfile", key], check=True)
    scaleout.start_daemon(test, ["munged", "--foreground", "--socket", socket, "--key-file", key,
                                 "--log-file", os.path.join(state, "munged.log"),
                                 "--pid-file", os.path.join(state, "munged.pid"),
                                 "--seed-file", os.path.join(state, "munged.seed")],
                          os.path.join(state, "munged.out"), env)
    wait_until(lambda: subprocess.run("munge -n -S %s | unmunge -S %s" % (shlex.quote(socket), shlex.quote(socket)),
                                      shell=True, capture_output=True).returncode == 0, "munged to answer")
    return socket


def write_slurm_conf(conf, state, munge_socket):
    """One controller and one node on this machine's loopback, on ports picked free,
    with its state, spool and logs in the test's folder; the node has the CPUs this
    process may use."""
    spool = os.path.join(state, "spool")
    os.makedirs(spool)
    host = scaleout.host_name()
    lines = [
        "ClusterName=vivere",
        "SlurmctldHost=%s(127.0.0.1)" % host,
        "SlurmctldPort=%d" % scaleout.free_port(),
        "SlurmdPort=%d" % scaleout.free_port(),
        "SlurmUser=root",
        "AuthType=auth/munge",
        "CredType=cred/munge",
        "AuthInfo=socket=%s" % munge_socket,
        "StateSaveLocation=%s" % state,
        "SlurmdSpoolDir=%s" % spool,
        "SlurmctldPidFile=%s" % os.path.join(state, "slurmctld.pid"),
        "SlurmdPidFile=%s" % os.path.join(state, "slurmd.pid"),
        "ProctrackType=proctrack/linuxproc",
        "TaskPlugin=task/none",
        "SelectType=select/cons_tres",
        "SelectTypeParameters=CR_Core",
        "MpiDefault=none",
        "MailProg=/bin/true",
        "ReturnToService=2",
        "JobAcctGatherType=jobacct_gather/none",
        "AccountingStorageType=accounting_storage/none",
        "NodeName=vivnode NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % len(os.sched_getaffinity(0)),
        "PartitionName=shards Nodes=vivnode Default=YES MaxTime=INFINITE State=UP",
    ]
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")


def task_field(slurm, job, field):
    """FIELD of each array task of job, by task id."""
    found = {}
    for record in slurm("scontrol", "-o", "show", "job", job).splitlines():
        words = dict(w.split("=", 1) for w in record.split() if "=" in w)
        if "ArrayTaskId" in words and words["ArrayTaskId"].isdigit():
            found[int(words["ArrayTaskId"])] = words.get(field)
    return found


def task_states(slurm, job):
    return task_field(slurm, job, "JobState")


def cancel_everything(slurm):
    """Every job of this controller ended before the daemons stop, so that no job step
    outlives them (the namespace's teardown kills whatever does)."""
    slurm("scancel", "--full", "--signal=KILL", "--user=root", check=False)
    slurm("scancel", "--user=root", check=False)
    try:
        wait_until(lambda: not slurm("squeue", "-h", "-t", "PD,R,CG,S", check=False).strip(),
                   "the queue to empty", 30)
    except SystemExit as error:
        say("teardown: %s" % error)


if __name__ == "__main__":
    main()
