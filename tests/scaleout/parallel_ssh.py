#!/usr/bin/env python3
"""The README's GNU parallel recipe, read from the README, over ssh: three test hosts, each a network namespace
of the test's own with a host name of its own (a UTS namespace) and an sshd started on
a configuration and keys the test made, reached from a client namespace over veth links
(addresses in a private range that exists only inside these namespaces); the tree is
shared through the file system, as a mounted archive would be. N shards of PDFs over
the hosts, with SOURCE_DATE_EPOCH in the command since ssh passes no environment; one
task killed with SIGKILL while it holds a temporary; the failed task run again with
--resume-failed on the hosts left, which must leave the killed host's temporaries
alone; then its shard run again on that host, which removes them. The shards are
judged against a one-machine run (scaleout.check_shards).

Usage: parallel_ssh.py CMPTOOL SCRATCH_FOLDER
"""
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time

import scaleout
from scaleout import netns, say, wait_until

HOSTS = 3
HELD_SHARD = 3  # the task killed half-way on its first run
NETWORK = "10.213.%d.%d"  # host k: the client's end .1, the host's .2, in 10.213.k.0/24


def main():
    tool, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    test = scaleout.Scaleout("parallel over ssh", ["parallel", "sshd", "ssh", "ssh-keygen", "ip", "unshare"],
                             "network namespaces and an sshd in each")
    test.run(run, test, tool, scratch, test.namespace_prefix(scratch, "ssh"))


