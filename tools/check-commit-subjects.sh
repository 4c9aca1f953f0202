#!/usr/bin/env bash
# Commit subjects stay within 72 characters, so `git log --oneline` and mail
# tools show them whole. Older history predates the rule; the check starts at
# the commit below and is skipped where it is not in the clone (a shallow or
# exported tree).
set -euo pipefail
cd "$(dirname "$0")/.."
first_checked=ed06ada953999cede65ce3652c0277193a6c47b3
if ! git rev-parse --verify --quiet "$first_checked^{commit}" >/dev/null 2>&1; then
  echo "check-commit-subjects: $first_checked is not in this clone; skipped"
  exit 0
fi
long=$(git log --format='%h %s' "$first_checked..HEAD" | awk '{ s = $0; sub(/^[^ ]+ /, "", s); if (length(s) > 72) print }')
if [ -n "$long" ]; then
  echo "commit subjects over 72 characters:" >&2
  echo "$long" >&2
  exit 1
fi
