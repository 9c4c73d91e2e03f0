#!/usr/bin/env bash
# Stands in for the window tests when their tools are missing: skipped (exit 77) on a
# developer's machine, a failure under CI (CI=true), which must run them.
# usage: window_tools_missing.sh "WHAT IS MISSING"
echo "window tests not built: missing $1 (scripts/deps.sh installs them)" >&2
[[ ${CI:-} == true ]] && exit 1
exit 77