def run(test, tool, scratch, prefix):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    archive, reference, keys, home, hold = (
        os.path.join(scratch, name) for name in ("archive", "reference", "ssh", "home", "hold"))
    for folder in (keys, home, hold):
        os.makedirs(folder)
    recipe = scaleout.Recipe("parallel --sshloginfile hosts ", archive, tool, "{}")
    tree, out, shards = os.path.join(archive, "pages"), recipe.out, recipe.shards
    relatives = scaleout.make_tree(tree)
    scaleout.make_folders(archive)
    scaleout.one_machine_run(test, tool, recipe.form, tree, reference, recipe.date)

    client = prefix + "client"
    scaleout.add_namespace(test, client)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "scaleout-client",
                    "-f", os.path.join(keys, "client")], check=True)
    names = ["viv-h%d" % k for k in range(1, HOSTS + 1)]
    ssh_config = [
        "Host *",
        "  User root",
        "  IdentityFile %s" % os.path.join(keys, "client"),
        "  IdentitiesOnly yes",
        "  UserKnownHostsFile %s" % os.path.join(keys, "known_hosts"),
        "  GlobalKnownHostsFile /dev/null",
        "  StrictHostKeyChecking yes",
        "  BatchMode yes",
        "  ConnectTimeout 20",
    ]
    known = []
    for k, name in enumerate(names, 1):
        address = start_host(test, prefix + name[4:], name, client, k, keys)
        with open(os.path.join(keys, name + ".pub")) as f:
            known.append("%s %s" % (address, f.read().strip()))
        ssh_config[:0] = ["Host %s" % name, "  HostName %s" % address]
    with open(os.path.join(keys, "known_hosts"), "w") as f:
        f.write("\n".join(known) + "\n")
    config = os.path.join(keys, "ssh_config")
    with open(config, "w") as f:
        f.write("\n".join(ssh_config) + "\n")
    env = dict(os.environ, HOME=home, PARALLEL_SSH="ssh -F " + shlex.quote(config))
    env.pop("SOURCE_DATE_EPOCH", None)  # only the command's own may count

    def ssh(host, command):
        return subprocess.run(netns(client, "ssh", "-F", config, host, command), capture_output=True,
                              text=True, env=env)
    for name in names:
        wait_until(lambda: ssh(name, "true").returncode == 0, "sshd on %s to answer" % name)
        told = ssh(name, "hostname").stdout.strip()
        test.check(told == name, "host %s calls itself %r" % (name, told))

    def host_file(hosts):
        path = os.path.join(scratch, "hosts-" + "-".join(hosts))
        with open(path, "w") as f:
            f.write("\n".join(hosts) + "\n")
        return path

    # The README's line for this tree, with the test hook that holds the chosen shard's
    # task at its second temporary while a file of the test's says so.
    line = recipe.lines[0].replace(tool + " convert", "'CMPTOOL_TEST_HOLD_AT=$(cat %s/{} 2>/dev/null)' %s convert" %
                                   (hold, tool), 1)
    with open(os.path.join(hold, str(HELD_SHARD)), "w") as f:
        f.write("2\n")
    joblog = re.search(r"--joblog (\S+)", line)
    if joblog is None:
        raise SystemExit("the README's parallel line keeps no --joblog, which --resume-failed reads")
    joblog = joblog.group(1)

    def parallel(hosts, options="", inputs=None, stderr=None):
        """The line over hosts, with options of the test's; inputs in place of its own."""
        command = line.replace("parallel --sshloginfile hosts ", "parallel %s --sshloginfile %s " %
                               (options, host_file(hosts)), 1)
        if inputs is not None:
            command = re.sub(r":::.*$", "::: " + inputs, command)
        return subprocess.Popen(netns(client, "bash", "-c", command), stdin=subprocess.DEVNULL,
                                stdout=open(os.path.join(scratch, "parallel.out"), "ab"), stderr=stderr, env=env)

    started = time.monotonic()
    first = parallel(names, "--line-buffer", stderr=subprocess.PIPE)
    test.on_stop(scaleout.stop_process, first)
    temporary, writer, host = read_hold(first)
    test.check(host in names, "the held temporary names host %r, not one of %s" % (host, names))
    # Killed when the other tasks are done, as a machine going down kills it: with no
    # signal it can handle, its temporaries left. (Had its host run another task after
    # it, that task would have removed them: this host's, of a process that is gone.)
    wait_until(lambda: len(joblog_exits(joblog)) == shards - 1, "the other tasks to end", 300)
    test.check(scaleout.process_name(writer) == "cmptool", "the held writer %d is not cmptool" % writer)
    os.kill(writer, signal.SIGKILL)
    code = wait_for(first, 300)
    first_pass = time.monotonic() - started
    test.check(code == 1, "parallel with one task killed: exit %d, where 1 is due" % code)
    exits = joblog_exits(joblog)
    test.check(sorted(exits) == list(range(1, shards + 1)) and
               [k for k, (_, value) in exits.items() if value != 0] == [HELD_SHARD],
               "the job log after the kill: %s" % exits)
    orphans = scaleout.temporaries(out)
    held_manifest = recipe.manifest(HELD_SHARD)
    killed_lines = scaleout.count_lines(held_manifest)
    test.check(temporary in orphans and all(t.endswith("@" + host) for t in orphans),
               "what the killed task left: %s (held at %s)" % (orphans, temporary))

    # The killed task's host is taken out of the list; the failed task is run again as it
    # stood, on another host, which must leave that host's temporaries alone.
    os.remove(os.path.join(hold, str(HELD_SHARD)))
    others = [name for name in names if name != host]
    started = time.monotonic()
    code = wait_for(parallel(others, "--resume-failed"), 300)
    resumed = time.monotonic() - started
    test.check(code == 0, "parallel --resume-failed: exit %d" % code)
    rerun = joblog_exits(joblog).get(HELD_SHARD)
    test.check(rerun is not None and rerun[0] in others and rerun[1] == 0,
               "the resumed task ran as %s, on one of %s with exit 0" % (rerun, others))
    scaleout.check_shards(test, recipe.form, tree, relatives, out, reference, recipe.manifest, shards, orphans)
    scaleout.resumed_held_input(test, temporary, out, held_manifest, killed_lines)

    # The host back: its shard run there again removes what its killed task left.
    started = time.monotonic()
    code = wait_for(parallel([host], inputs=str(HELD_SHARD)), 300)
    back = time.monotonic() - started
    test.check(code == 0, "shard %d again on %s: exit %d" % (HELD_SHARD, host, code))
    lines = scaleout.check_shards(test, recipe.form, tree, relatives, out, reference, recipe.manifest, shards)
    say("parallel: %d pages in %d shards over %d ssh hosts: first pass %.2f s (one task killed), "
        "--resume-failed on %d hosts %.2f s, the shard again on its own host %.2f s; %d inputs in the "
        "manifests" % (len(relatives), shards, HOSTS, first_pass, len(others), resumed, back, len(lines)))


