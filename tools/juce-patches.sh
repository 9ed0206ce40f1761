#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Keeps juce/patches/ (our changes to JUCE, one unified diff per concern) as
# a git history that can be edited, rebased onto another JUCE version and
# written back. See juce/README.md.
#
#   tools/juce-patches.sh tree DIR      DIR becomes a git repository: the JUCE
#                                       modules the patches touch, as packaged,
#                                       then one commit per patch (its header
#                                       is the message). Stops at a patch that
#                                       does not apply and leaves its rejects.
#   tools/juce-patches.sh continue DIR  after mending such a patch by hand in
#                                       DIR: commits it and applies the rest.
#   tools/juce-patches.sh export DIR    writes juce/patches/ anew from DIR's
#                                       commits (edit, amend or rebase them
#                                       first), NNNN-<first line>.patch each.
#
# JUCE_MODULES names the modules folder (default: Debian's juce-modules-source);
# FUZZ the fuzz factor `tree` allows (default 0, as the build; raise it only to
# carry the patches to a new JUCE version, then export and check the result).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PATCHES=$ROOT/juce/patches
MODULES=${JUCE_MODULES:-/usr/share/juce/modules}
FUZZ=${FUZZ:-0}

die() {
    echo "juce-patches: $*" >&2
    exit 1
}

header_of() { # patch file -> its header (everything before the first diff)
    awk '/^(diff --git |--- )/ { exit } { print }' "$1"
}

touched() { # the files the patches touch, one a line
    sed -n 's|^+++ b/\([^\t]*\).*|\1|p' "$PATCHES"/*.patch | sort -u
}

git_in() { git -C "$DIR" -c user.name=juce-patches -c user.email=juce-patches@localhost "$@"; }

# Applies the patches from number $1 on, committing each; stops at a failure.
apply_from() {
    local from=$1 p n
    for p in "$PATCHES"/*.patch; do
        n=$(basename "$p" | cut -d- -f1)
        [ "$((10#$n))" -ge "$((10#$from))" ] || continue
        header_of "$p" >"$DIR/.git/q480-message"
        echo "$n" >"$DIR/.git/q480-next"
        if ! patch -d "$DIR" -p1 --fuzz="$FUZZ" --batch --no-backup-if-mismatch -i "$p"; then
            echo "juce-patches: $(basename "$p") does not apply; mend the files in $DIR" >&2
            echo "(the hunks are in the *.rej files), then: $0 continue $DIR" >&2
            exit 1
        fi
        git_in add -A
        git_in commit -q -F "$DIR/.git/q480-message"
    done
    rm -f "$DIR/.git/q480-next" "$DIR/.git/q480-message"
    echo "juce-patches: $DIR holds JUCE with every patch applied, one commit each"
}

cmd=${1:-}
DIR=${2:-}
if [ -z "$cmd" ] || [ -z "$DIR" ]; then die "usage: $0 tree|continue|export DIR"; fi

case "$cmd" in
    tree)
        [ ! -e "$DIR" ] || die "$DIR exists; give a new folder"
        [ -d "$MODULES" ] || die "no JUCE modules at $MODULES (set JUCE_MODULES)"
        mkdir -p "$DIR"
        DIR=$(cd "$DIR" && pwd)
        for m in $(touched | cut -d/ -f1 | sort -u); do cp -a "$MODULES/$m" "$DIR/"; done
        # LF line ends in the files the patches touch, as the build gives them.
        for f in $(touched); do sed -i 's/\r$//' "$DIR/$f"; done
        git_in init -q
        git_in add -A
        git_in commit -q -m "JUCE modules from $MODULES"
        apply_from 0
        ;;
    continue)
        DIR=$(cd "$DIR" && pwd)
        [ -f "$DIR/.git/q480-next" ] || die "nothing to continue in $DIR"
        find "$DIR" -name '*.rej' -delete
        next=$(cat "$DIR/.git/q480-next")
        git_in add -A
        git_in commit -q -F "$DIR/.git/q480-message"
        apply_from $((10#$next + 1))
        ;;
    export)
        DIR=$(cd "$DIR" && pwd)
        [ ! -f "$DIR/.git/q480-next" ] || die "$DIR is in the middle of applying; finish with continue"
        base=$(git_in rev-list --max-parents=0 HEAD)
        rm -f "$PATCHES"/*.patch
        mkdir -p "$PATCHES"
        n=0
        for c in $(git_in rev-list --reverse "$base"..HEAD); do
            n=$((n + 1))
            name=$(git_in log -1 --format=%s "$c")
            [[ "$name" =~ ^[a-z0-9-]+$ ]] || die "commit $c: its first line '$name' is not a short-name (a-z, 0-9, -)"
            out=$PATCHES/$(printf '%04d' "$n")-$name.patch
            {
                git_in log -1 --format=%B "$c" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
                echo
                git_in diff --no-color --no-renames --no-ext-diff "$c^" "$c" | grep -v '^index '
            } >"$out"
            echo "juce-patches: wrote ${out#"$ROOT"/}"
        done
        ;;
    *) die "unknown command $cmd" ;;
esac
