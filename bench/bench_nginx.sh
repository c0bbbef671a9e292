# shellcheck shell=bash disable=SC2034
# Sourced by the benchmarks (with `root` set). bench_work_and_build makes
# `work`, a scratch folder removed at exit with the nginx started in it,
# and builds direct_http_bench optimised, without sanitizers, apart from
# the test builds (build/bench). start_bench_nginx WORK
# SIZE_MIB serves a file of SIZE_MIB random MiB as WORK/www/game.bin from
# the publisher's nginx on 127.0.0.1, without an access log, and sets `url`
# to it and `nginx_pid` to stop it (its keeper, which ends nginx with it).
start_bench_nginx() {
  local work=$1 size_mib=$2
  mkdir -p "$work/www"
  head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/www/game.bin"
  python3 "$root/tools/publisher/services.py" nginx "$work/www" "$work/nginx.port" --no-access-log &
  nginx_pid=$!
  for _ in $(seq 200); do [ -s "$work/nginx.port" ] && break; sleep 0.1; done
  [ -s "$work/nginx.port" ] || { echo "nginx did not start" >&2; return 1; }
  url="http://127.0.0.1:$(cat "$work/nginx.port")/game.bin"
}

bench_work_and_build() {
  work=$(mktemp -d)
  nginx_pid=
  trap '[ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"' EXIT
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$root/build/bench" --target direct_http_bench >/dev/null
}
