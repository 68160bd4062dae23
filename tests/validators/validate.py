#!/usr/bin/env python3
"""The plugins under the validators plugin makers run.

  validate.py vst3      --bundle kestrafon.vst3 [--wine]
  validate.py pluginval --plugin kestrafon.vst3|kestrafon.lv2 [--window] [--seeds 1,2,3,4,5]
  validate.py clapinfo  --plugin kestrafon.clap --ttl kestrafon.ttl --version V [--wine]

The validators are looked for in $KESTRAFON_VALIDATORS, else in --validators
(the build's default: ../shared/tools/validators beside the checkout); where
they are absent (a user's clone) the test is skipped with a message (exit
status 77). --wine runs the Windows validator under wine (WINEPREFIX from
the environment). --window runs pluginval's window tests too, on an X server
of the test's own (window_test.py's).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugin_ui"))
import window_test  # noqa: E402  (the X server and its bookkeeping)

SKIP = 77
PLUGINVAL_TIMEOUT_MS = 600000  # per pluginval test: a loaded machine is slow


class Failure(Exception):
    pass


def tool(args, name):
    folder = os.environ.get("KESTRAFON_VALIDATORS") or args.validators
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        raise window_test.Skip(f"no {name} in {folder} (the validators are not beside this checkout; "
                               "set KESTRAFON_VALIDATORS to their folder)")
    return path


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, env=None):
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, errors="replace", env=env)
    return result, time.monotonic() - started


def vst3(args):
    if args.wine:
        command = ["wine", tool(args, "vst3-validator.exe"), "-e", windows_path(args.bundle)]
    else:
        command = [tool(args, "vst3-validator"), "-e", os.path.abspath(args.bundle)]
    result, seconds = run(command)
    summary = re.findall(r"Result: (\d+) tests passed, (\d+) tests failed", result.stdout + result.stderr)
    if not summary:
        raise Failure(f"no result from the VST3 validator (exit {result.returncode}):\n{result.stdout[-3000:]}"
                      f"{result.stderr[-2000:]}")
    passed, failed = (int(v) for v in summary[-1])
    print(f"VST3 validator: {passed} passed, {failed} failed in {seconds:.1f} s")
    if failed or result.returncode != 0:
        lines = [line for line in result.stdout.splitlines() if "ERROR" in line or "Failed" in line]
        raise Failure("the VST3 validator failed:\n" + "\n".join(lines[:40]))


def pluginval(args):
    validator = tool(args, "pluginval")
    procs = window_test.Processes()
    env = dict(os.environ)
    os.makedirs(args.output, exist_ok=True)
    try:
        if args.window:
            env["DISPLAY"] = window_test.start_x(procs, args.output)
        for seed in args.seeds.split(","):
            command = [validator, "--strictness-level", "10", "--random-seed", seed, "--repeat", "3", "--randomise",
                       "--timeout-ms", str(PLUGINVAL_TIMEOUT_MS), "--output-dir", args.output]
            if not args.window:
                command.append("--skip-gui-tests")
            if args.disabled:
                command += ["--disabled-tests", args.disabled]
            command += ["--validate", os.path.abspath(args.plugin)]
            result, seconds = run(command, env)
            log = result.stdout + result.stderr
            with open(os.path.join(args.output, f"seed-{seed}{'-window' if args.window else ''}.txt"), "w") as f:
                f.write(log)
            print(f"pluginval seed {seed}: exit {result.returncode} in {seconds:.1f} s")
            if result.returncode != 0 or "SUCCESS" not in log:
                failures = [line for line in log.splitlines() if "!!!" in line or "FAILED" in line]
                raise Failure(f"pluginval --random-seed {seed} failed:\n" + "\n".join(failures[:40]))
    finally:
        procs.stop_all()


def turtle_ports(path):
    """symbol -> (name, default, minimum, maximum) of every control port."""
    text = open(path, encoding="utf-8").read()
    ports = {}
    for block in re.split(r"\blv2:port\s", text, maxsplit=1)[1].split("] , ["):
        if "lv2:ControlPort" not in block:
            continue
        field = lambda key: re.search(key + r'\s+("([^"]*)"|(\S+))', block)
        symbol = field("lv2:symbol").group(2)
        name = field("lv2:name").group(2)
        numbers = [float(field(k).group(3).rstrip(";")) for k in ("lv2:default", "lv2:minimum", "lv2:maximum")]
        ports[symbol] = (name, *numbers)
    return ports


def clapinfo(args):
    output = os.path.abspath(os.path.join(args.output, "clap-info.json"))
    os.makedirs(args.output, exist_ok=True)
    if args.wine:
        command = ["wine", tool(args, "clap-info.exe"), windows_path(args.plugin), "-o", windows_path(output)]
    else:
        command = [tool(args, "clap-info"), os.path.abspath(args.plugin), "-o", output]
    result, seconds = run(command)
    if result.returncode != 0 or not os.path.exists(output):
        raise Failure(f"clap-info failed (exit {result.returncode}): {result.stdout[-2000:]}{result.stderr[-2000:]}")
    info = json.load(open(output))
    problems = []

    def expect(ok, what):
        if not ok:
            problems.append(what)

    expect(info.get("plugin_count") == 1, f"plugin count {info.get('plugin_count')}")
    plugin = info["plugins"][0]
    d = plugin["descriptor"]
    expect(d.get("id") == "tovrel.kestrafon-ii", f"id {d.get('id')}")
    expect(d.get("name") == "Tovrel Kestrafon II", f"name {d.get('name')}")
    expect(d.get("vendor") == "Tovrel", f"vendor {d.get('vendor')}")
    expect(d.get("version") == args.version, f"version {d.get('version')!r}, expected {args.version}")
    expect({"instrument", "stereo"} <= set(d.get("features", [])), f"features {d.get('features')}")
    ext = plugin["extensions"]
    audio = ext["clap.audio-ports"]
    expect(audio.get("input-port-count") == 0, "audio inputs")
    outputs = audio.get("output-ports", [])
    expect(len(outputs) == 1 and outputs[0].get("channel-count") == 2 and outputs[0].get("port-type") == "stereo"
           and "CLAP_AUDIO_PORT_IS_MAIN" in outputs[0].get("flags", {}).get("fields", []),
           f"audio outputs {outputs}")
    notes = ext["clap.note-ports"]
    expect(notes.get("input-port-count") == 1 and "CLAP_NOTE_DIALECT_MIDI" in notes["input-ports"][0]["dialects"],
           f"note inputs {notes.get('input-ports')}")
    # Every parameter as the LV2 build declares its control port.
    ports = turtle_ports(args.ttl)
    params = ext["clap.params"]["param-info"]
    expect(len(params) == len(ports), f"{len(params)} parameters, {len(ports)} LV2 control ports")
    seen = set()
    for index, p in enumerate(params):
        symbol = p["module"].split("/")[-1]
        v = p["values"]
        expect(int(p["id"], 16) == index, f"parameter {index} has id {p['id']}")
        expect(symbol not in seen, f"{symbol} twice")
        seen.add(symbol)
        if symbol not in ports:
            problems.append(f"parameter {p['name']} ({symbol}) is no LV2 port")
            continue
        name, default, minimum, maximum = ports[symbol]
        expect(p["name"] == name, f"{symbol}: name {p['name']!r}, LV2 {name!r}")
        expect((v["default"], v["min"], v["max"]) == (default, minimum, maximum),
               f"{symbol}: default/min/max {v['default']}/{v['min']}/{v['max']}, LV2 {default}/{minimum}/{maximum}")
        expect(v["current"] == v["default"], f"{symbol}: current {v['current']}, default {v['default']}")
        flags = p.get("flags", [])
        expect(("readonly" in flags) == (index == 0), f"{symbol}: flags {flags}")
        expect(index == 0 or "auto" in flags, f"{symbol}: not automatable ({flags})")
    print(f"clap-info: {len(params)} parameters, {len(outputs)} output port, version {d.get('version')} "
          f"in {seconds:.1f} s")
    if problems:
        raise Failure("clap-info shows:\n  " + "\n  ".join(problems))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["vst3", "pluginval", "clapinfo"])
    parser.add_argument("--validators", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                               "..", "shared", "tools", "validators"))
    parser.add_argument("--bundle")
    parser.add_argument("--plugin")
    parser.add_argument("--ttl")
    parser.add_argument("--version")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--window", action="store_true")
    parser.add_argument("--seeds", default="1,2,3,4,5")
    parser.add_argument("--disabled")
    parser.add_argument("--output", default=".")
    args = parser.parse_args()
    try:
        {"vst3": vst3, "pluginval": pluginval, "clapinfo": clapinfo}[args.mode](args)
    except window_test.Skip as e:
        print(f"SKIPPED: {e}")
        return SKIP
    except (Failure, window_test.Failure) as e:
        print(f"FAILED: {e}")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
