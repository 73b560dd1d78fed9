#!/bin/sh
# Runs the panel's own tests with Node.js; given a manifest.json the application wrote, reads
# that too. Not installed with the panel.
set -e
exec node "$(dirname "$0")/test/sync_days_test.js" "$@"
