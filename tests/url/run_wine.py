#!/usr/bin/python3
"""Runs a Win32 URL test program under Wine with what it needs around it.

    run_wine.py [--ftp ROOT] [--http ROOT] [--decoy DLL] [--private-prefix DLL|none] -- PROGRAM.exe [ARGS...]

--ftp ROOT            starts url_server.py's ftp server on 127.0.0.1 for ROOT and
                      hands its URL to the program as VIV_FTP_URL_BASE
--http ROOT           the same with its http server, as VIV_HTTP_URL_BASE
--decoy DLL           runs the program from a copy of its folder that also holds DLL
                      as wininet.dll, which the driver must not load
--private-prefix DLL  runs the program in a Wine prefix of its own whose system folder
                      holds DLL as wininet.dll, loaded in place of Wine's own; with
                      "none" there, no internet library loads at all; with "plain" the
                      prefix is left as Wine makes it (a system folder the program may
                      change)
Everything it starts (servers, prefixes, copies) it stops and removes again.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def start_server(mode, root, scratch):
    log = os.path.join(scratch, mode + ".log")
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "url_server.py"), mode, root, log],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    line = server.stdout.readline().decode()
    if not line.startswith("READY "):
        server.kill()
        sys.exit(mode + " server did not come up")
    return server, "%s://127.0.0.1:%d/" % (mode, int(line.split()[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ftp")
    parser.add_argument("--http")
    parser.add_argument("--decoy")
    parser.add_argument("--private-prefix")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = [a for a in args.program if a != "--"]
    env = dict(os.environ, WINEDEBUG="-all", NO_PROXY="127.0.0.1")
    env.pop("DISPLAY", None)
    scratch = tempfile.mkdtemp(prefix="viv-wine-url-")
    servers = []
    private = False
    try:
        for mode, root in (("ftp", args.ftp), ("http", args.http)):
            if root:
                server, url = start_server(mode, root, scratch)
                servers.append(server)
                env["VIV_%s_URL_BASE" % mode.upper()] = url
        exe = os.path.abspath(program[0])
        if args.decoy:
            copy = os.path.join(scratch, "bin")
            os.mkdir(copy)
            for dll in glob.glob(os.path.join(os.path.dirname(exe), "*.dll")):
                shutil.copy(dll, copy)
            shutil.copy(exe, copy)
            shutil.copy(args.decoy, os.path.join(copy, "wininet.dll"))
            exe = os.path.join(copy, os.path.basename(exe))
        if args.private_prefix:
            private = True
            env["WINEPREFIX"] = os.path.join(scratch, "wine")
            env["WINEARCH"] = "win32"
            missing = args.private_prefix == "none"
            plain = args.private_prefix == "plain"
            if not plain:
                env["WINEDLLOVERRIDES"] = "wininet=d" if missing else "wininet=n"
            subprocess.run(["wineserver", "-p"], env=env, **QUIET)
            subprocess.run(["wineboot", "-i"], env=env, **QUIET)
            if not missing and not plain:
                system32 = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "system32")
                shutil.copy(args.private_prefix, os.path.join(system32, "wininet.dll"))
        result = subprocess.run(["wine", exe] + program[1:], env=env, stdin=subprocess.DEVNULL,
                                cwd=os.path.dirname(exe))
        return result.returncode
    finally:
        if private:
            subprocess.run(["wineserver", "-k"], env=env, **QUIET)
        for server in servers:
            server.kill()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
