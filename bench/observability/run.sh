#!/bin/sh
# Builds and runs the metrics and breaker benchmarks (well under a minute).
# Usage: bench/observability/run.sh [build-dir]
set -e
build=${1:-build}
ninja -C "$build" observability_bench
exec "$build/bench/observability/observability_bench" --benchmark_min_time=0.2
