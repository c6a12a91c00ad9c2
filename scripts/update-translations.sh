#!/usr/bin/env bash
# Collects the window's texts into the translation files i18n/copier_en.ts and
# i18n/copier_es.ts: every tr(), QCoreApplication::translate() and QT_TRANSLATE_NOOP() under the
# source folders that hold texts the trader reads. Texts already translated keep their
# translation; new ones come in unfinished; texts gone from the code are marked obsolete and
# dropped. Rerun it after adding or changing a text (after a merge too), then translate the
# unfinished entries of copier_es.ts (Qt Linguist, or by hand) and commit both files.
# Usage: scripts/update-translations.sh
set -euo pipefail
cd "$(dirname "$0")/.."

lupdate=""
for candidate in lupdate lupdate-qt6 /usr/lib/qt6/bin/lupdate /usr/lib/qt6/libexec/lupdate; do
    if command -v "$candidate" >/dev/null 2>&1; then
        lupdate=$candidate
        break
    fi
done
if [ -z "$lupdate" ]; then
    ./scripts/install-deps.sh qt6-l10n-tools
    lupdate=/usr/lib/qt6/bin/lupdate
fi

# Locations are left out: the files then change only when a text does, which keeps merges of
# branches that each add texts simple.
"$lupdate" -silent -no-obsolete -locations none -extensions cpp,h \
    src/app src/engine src/update \
    -ts i18n/copier_en.ts i18n/copier_es.ts
# English is the source language: its file keeps no translations of its own.
sed -i 's/<TS version="2.1" language="[^"]*"/<TS version="2.1" language="en"/' i18n/copier_en.ts
sed -i 's/<TS version="2.1" language="[^"]*"/<TS version="2.1" language="es"/' i18n/copier_es.ts
echo "Updated i18n/copier_en.ts and i18n/copier_es.ts"
grep -c 'type="unfinished"' i18n/copier_es.ts | sed 's/^/Spanish entries still to translate: /'
