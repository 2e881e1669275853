#!/bin/sh
# Removes the test network namespaces ("vtest-<pid>-<n>") whose test process is gone: a test
# that was killed could not remove its own. Namespaces of running processes are left alone.
# Without the ip program or the right to delete namespaces there is nothing to do.
ip_program=$(command -v ip || true)
for p in /usr/sbin/ip /sbin/ip; do
    [ -z "$ip_program" ] && [ -x "$p" ] && ip_program=$p
done
[ -n "$ip_program" ] || exit 0

"$ip_program" netns list 2>/dev/null | while read -r name rest; do
    case "$name" in
    vtest-*-*) ;;
    *) continue ;;
    esac
    pid=${name#vtest-}
    pid=${pid%%-*}
    case "$pid" in
    '' | *[!0-9]*) continue ;;
    esac
    if [ ! -d "/proc/$pid" ]; then
        "$ip_program" netns delete "$name" 2>/dev/null || true
    fi
done
exit 0
