#!/usr/bin/env bash
# Checks that no folder of src/ includes a header of a floor above it. The floors, from the
# bottom up: geometry < core < scene < optimizer < io < view < app. The two helper programs
# stand on top beside app and may include the floors they link: both link core only.
# Nothing includes the programs' folders but the programs themselves.
# Prints every offending include line and exits non-zero when there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root/src"

floors=(geometry core scene optimizer io view app)

# allowed <folder>: the folders whose headers <folder> may include.
allowed() {
    case "$1" in
        thumbnailgen) echo "thumbnailgen core" ;;
        updater) echo "updater core" ;;
        *)
            local f out=""
            for f in "${floors[@]}"; do
                out="$out $f"
                [ "$f" = "$1" ] && break
            done
            echo "$out"
            ;;
    esac
}

status=0
for dir in */; do
    dir="${dir%/}"
    known=0
    for f in "${floors[@]}" thumbnailgen updater; do
        [ "$f" = "$dir" ] && known=1
    done
    if [ "$known" = 0 ]; then
        echo "src/$dir: a folder without a floor; add it to scripts/check_layers.sh"
        status=1
        continue
    fi
    ok=" $(allowed "$dir") "
    # Every include naming one of the src/ folders, quoted or in angle brackets.
    while IFS= read -r line; do
        target="$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^/">]+)\/.*/\1/' <<<"$line")"
        [ -d "$target" ] || continue
        case "$ok" in
            *" $target "*) ;;
            *) echo "src/$line"; status=1 ;;
        esac
    done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' \
                 '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+/' "$dir" || true)
done

if [ "$status" != 0 ]; then
    echo "check_layers: includes of a higher floor (order: ${floors[*]}; programs: thumbnailgen, updater)" >&2
fi
exit "$status"
