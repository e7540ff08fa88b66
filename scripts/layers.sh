#!/usr/bin/env bash
# Each folder is one layer and includes only the layers below it:
#   db < activity < settings < editing, mail < app, cli
# editing and mail are peers and do not include each other, nor do app and cli.
# Widgets (any Qt Widgets header) live in app/ only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rank() {
    case "$1" in
        db) echo 0 ;;
        activity) echo 1 ;;
        settings) echo 2 ;;
        editing | mail) echo 3 ;;
        app | cli) echo 4 ;;
        *) echo -1 ;;
    esac
}

widget_dir=""
for d in /usr/include/x86_64-linux-gnu/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
    [ -d "$d" ] && widget_dir=$d && break
done

status=0
while IFS= read -r file; do
    folder=${file%%/*}
    from=$(rank "$folder")
    [ "$from" -ge 0 ] || continue
    while IFS=: read -r line target; do
        to_folder=${target%%/*}
        to=$(rank "$to_folder")
        [ "$to" -ge 0 ] || continue
        if [ "$to" -gt "$from" ] || { [ "$to" -eq "$from" ] && [ "$to_folder" != "$folder" ]; }; then
            echo "layers: $file:$line includes $target ($folder may not reach $to_folder)" >&2
            status=1
        fi
    done < <(grep -nE '^#include "[a-z]+/' "$file" | sed -E 's/^([0-9]+):#include "([^"]+)".*/\1:\2/')
    if [ "$folder" != app ] && [ -n "$widget_dir" ]; then
        while IFS=: read -r line header; do
            if [ -e "$widget_dir/$header" ]; then
                echo "layers: $file:$line includes the widget header <$header>; widgets live in app/" >&2
                status=1
            fi
        done < <(grep -nE '^#include <Q[A-Za-z]+>' "$file" | sed -E 's/^([0-9]+):#include <([^>]+)>.*/\1:\2/')
    fi
done < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
[ "$status" -eq 0 ] && echo "layers: every include goes down; widgets only in app/"
exit "$status"
