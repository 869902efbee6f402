#!/usr/bin/env bash
# Rebuilds the golden package files from their texts: every good/*.txt and bad/*.txt is
# compressed into the .pkg beside it; the damaged streams of bad/ are cut from a good package.
# Usage: make_golden.sh PATH_TO_TZLZH
set -euo pipefail
tzlzh=${1:?path to tzlzh}
cd "$(dirname "$0")"
for text in good/*.txt bad/*.txt; do
  "$tzlzh" c "$text" "${text%.txt}.pkg"
done
size=$(stat -c %s good/all_records.pkg)
head -c $((size / 2)) good/all_records.pkg > bad/truncated.pkg
head -c 3 good/all_records.pkg > bad/short_header.pkg
printf '\0\0\0\0' > bad/zero_length.pkg
