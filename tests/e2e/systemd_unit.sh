#!/usr/bin/env bash
# The systemd unit of ostrel serve (cmake/systemd/ostrel.service) passes
# systemd-analyze verify, runs as a dynamic user with a read-only view of
# the database directory, and its command line is one ostrel takes (the
# unit's ExecStart pointed at this build's ostrel). Skipped without
# systemd-analyze.
#   systemd_unit.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
command -v systemd-analyze > /dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
unit=$src/cmake/systemd/ostrel.service
for setting in DynamicUser=yes ProtectSystem=strict BindReadOnlyPaths=/var/lib/ostrel NoNewPrivileges=yes; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -q "^WantedBy=" "$unit" || fail "the unit has no [Install] target"
sed "s|^ExecStart=/usr/bin/ostrel|ExecStart=$bin/ostrel|" "$unit" > ostrel.service
systemd-analyze verify --man=no ./ostrel.service > verify.txt 2>&1 || fail "systemd-analyze verify: $(cat verify.txt)"
[ -s verify.txt ] && fail "systemd-analyze verify says: $(cat verify.txt)"
# The command line of ExecStart is one ostrel reads: with the database
# missing it fails on the database, not on an option.
cmd=$(sed -n 's|^ExecStart=/usr/bin/ostrel ||p' "$unit" | sed 's|/var/lib/ostrel/ostrel.db|missing.db|')
"$bin/ostrel" $cmd > out.txt 2> err.txt
[ $? -eq 2 ] && grep -q "missing.db" err.txt || fail "ExecStart's command line: $(cat err.txt)"
exit $((failures > 0))
