#!/bin/sh
# Stands in for pkexec in the tests: writes down the arguments it was given, answers as a dismissed
# (126), refused (127, saying so) or unaskable (127, no agent) request would when the test asks, and
# otherwise runs the command as the current user. Like pkexec run without a terminal, it insists on
# --disable-internal-agent first and on having no terminal on standard input. STANDIN_FILE_LIMIT caps
# the size of files the command may write, in 512-byte blocks, so a copy fails half-way with EFBIG.
# STANDIN_FOLDER_MODE receives the mode and owner of the command's argument (the unpacked update), and
# STANDIN_TAMPER names a file below it to change before the command runs.
if [ -n "$STANDIN_RECORD" ]; then
  printf '%s\n' "$@" > "$STANDIN_RECORD"
fi
[ "$1" = "--disable-internal-agent" ] || { echo "stand-in pkexec: the text agent was not turned off" >&2; exit 99; }
shift
[ -t 0 ] && { echo "stand-in pkexec: run from a terminal" >&2; exit 98; }
if [ -n "$STANDIN_FOLDER_MODE" ]; then
  stat -c '%a %u' "$2" > "$STANDIN_FOLDER_MODE"
fi
if [ -n "$STANDIN_TAMPER" ]; then
  printf 'planted\n' >> "$2/$STANDIN_TAMPER"
fi
case "$STANDIN_ANSWER" in
  dismiss) echo "Error executing command as another user: Request dismissed" >&2; exit 126 ;;
  refuse) printf 'Error executing command as another user: Not authorized\n\nThis incident has been reported.\n' >&2; exit 127 ;;
  noagent) echo "Error executing command as another user: No authentication agent found." >&2; exit 127 ;;
esac
if [ -n "$STANDIN_FILE_LIMIT" ]; then
  trap '' XFSZ
  ulimit -f "$STANDIN_FILE_LIMIT"
fi
exec "$@"
