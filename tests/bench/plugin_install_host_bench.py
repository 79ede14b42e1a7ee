"""Installing a plugin package of nearly 128 MiB from a file through morvek-headless, the whole
command as the page sends it: from the invocation, through its open dialog answered with the
file, to the answer line. Beside it `sha256sum` of the same file, run as a whole command too, in
paired rounds on a warm cache. Each round starts a fresh host on a fresh user data folder; the
host's peak resident memory is reset just before the invocation and read after the answer, so
that its growth is the command's own. A benchmark reports; it never fails.

Usage: plugin_install_host_bench.py --headless PATH
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))

import headless  # noqa: E402
from plugin_packages import SigningKey, demo_files, make_package, manifest, resources_trusting  # noqa: E402

MIB = 1024 * 1024
# The largest package a file may hold, less room for the manifest, names and signature.
PACKAGE_LIMIT_BYTES = 128 * MIB
BLOB_BYTES = 2 * MIB
ROUNDS = 5
TIME_GOAL = 1.5
PEAK_GOAL = 1.5


def blob(size, seed):
    # Bytes that no compression would shrink, made quickly: a multiplicative hash of the index.
    return bytes(((i * 2654435761 + seed) >> 13) & 0xFF for i in range(size))


def package_files():
    files = demo_files("bench")
    budget = (PACKAGE_LIMIT_BYTES - 64 * 1024) * 3 // 4 - sum(len(data) for data in files.values())
    base = blob(BLOB_BYTES, 0)
    index = 0
    while budget > 0:
        size = min(BLOB_BYTES, budget)
        # Each file differs in its first bytes, so that no two are the same file.
        files[f"data/blob-{index:02d}.bin"] = index.to_bytes(4, "big") + base[4:size]
        budget -= size
        index += 1
    return files


def status_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def install_round(folder, resources, path):
    data = os.path.join(folder, "data")
    host = headless.Headless(data_dir=data, resources=resources)
    try:
        pid = host.process.pid
        # Writing 5 to clear_refs sets the peak resident size back to the present one.
        with open(f"/proc/{pid}/clear_refs", "w", encoding="ascii") as f:
            f.write("5")
        before = status_kib(pid, "VmRSS")
        started = time.monotonic()
        ident = host.invoke("install_plugin_file")
        host.answer_request("open-file", path, timeout=120)
        line = host.wait_for(lambda l: l.get("id") == ident and ("ok" in l or "error" in l), timeout=600)
        seconds = time.monotonic() - started
        peak = status_kib(pid, "VmHWM")
        if not (line.get("ok") or {}).get("success"):
            raise AssertionError(f"the install failed: {line}")
        return seconds, (peak - before) * 1024
    finally:
        host.close(timeout=60)
        shutil.rmtree(data, ignore_errors=True)


def sha256sum_round(path):
    started = time.monotonic()
    subprocess.run(["sha256sum", path], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def measure(folder):
    key = SigningKey(folder)
    resources = resources_trusting(folder, key)
    path = os.path.join(folder, "bench.morvek-plugin")
    with open(path, "w", encoding="utf-8") as f:
        f.write(make_package(key, manifest("bench", "1.0.0"), package_files()))
    size = os.path.getsize(path)
    print(f"a package of {size / MIB:.1f} MiB from a file, through morvek-headless, {ROUNDS} paired rounds:")
    sha256sum_round(path)
    install_round(folder, resources, path)
    installs, hashes, ratios, growths = [], [], [], []
    for _ in range(ROUNDS):
        seconds, growth = install_round(folder, resources, path)
        hashed = sha256sum_round(path)
        installs.append(seconds)
        hashes.append(hashed)
        ratios.append(seconds / hashed)
        growths.append(growth / size)
    ratio = median(ratios)
    peak = median(growths)
    print(f"  install, whole command      median {median(installs):7.3f} s   ({min(installs):.3f}–{max(installs):.3f})")
    print(f"  sha256sum, whole command    median {median(hashes):7.3f} s   ({min(hashes):.3f}–{max(hashes):.3f})")
    print(f"  ratio install/sha256sum     median {ratio:7.2f}     ({min(ratios):.2f}–{max(ratios):.2f})"
          f"   goal ≤ {TIME_GOAL}: {'met' if ratio <= TIME_GOAL else 'NOT met'}")
    print(f"  host's peak resident growth median {peak:6.2f} × the package ({min(growths):.2f}–{max(growths):.2f})"
          f"   goal ≤ {PEAK_GOAL}: {'met' if peak <= PEAK_GOAL else 'NOT met'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headless", required=True)
    options = parser.parse_args()
    headless.HEADLESS = options.headless
    folder = tempfile.mkdtemp(prefix="morvek-install-bench-")
    try:
        measure(folder)
    except Exception as error:  # noqa: BLE001 - a benchmark reports what stopped it
        print(f"the host install benchmark could not measure: {error!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
