#!/bin/sh
# Stands in for the game program: records its arguments, folder and environment into
# $STANDIN_RECORD, keeps a copy of the settings.toml it found, puts $STANDIN_SETTINGS in its
# place when given, records the SHA-256 of every file below the folders in $STANDIN_LOOK into
# look (what the game would read as it starts), then ends as $STANDIN_END says: "segv" dies
# by SIGSEGV, "wait" waits for the file "release" in the record folder; the exit code is
# $STANDIN_EXIT (0 when unset).
rec=$STANDIN_RECORD
echo "$#" > "$rec/args"
for arg in "$@"; do echo "$arg" >> "$rec/args"; done
pwd > "$rec/dir"
env > "$rec/env"
cp settings.toml "$rec/settings.seen" 2>/dev/null
[ -n "$STANDIN_SETTINGS" ] && cp "$STANDIN_SETTINGS" settings.toml
: > "$rec/look"
for dir in $STANDIN_LOOK; do
  find "$dir" -type f -print0 | sort -z | xargs -0 -r sha256sum >> "$rec/look"
done
echo run >> "$rec/runs"
case "$STANDIN_END" in
  segv) kill -SEGV $$ ;;
  wait) while [ ! -e "$rec/release" ]; do sleep 0.02; done ;;
esac
exit "${STANDIN_EXIT:-0}"