def start_host(test, ns, name, client, k, keys):
    """A test host: a namespace linked to the client's, named name, with an sshd of its
    own on a host key made here; gives its address."""
    address, client_address = NETWORK % (k, 2), NETWORK % (k, 1)
    scaleout.add_namespace(test, ns)
    subprocess.run(["ip", "link", "add", "h%d" % k, "netns", client, "type", "veth", "peer", "name", "eth0",
                    "netns", ns], check=True)
    subprocess.run(["ip", "-n", client, "addr", "add", client_address + "/24", "dev", "h%d" % k], check=True)
    subprocess.run(["ip", "-n", ns, "addr", "add", address + "/24", "dev", "eth0"], check=True)
    subprocess.run(["ip", "-n", client, "link", "set", "h%d" % k, "up"], check=True)
    subprocess.run(["ip", "-n", ns, "link", "set", "eth0", "up"], check=True)
    host_key = os.path.join(keys, name)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", host_key], check=True)
    shutil.copyfile(os.path.join(keys, "client.pub"), os.path.join(keys, "authorized_keys"))
    config = os.path.join(keys, name + ".sshd_config")
    with open(config, "w") as f:
        f.write("\n".join([
            "ListenAddress %s:22" % address,
            "HostKey %s" % host_key,
            "AuthorizedKeysFile %s" % os.path.join(keys, "authorized_keys"),
            "PidFile none",
            "PermitRootLogin prohibit-password",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "UsePAM no",
            "PermitUserEnvironment no",
            # The keys lie in the test's folder, wherever the checkout is (perhaps below a
            # folder anyone may write to, as /tmp is).
            "StrictModes no",
            "PrintMotd no",
        ]) + "\n")
    # sshd wants /run/sshd: a /run of the host's own (a mount namespace) holds it, and the
    # host name is the host's own (a UTS namespace).
    start = ("mount -t tmpfs -o mode=0755 viv-run /run && mkdir -m 0755 /run/sshd && hostname %s && "
             "exec /usr/sbin/sshd -D -e -f %s" % (name, shlex.quote(config)))
    scaleout.start_daemon(test, netns(ns, "unshare", "--uts", "--mount", "sh", "-c", start), config + ".log")
    return address


def read_hold(process, seconds=120):
    """Reads the job's standard error until a task says it holds; gives that temporary."""
    deadline = time.monotonic() + seconds
    told = b""
    while True:
        found = scaleout.held_temporary(told.decode(errors="replace"))
        if found:
            return found
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([process.stderr], [], [], left)[0]:
            raise SystemExit("no task held in %d s; it said: %r" % (seconds, told))
        chunk = os.read(process.stderr.fileno(), 65536)
        if not chunk:
            raise SystemExit("parallel ended (exit %s) with no task held; it said: %r" % (process.wait(), told))
        told += chunk


def wait_for(process, seconds):
    try:
        process.communicate(timeout=seconds)
        return process.returncode
    except subprocess.TimeoutExpired:
        raise SystemExit("parallel did not end in %d s" % seconds)


def joblog_exits(path):
    """Sequence number -> (host, exit value) of the latest run of each job in the log."""
    found = {}
    if not os.path.exists(path):
        return found
    with open(path) as f:
        for line in f.readlines()[1:]:
            fields = line.split("\t")
            if len(fields) >= 8 and fields[0].isdigit():
                found[int(fields[0])] = (fields[1], int(fields[6]) if fields[7] == "0" else -int(fields[7]))
    return found


if __name__ == "__main__":
    main()
