#!/bin/sh
# Stands in for pkexec in the tests: writes down the command it was given, answers as a dismissed (126)
# or refused (127) administrator dialog would when the test asks, and otherwise runs the command as the
# current user. STANDIN_FILE_LIMIT caps the size of files the command may write, in 512-byte blocks, so
# a copy fails half-way with EFBIG. STANDIN_FOLDER_MODE receives the mode and owner of the folder that
# holds the second argument (the unpacked update).
if [ -n "$STANDIN_RECORD" ]; then
  printf '%s\n' "$@" > "$STANDIN_RECORD"
fi
if [ -n "$STANDIN_FOLDER_MODE" ]; then
  stat -c '%a %u' "$(dirname "$2")" > "$STANDIN_FOLDER_MODE"
fi
case "$STANDIN_ANSWER" in
  dismiss) exit 126 ;;
  refuse) exit 127 ;;
esac
if [ -n "$STANDIN_FILE_LIMIT" ]; then
  trap '' XFSZ
  ulimit -f "$STANDIN_FILE_LIMIT"
fi
exec "$@"
