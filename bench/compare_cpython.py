#!/usr/bin/env python3
"""Times one OPEN frame through our codec and through CPython's json module, side by side.

Ours comes from codec_bench (Google Benchmark, CPU time, median of 5 runs): encode_frame (the
frame with its header) and json::parse of the body. CPython is timed on the very same body
text: json.loads(text) and json.dumps(obj, separators=(",", ":"), ensure_ascii=False), CPU time,
median of 5 runs. Both are CPU times, so other work on the machine disturbs them less.

usage: bench/compare_cpython.py [path/to/codec_bench]
       (default: the newest build*/bin/codec_bench of the repository)
"""

import json
import pathlib
import statistics
import subprocess
import sys
import time
import timeit

REPO = pathlib.Path(__file__).resolve().parent.parent
REPETITIONS = 5


def find_bench() -> pathlib.Path:
    if len(sys.argv) > 1:
        return pathlib.Path(sys.argv[1])
    candidates = sorted(REPO.glob("build*/bin/codec_bench"), key=lambda p: p.stat().st_mtime)
    if not candidates:
        sys.exit("codec_bench not found: build it (cmake --build <dir> --target codec_bench) "
                 "or pass its path")
    return candidates[-1]


def ours_ns(bench: pathlib.Path) -> dict:
    result = subprocess.run(
        [str(bench), "--benchmark_filter=^BM_((Encode|Decode|EncodeDecode)OpenFrame|CopyOpenFrameValue)$",
         "--benchmark_format=json", f"--benchmark_repetitions={REPETITIONS}",
         "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}[b["time_unit"]]
            times[b["run_name"]] = b["cpu_time"] * scale
    return times


def cpython_ns(stmt: str, env: dict) -> float:
    timer = timeit.Timer(stmt, globals=env, timer=time.process_time)
    number, _ = timer.autorange()
    number = max(number, 1000)
    runs = timer.repeat(repeat=REPETITIONS, number=number)
    return statistics.median(runs) / number * 1e9


def main() -> None:
    bench = find_bench()
    body = subprocess.run([str(bench), "--print-open-frame"], check=True,
                          capture_output=True).stdout
    text = body.decode("utf-8")
    obj = json.loads(text)
    env = {"json": json, "text": text, "obj": obj}
    same = json.dumps(obj, separators=(",", ":"), ensure_ascii=False) == text

    ours = ours_ns(bench)
    py_loads = cpython_ns("json.loads(text)", env)
    py_dumps = cpython_ns('json.dumps(obj, separators=(",", ":"), ensure_ascii=False)', env)

    rows = [
        ("decode (loads)", ours["BM_DecodeOpenFrame"], py_loads),
        ("encode (dumps)", ours["BM_EncodeOpenFrame"], py_dumps),
        ("encode + decode", ours["BM_EncodeOpenFrame"] + ours["BM_DecodeOpenFrame"],
         py_loads + py_dumps),
        ("encode + decode, one loop", ours["BM_EncodeDecodeOpenFrame"], py_loads + py_dumps),
    ]
    print(f"OPEN frame body: {len(body)} bytes; CPython {sys.version.split()[0]} writes the "
          f"same text: {'yes' if same else 'NO'}")
    print(f"{'per frame':28}{'ours ns':>10}{'CPython ns':>12}{'CPython/ours':>14}")
    for name, our_ns, py_ns in rows:
        print(f"{name:28}{our_ns:10.0f}{py_ns:12.0f}{py_ns / our_ns:13.1f}x")
    print(f"{'copy + free of the value':28}{ours['BM_CopyOpenFrameValue']:10.0f}"
          f"{'':12}   (allocations every decode makes)")


if __name__ == "__main__":
    main()
