#!/usr/bin/env bash
# What a dead IPv6 address of the server's name costs: the Direct-HTTP
# sources alone (built natively, optimised) download one file from nginx on
# 127.0.0.1 over CONNECTIONS connections to "localhost", which resolves to
# 127.0.0.1 alone, then to [::1] and 127.0.0.1 with [::1] refusing, then
# with [::1] silent (its SYNs unanswered). Prints the seconds of each and
# their ratio to the first. The program's session settings hold (its
# connect time-out among them).
#   bench/dead_address_bench.sh [SIZE_MIB] [CONNECTIONS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
conns=${2:-4}
runs=${3:-3}
# shellcheck source=bench/bench_nginx.sh
. "$root/bench/bench_nginx.sh"
bench_work_and_build
start_bench_nginx "$work" "$size_mib"
url=${url/127.0.0.1/localhost}

printf '%s MiB over %s connections to "localhost", %s runs each (seconds in all)\n' "$size_mib" "$conns" "$runs"
base=
for how in none refused silent; do
  times=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/tg" && mkdir -p "$work/tg"
    read -r all _ _ < <(TG_BENCH_V6=$how "$root/build/bench/bench/direct_http_bench" "$work/www/game.bin" "$url" "$conns" "$work/tg")
    cmp -s "$work/www/game.bin" "$work/tg/game.bin" || { echo "copy differs ($how)" >&2; exit 1; }
    times+=("$all")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  [ -n "$base" ] || base=$median
  case $how in
    none) label="127.0.0.1 alone" ;;
    refused) label="[::1] refused" ;;
    silent) label="[::1] silent" ;;
  esac
  printf '%-18s %s   median %s   x%.2f\n' "$label" "${times[*]}" "$median" "$(python3 -c "print($median / $base)")"
done
