#!/usr/bin/env bash
# The layers of src/, lowest first. A file may include headers of its own
# layer and of the layers below it, never of one above. Exits non-zero and
# names each include that points up.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
layers=(base platform ini sections updater cli)

rank() {
    local i
    for i in "${!layers[@]}"; do
        [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}

bad=0
for layer in "${layers[@]}"; do
    own=$(rank "$layer")
    while IFS= read -r -d '' file; do
        while IFS= read -r line; do
            target=${line#*\"}
            target=${target%%\"*}
            other=${target%%/*}
            [ "$other" = "$target" ] && continue # a header beside it
            theirs=$(rank "$other")
            if [ "$theirs" -gt "$own" ]; then
                echo "${file#"$root"/}: includes $target ($other is above $layer)" >&2
                bad=1
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
    done < <(find "$root/src/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
if [ "$bad" -ne 0 ]; then
    echo "Layers: ${layers[*]} (lowest first); an include may not point up." >&2
    exit 1
fi
echo "Layers in order: ${layers[*]}"
